// COM ports: synchronous transfers with their time-outs, line settings and modem lines.
#include "platform/CodePage.h"
#include "sim/detail/Hook.h"

namespace sim::detail {
namespace {

using std::chrono::milliseconds;

Time totalDeadline(DWORD constant, DWORD perByte, std::size_t length)
{
    const std::uint64_t total = constant + std::uint64_t{perByte} * length;
    return total == 0 || total >= MAXDWORD ? never : Clock::now() + milliseconds{total};
}

Time nextInputTime(const File& file)
{
    return file.input.empty() ? never : file.input.front().due;
}

// Moves what has arrived into the buffer, up to the next cut.
void takeInput(File& file, char* buffer, DWORD length, DWORD& count)
{
    while (count < length && hasInputDue(file)) {
        Chunk& chunk = file.input.front();
        const std::size_t copied = chunk.bytes.copy(buffer + count, length - count, chunk.taken);
        count += copied;
        chunk.taken += copied;
        if (chunk.taken < chunk.bytes.size())
            return;
        const bool endsRead = chunk.endsRead;
        file.input.pop_front();
        if (endsRead)
            return;
    }
}

bool isValid(const DCB& settings)
{
    return settings.BaudRate >= 75 && settings.BaudRate <= 921600 && settings.ByteSize >= 5 &&
           settings.ByteSize <= 8 && settings.Parity <= SPACEPARITY && settings.StopBits <= TWOSTOPBITS;
}

DWORD getCommState(Call& call, DCB* settings)
{
    *settings = call.file->port.line->settings;
    return ERROR_SUCCESS;
}

DWORD setCommState(Call& call, DCB* settings)
{
    if (!isValid(*settings))
        return ERROR_INVALID_PARAMETER;
    call.file->port.line->settings = *settings;
    return ERROR_SUCCESS;
}

DWORD setCommConfig(Call& call, COMMCONFIG* configuration, DWORD size)
{
    return size < sizeof *configuration ? ERROR_INSUFFICIENT_BUFFER : setCommState(call, &configuration->dcb);
}

DWORD describeDefaults(Call& call, std::string_view name, COMMCONFIG& configuration, DWORD& size)
{
    if (const DWORD refusal = call.admit())
        return refusal;
    const bool known = std::ranges::any_of(call.world->ports, [&](const auto& port) {
        return !port->deviceObject.empty() && port->isPresent() && port->name == name;
    });
    if (!known)
        return ERROR_INVALID_PARAMETER;
    if (std::exchange(size, sizeof configuration) < sizeof configuration)
        return ERROR_INSUFFICIENT_BUFFER;
    configuration = {.dwSize = sizeof configuration,
                     .wVersion = 1,
                     .dcb = defaultLineSettings(),
                     .dwProviderSubType = PST_RS232};
    return ERROR_SUCCESS;
}

BOOL WINAPI getDefaultCommConfig(LPCWSTR name, COMMCONFIG* configuration, DWORD* size)
{
    if (!currentWorld)
        return original<&getDefaultCommConfig>.load()(name, configuration, size);
    Call call{"GetDefaultCommConfigW"};
    return call.finish(describeDefaults(call, upperCase(platform::toAnsi(name)), *configuration, *size));
}

DWORD getCommTimeouts(Call& call, COMMTIMEOUTS* timeouts)
{
    *timeouts = call.file->port.timeouts;
    return ERROR_SUCCESS;
}

DWORD setCommTimeouts(Call& call, COMMTIMEOUTS* timeouts)
{
    call.file->port.timeouts = *timeouts;
    return ERROR_SUCCESS;
}

DWORD setupComm(Call& call, DWORD inputSize, DWORD outputSize)
{
    call.file->port.inputQueueSize = inputSize;
    call.file->port.outputQueueSize = outputSize;
    return ERROR_SUCCESS;
}

DWORD purgeComm(Call& call, DWORD flags)
{
    File& file = *call.file;
    if (flags & PURGE_RXCLEAR)
        dropInputDue(file);
    if (flags & PURGE_RXABORT)
        ++file.readAborts;
    if (flags & PURGE_TXABORT)
        ++file.writeAborts;
    return ERROR_SUCCESS;
}

DWORD getCommMask(Call& call, DWORD* mask)
{
    *mask = call.file->eventMask;
    return ERROR_SUCCESS;
}

DWORD setCommMask(Call& call, DWORD mask)
{
    call.file->eventMask = mask;
    ++call.file->maskChanges;
    return ERROR_SUCCESS;
}

// Of the events, only EV_RXCHAR ever occurs. A new mask ends the wait with none.
DWORD waitCommEvent(Call& call, DWORD* events, OVERLAPPED* overlapped)
{
    File& file = *call.file;
    if (overlapped || file.eventMask == 0)
        return ERROR_INVALID_PARAMETER;

    *events = 0;
    const bool wantsInput = file.eventMask & EV_RXCHAR;
    for (const unsigned changes = file.maskChanges; changes == file.maskChanges && !file.endedWith;) {
        if (wantsInput && hasInputDue(file)) {
            *events = EV_RXCHAR;
            break;
        }
        call.lock.sleep(wantsInput ? nextInputTime(file) : never);
    }
    return file.endedWith;
}

DWORD getCommModemStatus(Call& call, DWORD* lines)
{
    const PortState& port = call.file->port;
    *lines = port.scanner.plugged ? port.line->modemLines : 0;
    return ERROR_SUCCESS;
}

} // namespace

DWORD readSerial(Call& call, void* buffer, DWORD length, DWORD& count)
{
    File& file = *call.file;
    babbleForRead(file, call.lock);

    const auto [interval, perByte, constant, writePerByte, writeConstant] = file.port.timeouts;
    const bool immediate = interval == MAXDWORD && perByte == 0 && constant == 0;
    const bool firstByteEnds = interval == MAXDWORD && perByte == MAXDWORD;
    const Time total = totalDeadline(constant, firstByteEnds ? 0 : perByte, length);

    Time deadline = total;
    const bool held = file.heldReads > 0;
    file.heldReads -= held ? 1 : 0;
    for (const unsigned aborts = file.readAborts; !file.endedWith;) {
        if (aborts != file.readAborts)
            return ERROR_OPERATION_ABORTED;
        const DWORD before = count;
        if (!held)
            takeInput(file, static_cast<char*>(buffer), length, count);
        if (count > before && interval != 0)
            deadline = std::min(total, Clock::now() + milliseconds{interval});
        if (immediate || count == length || (firstByteEnds && count > 0) || Clock::now() >= deadline)
            break;

        ++file.blockedReads;
        call.lock.sleep(held ? deadline : std::min(deadline, nextInputTime(file)));
        --file.blockedReads;
    }
    return file.endedWith;
}

// A write that times out succeeds, with nothing written.
DWORD writeSerial(Call& call, std::string_view bytes, DWORD& count)
{
    File& file = *call.file;
    PortState& port = file.port;
    const Time deadline = totalDeadline(port.timeouts.WriteTotalTimeoutConstant,
                                        port.timeouts.WriteTotalTimeoutMultiplier, bytes.size());
    const unsigned aborts = file.writeAborts;

    ++file.blockedWrites;
    call.lock.wait(deadline,
                   [&] { return !port.writesStalled || file.endedWith || aborts != file.writeAborts; });
    --file.blockedWrites;
    if (aborts != file.writeAborts)
        return ERROR_OPERATION_ABORTED;
    if (port.writesStalled || file.endedWith)
        return file.endedWith;

    bytes = bytes.substr(0, port.writeLimit);
    count = bytes.size();
    remember(port.writes, std::pair{Clock::now(), std::string{bytes}});
    hear(port, call.lock, bytes);
    return file.endedWith;
}

std::vector<Hook> serialHooks()
{
    return {
        replace<&getDefaultCommConfig>("GetDefaultCommConfigW"),
        SIM_HOOK(GetCommState, ComPort, getCommState),
        SIM_HOOK(SetCommState, ComPort, setCommState),
        SIM_HOOK(SetCommConfig, ComPort, setCommConfig),
        SIM_HOOK(GetCommTimeouts, ComPort, getCommTimeouts),
        SIM_HOOK(SetCommTimeouts, ComPort, setCommTimeouts),
        SIM_HOOK(SetupComm, ComPort, setupComm),
        SIM_HOOK(PurgeComm, ComPort, purgeComm),
        SIM_HOOK(GetCommMask, ComPort, getCommMask),
        SIM_HOOK(SetCommMask, ComPort, setCommMask),
        SIM_HOOK(WaitCommEvent, ComPort, waitCommEvent),
        SIM_HOOK(GetCommModemStatus, ComPort, getCommModemStatus),
    };
}

} // namespace sim::detail
