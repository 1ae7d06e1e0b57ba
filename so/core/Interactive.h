#pragma once

#include "platform/Dialog.h"
#include "platform/Sync.h"
#include "so/core/ClrButton.h"
#include "so/core/Opos.h"

#include <optional>
#include <string>

// The dialog of the interactive health check: it shows what the operator scans, and the operator judges it.
//
// ShowData is for any thread at any time. All else belongs to the thread inside DoModal, one at a time.
class CInteractive {
public:
    explicit CInteractive(HWND parent = nullptr);

    // OPOS_SUCCESS after Pass. OPOS_E_FAILURE after any other end, and when the dialog cannot be made.
    long DoModal();

    // Never waits for the dialog's thread. The data goes nowhere unless the dialog is up.
    void ShowData(std::string data);

private:
    // What ShowData leaves for the dialog's thread. Only the latest text matters, since each replaces the
    // last.
    struct Mailbox {
        HWND dialog = nullptr;
        std::optional<std::string> text;
    };

    struct BrushCloser {
        void operator()(HBRUSH brush) const { DeleteObject(brush); }
    };

    std::optional<INT_PTR> OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool PreTranslateMessage(const MSG& message);
    void DoDataExchange();
    BOOL OnInitDialog();
    void OnBnClickedPass();
    void OnBnClickedFail();
    void OnClose();
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind) const;
    void OnDataArrived();
    void Finish(long result);

    const HWND m_hParent;
    platform::Dialog m_Dialog;
    CClrButton m_PassButton;
    CClrButton m_FailButton;
    HWND m_hDataBox = nullptr;
    HWND m_hPrompt = nullptr;
    platform::Unique<HBRUSH, BrushCloser> m_hBrush;
    long m_nResult = OPOS_E_FAILURE;
    platform::Guarded<Mailbox> m_Mailbox;
};
