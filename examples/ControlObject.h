/*
 * Calls a service object by method name through IDispatch and receives its events through the same
 * interface. A caller sets the handlers, creates or adopts a service object and then opens it;
 * open passes this object along, which gives the service its way back. Outgoing calls go through
 * invoke, which packs C++ values into VARIANTs and checks the type of the result. Incoming events
 * reach Invoke, which sends them as a window message, so that onMessage runs the handler on the
 * window's thread.
 */
#pragma once

#include "platform/Bstr.h"
#include "platform/Dispatch.h"
#include "platform/Window.h"

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor" // No COM interface has one.

// Does what an OPOS control object does between an application and a service object: it calls the service's
// methods by name, and carries the service's events over to the application's thread.
//
// It belongs to the thread that makes it, which must pump messages to get events. Failures throw.
class ControlObject : public IDispatch {
public:
    // The application's handlers. They may call any method; the service's thread waits meanwhile.
    std::function<void(long status)> onData;
    // The response refers to the service's own variable, so what the handler assigns is what the
    // service reads afterwards.
    std::function<void(long result, long extendedResult, long locus, long& response)> onError;
    std::function<void(long status)> onStatusUpdate;

    ControlObject()
    {
        if (!window.create({.className = L"ControlObjectEvents", .parent = HWND_MESSAGE}))
            throw std::runtime_error{"Cannot create the event window"};
    }

    void create(const std::wstring& progId)
    {
        CLSID classId{};
        check(CLSIDFromProgID(progId.c_str(), &classId), "The service object is not registered");
        IUnknown* created = nullptr;
        check(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&created)),
              "Cannot create the service object");
        adopt(created);
    }

    // Takes over the caller's reference.
    void adopt(IUnknown* created)
    {
        // Releases the caller's reference on every way out, the exception included. The service
        // member keeps the separate reference that QueryInterface gives, so the object must not be
        // null here.
        const platform::Unique<IUnknown*, Releaser> owned{created};
        check(created->QueryInterface(IID_PPV_ARGS(service.put())), "The service object has no IDispatch");
    }

    void releaseService() { service.reset(); }

    long open(const wchar_t* deviceName, const wchar_t* deviceClass = L"Scanner")
    {
        return call(L"OpenService", deviceClass, deviceName, static_cast<IDispatch*>(this));
    }

    template <typename... Arguments>
    long call(const wchar_t* method, Arguments... arguments)
    {
        return invoke(method, VT_I4, arguments...).lVal;
    }

    long get(long index) { return call(L"GetPropertyNumber", index); }
    long set(long index, long value) { return call(L"SetPropertyNumber", index, value); }

    std::wstring text(long index)
    {
        // The BSTR in the result belongs to the caller. This frees it after the text has been
        // copied into the returned string.
        const platform::Bstr value{invoke(L"GetPropertyString", VT_BSTR, index).bstrVal};
        return std::wstring{platform::viewOf(value.get())};
    }

    // The service calls these, Invoke on a thread of its own. It takes no reference, so none is counted.

    HRESULT WINAPI QueryInterface(REFIID wanted, void** object) override
    {
        return platform::answerQuery(*this, wanted == IID_IUnknown || wanted == IID_IDispatch, object);
    }
    ULONG WINAPI AddRef() override { return 1; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

    HRESULT WINAPI GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override
    {
        // In the order of the Event enumeration, since the index is added to Data: SOError is at
        // index 2 and gets 101 + 2 = 103, which is Error.
        constexpr std::array<std::wstring_view, 4> events{L"SOData", L"SODirectIO", L"SOError",
                                                          L"SOStatusUpdate"};
        const auto found = std::ranges::find(events, *names);
        *id = found == events.end() ? DISPID_UNKNOWN : Data + (found - events.begin());
        return found == events.end() ? DISP_E_UNKNOWNNAME : S_OK;
    }

    HRESULT WINAPI Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* arguments, VARIANT*, EXCEPINFO*,
                          UINT*) override
    {
        // SendMessageW returns only when the handler is done, so the service's arguments can go as
        // a bare pointer; a posted message could outlive them. It also means that the service's
        // thread stands still until the window's thread pumps messages. An answer of zero, as when
        // the window is gone, becomes E_FAIL.
        return SendMessageW(window.get(), eventMessage, id, reinterpret_cast<LPARAM>(arguments)) ? S_OK
                                                                                                 : E_FAIL;
    }

private:
    enum Event : DISPID { Data = 101, DirectIo, Error, StatusUpdate };
    static constexpr UINT eventMessage = WM_USER;

    struct Releaser {
        void operator()(IUnknown* object) const { object->Release(); }
    };

    // One argument of a method, with the string that it may need.
    struct Argument {
        explicit Argument(long number) : value{platform::toVariant(number)} {}
        // Without this one, an int would be ambiguous between the long and the bool constructor.
        explicit Argument(int number) : Argument{long{number}} {}
        explicit Argument(long* number) : value{platform::toVariant(number)} {}
        explicit Argument(BSTR* string) : value{platform::toVariant(string)} {}
        explicit Argument(const wchar_t* string)
            : text{platform::makeBstr(string)}, value{platform::toVariant(text.get())}
        {
        }

        explicit Argument(bool flag)
        {
            value.vt = VT_BOOL;
            // True is -1 in a VARIANT, not 1, so the flag cannot be stored as it is.
            value.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
        }

        explicit Argument(IDispatch* object)
        {
            value.vt = VT_DISPATCH;
            value.pdispVal = object;
        }

        // Comes before the value, which points into it: members are initialized in the order of
        // their declaration.
        platform::Bstr text;
        VARIANT value{};
    };

    static void check(HRESULT result, const char* failure)
    {
        if (FAILED(result))
            throw std::runtime_error{failure};
    }

    template <typename... Arguments>
    VARIANT invoke(std::wstring method, VARTYPE resultType, Arguments... given)
    {
        LPOLESTR name = method.data();
        DISPID id = DISPID_UNKNOWN;
        check(service.get()->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id),
              "The service object lacks a method");

        // Owns the strings until the call has returned. The reversed VARIANTs below are plain
        // copies that point to the same strings, and must not be cleared as well.
        const std::array<Argument, sizeof...(given)> arguments{Argument{given}...};
        std::array<VARIANT, sizeof...(given)> lastFirst{};
        // IDispatch takes its arguments last first. For SetPropertyNumber(index, value), slot 0
        // holds the value and slot 1 the index.
        std::ranges::transform(arguments, lastFirst.rbegin(), &Argument::value);
        DISPPARAMS parameters{.rgvarg = lastFirst.data(), .cArgs = lastFirst.size()};
        VARIANT result{};
        check(service.get()->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &parameters,
                                    &result, nullptr, nullptr),
              "The service object refused a call");
        // The callers read one member of a union, lVal or bstrVal, so the type must match exactly;
        // nothing is converted.
        if (result.vt != resultType)
            throw std::runtime_error{"The service object gave a result of the wrong type"};
        return result;
    }

    std::optional<LRESULT> onMessage(UINT message, WPARAM event, LPARAM parameters) const
    {
        if (message != eventMessage)
            return std::nullopt;

        platform::DispatchArguments arguments{*reinterpret_cast<DISPPARAMS*>(parameters)};
        if (event == Data && onData) {
            onData(arguments.next<long>());
        } else if (event == StatusUpdate && onStatusUpdate) {
            onStatusUpdate(arguments.next<long>());
        } else if (event == Error && onError) {
            // Each argument is read in a statement of its own, because the order in which the
            // arguments of one call are evaluated is not fixed.
            const auto result = arguments.next<long>();
            const auto extendedResult = arguments.next<long>();
            const auto locus = arguments.next<long>();
            onError(result, extendedResult, locus, *arguments.next<long*>());
        }
        // An event without a handler, SODirectIO included, is answered in the same way, so the
        // service sees success.
        return TRUE;
    }

    // Declared before the service, so on destruction the service is released while the window
    // still exists.
    platform::Window window{std::bind_front(&ControlObject::onMessage, this)};
    platform::Unique<IDispatch*, Releaser> service;
};

#pragma GCC diagnostic pop
