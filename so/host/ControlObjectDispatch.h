#pragma once

#include "platform/Sync.h"

#include <array>
#include <oleauto.h>
#include <optional>
#include <span>
#include <string>

// The way back to an OPOS control object. Any thread may call anything; events come one at a time.
//
// A control object counts its references for its own thread only and hands over its dispatch without one, so
// none is taken or released here. ReleaseDispatch is what makes it safe for the control object to go.
class CControlObjectDispatch {
public:
    enum Method { Data, DirectIO, Error, StatusUpdate, MethodCount };
    using MethodIds = std::array<DISPID, MethodCount>;

    // Asks the control object for its event methods by name. Nothing when it lacks one.
    static std::optional<MethodIds> LookUpMethods(IDispatch& controlObject);

    void AttachDispatch(IDispatch& controlObject, const MethodIds& ids);

    // No call starts after this. One in progress on another thread is waited for, but not for long: it may be
    // waiting for the application's handler, and that may be the caller.
    void ReleaseDispatch();

    // Each does nothing without a dispatch, and only logs a call that fails.
    void SOData(long status);
    void SODirectIO(long eventNumber, long* data, BSTR* string);
    void SOError(long resultCode, long resultCodeExtended, long errorLocus, long* errorResponse);
    void SOStatusUpdate(long status);

private:
    using MethodNames = std::array<std::wstring, MethodCount>;

    static std::size_t InitMethodNames(MethodNames& names);

    template <typename... Arguments>
    void Call(Method method, Arguments... arguments);
    void Invoke(Method method, std::span<VARIANT> lastFirst);

    platform::StaticLock m_Lock;
    platform::Condition m_CallEnded;
    IDispatch* m_pDispatch = nullptr;
    MethodIds m_nMethodIds{};
    DWORD m_dwAwaitedThread = 0; // The one inside a call, unless a wait for that call has been given up.
};
