#include "sdk/discovery/DiscoveryTemplate.h"

#include "sdk/common/Logger.h"
#include "sdk/port/SerialPort.h"

namespace {

template <typename Value>
void complete(std::vector<Value>& list, std::initializer_list<Value> defaults)
{
    std::erase(list, Value{-1});
    if (list.empty())
        list = defaults;
}

} // namespace

void CDiscoveryTemplate::setDefaultValues()
{
    const CLogHelper log{"CDiscoveryTemplate::setDefaultValues"};
    complete(baudRates, {115200, 9600, 38400, 57600, 19200});
    complete<int>(dpsCodes, {DPS_8N1, DPS_7N1});
    complete(interfaceTypes, {EIT_USB_HID_BARCODE_SCANNER, EIT_USB_HID_IBM_SUREPOS, EIT_USB_HID_KBD,
                              EIT_USB_SERIAL, EIT_RS232});
    complete(usages, {EIU_LOB, EIU_VEK, EIU_HID_POS});
}

bool CDiscoveryTemplate::isMaxCountReached(const DeviceList& devices) const
{
    return maxCount > 0 && devices.size() >= static_cast<std::size_t>(maxCount);
}
