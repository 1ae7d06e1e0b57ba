#pragma once

#include "platform/Sync.h"
#include "sdk/common/LastError.h"
#include "sdk/data/Data.h"
#include "sdk/data/DataProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CConnection;
class CDevice;
class CPowerMonitor;
class InterfacePort;

// An operation that hands its work to the data processor returns that one's ProcessorStatus unchanged.
enum DataCollectionStatus : std::uint32_t {
    DC_OK = 0,
    DC_BAD_ARGUMENT = 1,
    DC_BUSY_TIMEOUT = 2,
    DC_NOT_INITIALIZED = 3,
    DC_UNAVAILABLE = 4,
    DC_SETUP_FAILED = 5,
};

// Receives one connected scanner's data and sends it commands. While it runs the scanner frames its data with
// decode headers; shutDown leaves the scanner and its driver as they were found.
//
// Any thread may call the operations, which take turns under one lock. The device record and the port's
// handle are borrowed, and must last until shutDown has returned.
class CDataCollection {
public:
    CDataCollection();
    virtual ~CDataCollection();

    // The timeout is that of each decode-header command.
    DataCollectionStatus initialize(const CConnection* connection, ProcessorState state,
                                    std::uint32_t timeoutMs);

    // With a null handle, the collection opens the device's port itself.
    DataCollectionStatus initialize(const CDevice* device, HANDLE handle, ProcessorState state,
                                    std::uint32_t timeoutMs);

    // No callback runs once this has returned.
    DataCollectionStatus shutDown();

    // The callback gets one record at a time, on the processor's thread. shutDown waits for that thread with
    // the lock held, so the callback must not call the collection.
    DataCollectionStatus setCallback(void* context, DataCallback function);

    // The byte strings that end a menu reply.
    DataCollectionStatus setPattern(std::vector<std::string> patterns);
    static std::vector<std::string> getDefaultPattern();

    // Writes the bytes as they are. The reply comes through the callback.
    DataCollectionStatus sendMenuCmdAsync(const std::string& command);

    std::uint32_t getLastError(std::string& text) const;

    // Turns the decode header on again, which a scanner forgets when a suspend cuts its power. The power
    // monitor calls this on its own thread; it takes no lock, since shutDown waits for that thread.
    void restoreSetting();

private:
    DataCollectionStatus setUpEnv(const CDevice& device, HANDLE handle);
    DataCollectionStatus openPort(const CDevice& device, HANDLE handle, HandshakeFlags& flags);
    DataCollectionStatus openSerialPort(const std::string& name, HANDLE handle);
    DataCollectionStatus openUsbHidPort(const std::string& path, HANDLE handle);
    DataCollectionStatus enterState(ProcessorState state, std::uint32_t timeoutMs);
    bool setFilterDriverWrap(HANDLE handle, bool on);
    bool touchesWrapper() const { return lobWrapper && !wrapperWasOn; }
    void restoreDecHdr(std::string& failure, std::uint32_t timeoutMs);
    void restoreScanner(const LogSource& log);
    void deleteResource();
    DataCollectionStatus checkNotRunning(const LogSource& log);
    DataCollectionStatus checkRunning(const LogSource& log);

    platform::CriticalSection lock;
    platform::Handle mutex; // Lets a second shutDown give up instead of queuing behind the first.
    LastError lastError;
    std::atomic<bool> initialized = false;

    // These stay unchanged while the power monitor runs.
    bool touchDecHdr = true;
    bool lobWrapper = false;
    bool wrapperWasOn = false;
    char savedDecHdr = 0; // '0' or '1'; 0 when it was not read.
    std::unique_ptr<InterfacePort> port;
    std::unique_ptr<CDataProcessor> processor;

    platform::Event shuttingDown{platform::Event::Reset::Manual}; // Cuts restoreSetting short.
    std::unique_ptr<CPowerMonitor> powerMonitor;
};
