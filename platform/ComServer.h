// What makes this module an in-process COM server. Any thread may call anything here.
#pragma once

#include "platform/Win32.h"

#include <objbase.h>

namespace platform {

// While one exists, COM is told not to unload the module.
class ServerLock {
public:
    ServerLock();
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;
    ~ServerLock();
};

// Whether an object, a reference to a factory or a client's lock is left. The library's threads do not count:
// each holds a reference of its own to the module.
bool isServerInUse();

// The body of QueryInterface for an object that is one chain of interfaces.
HRESULT answerQuery(IUnknown& self, bool supported, void** object);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor" // No COM interface has one.

// Makes and registers the objects of one apartment-threaded class. It needs no set-up and no tear-down, and
// so may be a global.
class ClassFactory final : public IClassFactory {
public:
    // Hands out a new object's only reference, or throws.
    using Maker = IUnknown* (*)();

    constexpr ClassFactory(const CLSID& classId, const wchar_t* progId, Maker make)
        : classId{classId}, progId{progId}, make{make}
    {
    }

    HRESULT getClassObject(REFCLSID wantedClass, REFIID wanted, void** object);

    // A registration that fails half-way takes back what it wrote, and only that, so that another copy's
    // registration outlives it. A class that is not registered unregisters with success.
    HRESULT registerClass() const;
    HRESULT unregisterClass() const;

    HRESULT WINAPI QueryInterface(REFIID wanted, void** object) override;
    ULONG WINAPI AddRef() override;
    ULONG WINAPI Release() override;
    HRESULT WINAPI CreateInstance(IUnknown* outer, REFIID wanted, void** object) override;
    HRESULT WINAPI LockServer(BOOL lock) override;

private:
    const CLSID classId;
    const wchar_t* const progId;
    const Maker make;
};

#pragma GCC diagnostic pop

} // namespace platform
