// HID interfaces: overlapped reports, attributes, capabilities and strings.
#include "platform/CodePage.h"
#include "platform/Hid.h"
#include "sim/detail/Hook.h"

#include <cstring>

namespace sim::detail {
namespace {

constexpr char commandReportId = '\xFD';
constexpr char modeReportId = '\xFE';
constexpr std::size_t commandReportData = 62;
constexpr ULONG mostInputBuffers = 512;

// The status that stands for a Win32 error code.
constexpr ULONG_PTR win32Status = 0xC0070000;

// Returns when there is next something to do.
Time completeDueTransfers(File& file)
{
    Time next = never;
    for (auto transfer = file.transfers.begin(); transfer != file.transfers.end();) {
        const bool awaitsReport = transfer->readBuffer && !transfer->held && transfer->abortAt == never;
        if (awaitsReport && hasInputDue(file)) {
            std::string& report = file.input.front().bytes;
            report.resize(file.port.hid.reportLength);
            report.copy(static_cast<char*>(transfer->readBuffer), report.size());
            completeTransfer(*transfer->overlapped, ERROR_SUCCESS, report.size());
            file.input.pop_front();
        } else if (transfer->abortAt != never && transfer->abortAt <= Clock::now()) {
            completeTransfer(*transfer->overlapped, ERROR_OPERATION_ABORTED);
        } else {
            next = std::min(next,
                            awaitsReport && !file.input.empty() ? file.input.front().due : transfer->abortAt);
            ++transfer;
            continue;
        }
        transfer = file.transfers.erase(transfer);
    }
    return next;
}

void deliverReport(File& file, Lock& lock, std::string_view report, OVERLAPPED& overlapped)
{
    remember(file.port.writes, std::pair{Clock::now(), std::string{report}});
    const std::size_t length = report.size() > 2 ? static_cast<unsigned char>(report[1]) : 0;
    if (length > 0 && length <= commandReportData && report[0] == commandReportId)
        hear(file.port, lock, report.substr(2, length));
    completeTransfer(overlapped, file.endedWith, file.endedWith ? 0 : report.size());
}

// A transfer that went wrong after it had started shows that only in its result.
DWORD startResult(const OVERLAPPED& overlapped)
{
    return overlapped.Internal == 0 ? ERROR_SUCCESS : ERROR_IO_PENDING;
}

DWORD getAttributes(Call& call, HIDD_ATTRIBUTES* attributes)
{
    const HidIdentity& hid = call.file->port.hid;
    *attributes = {sizeof *attributes, hid.vendorId, hid.productId, 0x0100};
    return ERROR_SUCCESS;
}

DWORD getPreparsedData(Call& call, PHIDP_PREPARSED_DATA* data)
{
    *data = static_cast<PHIDP_PREPARSED_DATA>(newHandle());
    call.world->preparsedData.emplace(*data, call.file->port.hid);
    return ERROR_SUCCESS;
}

DWORD freePreparsedData(Call& call)
{
    return call.world->preparsedData.erase(call.handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

NTSTATUS WINAPI getCaps(PHIDP_PREPARSED_DATA data, HIDP_CAPS* caps)
{
    constexpr NTSTATUS success = 0x00110000;
    constexpr auto invalidData = static_cast<NTSTATUS>(0xC0110001);
    if (!isSimulated(data))
        return original<&getCaps>.load()(data, caps);

    // This one reports through its result alone, and leaves the last error as it was.
    Call call{"HidP_GetCaps"};
    if (call.admit() != ERROR_SUCCESS || !call.world->preparsedData.contains(data))
        return invalidData;
    const HidIdentity& hid = call.world->preparsedData.at(data);
    *caps = {.Usage = hid.usage,
             .UsagePage = hid.usagePage,
             .InputReportByteLength = hid.reportLength,
             .OutputReportByteLength = hid.outputReportLength,
             .FeatureReportByteLength = 2};
    return success;
}

DWORD copyString(std::string_view text, void* buffer, ULONG size)
{
    const std::wstring wide = platform::fromAnsi(text);
    const std::size_t needed = (wide.size() + 1) * sizeof(wchar_t);
    if (size < needed)
        return ERROR_INVALID_USER_BUFFER;
    std::memcpy(buffer, wide.c_str(), needed);
    return ERROR_SUCCESS;
}

DWORD getSerialNumberString(Call& call, void* buffer, ULONG size)
{
    const auto& serialNumber = call.file->port.hid.serialNumber;
    return serialNumber ? copyString(*serialNumber, buffer, size) : ERROR_INVALID_PARAMETER;
}

DWORD getManufacturerString(Call& call, void* buffer, ULONG size)
{
    return copyString(call.file->port.hid.vendorId == foreignVendorId ? "Other Maker" : "Vantorell", buffer,
                      size);
}

DWORD getProductString(Call& call, void* buffer, ULONG size)
{
    return copyString(call.file->port.hid.product, buffer, size);
}

DWORD setNumInputBuffers(Call& call, ULONG count)
{
    if (count < 2 || count > mostInputBuffers)
        return ERROR_INVALID_PARAMETER;
    call.file->inputBuffers = count;
    return ERROR_SUCCESS;
}

DWORD flushQueue(Call& call)
{
    dropInputDue(*call.file);
    return ERROR_SUCCESS;
}

DWORD setFeature(Call& call, void* buffer, ULONG size)
{
    const std::string_view report{static_cast<const char*>(buffer), size};
    if (size != 2 || report[0] != modeReportId || (report[1] != 0 && report[1] != 1))
        return ERROR_INVALID_PARAMETER;

    PortState& port = call.file->port;
    port.hidPosMode = report[1] == 1;
    recordCommand(port.scanner, call.lock, port.hidPosMode ? hidPosOnCommand : hidPosOffCommand);
    return call.file->endedWith;
}

} // namespace

void completeTransfer(OVERLAPPED& overlapped, DWORD error, DWORD count)
{
    // The owner may reuse the record as soon as its status changes.
    const HANDLE event = overlapped.hEvent;
    overlapped.InternalHigh = count;
    std::atomic_ref{overlapped.Internal} = error == ERROR_SUCCESS ? 0 : win32Status | error;
    if (event)
        SetEvent(event);
    monitor.notify();
}

DWORD resultOf(const OVERLAPPED& overlapped)
{
    return overlapped.Internal & ~win32Status;
}

void serveTransfers(File& file)
{
    if (completeDueTransfers(file) != never)
        WakeConditionVariable(&file.port.scanner.world.timerWork);
}

void serveStalledWrites(PortState& port, Lock& lock)
{
    const auto isLiveWrite = [](const Transfer& transfer) {
        return !transfer.readBuffer && transfer.abortAt == never;
    };
    for (const auto& [handle, file] : std::map{port.scanner.world.files}) {
        while (&file->port == &port) {
            const auto found = std::ranges::find_if(file->transfers, isLiveWrite);
            if (found == file->transfers.end())
                break;
            const Transfer transfer = *found;
            file->transfers.erase(found);
            deliverReport(*file, lock, transfer.written, *transfer.overlapped);
        }
    }
}

void runTimer(World& world)
{
    Lock lock{monitor};
    while (currentWorld == &world) {
        Time next = never;
        for (const auto& [handle, file] : world.files)
            next = std::min(next, completeDueTransfers(*file));
        lock.sleep(world.timerWork, next);
    }
}

DWORD readHid(Call& call, void* buffer, DWORD length, OVERLAPPED& overlapped)
{
    File& file = *call.file;
    if (!buffer || length < file.port.hid.reportLength)
        return ERROR_INVALID_USER_BUFFER;
    babbleForRead(file, call.lock);
    if (file.endedWith)
        return file.endedWith;

    if (call.lateError) {
        completeTransfer(overlapped, call.lateError);
    } else {
        const bool held = file.heldReads > 0;
        file.heldReads -= held ? 1 : 0;
        file.transfers.push_back({.overlapped = &overlapped, .readBuffer = buffer, .held = held});
        serveTransfers(file);
    }
    return startResult(overlapped);
}

DWORD writeHid(Call& call, std::string_view bytes, OVERLAPPED& overlapped)
{
    File& file = *call.file;
    if (bytes.size() != file.port.hid.outputReportLength)
        return ERROR_INVALID_USER_BUFFER;

    if (call.lateError)
        completeTransfer(overlapped, call.lateError);
    else if (file.port.writesStalled)
        file.transfers.push_back({&overlapped, nullptr, std::string{bytes}});
    else
        deliverReport(file, call.lock, bytes, overlapped);
    return startResult(overlapped);
}

std::vector<Hook> hidHooks()
{
    return {
        replace<&getCaps>("HidP_GetCaps"),
        SIM_HOOK(HidD_GetAttributes, HidPort, getAttributes),
        SIM_HOOK(HidD_GetPreparsedData, HidPort, getPreparsedData),
        SIM_HOOK(HidD_FreePreparsedData, Other, freePreparsedData),
        SIM_HOOK(HidD_GetSerialNumberString, HidPort, getSerialNumberString),
        SIM_HOOK(HidD_GetManufacturerString, HidPort, getManufacturerString),
        SIM_HOOK(HidD_GetProductString, HidPort, getProductString),
        SIM_HOOK(HidD_SetNumInputBuffers, HidPort, setNumInputBuffers),
        SIM_HOOK(HidD_FlushQueue, HidPort, flushQueue),
        SIM_HOOK(HidD_SetFeature, HidPort, setFeature),
    };
}

} // namespace sim::detail
