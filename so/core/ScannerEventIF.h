#pragma once

#include "platform/Window.h"
#include "so/core/DataQ.h"

#include <atomic>

class CScannerMgr;

// A hidden window that belongs to the core's thread. What is posted to it goes to OnCommand, what is sent to
// DefWindowProc.
class CEventIF {
public:
    explicit CEventIF(CScannerMgr& core);
    virtual ~CEventIF() = default;

    virtual void OnCommand(WPARAM command) = 0;

    // Any thread may ask. Null while there is no window.
    HWND Handle() const { return m_hWnd; }

    void DestroyEventWindow();

protected:
    bool Create(const platform::WindowTraits& traits);

    // Nothing leaves the message to the system.
    virtual std::optional<LRESULT> DefWindowProc(UINT message, WPARAM wParam) = 0;

    CScannerMgr& m_Core;

private:
    platform::Window m_Window;
    std::atomic<HWND> m_hWnd = nullptr;
};

// The window that the queue rings. No message's parameter is ever taken for a pointer, so a stray one does no
// harm.
class CScannerEventIF final : public CEventIF {
public:
    using CEventIF::CEventIF;

    bool CreateEventWindow();
    void OnCommand(WPARAM command) override;

private:
    std::optional<LRESULT> DefWindowProc(UINT message, WPARAM wParam) override;

    const WPARAM m_nNoticeCommandId = RegisterNoticeCommandId();
};
