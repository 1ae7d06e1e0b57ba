#include "sdk/discovery/DeviceFactory.h"

#include "sdk/common/Lists.h"
#include "sdk/device/DeviceInfoFiller.h"
#include "sdk/device/HubProduct.h"
#include "sdk/device/SerialDevice.h"
#include "sdk/device/UsbHidDevice.h"

#include <algorithm>

CDeviceFactory::CDeviceFactory(const CMenuMemory* seed) : menuMemory{seed ? *seed : CMenuMemory{}} {}

void CDeviceFactory::setFilterInterfaceUsage(std::vector<InterfaceUsage> wanted)
{
    const CLogHelper log{"CDeviceFactory::setFilterInterfaceUsage"};
    usages = std::move(wanted);
}

void CDeviceFactory::setFilterNamedProduct(const std::vector<std::string>& names)
{
    const CLogHelper log{"CDeviceFactory::setFilterNamedProduct"};
    namedProducts = names;
}

void CDeviceFactory::setFilterExclusionList(std::vector<const CDevice*> devices)
{
    excludedDevices = std::move(devices);
}

void CDeviceFactory::setDeviceInfoLevel(int level)
{
    const CLogHelper log{"CDeviceFactory::setDeviceInfoLevel"};
    deviceInfoLevel = level;
}

bool CDeviceFactory::checkProductName(PORTINFO* portInfo)
{
    const CLogHelper log{"CDeviceFactory::checkProductName"};
    if (namedProducts.empty())
        return true;

    const std::string name = makeFetcher(portInfo).getProductName({});
    if (name.empty()) {
        log.error("Cann't get P_NAME response....Please have a check on it.");
        return false;
    }
    return isAmongNoCase(name, namedProducts);
}

bool CDeviceFactory::isDeviceFiltered(PORTINFO* portInfo, InterfaceUsage usage, InterfaceType type,
                                      std::string serialNumber)
{
    const CLogHelper log{"CDeviceFactory::isDeviceFiltered"};
    if (excludedDevices.empty())
        return false;

    if (serialNumber.empty() && portInfo)
        serialNumber = makeFetcher(portInfo).getSerialNum({});
    log.trace("Interface type:", type);
    log.trace("Interface usage:", usage);
    log.trace("serial number:", serialNumber);

    const auto isThisInterface = [&](const CDevice* excluded) {
        return excluded && excluded->interfaceUsage == usage && excluded->product &&
               excluded->product->serialNumber == serialNumber &&
               (excluded->interfaceType == EIT_UNKNOWN || excluded->interfaceType == type);
    };
    if (usage == EIU_UNKNOWN || serialNumber.empty() ||
        std::ranges::none_of(excludedDevices, isThisInterface))
        return false;
    log.trace("********Meet filter criteria**********");
    return true;
}

CDeviceInfoFetcher CDeviceFactory::makeFetcher(PORTINFO* portInfo)
{
    CDeviceInfoFetcher fetcher{portInfo, &menuMemory};
    fetcher.stopWith(*this);
    return fetcher;
}

bool CDeviceFactory::fillDeviceInfo(CDevice& device, PORTINFO& portInfo, const LogSource& log)
{
    CDeviceInfoFiller filler{&device, &portInfo, &menuMemory, deviceInfoLevel};
    filler.stopWith(*this);
    if (filler.fillDeviceInfo())
        return true;
    log.error("Error during fill the information. ");
    return false;
}

bool CDeviceFactory::isCopyable(const CDevice* source)
{
    return dynamic_cast<const CSerialDevice*>(source) || dynamic_cast<const CUsbHidDevice*>(source);
}

bool CDeviceFactory::checkCopiedProduct(CDevice& copy, const LogSource& log)
{
    if (!copy.product)
        return true;

    const ProductType type = copy.product->productType;
    if (type == PT_HUB && !dynamic_cast<const CHubProduct*>(copy.product.get())) {
        log.error("the orignial device isn't hub device, but its type is hub.");
        copy.product.reset();
    }
    return type == PT_NONE || type == PT_NORMAL || type == PT_HUB;
}
