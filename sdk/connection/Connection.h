#pragma once

#include "platform/Sync.h"
#include "sdk/common/LastError.h"
#include "sdk/connection/DisconnectCallback.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CDevice;
class CDeviceConnector;
class CDisconnectMonitor;
class InterfacePort;

enum ConnectionStatus : std::uint32_t {
    CONNECTION_OK = 0,
    CONNECTION_NOT_CONNECTIBLE = 1,
    CONNECTION_REFUSED = 2,
    CONNECTION_TIMEOUT = 3,
    CONNECTION_NOT_INITIALIZED = 4,
};

// Opens one device that discovery found, keeps its port open and watches for its loss.
//
// Any thread may call the operations, which take turns under one lock. The record and the handle are for the
// owner, who knows that no connect or disconnect is under way.
class CConnection {
public:
    CConnection();

    // Closes the port whatever the state. Nothing may use the handle any more.
    virtual ~CConnection();

    ConnectionStatus initialize();

    // Releases nothing: disconnect first.
    ConnectionStatus shutDown();

    // A timeout of 0 means none. The handle stays the connection's. Once this succeeds, no loss of the device
    // and no power event goes unseen.
    ConnectionStatus connect(const CDevice* source, HANDLE& outHandle, bool exclusiveAccess, bool breakFlag,
                             std::uint32_t timeoutMs);

    // When this fails, as it does for a HID POS scanner that is gone, the port stays open and unwatched.
    ConnectionStatus disconnect();

    // Closes the port without a word to the scanner, and cannot fail.
    void dropPort();

    // Call it after every connect: before one it has no effect, and a new connect forgets the context. A loss
    // that came while there was no callback is reported now.
    ConnectionStatus setDisconnectCallback(std::intptr_t context, DisconnectCallback function);

    std::uint32_t getLastError(std::string& text) const;

    // The connection's own copy of the device, which outlasts a disconnect; null before the first connect.
    const CDevice* getDevice() const { return device.get(); }

    // Null while not connected.
    HANDLE getHandle() const { return handle; }
    HANDLE* getHandleAddress() { return &handle; }

    bool isConnected() const { return connected; }
    bool isExclusive() const { return exclusive; }

private:
    bool preCheck(const CDevice* source);
    ConnectionStatus makeConnector(const LogSource& log, const CDevice& source, bool exclusiveAccess,
                                   bool breakFlag);
    void startDeviceMonitor();

    platform::CriticalSection lock;
    LastError lastError;
    std::atomic<bool> initialized = false;
    std::atomic<bool> connected = false;
    std::atomic<bool> exclusive = false;
    DisconnectCallback disconnectCallback = nullptr;

    std::unique_ptr<CDevice> device;
    std::unique_ptr<CDeviceConnector> connector;
    InterfacePort* port = nullptr; // The connector's.
    HANDLE handle = nullptr;
    std::unique_ptr<CDisconnectMonitor> monitor; // Uses the port, so it goes first.
};
