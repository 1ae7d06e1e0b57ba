#include "sdk/discovery/PortEnumerator.h"

#include "sdk/common/HardwareIds.h"
#include "sdk/common/Lists.h"
#include "sdk/discovery/DeviceDatabase.h"
#include "sdk/discovery/SerialFilterDriver.h"
#include "sdk/port/SerialPort.h"
#include "sdk/port/SerialSetup.h"
#include "sdk/port/UsbHidPort.h"

#include <algorithm>
#include <array>

namespace {

// Pieces of the names of the drivers' device objects. The filter driver's contains the standard driver's.
constexpr std::string_view anyDevice = R"(\device\)";
constexpr std::string_view standardDevice = R"(\device\serial)";
constexpr std::string_view filterDevice = R"(\device\serial_ptvd)";
constexpr std::string_view usbSerialDevice = R"(\device\vantorell_cdc_acmserial)";

struct ComPort {
    std::string deviceName; // In lower case.
    std::string portName;
};

std::vector<ComPort> listSerialComm()
{
    std::vector<ComPort> ports;
    const auto key =
        platform::RegistryKey::open(HKEY_LOCAL_MACHINE, R"(HARDWARE\DEVICEMAP\SERIALCOMM)", KEY_QUERY_VALUE);
    if (!key)
        return ports;

    DWORD longestName = 0;
    DWORD longestData = 0;
    if (const LSTATUS status =
            RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &longestName, &longestData, nullptr, nullptr)) {
        SetLastError(status);
        return ports;
    }

    constexpr DWORD bufferSize = 1024;
    for (DWORD index = 0;; ++index) {
        std::array<char, bufferSize + 1> name{};
        std::array<char, bufferSize + 1> data{};
        DWORD nameSize = std::min(longestName + 1, bufferSize);
        DWORD dataSize = std::min(longestData + 1, bufferSize);
        DWORD type = REG_NONE;
        if (RegEnumValueA(key.get(), index, name.data(), &nameSize, nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &dataSize) != ERROR_SUCCESS)
            return ports;
        if (type == REG_SZ && isComName(data.data()))
            ports.push_back({toLower(name.data()), data.data()});
    }
}

bool hasOtherDriver(const ComPort& port)
{
    return !contains(port.deviceName, standardDevice) && !contains(port.deviceName, usbSerialDevice);
}

bool isInCategories(const ComPort& port, std::uint32_t mask)
{
    const bool standard = contains(port.deviceName, standardDevice);
    const bool filtered = contains(port.deviceName, filterDevice);
    const bool usbSerial = contains(port.deviceName, usbSerialDevice);
    if (((mask & PC_SERIAL) && standard && !filtered && !usbSerial) ||
        ((mask & PC_SERIAL_OTHER) && hasOtherDriver(port) && contains(port.deviceName, anyDevice)) ||
        ((mask & PC_USB_SERIAL) && usbSerial))
        return true;
    if (!filtered || !(mask & (PC_FD_SERIAL | PC_FD_USB_SERIAL)))
        return false;

    // Only the twin's path tells what lies beneath.
    const std::string vekPath = toLower(CSerialFilterDriver{}.getFDVekPort(port.portName));
    return !vekPath.empty() && (mask & (contains(vekPath, "usbcdc") ? PC_FD_USB_SERIAL : PC_FD_SERIAL));
}

PortNames vekPathsOf(const PortNames& lobPorts)
{
    PortNames paths;
    for (const std::string& port : lobPorts) {
        if (std::string path = CSerialFilterDriver{}.getFDVekPort(port); !path.empty())
            paths.push_back(std::move(path));
    }
    return paths;
}

// The COM name of the port that an open port of the filter driver lies over.
std::string portBeneath(const CSerialPort& port)
{
    const std::string name = CFilterDriver::getOrigPortString(port.getHandle());
    return contains(name, devicePrefix) ? name.substr(devicePrefix.size()) : name;
}

// Empty unless the device's port is called "COM" and a number.
std::string readComName(const DeviceSet& set, const SP_DEVINFO_DATA& device)
{
    constexpr DWORD maxBytes = 512;
    const platform::KeyHandle key = openHardwareKey(set, device, KEY_QUERY_VALUE);
    if (!key)
        return {};
    const KeyText value = readKeyText(key, L"PortName", maxBytes);
    const std::string name = toNarrow(value.text);
    const bool numbered =
        value.type == REG_SZ && isComName(name) &&
        CPortEnumerator::isAllDigits(value.text.substr(comPrefix.size()), /*allowColon=*/false);
    return numbered ? name : std::string{};
}

std::string readDescription(const DeviceSet& set, SP_DEVINFO_DATA device)
{
    constexpr DWORD maxBytes = 256;
    std::array<char, maxBytes + 1> text{};
    DWORD type = REG_NONE;
    const bool read = SetupDiGetDeviceRegistryPropertyA(
        set.get(), &device, SPDRP_DEVICEDESC, &type, reinterpret_cast<BYTE*>(text.data()), maxBytes, nullptr);
    return read && type == REG_SZ ? text.data() : "";
}

} // namespace

bool CPortEnumerator::enumerateComWithDescription(PortNames& names,
                                                  std::vector<std::string>& descriptions) const
{
    const DeviceSet set = presentComPorts();
    if (!set)
        return false;

    for (std::uint32_t index = 0; const auto device = deviceAt(set, index); ++index) {
        if (std::string name = readComName(set, *device); !name.empty()) {
            names.push_back(std::move(name));
            descriptions.push_back(readDescription(set, *device));
        }
    }
    return true;
}

PortNames CPortEnumerator::enumerateCOM(std::uint32_t mask) const
{
    const CLogHelper log{"CPortEnumerator::enumerateCOM"};
    PortNames names;
    for (const ComPort& port : listSerialComm()) {
        if (isInCategories(port, mask))
            names.push_back(port.portName);
    }
    return names;
}

PortNames CPortEnumerator::enumerateSerialVTS() const
{
    const CLogHelper log{"CPortEnumerator::enumerateSerialVTS"};
    return enumerateCOM(PC_SERIAL);
}

PortNames CPortEnumerator::enumerateSerialOthers() const
{
    const CLogHelper log{"CPortEnumerator::enumerateSerialOthers"};
    return enumerateCOM(PC_SERIAL_OTHER);
}

PortNames CPortEnumerator::enumerateSerialOthersWithPattern(const std::vector<std::string>& patterns) const
{
    const CLogHelper log{"CPortEnumerator::enumerateSerialOthersWithPattern"};
    PortNames names;
    for (const ComPort& port : listSerialComm()) {
        const auto fits = [&](std::string_view pattern) {
            return contains(port.deviceName, toLower(pattern));
        };
        if (hasOtherDriver(port) && std::ranges::any_of(patterns, fits))
            names.push_back(port.portName);
    }
    return names;
}

PortNames CPortEnumerator::enumerateUsbSerialVTS() const
{
    const CLogHelper log{"CPortEnumerator::enumerateUsbSerialVTS"};
    return enumerateCOM(PC_USB_SERIAL);
}

std::vector<HidDeviceRecord> CPortEnumerator::enumerateUsbHid() const
{
    const CLogHelper log{"CPortEnumerator::enumerateUsbHid"};
    std::vector<HidDeviceRecord> records;
    for (const std::uint16_t vendorId : {firstVendorId, secondVendorId})
        std::ranges::move(CUsbHidPort::listHidDevice(vendorId, 0, 0, 0), std::back_inserter(records));
    return records;
}

PortNames CPortEnumerator::enumerateUsbHidPaths() const
{
    PortNames paths;
    for (const HidDeviceRecord& record : enumerateUsbHid())
        paths.push_back(record.path);
    return paths;
}

PortNames CPortEnumerator::enumerateFDSerial() const
{
    const CLogHelper log{"CPortEnumerator::enumerateFDSerial"};
    PortNames names = enumerateCOM(PC_FD_SERIAL);
    const PortNames overOthers = enumerateFDSerialOthers();
    std::erase_if(names, [&](const std::string& name) { return isAmong(name, overOthers); });
    return names;
}

PortNames CPortEnumerator::enumerateFDSerialVEK() const
{
    const CLogHelper log{"CPortEnumerator::enumerateFDSerialVEK"};
    return vekPathsOf(enumerateFDSerial());
}

PortNames CPortEnumerator::enumerateFDUsbSerial() const
{
    const CLogHelper log{"CPortEnumerator::enumerateFDUsbSerial"};
    return enumerateCOM(PC_FD_USB_SERIAL);
}

PortNames CPortEnumerator::enumerateFDUsbSerialVEK() const
{
    const CLogHelper log{"CPortEnumerator::enumerateFDUsbSerialVEK"};
    return vekPathsOf(enumerateFDUsbSerial());
}

PortNames CPortEnumerator::enumerateFDSerialOthers() const
{
    const CLogHelper log{"CPortEnumerator::enumerateFDSerialOthers"};
    PortNames names;
    const PortNames others = enumerateSerialOthers();
    if (others.empty())
        return names;

    for (const std::string& name : enumerateCOM(PC_FD_SERIAL)) {
        CSerialPort port;
        if (port.open(comPortPath(name)) != ERROR_SUCCESS)
            log.trace(name, "can't be opened.");
        else if (isAmongNoCase(portBeneath(port), others))
            names.push_back(name);
        port.close();
    }
    return names;
}

PortNames CPortEnumerator::enumerateFDSerialOthersVEK() const
{
    const CLogHelper log{"CPortEnumerator::enumerateFDSerialOthersVEK"};
    return vekPathsOf(enumerateFDSerialOthers());
}

bool CPortEnumerator::isUsbHidDeviceExist(std::string_view path) const
{
    const CLogHelper log{"CPortEnumerator::isUsbHidDeviceExist"};
    return isAmongNoCase(path, enumerateUsbHidPaths());
}

bool CPortEnumerator::isAllDigits(std::wstring_view text, bool allowColon)
{
    return !text.empty() && std::ranges::all_of(text, [&](wchar_t character) {
        return (character >= L'0' && character <= L'9') || (allowColon && character == L':');
    });
}
