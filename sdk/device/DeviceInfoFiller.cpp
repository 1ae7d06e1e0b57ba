#include "sdk/device/DeviceInfoFiller.h"

#include "sdk/common/Ascii.h"
#include "sdk/device/ProductFactory.h"

namespace {

// How often the prepare data follows the mode probe, whose reply is outside the menu protocol.
constexpr int prepareWritesAfterProbe = 6;

} // namespace

CDeviceInfoFiller::CDeviceInfoFiller(CDevice* device, PORTINFO* portInfo, CMenuMemory* menuMemory,
                                     int infoLevel)
    : device{device}, portInfo{portInfo},
      menuMemory{menuMemory}, infoLevel{infoLevel}, fetcher{portInfo, menuMemory}, menuHandler{portInfo}
{
}

bool CDeviceInfoFiller::fillDeviceInfo()
{
    const CLogHelper log{"CDeviceInfoFiller::fillDeviceInfo"};
    if (!setupFiller() || !isPortUsable())
        return false;

    if (infoLevel != quickInfoLevel) {
        isSupportPINFO(pinfoKeys);
        if (!isPortUsable())
            return false;
        if (!fillDeviceStatus()) {
            log.trace("Error happens during set the device status.");
            return false;
        }
    }
    log.trace("Set device status:", device->mode);

    return isPortUsable() && !fetcher.hasLostDevice(device->interfaceType, log) && !isMuteHidDevice(log) &&
           generateProduct(log);
}

bool CDeviceInfoFiller::setupFiller()
{
    constexpr LogSource log{"CDeviceInfoFiller::setupFiller"};
    if (!device) {
        log.trace("Device is null.");
        return false;
    }
    if (!portInfo) {
        log.trace("Port info is null.");
        return false;
    }
    menuHandler.stopWith(*this);
    fetcher.stopWith(*this);
    return true;
}

bool CDeviceInfoFiller::isSupportPINFO(KeyValues& keys)
{
    const CLogHelper log{"CDeviceInfoFiller::isSupportPINFO"};
    if (!device || infoLevel == quickInfoLevel || !fetcher.supportsProductInfo(*device, {}, pinfoText, log))
        return false;
    if (fetcher.getLastMenuResponseCode() == MENU_ACK)
        keys = parseReply(pinfoText);
    return true;
}

bool CDeviceInfoFiller::fillDeviceStatus()
{
    const CLogHelper log{"CDeviceInfoFiller::fillDeviceStatus"};
    if (!setupFiller())
        return false;

    pinfoSupported = isSupportPINFO(pinfoKeys);
    if (pinfoSupported)
        readModeFromPinfo(log);
    else
        probeMode(log);
    return true;
}

void CDeviceInfoFiller::readModeFromPinfo(const LogSource& log)
{
    const auto entry = pinfoKeys.find("mode");
    if (entry == pinfoKeys.end())
        return;

    const std::string mode = toLower(withoutLeadingBlanks(entry->second));
    if (mode == "app") {
        device->mode = DM_APP;
        log.trace("APP (Support P_INFO).");
    } else if (mode == "boot") {
        device->mode = DM_BOOT;
        log.trace("BOOT (Support P_INFO).");
    } else {
        device->mode = DM_UNKNOWN;
        log.error("Unknown(Support P_INFO) Let's see the mode=", mode);
    }
}

void CDeviceInfoFiller::probeMode(const LogSource& log)
{
    const MenuRequest probe{.prefixKind = PREFIX_NONE,
                            .terminatorKind = TERMINATOR_NONE,
                            .menu = concat(ascii::SYN, "n,DEVICETYPE", ascii::CR)};
    MenuResponse response;
    menuHandler.sendMenu(probe, response, "APP");

    if (portInfo->port && !portInfo->prepareData.empty()) {
        for (int i = 0; i < prepareWritesAfterProbe; ++i)
            portInfo->port->write(asBytes(portInfo->prepareData), nullptr);
        portInfo->port->flush();
    }

    const std::string reply = toUpper(response.text);
    if (contains(reply, "BOOT")) {
        device->mode = DM_BOOT;
        log.error("BOOT Mode via [SYN]n,DEVICETYPE[CR] response.");
    } else if (contains(reply, "APP")) {
        device->mode = DM_APP;
        log.error("APP Mode via [SYN]n,DEVICETYPE[CR] response.");
    } else {
        device->mode = DM_UNKNOWN;
        log.error("Unkown mode via [SYN]n,DEVICETYPE[CR] response. Let's see the mode=", reply);
    }
}

// A HID port passes for functional as long as it is plugged in. One that answers nothing would be questioned
// for minutes, and then listed with a blank product.
bool CDeviceInfoFiller::isMuteHidDevice(const LogSource& log)
{
    const auto unanswered = [&] { return fetcher.getLastMenuResponseCode() == MENU_NO_REPLY; };
    if (!isUsbHid(device->interfaceType) || device->mode != DM_UNKNOWN ||
        (infoLevel != quickInfoLevel && !unanswered()))
        return false;

    // The product needs both replies anyway, and will find them in the cache.
    fetcher.getProductName({});
    if (unanswered())
        fetcher.getSerialNum({});
    if (unanswered())
        log.trace("Device is disconnected...");
    return unanswered();
}

bool CDeviceInfoFiller::generateProduct(const LogSource& log)
{
    log.trace("Creat the product.");
    CProductFactory factory{device, portInfo, menuMemory, infoLevel};
    factory.stopWith(*this);
    if (!factory.generateProduct()) {
        log.trace("Error happened during generate product.");
        return false;
    }

    CProduct& product = *device->product;
    if (product.productType == PT_HUB && device->interfaceUsage == EIU_UNKNOWN)
        device->interfaceUsage = EIU_LOB;
    // These two families have no P_INFO to name their flashing library in.
    if (product.architecture == ARCH_LUMENO || product.architecture == ARCH_TORVI_R1)
        product.flashType = 0;
    return true;
}
