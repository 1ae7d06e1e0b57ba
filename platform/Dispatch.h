// Automation objects whose methods are one table of plain functions.
#pragma once

#include "platform/ComServer.h"

#include <atomic>
#include <memory>
#include <oleauto.h>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace platform {

// The variant takes no copy of what it points to.
VARIANT toVariant(long number);
VARIANT toVariant(BSTR text);
VARIANT toVariant(long* number);
VARIANT toVariant(BSTR* text);

// The arguments of one call, from left to right, coerced to the types that the method asks for. What it hands
// out lasts as long as it does.
class DispatchArguments {
public:
    // Thrown for an argument that cannot be coerced. The index is the caller's, counted from the right.
    struct Mismatch {
        HRESULT result;
        UINT index;
    };

    explicit DispatchArguments(const DISPPARAMS& given);

    // For the types named below the class. An object is borrowed: no reference is taken. What the method
    // writes through a pointer is lost if the caller passed a plain value.
    template <typename Parameter>
    Parameter next();

    // Hands what the method wrote to the callers' variables. Only a method that has run may change them.
    void giveBack();

private:
    // Holds what was made from one argument.
    struct Slot {
        Slot() = default;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { VariantClear(&value); }

        VARIANT value{};
        std::string text;
        VARIANT* variable = nullptr; // The caller's, which takes the value once the method has run.
    };

    VARIANT& take();
    VARIANT& coerce(VARIANT& from, VARIANT& to, VARTYPE type) const;
    VARIANT& nextValue(VARTYPE type);
    void* nextReference(VARTYPE type);

    const std::span<VARIANT> arguments;
    std::vector<Slot> slots;
    UINT index; // Of the argument taken last.
};

// clang-format off
template <> long DispatchArguments::next();
template <> BOOL DispatchArguments::next();
template <> const char* DispatchArguments::next();
template <> long* DispatchArguments::next();
template <> BSTR* DispatchArguments::next();
template <> IDispatch* DispatchArguments::next();
// clang-format on

class DispatchObject;

struct DispatchMethod {
    const wchar_t* name;
    UINT argumentCount;
    VARIANT (*call)(DispatchObject& object, DispatchArguments& arguments);
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor" // No COM interface has one.

// IUnknown and IDispatch over a table, whose entries have the identifiers 1, 2 and so on. Any thread may
// call.
//
// COM's references together count as one shared owner. So the library's own threads can keep an object in
// memory without putting off its final release.
class DispatchObject : public IDispatch, public std::enable_shared_from_this<DispatchObject> {
public:
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;
    virtual ~DispatchObject() = default;

    // Makes an object, and hands out its first reference.
    template <typename Object>
    static IUnknown* create()
    {
        const std::shared_ptr<DispatchObject> made = std::make_shared<Object>();
        made->comOwner = made;
        return made.get();
    }

    HRESULT WINAPI QueryInterface(REFIID wanted, void** object) override;
    ULONG WINAPI AddRef() override;
    ULONG WINAPI Release() override;
    HRESULT WINAPI GetTypeInfoCount(UINT* count) override;
    HRESULT WINAPI GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT WINAPI GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT count, LCID locale,
                                 DISPID* ids) override;
    HRESULT WINAPI Invoke(DISPID id, REFIID reserved, LCID locale, WORD flags, DISPPARAMS* arguments,
                          VARIANT* result, EXCEPINFO* exception, UINT* wrongArgument) override;

protected:
    // The object answers for `ownInterface` as for IDispatch. The table must outlive it.
    DispatchObject(std::span<const DispatchMethod> methods, const IID& ownInterface);

    // Runs once COM's last reference is gone and no method is running.
    virtual void OnFinalRelease() {}

private:
    HRESULT call(const DispatchMethod& method, const DISPPARAMS& given, VARIANT* result, UINT* wrongArgument);

    const ServerLock serverLock;
    const std::span<const DispatchMethod> methods;
    const IID ownInterface;
    std::atomic<ULONG> references = 1;
    std::shared_ptr<DispatchObject> comOwner;
};

#pragma GCC diagnostic pop

namespace detail {

template <auto function, typename = decltype(function)>
struct Binding;

template <auto function, typename Result, typename... Parameters>
struct Binding<function, Result (*)(Parameters...)> {
    static constexpr UINT argumentCount = sizeof...(Parameters);
    static VARIANT call(DispatchObject&, [[maybe_unused]] DispatchArguments& arguments)
    {
        return toVariant(std::apply(function, std::tuple<Parameters...>{arguments.next<Parameters>()...}));
    }
};

template <auto function, typename Result, typename Object, typename... Parameters>
struct Binding<function, Result (Object::*)(Parameters...)> {
    static constexpr UINT argumentCount = sizeof...(Parameters);
    static VARIANT call(DispatchObject& object, [[maybe_unused]] DispatchArguments& arguments)
    {
        return toVariant(
            std::apply(function, std::tuple<Object*, Parameters...>{static_cast<Object*>(&object),
                                                                    arguments.next<Parameters>()...}));
    }
};

} // namespace detail

// The table entry for a free function or a member of the object. It returns a long, or a BSTR for the caller.
template <auto function>
constexpr DispatchMethod dispatchMethod(const wchar_t* name)
{
    return {name, detail::Binding<function>::argumentCount, detail::Binding<function>::call};
}

} // namespace platform
