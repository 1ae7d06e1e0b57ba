#include "sim/FlashLibrary.h"

#include "platform/Module.h"
#include "sim/Wire.h"
#include "sim/flash/Steering.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

// Never destroyed: a flash may still be running when the process ends.
extern "C" __declspec(dllexport) sim::flash::Steering* simFlashSteering()
{
    static sim::flash::Steering* const steering = std::make_unique<sim::flash::Steering>().release();
    return steering;
}

namespace sim {
namespace {

namespace fs = std::filesystem;
using detail::Lock;

flash::Steering& steering()
{
    return *simFlashSteering();
}

fs::path programFolder()
{
    return fs::path{platform::modulePath(nullptr)}.parent_path();
}

// Every program of a build lies somewhere below the folder that holds the build's `sim`.
fs::path builtLibrary(FlashLibrary::Exports exports)
{
    const char* const name =
        exports == FlashLibrary::Exports::All ? "FlashStandIn.dll" : "FlashStandInWithoutDestroy.dll";
    for (fs::path folder = programFolder(); folder.has_relative_path(); folder = folder.parent_path()) {
        if (fs::path library = folder / "sim" / name; fs::exists(library))
            return library;
    }
    throw std::runtime_error{"the stand-in flashing library has not been built"};
}

std::string contentOf(const fs::path& file)
{
    std::ostringstream content;
    content << std::ifstream{file, std::ios::binary}.rdbuf();
    return content.str();
}

void write(const fs::path& file, std::string_view content)
{
    if (!(std::ofstream{file, std::ios::binary} << content << std::flush))
        throw std::runtime_error{"cannot write " + file.string()};
}

} // namespace

FlashLibrary::FlashLibrary(FlashScript script)
{
    const Lock lock{steering().monitor};
    steering().script = std::move(script);
    steering().record = {.liveTools = steering().record.liveTools};
}

FlashLibrary::~FlashLibrary()
{
    setScript({});
}

fs::path FlashLibrary::install(int flashType, const fs::path& parent, Exports exports)
{
    fs::path folder = fs::absolute(parent.empty() ? programFolder() : parent) / "FlashDLLs";
    const fs::path file = folder / ("VTFLASH0" + std::to_string(flashType) + ".DLL");
    const std::string library = contentOf(builtLibrary(exports));

    // Programs take turns, and only the first after a build writes: the others may have the file loaded.
    const platform::Handle turn{CreateMutexW(nullptr, FALSE, L"VTScannerSim-InstallFlashLibrary")};
    WaitForSingleObject(turn.get(), INFINITE);
    const platform::ScopeExit endTurn{[&] { ReleaseMutex(turn.get()); }};
    fs::create_directories(folder);
    if (contentOf(file) != library)
        write(file, library);
    return folder;
}

fs::path FlashLibrary::writeFirmware(const fs::path& file)
{
    write(file, std::string{flash::firmwareMark} + sampleBytes(1000));
    return fs::absolute(file);
}

void FlashLibrary::setScript(FlashScript script)
{
    const Lock lock{steering().monitor};
    steering().script = std::move(script);
    steering().monitor.notify();
}

bool FlashLibrary::waitUntilHeld() const
{
    Lock lock{steering().monitor};
    return lock.wait(detail::Clock::now() + detail::patience, [] { return steering().held > 0; });
}

void FlashLibrary::release()
{
    const Lock lock{steering().monitor};
    steering().script.holdAfter.reset();
    steering().script.holdIn.reset();
    steering().script.holdInDestroy = false;
    steering().monitor.notify();
}

FlashRecord FlashLibrary::record() const
{
    const Lock lock{steering().monitor};
    return steering().record;
}

} // namespace sim
