#include "platform/Window.h"

#include "platform/Boundary.h"
#include "platform/Sync.h"

namespace platform {
namespace {

// Keeps one thread from unregistering a class that another has just found and is about to use.
constinit StaticLock classLock;

bool ensureClass(const WindowTraits& traits, WNDPROC procedure)
{
    WNDCLASSEXW known{.cbSize = sizeof known};
    if (GetClassInfoExW(traits.module, traits.className.c_str(), &known))
        return true;

    const HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
    const WNDCLASSEXW windowClass{.cbSize = sizeof windowClass,
                                  .style = traits.classStyle,
                                  .lpfnWndProc = procedure,
                                  .hInstance = traits.module,
                                  .hIcon = icon,
                                  .hCursor = LoadCursorW(nullptr, IDC_ARROW),
                                  .hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1),
                                  .lpszClassName = traits.className.c_str(),
                                  .hIconSm = icon};
    return RegisterClassExW(&windowClass) != 0;
}

} // namespace

Window::~Window()
{
    const LastErrorKeeper keeper;
    destroy();
}

bool Window::create(const WindowTraits& traits)
{
    destroy();
    className = traits.className;
    module = traits.module;
    {
        const LockGuard guard{classLock};
        if (ensureClass(traits, procedure)) {
            window =
                CreateWindowExW(traits.extendedStyle, className.c_str(), traits.title.c_str(), traits.style,
                                traits.x, traits.y, traits.width, traits.height, traits.parent,
                                reinterpret_cast<HMENU>(traits.controlId), module, nullptr);
        }
    }
    if (!window) {
        const LastErrorKeeper keeper;
        leaveClass();
        return false;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

bool Window::destroy()
{
    if (const HWND doomed = std::exchange(window, nullptr)) {
        SetWindowLongPtrW(doomed, GWLP_USERDATA, 0);
        if (!DestroyWindow(doomed))
            return false;
    }
    return leaveClass();
}

bool Window::leaveClass()
{
    if (className.empty())
        return true;

    const LockGuard guard{classLock};
    const bool unregistered = UnregisterClassW(className.c_str(), module);
    className.clear();
    return unregistered;
}

LRESULT CALLBACK Window::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::optional<LRESULT> answer;
    if (auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        // Any program can close a window, whose handle may then be given to another.
        if (message == WM_NCDESTROY)
            self->window = nullptr;
        else
            answer =
                resultOr<std::optional<LRESULT>>(0, [&] { return self->handler(message, wParam, lParam); });
    }
    return answer ? *answer : DefWindowProcW(window, message, wParam, lParam);
}

} // namespace platform
