// The UnifiedPOS codes and property indexes, which the library shares with its hosts.
#pragma once

#include "platform/Win32.h"

#include "include/VTScannerSO.h"
