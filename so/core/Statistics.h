#pragma once

#include "so/core/Opos.h"

#include <string>

enum class StatisticKind { GoodScan = VT_STAT_GOOD_SCAN, NoRead = VT_STAT_NO_READ, CommunicationError = 3 };

// The name of a counter's value in the device's key.
std::string CounterName(StatisticKind kind);
