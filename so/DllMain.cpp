#include "platform/Win32.h"
#include "so/Runtime.h"
#include "so/host/ZorvaforPosForNetApp.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, void* processExiting)
{
    if (reason == DLL_PROCESS_ATTACH)
        return CZorvaforPosForNetApp::InitInstance();

    // At process exit the other threads have been killed wherever they stood, perhaps holding our locks.
    if (reason == DLL_PROCESS_DETACH && !processExiting) {
        CZorvaforPosForNetApp::ExitInstance();
        ReleaseRuntime();
    }
    return TRUE;
}
