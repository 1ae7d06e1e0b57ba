// The one way to include <hidsdi.h>, which in MinGW-w64 does not declare its own linkage.
#pragma once

#include "platform/Win32.h"

extern "C" {
#include <hidsdi.h>
}
