/*
 * Converts in two passes through one lambda: with no room the system call only returns the length
 * needed, and with a buffer of that length it fills it.
 */
#include "platform/CodePage.h"

#include "platform/Win32.h"

namespace platform {

std::wstring fromAnsi(std::string_view text)
{
    const auto convert = [text](wchar_t* out, int room) {
        // The system call treats a length of 0 as an error, so empty text skips it.
        return text.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), text.size(), out, room);
    };
    std::wstring result(convert(nullptr, 0), L'\0');
    convert(result.data(), result.size());
    return result;
}

std::string toAnsi(std::wstring_view text)
{
    const auto convert = [text](char* out, int room) {
        return text.empty()
                   ? 0
                   : WideCharToMultiByte(CP_ACP, 0, text.data(), text.size(), out, room, nullptr, nullptr);
    };
    std::string result(convert(nullptr, 0), '\0');
    convert(result.data(), result.size());
    return result;
}

} // namespace platform
