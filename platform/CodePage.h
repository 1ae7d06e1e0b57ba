// Text between the system's ANSI code page and UTF-16. Lengths are counted, so zero characters pass through.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring fromAnsi(std::string_view text);
std::string toAnsi(std::wstring_view text);

} // namespace platform
