#pragma once

#include "so/core/Opos.h"

#include <atomic>
#include <memory>

class CScannerMgr;
class CScannerSO;

// What the two kinds of host share in a process: the application type, the service core, and the way to each
// host's event handlers. Any thread may call anything.
class __declspec(dllexport) CScannerWrapper {
public:
    CScannerWrapper(const CScannerWrapper&) = delete;
    CScannerWrapper& operator=(const CScannerWrapper&);
    ~CScannerWrapper();

    static int ScannerGetAppType();

    // Names the automation object that gets the events, or none. An object withdraws before it goes.
    static void InitCallback(CScannerSO* receiver);

    // DirectIO with a string that may be replaced.
    static long ScannerDirectIO(long command, long* data, BSTR* string);

    // Each calls the host on the calling thread, if it has a handler for the event.
    static void ScannerFireUpdateDataEvent(long status);
    static void ScannerFireErrorEvent(long resultCode, long resultCodeExtended, long errorLocus,
                                      long* errorResponse);
    static void ScannerFireStatusEvent(long status);
    static void ScannerFireDirectIOEvent(long eventNumber, long* data, BSTR* string);
    static bool ScannerFireUpdateStatistics(int kind);

    static std::atomic<int> m_nAppType;
    static std::atomic<int> m_nCount;
    static std::atomic<CScannerMgr*> m_pCScannerMgr; // To look at only: GetInstance shares ownership.
    static std::atomic<CScannerSO*> m_pScannerSO;    // To look at only: InitCallback changes it.
    static std::atomic<DataEventFP> Fire_DataEvent;
    static std::atomic<ErrorEventFP> Fire_ErrorEvent;
    static std::atomic<StatusEventFP> Fire_StatusEvent;
    static std::atomic<DirectIOFP> Fire_DirectIo;
    static std::atomic<UpdateStatisticsFP> Fire_UpdateStatistics;

private:
    friend class CoreAccess;

    CScannerWrapper();

    // Makes the core when there is none.
    static std::shared_ptr<CScannerMgr> GetInstance();
};

// The library's own uses of the state above. Not being members, they are not exported with the class.

// Unlike ScannerGetDeviceOpenStatus, this makes no core and changes no result code.
bool IsServiceOpen();

// Whether the calling thread is the SDK's data thread, inside the host's statistics callback.
bool IsInStatisticsCallback();

// Retires the core, if there is one. The next call of GetInstance makes another.
void ReleaseCoreInstance();
