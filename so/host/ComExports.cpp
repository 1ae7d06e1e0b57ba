// The entry points through which COM and regsvr32 reach the automation class.
#include "platform/Boundary.h"
#include "so/host/ScannerSO.h"

#include <olectl.h>

namespace {

constinit platform::ClassFactory factory{CScannerSO::classId, CScannerSO::progId,
                                         platform::DispatchObject::create<CScannerSO>};

} // namespace

STDAPI DllGetClassObject(REFCLSID classId, REFIID wanted, void** object)
{
    return factory.getClassObject(classId, wanted, object);
}

STDAPI DllCanUnloadNow()
{
    return platform::isServerInUse() ? S_FALSE : S_OK;
}

STDAPI DllRegisterServer()
{
    return platform::resultOr(E_OUTOFMEMORY, [] { return factory.registerClass(); });
}

STDAPI DllUnregisterServer()
{
    return platform::resultOr(E_OUTOFMEMORY, [] { return factory.unregisterClass(); });
}
