#include "sim/Port.h"

#include "platform/CodePage.h"
#include "sim/detail/World.h"

namespace sim {

using namespace detail;

namespace {

bool isTransferring(const PortState& port, bool reading)
{
    const Lock lock{monitor};
    return std::ranges::any_of(port.files, [&](const File* file) {
        return (reading ? file->blockedReads : file->blockedWrites) > 0 ||
               std::ranges::any_of(file->transfers, [&](const Transfer& transfer) {
                   return (transfer.readBuffer != nullptr) == reading;
               });
    });
}

} // namespace

// A port's name never changes, so neither this nor `path` takes the monitor.
std::string Port::name() const
{
    return state.name;
}

std::wstring Port::path() const
{
    return platform::fromAnsi(state.name.starts_with("COM") ? R"(\\.\)" + state.name : state.name);
}

bool Port::isOpen() const
{
    return !locked(state.files).empty();
}

void Port::holdOpen(bool held)
{
    const Lock lock{monitor};
    state.heldElsewhere = held;
    if (held && state.isSerial())
        state.line->settings =
            lineSettingsOf(state.scanner.profile.baudRate, state.scanner.profile.dataFormat);
}

platform::RegistryKey Port::hardwareKey() const
{
    return platform::RegistryKey::open(state.scanner.world.localMachine.get(), hardwareKeyPath(state),
                                       KEY_READ | KEY_WRITE);
}

std::vector<std::string> Port::writes() const
{
    const Lock lock{monitor};
    std::vector<std::string> bytes;
    for (const auto& [time, written] : state.writes)
        bytes.push_back(written);
    return bytes;
}

std::vector<std::chrono::steady_clock::time_point> Port::writeTimes() const
{
    const Lock lock{monitor};
    std::vector<Time> times;
    for (const auto& [time, written] : state.writes)
        times.push_back(time);
    return times;
}

void Port::stallWrites(bool stalled)
{
    Lock lock{monitor};
    state.writesStalled = stalled;
    if (!stalled)
        serveStalledWrites(state, lock);
    monitor.notify();
}

bool Port::isReading() const
{
    return isTransferring(state, true);
}

bool Port::isWriting() const
{
    return isTransferring(state, false);
}

DCB Port::lineSettings() const
{
    return locked(state.line->settings);
}

COMMTIMEOUTS Port::timeouts() const
{
    return locked(state.timeouts);
}

void Port::setTimeouts(const COMMTIMEOUTS& timeouts)
{
    assign(state.timeouts, timeouts);
}

std::uint32_t Port::inputQueueSize() const
{
    return locked(state.inputQueueSize);
}

std::uint32_t Port::outputQueueSize() const
{
    return locked(state.outputQueueSize);
}

void Port::setModemLines(std::uint32_t lines)
{
    assign(state.line->modemLines, lines);
}

void Port::limitWrites(std::uint32_t bytesPerCall)
{
    assign(state.writeLimit, bytesPerCall);
}

void Port::sendReport(std::string_view report)
{
    const Lock lock{monitor};
    for (File* file : state.files) {
        if (file->input.size() >= file->inputBuffers)
            file->input.pop_front();
        file->input.push_back({Time{}, std::string{report}});
        serveTransfers(*file);
    }
}

void Port::whenOpened(std::function<void()> action)
{
    assign(state.openAction, std::move(action));
}

void Port::whenClosed(std::function<void()> action)
{
    assign(state.closeAction, std::move(action));
}

void Port::atNextCancel(std::function<void()> action)
{
    assign(state.cancelAction, std::move(action));
}

bool Port::inTransactionMode() const
{
    return locked(state.transactionMode);
}

std::uint64_t Port::transactionTimeoutMs() const
{
    return locked(state.transactionTimeoutMs);
}

bool Port::inWrapperMode() const
{
    return locked(state.wrapperMode) == 1;
}

void Port::setWrapperMode(std::uint32_t value)
{
    assign(state.wrapperMode, value);
}

void Port::setUnderlyingName(std::wstring name)
{
    assign(state.underlyingName, std::move(name));
}

std::vector<Control> Port::controls() const
{
    const Lock lock{monitor};
    return {state.controls.begin(), state.controls.end()};
}

} // namespace sim
