#include "so/host/ZorvaforPosForNetApp.h"

#include "platform/Boundary.h"
#include "sdk/common/Logger.h"
#include "so/core/OPOSZorva.h"
#include "so/core/Opos.h"

bool CZorvaforPosForNetApp::InitInstance() noexcept
{
    return platform::attempt(initDefaultLogger);
}

void CZorvaforPosForNetApp::ExitInstance() noexcept
{
    ScannerReleaseInstance();
    COPOSZorva::ReleaseInstance();
    destroyDefaultLogger();
}
