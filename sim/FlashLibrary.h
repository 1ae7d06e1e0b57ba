// Installs and steers the stand-in flashing library, a real DLL built from sim/flash.
#pragma once

#include "platform/Win32.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class FlashOption : std::uint32_t {
    Cancel = 0,
    Callback = 1,
    Logging = 3,
    PortFileName = 4,
    ProtocolSettings = 5,
    InitString = 6,
    Interface = 7,
    SerialSettings = 8,
};

// How the library behaves. Whatever it says, an option of the wrong size or value is answered with 1, a flash
// that lacks a needed option ends with 1, and one of a file that writeFirmware did not make ends with 3, both
// before any progress. A cancelled flash ends with 2.
struct FlashScript {
    std::uint32_t result = 0;
    std::vector<std::uint32_t> progress{0, 250, 500, 750, 1000};
    std::uint32_t total = 1000;
    std::uint32_t stepMs = 0; // The pause before each progress report.

    // After this many progress reports the flash waits for FlashLibrary::release or a cancel.
    std::optional<std::size_t> holdAfter;

    // A call with this option waits for FlashLibrary::release, and then goes on as usual.
    std::optional<FlashOption> holdIn;

    // DestroyFlashTool waits for FlashLibrary::release before it destroys the tool.
    bool holdInDestroy = false;

    // The simulated scanner answers this one at once.
    std::wstring initString = L"\x16M\rFLSRDY.";

    // Options to refuse, and the answer to each.
    std::map<FlashOption, std::uint32_t> refusals;

    // CreateFlashTool gives no tool.
    bool noTool = false;
};

// What the library was given. The options are those of the latest tool; the counts cover all tools.
struct FlashRecord {
    struct Logging {
        std::uint32_t type;
        std::wstring file;
        std::uint32_t level;
    };
    struct SerialSettings {
        DCB line;
        COMMTIMEOUTS timeouts;
        std::uint32_t inputQueueSize;
        std::uint32_t outputQueueSize;
    };

    std::vector<FlashOption> options; // In order, refused ones included.
    std::optional<Logging> logging;
    std::optional<std::wstring> portFileName;
    std::optional<std::wstring> protocolFile;
    std::optional<std::uint32_t> interfaceKind;
    std::optional<SerialSettings> serialSettings;
    std::wstring firmwareFile;

    unsigned liveTools = 0;
    unsigned flashes = 0;
    unsigned cancels = 0;
};

// Steers every copy of the library in this process, across loads and unloads. One exists at a time; any
// thread may call it. The library leaves the scanner alone: to restart it for its flash, unplug it during a
// hold.
class FlashLibrary {
public:
    explicit FlashLibrary(FlashScript script = {});
    FlashLibrary(const FlashLibrary&) = delete;
    FlashLibrary& operator=(const FlashLibrary&) = delete;

    // Lets a held flash or call go on.
    ~FlashLibrary();

    enum class Exports { All, WithoutDestroy };

    // Puts the library at <parent>\FlashDLLs\VTFLASH0<flashType>.DLL and returns that folder. The default
    // parent is the program's own folder, which programs running side by side share: installing there is
    // safe, and for good. So a test of a missing library uses a flash type that nobody installs, such as 99,
    // and a library that lacks an export goes to a folder of the test's own.
    static std::filesystem::path install(int flashType = 3, const std::filesystem::path& parent = {},
                                         Exports exports = Exports::All);

    // Writes a firmware file that the library accepts, and returns its full path.
    static std::filesystem::path writeFirmware(const std::filesystem::path& file = "firmware.bin");

    // Holds for the calls and flashes that start from now on.
    void setScript(FlashScript script);

    // Waits until a flash or a call is held; false after 30 s.
    bool waitUntilHeld() const;
    void release();

    FlashRecord record() const;
};

} // namespace sim
