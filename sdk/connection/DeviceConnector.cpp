#include "sdk/connection/DeviceConnector.h"

CDeviceConnector::~CDeviceConnector()
{
    platform::attempt([this] { CDeviceConnector::disconnect(); });
}

ConnectorResult CDeviceConnector::connect(std::uint32_t)
{
    const CLogHelper log{"CDeviceConnector::connect"};
    return CONNECTOR_OK;
}

ConnectorResult CDeviceConnector::disconnect()
{
    const CLogHelper log{"CDeviceConnector::disconnect"};
    if (port && port->close() != ERROR_SUCCESS) {
        return errorTarget->fail(log, CONNECTOR_FAILED,
                                 "Error happened during disconnect. - Port can't't be closed successfully.",
                                 LOG_TRACE);
    }
    port.reset();
    deviceCopy.reset();
    return CONNECTOR_OK;
}

bool CDeviceConnector::copyDevice(CDevice&)
{
    return true;
}

void CDeviceConnector::setErrorMsg(LastError& target)
{
    const CLogHelper log{"CDeviceConnector::setErrorMsg"};
    errorTarget = &target;
}

bool CDeviceConnector::preCheck()
{
    const CLogHelper log{"CDeviceConnector::preCheck"};
    const auto refuse = [&](const char* text) { return errorTarget->fail(log, false, text, LOG_TRACE); };
    if (breakFlag)
        return refuse("Not support break single yet.");
    if (!sourceDevice)
        return refuse("Device is NULL.");
    if (!sourceDevice->connectible)
        return refuse("Device is not connectible.");
    return true;
}

ConnectorResult CDeviceConnector::fail(const LogSource& log, std::string text)
{
    return errorTarget->fail(log, CONNECTOR_FAILED, std::move(text));
}

ConnectorResult CDeviceConnector::timedOut(const LogSource& log)
{
    return errorTarget->fail(log, CONNECTOR_TIMEOUT, handshakingText);
}
