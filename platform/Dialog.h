// Modal dialogs from this module's templates.
#pragma once

#include "platform/Win32.h"

#include <functional>
#include <optional>

namespace platform {

// Shows a template and runs the modal loop itself, since the system's own lets nobody see a key first.
//
// Everything happens on the thread that calls runModal. An exception that escapes a callback counts as a
// message left alone.
class Dialog {
public:
    // Gets the messages from WM_INITDIALOG on, and answers as a dialog procedure does. IDOK and IDCANCEL end
    // the dialog unless it answers them.
    using Handler = std::function<std::optional<INT_PTR>(UINT message, WPARAM wParam, LPARAM lParam)>;

    // Sees each queued message for the dialog or one of its controls first, and swallows it by answering
    // true.
    using Filter = std::function<bool(const MSG& message)>;

    Dialog(Handler handler, Filter filter) : handler{std::move(handler)}, filter{std::move(filter)} {}
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Returns once the dialog is gone, or at once when it cannot be made. Without a parent the thread's
    // active window is the one that is disabled meanwhile. A WM_QUIT ends the dialog and stays for the
    // caller's loop.
    void runModal(UINT templateId, HWND parent);

    void end();

    // Null unless the dialog is up.
    HWND get() const { return window; }
    HWND control(int id) const { return GetDlgItem(window, id); }

private:
    static INT_PTR CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void pumpMessages();
    bool swallows(const MSG& message) const;

    const Handler handler;
    const Filter filter;
    HWND window = nullptr;
    bool ended = false;
};

} // namespace platform
