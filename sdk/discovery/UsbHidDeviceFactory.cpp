#include "sdk/discovery/UsbHidDeviceFactory.h"

#include "sdk/common/HardwareIds.h"
#include "sdk/common/Lists.h"
#include "sdk/discovery/PortEnumerator.h"
#include "sdk/discovery/UsbHidTable.h"

namespace {

constexpr std::uint32_t hidPollIntervalMs = 3;
constexpr int identifyReadRetries = 8;
constexpr int verifyReadRetries = 10;

constexpr int hidPosTerminalId = 124;

CUsbHidDevice* requireHidRecord(CDevice* device, const LogSource& log)
{
    auto* record = dynamic_cast<CUsbHidDevice*>(device);
    if (!record)
        log.trace("Orignal Device cann't dynamic cast to CUsbHidDevice");
    return record;
}

void logProductType(const CProduct* product, const LogSource& log)
{
    if (!product)
        return;
    if (product->productType == PT_NONE || product->productType == PT_NORMAL)
        log.trace("Original device's product type is NORMAL..");
    else if (product->productType == PT_HUB)
        log.trace("Original device's product type is HUB..");
    else
        log.error("The orignal device's type is HUB SUB....It shouldn't...");
}

} // namespace

CUsbHidDeviceFactory::CUsbHidDeviceFactory(HidDeviceRecord hidRecord, const CMenuMemory* seed)
    : CDeviceFactory{seed}, hidRecord{std::move(hidRecord)}
{
}

bool CUsbHidDeviceFactory::openPort()
{
    return (deviceHandle ? port.open(deviceHandle) : port.open(toWide(hidRecord.path))) == ERROR_SUCCESS;
}

template <typename Work>
DeviceFactoryResult CUsbHidDeviceFactory::inHidPosMode(Work work)
{
    const platform::ScopeExit switchOff{[&] { send254Report(false); }};
    send254Report(true);
    return work();
}

DeviceFactoryResult CUsbHidDeviceFactory::createDevice(CDevice* device)
{
    const CLogHelper log{"CUsbHidDeviceFactory::createDevice"};
    if (!dynamic_cast<CUsbHidDevice*>(device)) {
        log.trace("Internal Error happened.");
        return DFR_INTERNAL_ERROR;
    }
    if (isStopped())
        return DFR_STOPPED;
    const InterfaceType type = CUsbHidTable::getInterfaceType(hidRecord);
    if (isStopped())
        return DFR_STOPPED;

    switch (type) {
    case EIT_USB_HID_BARCODE_SCANNER:
        return createDeviceByUsbHidBarcodeScanner(device);
    case EIT_USB_HID_IBM_SUREPOS:
        if (namedProducts.empty())
            return createDeviceByUsbHidIbmSurePos(device);
        log.trace("the namedProducts isn't empty and we are IBM SUREPOS interface so that we will omit this "
                  "interface.");
        return DFR_FILTERED;
    case EIT_USB_HID_KBD:
        if (namedProducts.empty())
            return createDeviceByUsbHidKBD(device);
        log.trace(
            "the namedProducts isn't empty and we are KBD interface so that we will omit this interface.");
        return DFR_FILTERED;
    default:
        log.error("Unknown interface type.");
        return DFR_UNKNOWN_INTERFACE;
    }
}

DeviceFactoryResult CUsbHidDeviceFactory::createDeviceByUsbHidBarcodeScanner(CDevice* device)
{
    const CLogHelper log{"CUsbHidDeviceFactory::createDeviceByUsbHidBarcodeScanner"};
    CUsbHidDevice* record = requireHidRecord(device, log);
    if (!record)
        return DFR_INTERNAL_ERROR;
    record->connectible = true;
    if (isStopped())
        return DFR_STOPPED;

    const platform::ScopeExit closePort{[&] { port.close(); }};
    if (!openPort()) {
        log.error("Cann't open the USB HID Port. Port=", hidRecord.path);
        return DFR_OPEN_FAILED;
    }

    PORTINFO portInfo{.port = &port, .pollIntervalMs = hidPollIntervalMs, .readRetries = identifyReadRetries};
    const DeviceFactoryResult result = inHidPosMode([&] { return identify(*record, portInfo, log); });
    if (result == DFR_CREATED && (port.isDisconnected() || !isPortPresent(&portInfo)))
        return DFR_DISCONNECTED;
    return result;
}

DeviceFactoryResult CUsbHidDeviceFactory::identify(CUsbHidDevice& device, PORTINFO& portInfo,
                                                   const LogSource& log)
{
    if (!checkProductName(&portInfo)) {
        log.trace("check the product name - fail.");
        return DFR_FILTERED;
    }
    if (isStopped())
        return DFR_STOPPED;

    if (device.interfaceUsage == EIU_UNKNOWN) {
        log.trace("I need to set the interface usage if it hasn't been set value..");
        if (!takeUsage(device, portInfo, log))
            return DFR_FILTERED;
    }
    device.interfaceType = EIT_USB_HID_BARCODE_SCANNER;
    if (isDeviceFiltered(&portInfo, device.interfaceUsage, device.interfaceType,
                         toNarrow(hidRecord.serialNumber)))
        return DFR_FILTERED;

    fillUsbHidSetting(device);
    device.viaFilterDriver = isGeneratedByFilterDriver(hidRecord.path) ? 1 : 0;
    if (isStopped())
        return DFR_STOPPED;
    return fillDeviceInfo(device, portInfo, log) ? DFR_CREATED : DFR_INTERNAL_ERROR;
}

DeviceFactoryResult CUsbHidDeviceFactory::createDeviceByUsbHidKBD(CDevice* device)
{
    const CLogHelper log{"CUsbHidDeviceFactory::createDeviceByUsbHidKBD"};
    return recordInterface(device, EIT_USB_HID_KBD, log);
}

DeviceFactoryResult CUsbHidDeviceFactory::createDeviceByUsbHidIbmSurePos(CDevice* device)
{
    const CLogHelper log{"CUsbHidDeviceFactory::createDeviceByUsbHidIbmSurePos"};
    return recordInterface(device, EIT_USB_HID_IBM_SUREPOS, log);
}

DeviceFactoryResult CUsbHidDeviceFactory::recordInterface(CDevice* device, InterfaceType type,
                                                          const LogSource& log)
{
    CUsbHidDevice* record = requireHidRecord(device, log);
    if (!record)
        return DFR_INTERNAL_ERROR;
    if (!isAmong(EIU_LOB, usages))
        return DFR_FILTERED;

    record->interfaceType = type;
    record->mode = DM_APP;
    record->viaFilterDriver = isGeneratedByFilterDriver(hidRecord.path) ? 1 : 0;
    record->interfaceUsage = EIU_LOB;
    record->product.reset();
    fillUsbHidSetting(*record);
    return isDeviceFiltered(nullptr, EIU_LOB, type, record->usbHidSetting.serialNumber) ? DFR_FILTERED
                                                                                        : DFR_CREATED;
}

InterfaceUsage CUsbHidDeviceFactory::checkUsage(PORTINFO* portInfo)
{
    const CLogHelper log{"CUsbHidDeviceFactory::checkUsage"};
    InterfaceUsage usage = CUsbHidTable::getDeviceUsage(hidRecord);
    if (usage == EIU_LOB)
        usage = refineDataUsage(portInfo, log);
    else if (usage == EIU_UNKNOWN)
        log.error("Cann't get the usage of the device");

    if (isAmong(usage, usages))
        return usage;
    log.error("This usage will be filtered.");
    return EIU_UNKNOWN;
}

// What looks like a data port may be any of the three. The product string tells if it can, else the scanner.
InterfaceUsage CUsbHidDeviceFactory::refineDataUsage(PORTINFO* portInfo, const LogSource& log)
{
    const std::string name = toUpper(toNarrow(hidRecord.product));
    const bool bootPort = contains(name, "BOOT-VEK");
    if (contains(name, "VEK") && !bootPort)
        return EIU_VEK;
    if (contains(name, "HID POS") && hidRecord.vendorId == secondVendorId)
        return EIU_HID_POS;
    if (bootPort)
        return EIU_LOB;

    const int terminalId = makeFetcher(portInfo).getTerminalID({});
    if (terminalId == -1) {
        log.error("Amazed!! cann't get the termid. Pleae check.");
        return EIU_UNKNOWN;
    }
    return terminalId == hidPosTerminalId ? EIU_HID_POS : EIU_LOB;
}

bool CUsbHidDeviceFactory::takeUsage(CUsbHidDevice& device, PORTINFO& portInfo, const LogSource& log)
{
    device.interfaceUsage = checkUsage(&portInfo);
    if (device.interfaceUsage != EIU_UNKNOWN)
        return true;
    log.trace("check usage - fail.");
    return false;
}

DeviceFactoryResult CUsbHidDeviceFactory::copyDevice(const CDevice* source, CDevice* copy,
                                                     bool skipVerification)
{
    const CLogHelper log{"CUsbHidDeviceFactory::copyDevice"};
    log.trace("copy one device from original device because they have same serial number.");
    auto* record = dynamic_cast<CUsbHidDevice*>(copy);
    if (!record || !isCopyable(source)) {
        log.trace("Original device isn't USB HID DEVICE.");
        return DFR_INTERNAL_ERROR;
    }

    const InterfaceUsage presetUsage = record->interfaceUsage;
    logProductType(source->product.get(), log);
    if (!copyRecord(*source, *record, log))
        return DFR_INTERNAL_ERROR;
    record->interfaceType = EIT_USB_HID_BARCODE_SCANNER;
    if (skipVerification)
        return DFR_CREATED;

    const platform::ScopeExit closePort{[&] { port.close(); }};
    if (!openPort())
        return CPortEnumerator{}.isUsbHidDeviceExist(hidRecord.path) ? DFR_OPEN_FAILED : DFR_DISCONNECTED;
    return inHidPosMode([&] { return verifyCopy(*record, presetUsage, log); });
}

DeviceFactoryResult CUsbHidDeviceFactory::verifyCopy(CUsbHidDevice& copy, InterfaceUsage presetUsage,
                                                     const LogSource& log)
{
    PORTINFO portInfo{.port = &port, .pollIntervalMs = hidPollIntervalMs, .readRetries = verifyReadRetries};
    if (!takeUsage(copy, portInfo, log))
        return DFR_FILTERED;
    if (presetUsage != EIU_UNKNOWN)
        copy.interfaceUsage = presetUsage;

    if (isDeviceFiltered(&portInfo, copy.interfaceUsage, copy.interfaceType,
                         copy.product ? copy.product->serialNumber : std::string{})) {
        log.trace("Filtered here....");
        return DFR_FILTERED;
    }
    if (deviceInfoLevel != quickInfoLevel && copy.product)
        copy.product->terminalId = makeFetcher(&portInfo).getTerminalID({});
    fillUsbHidSetting(copy);
    return DFR_CREATED;
}

void CUsbHidDeviceFactory::fillUsbHidSetting(CUsbHidDevice& device) const
{
    const CLogHelper log{"CUsbHidDeviceFactory::fillUsbHidSetting"};
    device.usbHidSetting = {.productId = hidRecord.productId,
                            .vendorId = hidRecord.vendorId,
                            .usage = hidRecord.usage,
                            .usagePage = hidRecord.usagePage,
                            .productName = toNarrow(hidRecord.product),
                            .manufacturer = toNarrow(hidRecord.manufacturer),
                            .serialNumber = toNarrow(hidRecord.serialNumber),
                            .inputReportLength = hidRecord.inputReportLength,
                            .outputReportLength = hidRecord.outputReportLength};
    device.portName = hidRecord.path;
}

bool CUsbHidDeviceFactory::send254Report(bool on)
{
    const CLogHelper log{"CUsbHidDeviceFactory::send254Report"};
    if (port.setHidPosMode(on))
        return true;
    log.error("Failure to write 254 report.");
    return false;
}

bool CUsbHidDeviceFactory::isGeneratedByFilterDriver(std::string_view path)
{
    const CLogHelper log{"CUsbHidDeviceFactory::isGeneratedByFilterDriver"};
    // A native path names the vendor near its start; the filter driver puts its own identifiers in front.
    constexpr std::size_t lastNativePosition = 20;
    const std::size_t position = toUpper(path).find("VID_");
    return position != std::string::npos && position > lastNativePosition;
}
