// Whether a list holds a value.
#pragma once

#include "sdk/common/Text.h"

#include <algorithm>
#include <vector>

template <typename Value, typename List>
bool isAmong(const Value& value, const List& list)
{
    return std::ranges::find(list, value) != std::ranges::end(list);
}

inline bool isAmongNoCase(std::string_view text, const std::vector<std::string>& list)
{
    return std::ranges::any_of(list, [&](std::string_view entry) { return equalsNoCase(entry, text); });
}
