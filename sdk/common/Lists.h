// Whether a list holds a value.
#pragma once

#include "sdk/common/Text.h"

#include <algorithm>
#include <vector>

template <typename Value>
bool isAmong(const Value& value, const std::vector<Value>& list)
{
    return std::ranges::find(list, value) != list.end();
}

inline bool isAmongNoCase(std::string_view text, const std::vector<std::string>& list)
{
    return std::ranges::any_of(list, [&](std::string_view entry) { return equalsNoCase(entry, text); });
}
