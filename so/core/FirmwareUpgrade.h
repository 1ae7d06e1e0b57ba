#pragma once

#include "platform/Sync.h"
#include "sdk/common/Thread.h"
#include "sdk/firmware/FirmwareUpdaterStatus.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CFirmwareUpdater;
class COPOSZorva;
class CScannerDataQ;
class DebugSource;

// What the call that started a firmware update is to answer. The first word given holds.
class CStatusWord {
public:
    // OPOS_SUCCESS, OPOS_E_EXTENDED for a refused file or library, or OPOS_E_FAILURE.
    void Give(long result);
    bool IsGiven() const { return m_nResult != pending; }

    // Every run gives a word, at the latest as it ends.
    long Await() const;

private:
    static constexpr long pending = -1;

    std::atomic<long> m_nResult = pending;
    platform::Event m_Given{platform::Event::Reset::Manual};
};

// Runs one firmware update at a time on a thread of its own, and reports on it through the queue.
//
// The caller has the turn, and calls cancelFirmwareUpgrade before the queue goes.
class CFirmwareUpgrade {
public:
    CFirmwareUpgrade();
    ~CFirmwareUpgrade();

    void Init(COPOSZorva& bridge, CScannerDataQ& queue);

    // State is busy from here until the run has ended. The word may be awaited without the turn.
    std::shared_ptr<const CStatusWord> StartThread(std::string fileName, std::uint32_t reconnectTimeoutMs);

    // Ends a run and waits for it. A cancelled run neither reconnects nor reports a failure. The status is
    // that of the last request to the flashing library.
    FirmwareUpdaterStatus cancelFirmwareUpgrade();

private:
    void ThreadRoutine();
    FirmwareUpdaterStatus Flash(const DebugSource& log);
    void Conclude(std::optional<FirmwareUpdaterStatus> result);
    bool reConnect();
    FirmwareUpdaterStatus RequestCancel();
    void ShutdownFirmwareModule();

    static void __cdecl ProgressCallBack(void* context, std::uint32_t unused, std::uint32_t progress,
                                         std::uint32_t total);
    void SendProgress(std::uint32_t progress, std::uint32_t total);

    COPOSZorva* m_pZorva = nullptr;
    CScannerDataQ* m_pQueue = nullptr;

    // Unchanged while a run lasts.
    std::string m_strFileName;
    std::uint32_t m_nReconnectTimeoutMs = 0;
    std::shared_ptr<CStatusWord> m_pStatusWord;

    std::atomic<bool> m_bCancelled = false;
    CThread m_Thread;

    // The worker holds this to change the pointer, and a cancel to use it.
    platform::CriticalSection m_csUpdater;
    std::unique_ptr<CFirmwareUpdater> m_pUpdater;
};
