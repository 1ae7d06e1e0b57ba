// Hidden windows, which exist to receive messages.
#pragma once

#include "platform/Module.h"

#include <functional>
#include <optional>
#include <string>

namespace platform {

struct WindowTraits {
    std::wstring className;
    std::wstring title;
    HINSTANCE module = thisModule();
    UINT classStyle = 0;
    DWORD style = 0;
    DWORD extendedStyle = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    HWND parent = nullptr;
    UINT_PTR controlId = 0; // For a child window.
};

// Owns a window and a share in its class. The class's procedure lies in this library, so the last window of a
// class takes the class with it: none outlives an unload.
//
// One thread creates the window, runs a message loop for it and destroys it.
class Window {
public:
    // Gets the messages between creation and destruction, and leaves one to the system by answering nothing.
    // An exception that escapes it counts as the answer 0.
    using Handler = std::function<std::optional<LRESULT>(UINT message, WPARAM wParam, LPARAM lParam)>;

    explicit Window(Handler handler) : handler{std::move(handler)} {}
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    // Registers the class if need be. On failure nothing stays, and the thread's last error says why.
    bool create(const WindowTraits& traits);

    // False, with the reason in the thread's last error, when the window or its class stays. The class does
    // as long as it has other windows.
    bool destroy();

    HWND get() const { return window; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool leaveClass();

    const Handler handler;
    HWND window = nullptr;
    std::wstring className; // Empty while this object has no share in a class.
    HINSTANCE module = nullptr;
};

} // namespace platform
