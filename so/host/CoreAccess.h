#pragma once

#include "platform/Boundary.h"
#include "so/core/ScannerMgr.h"
#include "so/host/ScannerWrapper.h"

// The boundary at which a host's call enters the service core.
class CoreAccess {
public:
    // Keeps the core alive for the length of the operation. An exception gives OPOS_E_FAILURE.
    template <typename Operation>
    static long Call(Operation operation) noexcept
    {
        std::shared_ptr<CScannerMgr> core;
        try {
            core = CScannerWrapper::GetInstance();
            return operation(*core);
        } catch (...) {
            return core ? core->SetResult(OPOS_E_FAILURE) : OPOS_E_FAILURE;
        }
    }

    static void Release() noexcept { platform::attempt(ReleaseCoreInstance); }
};
