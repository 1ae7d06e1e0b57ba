// A library by the name of the data box's own, as a host's folder might hold one. It only leaves a mark that
// it was loaded.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        SetEnvironmentVariableW(L"VT_STAND_IN_LOADED", L"1");
    return TRUE;
}
