#pragma once

#include "sdk/common/Thread.h"

#include <cstdint>
#include <string>

class CCommonSO;
class COPOSZorva;
class CScannerDataQ;
class DebugSource;

// Supervises a claimed scanner. On a loss it reports the scanner off line, drops the connection, searches
// until the scanner is back, reports that and ends; only a new claim connects again. After a suspend it sends
// the scanner its settings again.
//
// The caller has the turn, and calls Shutdown before the queue goes.
class CConnectDisconnect {
public:
    void Init(COPOSZorva& bridge, CScannerDataQ& queue, const CCommonSO& common);

    bool StartThread();

    // Cancels a search, and waits for the thread to end.
    void Shutdown();

private:
    static void NotificationCallBack(std::intptr_t context, std::string portName, int event);

    void ThreadRoutine();
    void Supervise(const DebugSource& log);
    void RestoreSettings();
    bool DropLostConnection(std::intptr_t connection, const DebugSource& log);
    void SearchUntilFound(const DebugSource& log);

    COPOSZorva* m_pZorva = nullptr;
    CScannerDataQ* m_pQueue = nullptr;
    const CCommonSO* m_pCommon = nullptr;
    CThread m_Thread;
};
