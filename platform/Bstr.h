// OLE Automation strings.
#pragma once

#include "platform/CodePage.h"
#include "platform/Handle.h"

#include <new>
#include <oleauto.h>
#include <string_view>

namespace platform {

struct BstrCloser {
    void operator()(BSTR text) const { SysFreeString(text); }
};
using Bstr = Unique<BSTR, BstrCloser>;

inline Bstr makeBstr(std::wstring_view text)
{
    Bstr made{SysAllocStringLen(text.data(), text.size())};
    if (!made)
        throw std::bad_alloc{};
    return made;
}

// All of a string's characters, zeros included. A null string is an empty one.
inline std::wstring_view viewOf(BSTR text)
{
    return {text, SysStringLen(text)};
}

// A string's characters up to its first zero, in the system code page.
inline std::string ansiTextOf(BSTR text)
{
    const std::wstring_view all = viewOf(text);
    return toAnsi(all.substr(0, all.find(L'\0')));
}

// Frees the string of an in/out argument and puts a new one in its place.
inline void replaceBstr(BSTR& argument, std::wstring_view text)
{
    SysFreeString(std::exchange(argument, makeBstr(text).release()));
}

} // namespace platform
