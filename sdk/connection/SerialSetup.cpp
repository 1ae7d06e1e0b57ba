#include "sdk/connection/SerialSetup.h"

#include "sdk/port/SerialPort.h"

bool isComName(std::string_view portName)
{
    return startsWithNoCase(portName, "COM");
}

std::wstring portPathOf(std::string_view portName)
{
    return isComName(portName) ? comPortPath(portName) : toWide(portName);
}

void setFlowLimits(CSerialPort& port)
{
    constexpr WORD flowLimit = 100;
    DCB dcb{};
    if (port.getDCB(dcb) != ERROR_SUCCESS)
        return;
    dcb.XonLim = flowLimit;
    dcb.XoffLim = flowLimit;
    port.setDCB(dcb);
}
