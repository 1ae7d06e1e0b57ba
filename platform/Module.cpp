#include "platform/Module.h"

#include "platform/CodePage.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace platform {

HINSTANCE thisModule()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

Library pinThisModule()
{
    Library pin;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&__ImageBase),
                       pin.put());
    return pin;
}

void exitThreadAndUnpin(HMODULE pin, DWORD exitCode)
{
    FreeLibraryAndExitThread(pin, exitCode);
}

std::wstring modulePath(HMODULE module)
{
    for (std::wstring path(MAX_PATH, L'\0');; path.resize(2 * path.size())) {
        const DWORD length = GetModuleFileNameW(module, path.data(), path.size());
        if (length < path.size())
            return path.substr(0, length);
    }
}

std::string loadString(UINT id)
{
    // Given no room, LoadString points into the resource itself.
    const wchar_t* text = nullptr;
    const int length = LoadStringW(thisModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? toAnsi({text, static_cast<std::size_t>(length)}) : std::string{};
}

} // namespace platform
