/*
 * Lets COM create a class from this library: it writes and removes the class's registry entries,
 * and answers requests for its factory, which makes the objects. One count covers ServerLock
 * objects, factory references and LockServer calls, and the server is in use until that is back at
 * 0. Registration is all or nothing: each change has an undo step, and a failure runs these
 * backwards.
 */
#include "platform/ComServer.h"

#include "platform/Boundary.h"
#include "platform/Module.h"
#include "platform/Registry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace platform {
namespace {

constinit std::atomic<ULONG> serverLocks = 0;

std::wstring textOf(const CLSID& classId)
{
    // The sizeof includes the terminator, which StringFromGUID2 needs room for: 38 characters and
    // a zero make 39.
    std::array<wchar_t, sizeof "{00000000-0000-0000-0000-000000000000}"> text{};
    StringFromGUID2(classId, text.data(), text.size());
    return text.data();
}

std::wstring keyOf(const CLSID& classId)
{
    return L"CLSID\\" + textOf(classId);
}

// What one registration has written to the classes, so that it can take back that and nothing else: the keys
// that it made go again, and the values that it set are as they were.
class Changes {
public:
    // A null name means the key's default value. The undo steps keep the pointer and not a copy,
    // so the name must outlive them, as the literals in registerClass() do.
    LSTATUS setText(const std::wstring& path, const wchar_t* name, const std::wstring& text)
    {
        KeyHandle key;
        if (const LSTATUS status = makeKey(path, key); status != ERROR_SUCCESS)
            return status;

        DWORD type = REG_NONE;
        DWORD size = 0;
        std::vector<BYTE> before;
        // The first query gets only the size and type. The old value is kept as raw bytes with its
        // type, so one that was not text can also be put back.
        LSTATUS status = RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size);
        if (status == ERROR_SUCCESS) {
            before.resize(size);
            status = RegQueryValueExW(key.get(), name, nullptr, &type, before.data(), &size);
        }
        // The undo step is stored before the write, so if storing it throws, the value has not
        // been touched yet.
        if (status == ERROR_FILE_NOT_FOUND)
            undo.emplace_back([path, name] { RegDeleteKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), name); });
        else if (status == ERROR_SUCCESS)
            undo.emplace_back([path, name, type, before = std::move(before)] {
                RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), name, type, before.data(), before.size());
            });
        else
            return status;

        return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              (text.size() + 1) * sizeof(wchar_t));
    }

    void takeBack()
    {
        // Backwards, because RegDeleteKeyW refuses a key that still has subkeys, and the deeper
        // keys were made last.
        std::for_each(undo.rbegin(), undo.rend(), [](const auto& step) { step(); });
        undo.clear();
    }

private:
    // One level at a time, since the system tells only of the last whether it was made.
    LSTATUS makeKey(const std::wstring& path, KeyHandle& key)
    {
        // For "CLSID\{id}\InprocServer32" this opens or makes "CLSID", then "CLSID\{id}", then the
        // whole path, where find() gives npos and ends the loop. The key is left at the last
        // level, ready for the value.
        for (std::size_t end = 0; end != std::wstring::npos;) {
            end = path.find(L'\\', end + 1);
            std::wstring level = path.substr(0, end);
            DWORD disposition = 0;
            const LSTATUS status =
                RegCreateKeyExW(HKEY_CLASSES_ROOT, level.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(), &disposition);
            if (status != ERROR_SUCCESS)
                return status;
            if (disposition == REG_CREATED_NEW_KEY)
                undo.emplace_back(
                    [level = std::move(level)] { RegDeleteKeyW(HKEY_CLASSES_ROOT, level.c_str()); });
        }
        return ERROR_SUCCESS;
    }

    std::vector<std::function<void()>> undo;
};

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

// Hands out the same IUnknown pointer whichever interface was asked for, so a supported interface
// must be reachable through that very base.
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
    Changes changes;
    // Declared after the changes, so it runs while they still exist. Each way out before the
    // dismissal, an exception included, undoes what was written.
    ScopeExit takeBack{[&changes] { changes.takeBack(); }};
    for (const auto& [key, name, text] : values) {
        if (const LSTATUS status = changes.setText(key, name, text); status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(status);
    }
    takeBack.dismiss();
    return S_OK;
}

HRESULT ClassFactory::unregisterClass() const
{
    HRESULT result = S_OK;
    for (const std::wstring& key : {std::wstring{progId}, keyOf(classId)}) {
        const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        // A missing key counts as removed. A failure does not stop the loop, so the other key is
        // still tried, and the last failure is returned.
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
    // References to a factory go into the server's count and do not govern its own lifetime, so
    // the number returned is the total for the library.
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

    // An exception from make becomes null here and is reported as E_OUTOFMEMORY, so it does not
    // cross into COM.
    IUnknown* const made = resultOr<IUnknown*>(nullptr, make);
    if (!made)
        return E_OUTOFMEMORY;
    const HRESULT result = made->QueryInterface(wanted, object);
    // Gives back the reference that came with the new object: the caller keeps the one
    // QueryInterface took, or none if that failed.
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
