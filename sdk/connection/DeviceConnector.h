#pragma once

#include "sdk/common/LastError.h"
#include "sdk/device/Device.h"
#include "sdk/port/InterfacePort.h"

#include <cstdint>
#include <memory>

// The connection hands these on unchanged as its own status.
enum ConnectorResult : std::uint32_t {
    CONNECTOR_OK = 0,
    CONNECTOR_PRECHECK_FAILED = 1,
    CONNECTOR_FAILED = 2,
    CONNECTOR_TIMEOUT = 3,
};

// Opens and verifies one found device, and owns its port until it disconnects. A connector serves one
// attempt, under its connection's lock.
class CDeviceConnector {
public:
    // The source must last until connect has returned.
    CDeviceConnector(const CDevice* source, bool breakFlag) : sourceDevice{source}, breakFlag{breakFlag} {}

    // Closes the port without a word to the scanner.
    virtual ~CDeviceConnector();

    // A timeout of 0 means none. A failure leaves nothing open.
    virtual ConnectorResult connect(std::uint32_t timeoutMs);

    // A failure leaves everything as it was.
    virtual ConnectorResult disconnect();

    // Fills an empty record of the connector's kind with the verified device.
    virtual bool copyDevice(CDevice& target);

    // The texts of failures go there from now on. The target outlives the connector.
    void setErrorMsg(LastError& target);

    // Null while not connected.
    InterfacePort* getPort() const { return port.get(); }
    HANDLE getHandle() const { return port ? port->getHandle() : nullptr; }

protected:
    static constexpr const char* copyFailedText = "Error happens during copying the device content.";
    static constexpr const char* handshakingText = "Error happened during setup the handshaking.";

    bool preCheck();

    // These leave their text in the error target.
    ConnectorResult fail(const LogSource& log, std::string text);
    ConnectorResult timedOut(const LogSource& log);

    // Null after a failure.
    template <typename Record>
    std::unique_ptr<Record> makeDeviceRecord(const LogSource& log)
    {
        std::unique_ptr<Record> record;
        if (!platform::attempt([&] { record = std::make_unique<Record>(); }))
            fail(log, "Error happened during dynamic cast CDevice...Strange..");
        return record;
    }

    const CDevice* const sourceDevice;
    LastError* errorTarget = &ownError;
    std::unique_ptr<CDevice> deviceCopy;
    std::unique_ptr<InterfacePort> port;

private:
    const bool breakFlag;
    LastError ownError;
};
