#pragma once

#include "platform/Handle.h"
#include "sdk/common/LastError.h"
#include "sdk/firmware/FlashTool.h"

#include <string>

// A loaded flashing library and the one tool that it has made.
class CDllWrapper {
public:
    struct DllFunction {
        platform::Library module;
        CreateFlashToolFunction createFlashTool = nullptr;
        DestroyFlashToolFunction destroyFlashTool = nullptr;
        FlashTool* tool = nullptr;
    };

    CDllWrapper() = default;
    CDllWrapper(const CDllWrapper&) = delete;
    CDllWrapper& operator=(const CDllWrapper&) = delete;
    ~CDllWrapper() { unload(); }

    // A library that lacks an entry point or makes no tool does not stay loaded.
    bool setVtFlashDllFile(const std::wstring& path);
    void unload();

    // Without a library, both count as failures.
    bool isDllLoaded();
    const DllFunction* getDllFunction();

    bool getLastError(std::string& text) const;

private:
    bool requireLoaded(const LogSource& log);

    DllFunction library;
    LastError lastError;
};
