#pragma once

#include <string_view>

// The SCAN_SDT_ symbology of a scanner's code id and the three-character AIM identifier that came with it.
long ScanDataTypeOf(char codeId, std::string_view aimId, bool tellGs1Limited);
