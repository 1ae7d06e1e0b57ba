#pragma once

#include "platform/Sync.h"
#include "sdk/common/CritSecGuard.h"
#include "sdk/common/Thread.h"
#include "so/core/OPOSEvent.h"
#include "so/core/VTLDbgBase.h"

#include <deque>
#include <functional>
#include <memory>

// The WM_COMMAND identifiers that the event window gets. Neither message carries anything: each only tells
// the core's thread to call CDataQ::TakeNext.
inline constexpr WPARAM eventCommandId = 0x401;
WPARAM RegisterNoticeCommandId();

// The queue of one open service, with the State and PowerState that its events bring about.
//
// Each wake of the delivery thread that finds the head deliverable grants one attempt and rings the window.
// The event stays in the list until the core's thread takes it, and the rules are applied again at that
// moment. So whatever the host does until then (freeze, clear, release) covers it.
//
// Any thread may call anything. One lock guards it all, and is never held for long.
class CDataQ {
public:
    // The list itself has no limit.
    CDataQ(long pendingWakeLimit, VTLDbgBase& logger);
    virtual ~CDataQ();

    // From a claim to its release. Events are refused at any other time, and Shutdown drops those that wait.
    bool StartThread(HWND window);
    void Shutdown();

    enum class MessageKind { Barcode = 0, Text = 2 };

    // Each is false when nothing was queued.
    bool AddToQ(long internalError);
    bool AddToQ(std::string_view text, MessageKind kind);
    void ProcessSUE(long status);

    // For the core's thread: what it is to act on next, or null.
    std::unique_ptr<COPOSEvent> TakeNext();

    // Whether the claim that the event was taken in still lasts.
    bool IsCurrent(const COPOSEvent& event) const;

    // Runs `step` with the queue locked, unless the event's claim has ended; tells whether it ran.
    template <typename Step>
    bool WhileCurrent(const COPOSEvent& event, Step step)
    {
        const CCritSecGuard guard{m_csList};
        const bool current = IsCurrent(event);
        if (current)
            step();
        return current;
    }

    // One more delivery attempt.
    void Release();

    // The same, if a status update stood behind the last event taken.
    void ReleaseStatusBehind();

    // These three leave the status updates in the queue.
    void ClearInput();
    void RemoveEvents(std::size_t count);
    void RemoveAll();

    void SetDataEventEnabled(long value);
    void SetFreezeEvents(long value);

    // Nothing is delivered while the host handles an error event.
    void SetPaused(bool paused);

    // Shows a barcode in the health-check dialog. It runs on the SDK's data thread, with no lock of the
    // queue's.
    using DialogSink = std::function<void(CDataEvent&)>;

    // While a sink is set, new barcodes bypass the list and go to it, and those in the list wait. They need
    // no help of the core's thread, which may be held up by the very event handler that shows the dialog. An
    // empty sink ends this, once no barcode is on its way to the last one.
    void SetPostDirectly(DialogSink toDialog);

    // State reads busy for the whole of a firmware update, whatever else happens. Its end makes it idle and
    // queues the final status, unless that is 0, in one step.
    void BeginFirmwareUpdate();
    void EndFirmwareUpdate(long finalStatus);

    void SetState(long state);
    void SetPowerState(long state);

    long GetState() const;
    long GetPowerState() const;
    long GetDataCount() const;
    long GetDataEventEnabled() const;
    long GetFreezeEvents() const;

protected:
    // To the dialog or to the list.
    bool AddBarcode(std::unique_ptr<CDataEvent> event, const DebugSource& log);

    VTLDbgBase& m_Logger;

private:
    void ThreadRoutine();
    void OfferHead(const DebugSource& log, const char* frozenText, const char* disabledText);

    // The caller holds the lock, and follows AddToTail with a Release.
    bool AcceptsEvents(const DebugSource& log) const;
    void AddToTail(std::unique_ptr<COPOSEvent> event);
    void AddToHead(std::unique_ptr<COPOSEvent> event);
    void PostEvent(CDataEvent& event, const DialogSink& toDialog);
    bool IsHeadDeliverable() const;
    std::unique_ptr<COPOSEvent> TakeHead();

    const WPARAM m_nNoticeCommandId = RegisterNoticeCommandId();

    platform::Event m_ShutdownRequest{platform::Event::Reset::Automatic};
    platform::Semaphore m_Wakes;
    platform::Event m_FreezeEventsOff{platform::Event::Reset::Automatic};
    platform::Event m_DataEventsOn{platform::Event::Reset::Automatic};
    CThread m_Thread;

    mutable platform::CriticalSection m_csList;
    std::deque<std::unique_ptr<COPOSEvent>> m_Events;
    DialogSink m_ToDialog;
    std::size_t m_nDialogCalls = 0; // Barcodes on their way to m_ToDialog.
    platform::Condition m_DialogCallsEnded;
    HWND m_hWindow = nullptr; // Null while released.
    std::uint32_t m_nClaim = 0;
    std::size_t m_nAttempts = 0;
    long m_nState = OPOS_S_IDLE;
    long m_nPowerState = OPOS_PS_UNKNOWN;
    long m_nLastStatus = 0;
    long m_nDataCount = 0;
    long m_bDataEventEnabled = 0;
    long m_bFreezeEvents = 0;
    bool m_bNoticeDue = false;
    bool m_bPaused = false;
    bool m_bStatusBehind = false;
    bool m_bPostDirectly = false;
    bool m_bUpdatingFirmware = false;
};
