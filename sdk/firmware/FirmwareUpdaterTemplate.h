#pragma once

#include "sdk/firmware/FlashTool.h"

#include <string>

// The settings of one firmware update. Paths are in the system code page.
class CFirmwareUpdaterTemplate {
public:
    virtual ~CFirmwareUpdaterTemplate() = default;

    // The flashing library's own log. It is left unset when either number is -1, or the level is 0.
    int debugLevel = -1; // 1 to 3.
    int debugType = -1;  // 0 to 2; type 1 needs a file.
    std::string debugFile;

    std::string protocolFile; // Empty for none.
    std::string dllFolder;
    FlashProgressCallback progressCallback = nullptr;
};
