#pragma once

#include "platform/Sync.h"
#include "sdk/connection/DisconnectCallback.h"
#include "so/core/ConDescriptor.h"
#include "so/core/Settings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CConnection;
class CData;
class CDataCollection;
class CDevice;
class CDiscovery;
class CScannerDataQ;

enum BridgeResult : std::uint32_t {
    BRIDGE_OK = 0,
    BRIDGE_NOT_FOUND = 1001,
    BRIDGE_WRONG_PORT = 1005, // Also a connection that failed.
    BRIDGE_REFUSED = 1006,    // By the SDK, or with NAK or ENQ by the scanner.
    BRIDGE_UNAVAILABLE = 1012,
    BRIDGE_TIMEOUT = 1013,
};

// A search or a reconnect of our own gets at least this long, however short the host has made commands.
inline constexpr std::uint32_t leastRecoveryTimeoutMs = 10000;

// The service object's one road into the SDK. There is one per process, and it lasts until the library
// unloads.
//
// The operations from Open to ShutDownDataCollection make and free SDK objects, and one thread at a time may
// call them: whoever has the turn or, during a claim, whoever has the connection lock. The supervisor's
// search needs neither, since it runs only while there is no connection. Any thread may call the rest.
class COPOSZorva {
public:
    static COPOSZorva& GetInstance();

    // No thread of the library may be left.
    static void ReleaseInstance();

    COPOSZorva();
    ~COPOSZorva();

    // Only the first call of either has an effect.
    void InitDebugger(const std::string& keyPath);
    void InitDebugger(std::string_view debugType, std::string_view logFile, DebugSettings settings);

    VTLDbgBase& Logger() const { return *m_pLogger; }
    DebugSettings GetDebugSettings() const;
    void LogMessage(std::string_view text) const { Logger().Log(text); }

    void SetPollFrequency(std::uint32_t periodMs);
    void ReadPollFrequency();
    std::uint32_t GetPollFrequency() const { return m_nPollPeriodMs; }

    BridgeResult Open(VTLDbgBase*& writer);
    void Close();
    BridgeResult Enumerate(const CConDescriptor& descriptor, bool autoDetect, std::uint32_t timeoutMs);
    BridgeResult Connect(std::uint32_t timeoutMs);
    BridgeResult DisConnect();
    std::uint32_t ShutDownDataCollection();
    const CDevice* FoundDevice() const { return m_pDevice.get(); }
    CConnection* Connection() const { return m_pConnection.get(); }

    // Only while the service is open. It has no effect on an enumeration that is just about to start.
    BridgeResult CancelEnumerate();

    // Does not wait for the reply, which lands in the queue's exchange.
    BridgeResult SendMenuCmdASynch(std::string_view command, bool raw);

    // The commands that a scanner needs again after a suspend has cut its power.
    void AddCommandToList(std::string_view command);
    void RemoveCommandFromList(std::string_view command);
    void SendTempCommands();

    // Takes in whatever the scanner sent.
    void AsynchCallBack(std::unique_ptr<CData> record) noexcept;

    // The queue must outlast every connection made while it is set.
    void SetQueue(CScannerDataQ* queue) { m_pQueue = queue; }

    // While in use, barcodes are let through, and DisConnect and Close do nothing.
    void SetInUse(bool inUse) { m_bInUse = inUse; }

    // The callback's context is the number that its connection had. A report runs on a thread of its own and
    // can come late, so one with any number but the present one is stale.
    void SetDisconnectCallback(DisconnectCallback callback) { m_pfnDisconnect = callback; }
    std::intptr_t ConnectionNumber() const { return m_nConnectionNumber; }
    void OutdateReports() { ++m_nConnectionNumber; }

    // Held to open, claim, release, close or exchange a command with the scanner, so that these take turns.
    // Only the automation objects' life-cycle lock comes before it. Neither the SDK's data thread nor the
    // firmware worker ever takes it.
    platform::CriticalSection& TurnLock() { return m_csTurn; }

    // Keeps the supervisor and the firmware worker from using the connection at the same time.
    platform::CriticalSection& ConnectionLock() { return m_csConnection; }

private:
    template <typename Choose>
    void InitDebuggerOnce(Choose choose);

    BridgeResult Discover(const CConDescriptor& descriptor, bool autoDetect, std::uint32_t timeoutMs,
                          const DebugSource& log);
    BridgeResult OpenConnection(std::uint32_t timeoutMs, const DebugSource& log);
    BridgeResult setDisconnectCallBack();
    BridgeResult InitializeDataCollection();
    void CloseConnection(const DebugSource& log);
    std::unique_ptr<CDataCollection> TakeDataCollection();

    static void DataCallBack(void* context, std::unique_ptr<CData> record);
    void ReceiveImage(const CData& record, const DebugSource& log);
    void ReceiveMenuResponse(const CData& record, const DebugSource& log);
    void ReceiveRawData(const CData& record, const DebugSource& log);

    platform::CriticalSection m_csTurn;
    platform::CriticalSection m_csConnection;

    mutable platform::CriticalSection m_csDebug;
    DebugChoice m_Debug;
    std::atomic<VTLDbgBase*> m_pLogger = &VTLDbgBase::Null();
    std::atomic<std::uint32_t> m_nPollPeriodMs = 2000;

    platform::Guarded<std::vector<std::string>> m_ResendList;
    std::atomic<CScannerDataQ*> m_pQueue = nullptr;
    std::atomic<DisconnectCallback> m_pfnDisconnect = nullptr;
    std::atomic<std::intptr_t> m_nConnectionNumber = 0;
    std::atomic<bool> m_bInUse = false;

    std::unique_ptr<CDiscovery> m_pDiscovery;
    std::unique_ptr<CDevice> m_pDevice;
    std::unique_ptr<CConnection> m_pConnection;
    HANDLE m_hPort = nullptr;
    bool m_bConnected = false;

    // Held for each send, and to change the pointer, so that no send meets a collection that is being freed.
    platform::CriticalSection m_csSend;
    std::unique_ptr<CDataCollection> m_pDataCollection;
};

// An SDK object's last-error text, or the fallback when there is no object to ask.
template <typename SdkObject>
std::string LastErrorOf(const std::unique_ptr<SdkObject>& object, std::string fallback)
{
    if (object)
        object->getLastError(fallback);
    return fallback;
}
