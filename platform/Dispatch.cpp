#include "platform/Dispatch.h"

#include "platform/Boundary.h"
#include "platform/Bstr.h"

#include <algorithm>
#include <utility>

namespace platform {
namespace {

VARIANT variantOfType(VARTYPE type)
{
    VARIANT made{};
    made.vt = type;
    return made;
}

bool sameName(const wchar_t* one, const wchar_t* other)
{
    return CompareStringOrdinal(one, -1, other, -1, TRUE) == CSTR_EQUAL;
}

} // namespace

VARIANT toVariant(long number)
{
    VARIANT made = variantOfType(VT_I4);
    made.lVal = number;
    return made;
}

VARIANT toVariant(BSTR text)
{
    VARIANT made = variantOfType(VT_BSTR);
    made.bstrVal = text;
    return made;
}

VARIANT toVariant(long* number)
{
    VARIANT made = variantOfType(VT_BYREF | VT_I4);
    made.plVal = number;
    return made;
}

VARIANT toVariant(BSTR* text)
{
    VARIANT made = variantOfType(VT_BYREF | VT_BSTR);
    made.pbstrVal = text;
    return made;
}

DispatchArguments::DispatchArguments(const DISPPARAMS& given)
    : arguments{given.rgvarg, given.cArgs}, slots(given.cArgs), index{given.cArgs}
{
}

// Script hosts pass a variable as a reference to a variant; this looks through it.
VARIANT& DispatchArguments::take()
{
    VARIANT& argument = arguments[--index];
    return argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal ? *argument.pvarVal : argument;
}

VARIANT& DispatchArguments::coerce(VARIANT& from, VARIANT& to, VARTYPE type) const
{
    const bool dangling = (from.vt & VT_BYREF) && !from.byref;
    const HRESULT result = dangling ? DISP_E_TYPEMISMATCH : VariantChangeType(&to, &from, 0, type);
    if (FAILED(result))
        throw Mismatch{result, index};
    return to;
}

VARIANT& DispatchArguments::nextValue(VARTYPE type)
{
    VARIANT& argument = take();
    return coerce(argument, slots[index].value, type);
}

void* DispatchArguments::nextReference(VARTYPE type)
{
    VARIANT& argument = take();
    if (argument.vt == (VT_BYREF | type))
        return argument.byref;
    if (argument.vt & VT_BYREF)
        throw Mismatch{DISP_E_TYPEMISMATCH, index};

    // A caller's variable takes the new type along with the method's answer, and is left alone if a later
    // argument refuses the call.
    Slot& slot = slots[index];
    if (&argument != &arguments[index])
        slot.variable = &argument;
    VARIANT& target = coerce(argument, slot.value, type);
    return type == VT_BSTR ? static_cast<void*>(&target.bstrVal) : &target.lVal;
}

void DispatchArguments::giveBack()
{
    for (Slot& slot : slots) {
        if (!slot.variable)
            continue;
        VariantClear(slot.variable);
        *slot.variable = std::exchange(slot.value, VARIANT{});
    }
}

template <>
long DispatchArguments::next()
{
    return nextValue(VT_I4).lVal;
}

template <>
BOOL DispatchArguments::next()
{
    return nextValue(VT_BOOL).boolVal != VARIANT_FALSE;
}

template <>
const char* DispatchArguments::next()
{
    const BSTR text = nextValue(VT_BSTR).bstrVal;
    slots[index].text = ansiTextOf(text);
    return slots[index].text.c_str();
}

template <>
long* DispatchArguments::next()
{
    return static_cast<long*>(nextReference(VT_I4));
}

template <>
BSTR* DispatchArguments::next()
{
    return static_cast<BSTR*>(nextReference(VT_BSTR));
}

template <>
IDispatch* DispatchArguments::next()
{
    const VARIANT& argument = take();
    if (argument.vt == VT_DISPATCH)
        return argument.pdispVal;
    if (argument.vt == (VT_BYREF | VT_DISPATCH) && argument.ppdispVal)
        return *argument.ppdispVal;
    throw Mismatch{DISP_E_TYPEMISMATCH, index};
}

DispatchObject::DispatchObject(std::span<const DispatchMethod> methods, const IID& ownInterface)
    : methods{methods}, ownInterface{ownInterface}
{
}

HRESULT DispatchObject::QueryInterface(REFIID wanted, void** object)
{
    return answerQuery(*this, wanted == IID_IUnknown || wanted == IID_IDispatch || wanted == ownInterface,
                       object);
}

ULONG DispatchObject::AddRef()
{
    return ++references;
}

ULONG DispatchObject::Release()
{
    const ULONG left = --references;
    if (left == 0) {
        const auto keptUntilReturn = std::move(comOwner);
        attempt([this] { OnFinalRelease(); });
    }
    return left;
}

HRESULT DispatchObject::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT DispatchObject::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT DispatchObject::GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (reserved != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids || count == 0)
        return E_INVALIDARG;

    // The names after the first are those of parameters, which have none.
    std::fill_n(ids, count, DISPID_UNKNOWN);
    const auto found = std::ranges::find_if(
        methods, [&](const DispatchMethod& method) { return sameName(method.name, *names); });
    if (found == methods.end())
        return DISP_E_UNKNOWNNAME;
    *ids = found - methods.begin() + 1;
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT DispatchObject::Invoke(DISPID id, REFIID reserved, LCID, WORD flags, DISPPARAMS* arguments,
                               VARIANT* result, EXCEPINFO*, UINT* wrongArgument)
{
    if (reserved != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (id < 1 || id > std::ssize(methods) || !(flags & DISPATCH_METHOD))
        return DISP_E_MEMBERNOTFOUND;
    if (!arguments || (arguments->cArgs != 0 && !arguments->rgvarg))
        return E_INVALIDARG;
    if (arguments->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;
    const DispatchMethod& method = methods[id - 1];
    if (arguments->cArgs != method.argumentCount)
        return DISP_E_BADPARAMCOUNT;

    // A method that pumps messages may see its caller let go of the object.
    AddRef();
    const HRESULT outcome = call(method, *arguments, result, wrongArgument);
    Release();
    return outcome;
}

HRESULT DispatchObject::call(const DispatchMethod& method, const DISPPARAMS& given, VARIANT* result,
                             UINT* wrongArgument)
{
    try {
        DispatchArguments arguments{given};
        VARIANT answer = method.call(*this, arguments);
        arguments.giveBack();
        if (result)
            *result = answer;
        else
            VariantClear(&answer);
        return S_OK;
    } catch (const DispatchArguments::Mismatch& mismatch) {
        if (wrongArgument)
            *wrongArgument = mismatch.index;
        return mismatch.result;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace platform
