#pragma once

#include "sim/Port.h"
#include "sim/Profile.h"
#include "sim/Wire.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

namespace detail {
struct ScannerState;
}

// A menu request is recorded as it came, less its prefix: "DECHDR1!". Other requests go by these names.
inline constexpr const char* syncCommand = "<sync>";
inline constexpr const char* modeCommand = "<mode>";
inline constexpr const char* enableCommand = "<enable>";
inline constexpr const char* disableCommand = "<disable>";
inline constexpr const char* hidPosOnCommand = "<hid pos on>";
inline constexpr const char* hidPosOffCommand = "<hid pos off>";

enum class Answer { Normal, Nak, Enq, Nothing };
enum class ImageOrder { BeforeReply, AfterReply };

// One scanner, the same behind every link. Machine::plug makes it; it lives as long as the machine, and any
// thread may call it. It answers inside the write call, unless delay, pacing or the line's rate is asked for.
// What it sends to an open port waits there until it is read or purged; what it sends to a closed one is
// lost. A message that it began on an open COM port goes on arriving, at its pace, whether or not the port is
// open meanwhile.
class Scanner {
public:
    explicit Scanner(detail::ScannerState& state) : state{state} {}
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    const Profile& profile() const;

    // The port of an interface, in the order given to the machine, and the filter driver's twin of it.
    Port& port(std::size_t interfaceIndex = 0);
    Port& twin(std::size_t interfaceIndex = 0);

    // The cable. Modem lines drop; USB ports vanish, their handles die for good, pending transfers fail with
    // 1167, and the windows registered for device notifications have been told when this returns.
    void unplug();

    // The scanner starts afresh: enabled, HID POS mode off, and settings made with '!' forgotten.
    void replug();

    // What it sends.

    // A frame while DECHDR is 1, else the bare data and CR. False when nothing went out: the scanner is
    // disabled, silent or unplugged, no data port is open, or a HidPos link is not in HID POS mode.
    bool scan(std::string_view data, Symbology symbology = code128);
    bool scanNoRead() { return scan("NR", noRead); }

    // Any bytes, to the open data ports, enabled or not. On HID they are packed into reports.
    void send(std::string_view bytes);

    // What IMGSHP ships; at first sampleBytes(1000). Without an image only the reply is sent.
    void setImage(std::optional<std::string> image, ImageOrder order = ImageOrder::BeforeReply);

    // Waits until everything sent so far has been read or purged; false after 30 s.
    bool waitUntilRead() const;

    // Its state.

    // Empty for a tag that it does not know.
    std::string setting(std::string_view tag) const;
    void setSetting(std::string_view tag, std::string_view value);
    bool isEnabled() const;
    bool inHidPosMode() const;

    // How it misbehaves.

    // Commands that begin with `start` get this answer and have no effect: "DECHDR1", "P_INFO",
    // enableCommand, or "" for all. The latest rule that fits holds, so Answer::Normal makes an exception.
    void answer(std::string_view start, Answer answer);

    // A request that begins with `start` gets exactly these bytes back, and has no effect.
    void answerWith(std::string_view start, std::string_view bytes);

    // It still hears, but neither acts nor sends.
    void silence(bool silent = true);

    // After each resume it hears, but does not act, for this long, as it starts up.
    void wakeSlowly(std::chrono::milliseconds time);

    // In place of answers, every read finds more meaningless bytes; on HID, a message that never ends.
    void babble(bool babbling = true);

    // These bytes go in front of every reply and scan.
    void addNoise(std::string_view noise);

    // Output is cut into pieces of these sizes, in rotation, and no read crosses a cut. Empty for no cuts.
    void splitOutput(std::vector<std::size_t> sizes);

    // It falls silent after this many more bytes, in mid-message if need be.
    void silenceAfter(std::size_t bytes);

    // Each message starts this much later.
    void delayOutput(std::chrono::milliseconds delay);

    // The next `reads` reads of each open port of it find nothing, as on a quiet line, and what has arrived
    // waits behind them: on HID each stays pending until it is cancelled. A reader's patience is counted in
    // such reads, not in time.
    void holdReads(unsigned reads);

    // One piece per interval: a HID report, or on a COM port a piece of splitOutput or else the whole
    // message. A late reader catches up, so the rate holds on a busy machine.
    void paceOutput(std::chrono::microseconds interval);

    // On a COM port, bytes take their time on the line at the port's settings, ten bit times a byte at 8N1,
    // in both directions: an answer starts once its request has arrived, and a piece of output arrives
    // once its last byte has.
    void keepLineRate(bool keeping = true);

    // Runs once, when a command that contains `text` has been heard and before it is answered: on the
    // writer's thread, inside its write call. The action may call the simulator.
    void whenHeard(std::string_view text, std::function<void()> action);

    // What it heard. Only the latest few thousand commands and 64 KB are kept.

    // Every byte, handshake bytes included; on HID, the data of the reports.
    std::string heard() const;
    std::vector<std::string> commands() const;

    // How many recorded commands contain `text`.
    std::size_t timesHeard(std::string_view text) const;

    // Waits until timesHeard reaches `times`; false after 30 s.
    bool waitUntilHeard(std::string_view text, std::size_t times = 1) const;

    // Also clears its ports' writes and controls.
    void clearRecord();

private:
    detail::ScannerState& state;
};

} // namespace sim
