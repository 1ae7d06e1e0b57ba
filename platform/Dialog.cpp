#include "platform/Dialog.h"

#include "platform/Boundary.h"
#include "platform/Module.h"

namespace platform {

void Dialog::runModal(UINT templateId, HWND parent)
{
    const HWND owner = GetAncestor(parent ? parent : GetActiveWindow(), GA_ROOT);
    ended = false;
    if (!CreateDialogParamW(thisModule(), MAKEINTRESOURCEW(templateId), owner, procedure,
                            reinterpret_cast<LPARAM>(this)))
        return;

    const bool ownerWasEnabled = owner && !EnableWindow(owner, FALSE);
    ShowWindow(window, SW_SHOW);
    pumpMessages();

    // The owner must be enabled before the dialog goes, or another program gets the keyboard.
    if (ownerWasEnabled)
        EnableWindow(owner, TRUE);
    if (window)
        DestroyWindow(window);
}

void Dialog::end()
{
    // A sent message is handled inside GetMessage, which would otherwise go on waiting.
    if (!std::exchange(ended, true))
        PostMessageW(nullptr, WM_NULL, 0, 0);
}

void Dialog::pumpMessages()
{
    MSG message{};
    while (!ended && GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (swallows(message) || IsDialogMessageW(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    ended = true;
    if (message.message == WM_QUIT)
        PostQuitMessage(static_cast<int>(message.wParam));
}

bool Dialog::swallows(const MSG& message) const
{
    const bool ours = window && (message.hwnd == window || IsChild(window, message.hwnd));
    return ours && resultOr(false, [&] { return filter(message); });
}

INT_PTR CALLBACK Dialog::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<Dialog*>(lParam)->window = window;
    }
    auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
    return self ? resultOr<INT_PTR>(FALSE, [&] { return self->handle(message, wParam, lParam); }) : FALSE;
}

INT_PTR Dialog::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The dialog also goes when its owner is destroyed.
    if (message == WM_NCDESTROY) {
        window = nullptr;
        end();
        return FALSE;
    }
    if (const auto answer = handler(message, wParam, lParam))
        return *answer;

    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        end();
        return TRUE;
    }
    return FALSE;
}

} // namespace platform
