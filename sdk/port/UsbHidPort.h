#pragma once

#include "platform/Hid.h"
#include "sdk/port/HandlePort.h"
#include "sdk/port/HidDeviceRecord.h"

#include <vector>

// One USB HID interface, which transfers a whole report per call and knows nothing of what reports mean.
//
// A transfer gives ERROR_IO_PENDING when its time runs out. One that fails takes that time too, so that no
// caller spins on a device that has gone. None is left pending when a call returns.
class CUsbHidPort : public CHandlePort {
public:
    explicit CUsbHidPort(bool exclusive = false) : exclusive{exclusive} {}
    ~CUsbHidPort() override;

    // Both give ERROR_ACCESS_DENIED when the port is open already. The handle must be an overlapped one.
    std::uint32_t open(HANDLE handle) final;
    std::uint32_t open(const std::wstring& path) final;
    std::uint32_t close() final;

    // A bare report holds no text: this reads nothing.
    std::uint32_t read(std::string& text) override;

    // Both give ERROR_INSUFFICIENT_BUFFER for less than a whole report. Its first byte is the report id.
    std::uint32_t read(std::span<std::uint8_t> buffer, std::uint32_t* count) override;
    std::uint32_t write(ByteSpan data, std::uint32_t* count) override;
    std::uint32_t flush() final;

    bool isOpened() const final;
    std::uint32_t getLastError() const final;
    HANDLE getHandle() const final;

    // True for a closed port too.
    bool isDisconnected() final;

    bool setFeature(ByteSpan report);

    // Sends the 254 report, which switches a scanner's HID POS mode. The caller logs a failure.
    bool setHidPosMode(bool on);

    void setTimeout(std::uint32_t readMs, std::uint32_t writeMs);

    // The present interfaces that fit and whose three strings can be read. A filter of 0 fits anything.
    static std::vector<HidDeviceRecord> listHidDevice(std::uint32_t vendorId, std::uint32_t productId,
                                                      std::uint32_t usage, std::uint32_t usagePage);

    // Fills all but the path, or nothing when the interface does not answer.
    static void GetDeviceInfoByHandle(HANDLE handle, HidDeviceRecord& record);

    // The path is that of the latest open by path.
    std::uint32_t GetDeviceInfo(HidDeviceRecord& record) const;
    static std::uint32_t GetDeviceInfo(const std::wstring& path, HidDeviceRecord& record);

private:
    static std::uint32_t GetDeviceCapabilities(HANDLE handle, HIDP_CAPS& capabilities);
    std::uint32_t PrepareForOverlappedTransfer(const std::wstring& path);
    std::uint32_t createEvents();
    void beginUsing(HANDLE handle);

    const bool exclusive;
    HIDP_CAPS caps{};
    std::wstring devicePath;
    platform::Handle readEvent;
    platform::Handle writeEvent;
    std::atomic<std::uint32_t> readTimeoutMs{90};
    std::atomic<std::uint32_t> writeTimeoutMs{150};
};
