#pragma once

#include "so/core/CommonSO.h"
#include "so/core/ConnectDisconnect.h"
#include "so/core/FirmwareUpgrade.h"
#include "so/core/ScannerDataQ.h"
#include "so/core/ScannerEventIF.h"
#include "so/host/ScannerWrapper.h"

#include <atomic>
#include <memory>
#include <string>

// The service core, which both kinds of host drive. Operations give a UnifiedPOS result code, and any thread
// may call them.
//
// Whatever talks to the scanner or changes the life cycle runs in its turn (COPOSZorva::TurnLock), and host
// code never does. Events fire on the core's own thread. That thread and every call in progress share
// ownership of the core, so a host may retire it from anywhere.
//
// The operations lie in four files: ScannerMgr.cpp (life cycle), and ScannerMgrProperties, ScannerMgrCommands
// and ScannerMgrEvents.
class CScannerMgr : public std::enable_shared_from_this<CScannerMgr> {
public:
    CScannerMgr();

    // Closes the service for good and ends the core's thread. False, with nothing done, from the statistics
    // callback.
    bool Retire();

    long OpenService(const DeviceSettings& settings);
    long ClaimDevice(long timeout);
    long ReleaseDevice();
    long CloseService();
    void InitClosedVars();
    bool IsOpen() const { return m_CommonSO.m_bOpen; }
    long GetOpenResult() const { return m_CommonSO.m_nOpenResult; }
    long GetDeviceOpenStatus();

    long GetPropertyNumber(long index) const;
    long SetPropertyNumber(long index, long value);
    std::string GetPropertyString(long index) const;
    long SetPropertyString(long index, std::string_view value);
    long ClearInput();
    long ClearInputProps();
    long ClearOutput();
    long COFreezeEvents(long freeze);

    long CheckHealth(long level);
    long DirectIO(long command, long* data, BSTR* string);
    long CompareFirmwareVersion();
    long UpdateFirmware(const std::string& file);

    long RetrieveStatistics(BSTR& namesThenDocument);
    long ResetStatistics(std::string_view names);
    long UpdateStatistics(std::string_view assignments);

    long SetResult(long result) { return m_CommonSO.SetResult(result); }
    VTLDbgBase& Logger() const { return m_CommonSO.Logger(); }

    // For the event window: acts on everything that the queue lets go now.
    void DeliverEvents();

private:
    enum class WindowState { Creating = 0, Created = 1, Failed = -1 };

    // Whoever has the turn may be waiting for the SDK's data thread, so that thread cannot wait for the turn.
    template <typename Operation>
    long InTurn(Operation operation)
    {
        if (IsInStatisticsCallback())
            return SetResult(OPOS_E_BUSY);
        const CCritSecGuard turn{m_Zorva.TurnLock()};
        return operation();
    }

    // Each gives the first reason to refuse a call, or OPOS_SUCCESS.
    long CheckOnline(const DebugSource& log) const;
    long CheckClaimed() const;
    long CheckEnabled() const;

    // The caller of these has the turn.
    long Open(const DeviceSettings& settings);
    long Claim(long timeout);
    long Release();
    long Close();
    long OpenDevice(const DeviceSettings& settings);
    bool StartEventThread();
    bool SetUpDevice();
    long PrepareClaimedDevice();
    void DropQueue();
    long SetDeviceEnabled(long enable);
    long SendSequence(bool enable);
    long SetAutoDisable(long value);
    long SendSetting(std::string_view command, const DebugSource& log);
    BridgeResult SendCmdToDevice(std::string_view command, std::string& reply, long timeout, bool raw);
    BridgeResult SendCmdToDevice(std::string_view command);
    long CheckHealthByQuery(UINT passedText, UINT failedText);
    long RunDirectIO(long command, long* data, BSTR* string);
    long PassThrough(const std::string& command, long& data, BSTR& string);
    long DIOGetImage(long command, long& data, BSTR& string);
    long ChangeCommandTimeout(std::string_view text, const DebugSource& log);

    long CheckHealthInteractively();
    long SetScannerProperty(long index, long value);
    void ClearDataProperties(const char* text);

    // These run on the core's thread.
    void ThreadRoutine();
    std::unique_ptr<COPOSEvent> TakeEvent(CScannerDataQ& queue);
    void ProcessBarcodeEventData(CDataEvent& event);
    long GetScanDataType(char codeId, std::string_view aimId) const;
    void Fire(CScannerDataQ& queue, COPOSEvent& event);
    void ApplyAutoDisable(const CScannerDataQ& queue, const COPOSEvent& notice);
    void FireDataEvent(CScannerDataQ& queue, CDataEvent& event);
    void FireErrorEvent(CScannerDataQ& queue, CErrorEvent& event);
    void FireStatusUpdateEvent(CScannerDataQ& queue, const CStatusUpdateEvent& event);
    bool ReclaimAfterUpdate(CScannerDataQ& queue, const COPOSEvent& event, const DebugSource& log);

    // Lets an event that has been taken reach the host before a release returns, as far as that is safe.
    void AwaitEventInProgress();

    COPOSZorva& m_Zorva;
    CCommonSO m_CommonSO;
    CConnectDisconnect m_ConnectDisconnect;
    CFirmwareUpgrade m_FirmwareUpgrade;

    // Null while closed. It changes only in the turn.
    platform::Guarded<std::shared_ptr<CScannerDataQ>> m_pScannerQ;

    CScannerEventIF m_EventIF;
    CThread m_Thread;
    std::atomic<DWORD> m_dwThreadId = 0;
    std::atomic<WindowState> m_nWindowState = WindowState::Creating;
    platform::Event m_WindowSettled{platform::Event::Reset::Automatic};
    std::atomic<bool> m_bRetired = false;

    std::atomic<long> m_nDecodeGs1Ltd = 0;
    std::atomic<long> m_bDecodeData = 0;
    std::atomic<long> m_bDeviceEnabled = 0;
    std::atomic<long> m_bAutoDisable = 0;

    // Held while an event is taken, and from the check that a data event is still current until its data is
    // in the properties, so that a close cannot clear them in between. A release that comes after the check
    // does not stop the event.
    mutable platform::CriticalSection m_csData;
    long m_nScanDataType = 0;
    std::string m_strScanData;
    std::string m_strScanDataLabel;
    bool m_bFiring = false;
    platform::Condition m_FiringEnded;
};
