#pragma once

#include <algorithm>
#include <iterator>

template <typename Value, std::ranges::range List>
bool isAmong(const Value& value, const List& list)
{
    return std::ranges::find(list, value) != std::ranges::end(list);
}
