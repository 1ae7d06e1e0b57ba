#pragma once

#include "platform/Registry.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

namespace detail {
struct PortState;
}

// One request to the filter driver, accepted or not.
struct Control {
    std::uint32_t code;
    std::string input;
};

// A COM port, a HID interface or the filter driver's twin of one: the driver's side of a scanner. It lives as
// long as its machine, and any thread may call it.
//
// A COM port opens for one user at a time and transfers synchronously; its settings and time-outs outlast
// the handle. A HID interface obeys sharing modes and transfers whole reports, overlapped. A cancelled
// transfer ends a moment after the cancel, not inside it.
class Port {
public:
    explicit Port(detail::PortState& state) : state{state} {}
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // As discovery reports it: "COM3" or a device path.
    std::string name() const;

    // As CreateFileW takes it.
    std::wstring path() const;

    // Whether a handle is open for transfers.
    bool isOpen() const;

    // Runs once, inside the next open that succeeds, once the handle can transfer. A scan here is on its way
    // before the opener's first call.
    void whenOpened(std::function<void()> action);

    // Runs once, inside the next close of a handle that can transfer, before the handle goes.
    void whenClosed(std::function<void()> action);

    // Another program takes the port, at the scanner's line settings, or gives it back.
    void holdOpen(bool held = true);

    // The device's key with "PortName" and "Uniquifier". A twin has none.
    platform::RegistryKey hardwareKey() const;

    // What the latest WriteFile calls got through, one entry each. Scanner::clearRecord empties it.
    std::vector<std::string> writes() const;

    // When each of those calls got its bytes through, on the simulator's clock.
    std::vector<std::chrono::steady_clock::time_point> writeTimes() const;

    // Writes stay pending until this is lifted, or their time-out, a cancel or an unplug ends them.
    void stallWrites(bool stalled = true);

    // Whether a transfer is waiting now.
    bool isReading() const;
    bool isWriting() const;

    // COM ports.

    DCB lineSettings() const;
    COMMTIMEOUTS timeouts() const;
    void setTimeouts(const COMMTIMEOUTS& timeouts);
    std::uint32_t inputQueueSize() const;
    std::uint32_t outputQueueSize() const;

    // The MS_ bits while the scanner is plugged in; CTS and DSR at first.
    void setModemLines(std::uint32_t lines);

    // Each write takes at most this many bytes.
    void limitWrites(std::uint32_t bytesPerCall);

    // HID interfaces.

    // Hands one raw report to the driver. Unlike the scanner's own output, which waits for its reader, this
    // pushes the oldest report out of a full input buffer: 32 reports, or what HidD_SetNumInputBuffers set.
    void sendReport(std::string_view report);

    // Runs once, inside the next cancel of a pending transfer and before it takes effect. A scan or a report
    // here completes a read at the last moment; an unplug fails it.
    void atNextCancel(std::function<void()> action);

    // The filter driver's ports. The modes outlast the handle, and a twin answers only in transaction mode.

    bool inTransactionMode() const;
    std::uint64_t transactionTimeoutMs() const;
    bool inWrapperMode() const;
    void setWrapperMode(std::uint32_t value); // 1 is on.
    void setUnderlyingName(std::wstring name);
    std::vector<Control> controls() const;

private:
    detail::PortState& state;
};

} // namespace sim
