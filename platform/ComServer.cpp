#include "platform/ComServer.h"

#include "platform/Boundary.h"
#include "platform/Module.h"

#include <array>
#include <atomic>
#include <string>

namespace platform {
namespace {

constinit std::atomic<ULONG> serverLocks = 0;

std::wstring textOf(const CLSID& classId)
{
    std::array<wchar_t, sizeof "{00000000-0000-0000-0000-000000000000}"> text{};
    StringFromGUID2(classId, text.data(), text.size());
    return text.data();
}

std::wstring keyOf(const CLSID& classId)
{
    return L"CLSID\\" + textOf(classId);
}

} // namespace

ServerLock::ServerLock()
{
    ++serverLocks;
}

ServerLock::~ServerLock()
{
    --serverLocks;
}

bool isServerInUse()
{
    return serverLocks != 0;
}

HRESULT answerQuery(IUnknown& self, bool supported, void** object)
{
    if (!object)
        return E_POINTER;
    *object = supported ? &self : nullptr;
    if (!supported)
        return E_NOINTERFACE;
    self.AddRef();
    return S_OK;
}

HRESULT ClassFactory::getClassObject(REFCLSID wantedClass, REFIID wanted, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    return wantedClass == classId ? QueryInterface(wanted, object) : CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ClassFactory::registerClass() const
{
    const std::wstring library = modulePath(thisModule());
    if (library.empty())
        return E_FAIL;

    struct Value {
        std::wstring key;
        const wchar_t* name;
        std::wstring text;
    };
    const std::wstring classKey = keyOf(classId);
    const std::wstring serverKey = classKey + L"\\InprocServer32";
    const Value values[]{
        {classKey, nullptr, progId},
        {serverKey, nullptr, library},
        {serverKey, L"ThreadingModel", L"Apartment"},
        {classKey + L"\\ProgID", nullptr, progId},
        {progId, nullptr, progId},
        {std::wstring{progId} + L"\\CLSID", nullptr, textOf(classId)},
    };
    for (const auto& [key, name, text] : values) {
        const LSTATUS status = RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, text.c_str(),
                                               (text.size() + 1) * sizeof(wchar_t));
        if (status != ERROR_SUCCESS) {
            unregisterClass();
            return HRESULT_FROM_WIN32(status);
        }
    }
    return S_OK;
}

HRESULT ClassFactory::unregisterClass() const
{
    HRESULT result = S_OK;
    for (const std::wstring& key : {std::wstring{progId}, keyOf(classId)}) {
        const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            result = HRESULT_FROM_WIN32(status);
    }
    return result;
}

HRESULT ClassFactory::QueryInterface(REFIID wanted, void** object)
{
    return answerQuery(*this, wanted == IID_IUnknown || wanted == IID_IClassFactory, object);
}

ULONG ClassFactory::AddRef()
{
    return ++serverLocks;
}

ULONG ClassFactory::Release()
{
    return --serverLocks;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID wanted, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;

    IUnknown* const made = resultOr<IUnknown*>(nullptr, make);
    if (!made)
        return E_OUTOFMEMORY;
    const HRESULT result = made->QueryInterface(wanted, object);
    made->Release();
    return result;
}

HRESULT ClassFactory::LockServer(BOOL lock)
{
    if (lock)
        AddRef();
    else
        Release();
    return S_OK;
}

} // namespace platform
