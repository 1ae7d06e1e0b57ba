#include "sdk/device/Device.h"

CDevice::CDevice(const CDevice& other)
    : mode{other.mode}, viaFilterDriver{other.viaFilterDriver}, interfaceType{other.interfaceType},
      interfaceUsage{other.interfaceUsage}, product{other.product ? other.product->clone() : nullptr},
      portName{other.portName}, connectible{other.connectible}
{
}
