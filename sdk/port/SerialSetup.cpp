#include "sdk/port/SerialSetup.h"

#include "sdk/port/SerialPort.h"

bool isComName(std::string_view portName)
{
    return startsWithNoCase(portName, comPrefix);
}

std::wstring portPathOf(std::string_view portName)
{
    return isComName(portName) ? comPortPath(portName) : toWide(portName);
}

bool isComPortFree(std::string_view comName)
{
    CSerialPort port;
    const bool opened = port.open(comPortPath(comName)) == ERROR_SUCCESS;
    port.close();
    return opened;
}

void setFlowLimits(CSerialPort& port)
{
    DCB dcb{};
    if (port.getDCB(dcb) != ERROR_SUCCESS)
        return;
    dcb.XonLim = serialFlowLimit;
    dcb.XoffLim = serialFlowLimit;
    port.setDCB(dcb);
}
