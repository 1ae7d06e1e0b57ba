#include "sdk/port/UsbHidPort.h"

#include "platform/Clock.h"
#include "sdk/port/DeviceSet.h"

#include <array>
#include <optional>

namespace {

// Reports wait in the driver while nobody reads.
constexpr ULONG inputBufferReports = 512;
constexpr DWORD sharedAccess = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr std::uint8_t hidPosModeReportId = 254;

// Runs one overlapped transfer to its end, so that the driver is done with the buffer on return. Gives
// ERROR_IO_PENDING when the time ran out.
std::uint32_t transfer(HANDLE device, HANDLE event, std::uint32_t timeoutMs, auto start)
{
    OVERLAPPED overlapped{.hEvent = event};
    if (!start(&overlapped) && GetLastError() != ERROR_IO_PENDING)
        return GetLastError();

    const DWORD wait = WaitForSingleObject(event, timeoutMs);
    const std::uint32_t reasonToCancel = wait == WAIT_FAILED ? GetLastError() : ERROR_IO_PENDING;
    const bool cancelled = wait != WAIT_OBJECT_0;
    if (cancelled)
        CancelIo(device);

    // A cancel can come too late, and then the transfer counts.
    DWORD transferred = 0;
    if (GetOverlappedResult(device, &overlapped, &transferred, TRUE))
        return ERROR_SUCCESS;
    return cancelled && GetLastError() == ERROR_OPERATION_ABORTED ? reasonToCancel : GetLastError();
}

// A failure takes as long as a time-out, which keeps a caller's retry loop from spinning. The time-out is
// reckoned in ticks, and Sleep may end before the tick count has moved as far: its steps are coarse, and
// under Wine it stands still while the server is held up.
std::uint32_t pacedTransfer(HANDLE device, HANDLE event, std::uint32_t timeoutMs, auto start)
{
    const platform::Stopwatch watch;
    const std::uint32_t result = transfer(device, event, timeoutMs, start);
    if (result != ERROR_SUCCESS && result != ERROR_IO_PENDING) {
        for (std::uint32_t left = watch.remainingMs(timeoutMs); left > 0; left = watch.remainingMs(timeoutMs))
            Sleep(left);
    }
    return result;
}

// Such a handle transfers nothing, and so opens whoever holds the interface.
platform::Handle openForAttributes(const std::wstring& path)
{
    return platform::Handle{CreateFileW(path.c_str(), 0, sharedAccess, nullptr, OPEN_EXISTING, 0, nullptr)};
}

std::optional<HIDD_ATTRIBUTES> readAttributes(HANDLE handle)
{
    HIDD_ATTRIBUTES attributes{.Size = sizeof attributes};
    return HidD_GetAttributes(handle, &attributes) ? std::optional{attributes} : std::nullopt;
}

struct PreparsedDataCloser {
    void operator()(PHIDP_PREPARSED_DATA data) const { HidD_FreePreparsedData(data); }
};

enum class CapsOutcome { Read, NoPreparsedData, Unparsable };

CapsOutcome readCaps(HANDLE handle, HIDP_CAPS& caps)
{
    platform::Unique<PHIDP_PREPARSED_DATA, PreparsedDataCloser> data;
    if (!HidD_GetPreparsedData(handle, data.put()))
        return CapsOutcome::NoPreparsedData;
    return HidP_GetCaps(data.get(), &caps) == HIDP_STATUS_SUCCESS ? CapsOutcome::Read
                                                                  : CapsOutcome::Unparsable;
}

bool readString(decltype(HidD_GetProductString)& query, HANDLE handle, std::wstring& text)
{
    // The driver is not told of the last character, which therefore ends any string.
    constexpr std::size_t longest = 256;
    std::array<wchar_t, longest + 1> buffer{};
    const bool read = query(handle, buffer.data(), longest * sizeof(wchar_t));
    text = read ? buffer.data() : L"";
    return read;
}

// Fills all but the path. False when a string could not be read, which then is empty.
bool fillRecord(HidDeviceRecord& record, HANDLE handle, const HIDD_ATTRIBUTES& attributes,
                const HIDP_CAPS& caps)
{
    record.vendorId = attributes.VendorID;
    record.productId = attributes.ProductID;
    record.usage = caps.Usage;
    record.usagePage = caps.UsagePage;
    record.inputReportLength = caps.InputReportByteLength;
    record.outputReportLength = caps.OutputReportByteLength;

    const bool hasSerialNumber = readString(HidD_GetSerialNumberString, handle, record.serialNumber);
    const bool hasManufacturer = readString(HidD_GetManufacturerString, handle, record.manufacturer);
    const bool hasProduct = readString(HidD_GetProductString, handle, record.product);
    return hasSerialNumber && hasManufacturer && hasProduct;
}

void logRecord(const LogSource& log, const HidDeviceRecord& record)
{
    const auto logId = [&](const char* label, int id) {
        log.detail(label, " 0x", Hex{static_cast<std::uint32_t>(id)});
    };
    logId("VID:", record.vendorId);
    logId("PID:", record.productId);
    logId("Usage:", record.usage);
    logId("Page:", record.usagePage);
    log.detail("sn-", record.serialNumber);
    log.detail("manufacture-", record.manufacturer);
    log.detail("product-", record.product);
}

struct HidFilter {
    std::uint32_t vendorId;
    std::uint32_t productId;
    std::uint32_t usage;
    std::uint32_t usagePage;
};

bool fits(std::uint32_t wanted, std::uint32_t actual)
{
    return wanted == 0 || wanted == actual;
}

std::optional<HidDeviceRecord> examine(const LogSource& log, const std::wstring& path,
                                       const HidFilter& filter)
{
    const platform::Handle handle = openForAttributes(path);
    if (!handle)
        return std::nullopt;
    const auto attributes = readAttributes(handle.get());
    if (!attributes || !fits(filter.vendorId, attributes->VendorID) ||
        !fits(filter.productId, attributes->ProductID))
        return std::nullopt;

    HIDP_CAPS caps{};
    const bool hasCaps = readCaps(handle.get(), caps) == CapsOutcome::Read;
    log.detail("Find HID device:", path);
    if (!hasCaps || !fits(filter.usage, caps.Usage) || !fits(filter.usagePage, caps.UsagePage))
        return std::nullopt;

    HidDeviceRecord record{.path = toNarrow(path)};
    const bool usable = fillRecord(record, handle.get(), *attributes, caps);
    logRecord(log, record);
    log.detail("The above device is what we desired.");
    return usable ? std::optional{std::move(record)} : std::nullopt;
}

} // namespace

CUsbHidPort::~CUsbHidPort()
{
    const CLogHelper log{"CUsbHidPort::~CUsbHidPort"};
    if (ioHandle) {
        log.notice("USB HID port not closed.");
        close();
    }
}

std::uint32_t CUsbHidPort::open(HANDLE handle)
{
    const CLogHelper log{"CUsbHidPort::open"};
    if (ioHandle)
        return fail(log, ERROR_ACCESS_DENIED,
                    "There is one device already been opened. Please close it before open another one");
    if (const std::uint32_t result = GetDeviceCapabilities(handle, caps))
        return fail(log, result, "Error occur during via GetDeviceCapabilities.");
    if (const std::uint32_t result = createEvents())
        return record(result);

    beginUsing(handle);
    return record(ERROR_SUCCESS);
}

std::uint32_t CUsbHidPort::open(const std::wstring& path)
{
    const CLogHelper log{"CUsbHidPort::open"};
    if (ioHandle)
        return fail(log, ERROR_ACCESS_DENIED, "Currenlty there is one device already opened.", path);

    platform::Handle probe = openForAttributes(path);
    if (!probe)
        return fail(log, ::GetLastError(), "Unable to open port. Port=", path);
    if (const std::uint32_t result = GetDeviceCapabilities(probe.get(), caps))
        return record(result);
    probe.reset();

    if (const std::uint32_t result = PrepareForOverlappedTransfer(path))
        return fail(log, result, "Error occur during PrepareForOverlappedTransfer. Port=", path);
    devicePath = path;
    beginUsing(ownedHandle.get());
    return record(ERROR_SUCCESS);
}

std::uint32_t CUsbHidPort::GetDeviceCapabilities(HANDLE handle, HIDP_CAPS& capabilities)
{
    const CLogHelper log{"CUsbHidPort::GetDeviceCapabilities"};
    const CapsOutcome outcome = readCaps(handle, capabilities);
    if (outcome == CapsOutcome::Read)
        return ERROR_SUCCESS;
    if (outcome == CapsOutcome::NoPreparsedData)
        return ::GetLastError();

    // The parser sets no last error.
    log.port("Fail to get the device level.");
    return ERROR_INVALID_DATA;
}

std::uint32_t CUsbHidPort::PrepareForOverlappedTransfer(const std::wstring& path)
{
    const CLogHelper log{"CUsbHidPort::PrepareForOverlappedTransfer"};
    platform::Handle handle{CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        exclusive ? 0 : sharedAccess, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr)};
    if (!handle) {
        log.port("Unable to create the read handle for port - ", path);
        return ::GetLastError();
    }

    const std::uint32_t result = createEvents();
    if (result == ERROR_SUCCESS)
        ownedHandle = std::move(handle);
    return result;
}

std::uint32_t CUsbHidPort::createEvents()
{
    for (platform::Handle* event : {&readEvent, &writeEvent}) {
        event->reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
        if (!*event)
            return ::GetLastError();
    }
    return ERROR_SUCCESS;
}

void CUsbHidPort::beginUsing(HANDLE handle)
{
    HidD_SetNumInputBuffers(handle, inputBufferReports);
    ioHandle = handle;
}

std::uint32_t CUsbHidPort::close()
{
    const CLogHelper log{"CUsbHidPort::close"};
    ioHandle = nullptr;
    ownedHandle.reset();
    readEvent.reset();
    writeEvent.reset();
    return record(ERROR_SUCCESS);
}

std::uint32_t CUsbHidPort::read(std::string&)
{
    const CLogHelper log{"CUsbHidPort::read"};
    log.port("Not supported in UsbHidPort level.");
    return ERROR_SUCCESS;
}

std::uint32_t CUsbHidPort::read(std::span<std::uint8_t> buffer, std::uint32_t* count)
{
    const CLogHelper log{"CUsbHidPort::read"};
    setCount(count, 0);
    if (!requireOpen(log))
        return ERROR_INVALID_HANDLE;
    if (buffer.size() < caps.InputReportByteLength)
        return fail(log, ERROR_INSUFFICIENT_BUFFER, "The buffer is shorter than an input report.");

    const std::span report = buffer.first(caps.InputReportByteLength);
    const std::uint32_t result =
        pacedTransfer(ioHandle, readEvent.get(), readTimeoutMs, [&](OVERLAPPED* overlapped) {
            return ReadFile(ioHandle, report.data(), report.size(), nullptr, overlapped);
        });

    if (result == ERROR_SUCCESS) {
        log.dump("Read Packet:", HexDump{report});
        setCount(count, report.size());
    } else if (result == ERROR_IO_PENDING) {
        log.dump("TIMEOUT Read Packet:", HexDump{report});
        log.detail("Timeout during reading data.", result);
    } else {
        log.port("Error during reading data.");
    }
    return record(result);
}

std::uint32_t CUsbHidPort::write(ByteSpan data, std::uint32_t* count)
{
    const CLogHelper log{"CUsbHidPort::write"};
    setCount(count, 0);
    if (!requireOpen(log))
        return ERROR_INVALID_HANDLE;
    if (data.size() < caps.OutputReportByteLength)
        return fail(log, ERROR_INSUFFICIENT_BUFFER, "The data is shorter than an output report.");

    const ByteSpan report = data.first(caps.OutputReportByteLength);
    const std::uint32_t result =
        pacedTransfer(ioHandle, writeEvent.get(), writeTimeoutMs, [&](OVERLAPPED* overlapped) {
            return WriteFile(ioHandle, report.data(), report.size(), nullptr, overlapped);
        });

    if (result == ERROR_SUCCESS)
        setCount(count, report.size());
    else if (result == ERROR_IO_PENDING)
        log.notice("Timeout during writing data.");
    else
        log.port("Unexpected error.");
    log.dump("data:", HexDump{report});
    return record(result);
}

std::uint32_t CUsbHidPort::flush()
{
    const CLogHelper log{"CUsbHidPort::flush"};
    if (!requireOpen(log))
        return ERROR_INVALID_HANDLE;
    if (!HidD_FlushQueue(ioHandle))
        log.port("Error to flash the queue.");
    return ERROR_SUCCESS;
}

bool CUsbHidPort::isOpened() const
{
    const CLogHelper log{"CUsbHidPort::isOpened"};
    return ioHandle != nullptr;
}

std::uint32_t CUsbHidPort::getLastError() const
{
    const CLogHelper log{"CUsbHidPort::getLastError"};
    return lastError;
}

HANDLE CUsbHidPort::getHandle() const
{
    const CLogHelper log{"CUsbHidPort::getHandle"};
    return ioHandle;
}

bool CUsbHidPort::isDisconnected()
{
    const CLogHelper log{"CUsbHidPort::isDisconnected"};
    if (!requireOpen(log))
        return true;
    if (readAttributes(ioHandle))
        return false;
    log.port("Device is disconnected...I cann't get any information from it..");
    return true;
}

bool CUsbHidPort::setFeature(ByteSpan report)
{
    const CLogHelper log{"CUsbHidPort::setFeature"};
    return requireOpen(log) &&
           HidD_SetFeature(ioHandle, const_cast<std::uint8_t*>(report.data()), report.size());
}

bool CUsbHidPort::setHidPosMode(bool on)
{
    const std::array<std::uint8_t, 2> report{hidPosModeReportId, on};
    return setFeature(report);
}

void CUsbHidPort::setTimeout(std::uint32_t readMs, std::uint32_t writeMs)
{
    const CLogHelper log{"CUsbHidPort::setTimeout"};
    readTimeoutMs = readMs;
    writeTimeoutMs = writeMs;
}

std::vector<HidDeviceRecord> CUsbHidPort::listHidDevice(std::uint32_t vendorId, std::uint32_t productId,
                                                        std::uint32_t usage, std::uint32_t usagePage)
{
    const CLogHelper log{"CUsbHidPort::listHidDevice"};
    const DeviceSet interfaces = presentHidInterfaces(log);
    if (!interfaces)
        return {};

    std::vector<HidDeviceRecord> records;
    for (std::uint32_t index = 0;; ++index) {
        log.trace("check --------", index);
        const std::optional<std::wstring> path = hidInterfacePath(interfaces, index);
        if (!path)
            return records;
        if (auto found = examine(log, *path, {vendorId, productId, usage, usagePage}))
            records.push_back(std::move(*found));
    }
}

void CUsbHidPort::GetDeviceInfoByHandle(HANDLE handle, HidDeviceRecord& record)
{
    const CLogHelper log{"CUsbHidPort::GetDeviceInfoByHandle"};
    const auto attributes = readAttributes(handle);
    if (!attributes)
        return;

    HIDP_CAPS capabilities{};
    if (const CapsOutcome outcome = readCaps(handle, capabilities); outcome != CapsOutcome::Read) {
        log.port(outcome == CapsOutcome::NoPreparsedData ? "Fail to get the preparsed data level."
                                                         : "Fail to get the device level.");
        return;
    }
    fillRecord(record, handle, *attributes, capabilities);
    log.detail("The following is device data.");
    logRecord(log, record);
}

std::uint32_t CUsbHidPort::GetDeviceInfo(HidDeviceRecord& record) const
{
    const CLogHelper log{"CUsbHidPort::GetDeviceInfo"};
    if (!ioHandle) {
        log.port("Hid port isn't opened.");
        return ERROR_INVALID_HANDLE;
    }
    GetDeviceInfoByHandle(ioHandle, record);
    record.path = toNarrow(devicePath);
    return ERROR_SUCCESS;
}

std::uint32_t CUsbHidPort::GetDeviceInfo(const std::wstring& path, HidDeviceRecord& record)
{
    const CLogHelper log{"CUsbHidPort::GetDeviceInfo"};
    const platform::Handle handle = openForAttributes(path);
    if (!handle)
        return ::GetLastError();
    GetDeviceInfoByHandle(handle.get(), record);
    record.path = toNarrow(path);
    return ERROR_SUCCESS;
}
