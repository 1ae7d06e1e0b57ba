#include "so/host/ControlObjectDispatch.h"

#include "platform/CodePage.h"
#include "platform/Dispatch.h"
#include "so/core/OPOSZorva.h"

#include <algorithm>

namespace {

constexpr std::uint32_t callInProgressWaitMs = 500;

// In the order of CControlObjectDispatch::Method.
constexpr std::array methodNames{"SOData", "SODirectIO", "SOError", "SOStatusUpdate"};

} // namespace

// GetIDsOfNames wants its names wide and writable.
std::size_t CControlObjectDispatch::InitMethodNames(MethodNames& names)
{
    std::ranges::transform(methodNames, names.begin(), platform::fromAnsi);
    return methodNames.size();
}

std::optional<CControlObjectDispatch::MethodIds>
CControlObjectDispatch::LookUpMethods(IDispatch& controlObject)
{
    MethodNames names;
    MethodIds ids{};
    for (std::size_t method = 0, count = InitMethodNames(names); method < count; ++method) {
        LPOLESTR name = names[method].data();
        if (FAILED(controlObject.GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &ids[method])))
            return std::nullopt;
    }
    return ids;
}

void CControlObjectDispatch::AttachDispatch(IDispatch& controlObject, const MethodIds& ids)
{
    const platform::LockGuard guard{m_Lock};
    m_pDispatch = &controlObject;
    m_nMethodIds = ids;
}

void CControlObjectDispatch::ReleaseDispatch()
{
    const platform::LockGuard guard{m_Lock};
    m_pDispatch = nullptr;
    if (m_dwAwaitedThread == GetCurrentThreadId())
        return;
    m_CallEnded.wait(m_Lock, callInProgressWaitMs, [this] { return m_dwAwaitedThread == 0; });
    m_dwAwaitedThread = 0;
}

template <typename... Arguments>
void CControlObjectDispatch::Call(Method method, Arguments... arguments)
{
    std::array<VARIANT, sizeof...(arguments)> variants{platform::toVariant(arguments)...};
    std::ranges::reverse(variants);
    Invoke(method, variants);
}

void CControlObjectDispatch::Invoke(Method method, std::span<VARIANT> lastFirst)
{
    IDispatch* controlObject = nullptr;
    DISPID id = DISPID_UNKNOWN;
    {
        const platform::LockGuard guard{m_Lock};
        if (!m_pDispatch)
            return;
        controlObject = m_pDispatch;
        id = m_nMethodIds[method];
        m_dwAwaitedThread = GetCurrentThreadId();
    }
    const platform::ScopeExit endCall{[this] {
        const platform::LockGuard guard{m_Lock};
        if (m_dwAwaitedThread == GetCurrentThreadId())
            m_dwAwaitedThread = 0;
        m_CallEnded.notifyAll();
    }};

    DISPPARAMS parameters{.rgvarg = lastFirst.data(), .cArgs = lastFirst.size()};
    const HRESULT result = controlObject->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD,
                                                 &parameters, nullptr, nullptr, nullptr);
    if (FAILED(result))
        COPOSZorva::GetInstance().Logger().LogError(methodNames[method], result);
}

void CControlObjectDispatch::SOData(long status)
{
    Call(Data, status);
}

void CControlObjectDispatch::SODirectIO(long eventNumber, long* data, BSTR* string)
{
    Call(DirectIO, eventNumber, data, string);
}

void CControlObjectDispatch::SOError(long resultCode, long resultCodeExtended, long errorLocus,
                                     long* errorResponse)
{
    Call(Error, resultCode, resultCodeExtended, errorLocus, errorResponse);
}

void CControlObjectDispatch::SOStatusUpdate(long status)
{
    Call(StatusUpdate, status);
}
