#include "so/host/ScannerWrapper.h"

#include "platform/Immortal.h"
#include "so/host/CoreAccess.h"
#include "so/host/ScannerSO.h"

namespace {

constinit platform::StaticLock coreLock;
constinit platform::Immortal<std::shared_ptr<CScannerMgr>> core;

// Keeps the automation object from withdrawing while an event takes its share in it.
constinit platform::StaticLock receiverLock;

// Only one data thread runs at a time.
constinit std::atomic<DWORD> statisticsThread = 0;

std::shared_ptr<CScannerMgr> ExistingCore()
{
    const platform::LockGuard guard{coreLock};
    return *core;
}

std::shared_ptr<CScannerSO> Receiver()
{
    const platform::LockGuard guard{receiverLock};
    CScannerSO* const receiver = CScannerWrapper::m_pScannerSO;
    return receiver ? std::static_pointer_cast<CScannerSO>(receiver->shared_from_this()) : nullptr;
}

template <typename Invoker, typename Callback, typename... Arguments>
void CallHost(Invoker invoker, const std::atomic<Callback>& registered, Arguments... arguments)
{
    if (CScannerWrapper::ScannerGetAppType() == VT_APP_AUTOMATION) {
        if (const auto receiver = Receiver())
            (*receiver.*invoker)(arguments...);
    } else if (const Callback callback = registered) {
        callback(arguments...);
    }
}

} // namespace

constinit std::atomic<int> CScannerWrapper::m_nAppType = VT_APP_AUTOMATION;
constinit std::atomic<int> CScannerWrapper::m_nCount = 0;
constinit std::atomic<CScannerMgr*> CScannerWrapper::m_pCScannerMgr = nullptr;
constinit std::atomic<CScannerSO*> CScannerWrapper::m_pScannerSO = nullptr;
constinit std::atomic<DataEventFP> CScannerWrapper::Fire_DataEvent = nullptr;
constinit std::atomic<ErrorEventFP> CScannerWrapper::Fire_ErrorEvent = nullptr;
constinit std::atomic<StatusEventFP> CScannerWrapper::Fire_StatusEvent = nullptr;
constinit std::atomic<DirectIOFP> CScannerWrapper::Fire_DirectIo = nullptr;
constinit std::atomic<UpdateStatisticsFP> CScannerWrapper::Fire_UpdateStatistics = nullptr;

// These three are not inline, since only what is compiled here is exported.
CScannerWrapper::CScannerWrapper() = default;
CScannerWrapper& CScannerWrapper::operator=(const CScannerWrapper&) = default;

int CScannerWrapper::ScannerGetAppType()
{
    return m_nAppType;
}

CScannerWrapper::~CScannerWrapper()
{
    ScannerReleaseInstance();
}

std::shared_ptr<CScannerMgr> CScannerWrapper::GetInstance()
{
    const platform::LockGuard guard{coreLock};
    if (!*core) {
        *core = std::make_shared<CScannerMgr>();
        m_pCScannerMgr = core->get();
        m_nCount = 1;
    }
    return *core;
}

// The core stays the instance until it has closed, so that no second one can open beside it.
void ReleaseCoreInstance()
{
    const std::shared_ptr<CScannerMgr> released = ExistingCore();
    if (!released || !released->Retire())
        return;

    const platform::LockGuard guard{coreLock};
    if (*core == released) {
        core->reset();
        CScannerWrapper::m_pCScannerMgr = nullptr;
        CScannerWrapper::m_nCount = 0;
    }
}

bool IsServiceOpen()
{
    const std::shared_ptr<CScannerMgr> existing = ExistingCore();
    return existing && existing->IsOpen();
}

void CScannerWrapper::InitCallback(CScannerSO* receiver)
{
    const platform::LockGuard guard{receiverLock};
    m_pScannerSO = receiver;
}

long CScannerWrapper::ScannerDirectIO(long command, long* data, BSTR* string)
{
    return CoreAccess::Call([&](CScannerMgr& service) { return service.DirectIO(command, data, string); });
}

void CScannerWrapper::ScannerFireUpdateDataEvent(long status)
{
    CallHost(&CScannerSO::FireDataEvent, Fire_DataEvent, status);
}

void CScannerWrapper::ScannerFireErrorEvent(long resultCode, long resultCodeExtended, long errorLocus,
                                            long* errorResponse)
{
    CallHost(&CScannerSO::FireErrorEvent, Fire_ErrorEvent, resultCode, resultCodeExtended, errorLocus,
             errorResponse);
}

void CScannerWrapper::ScannerFireStatusEvent(long status)
{
    CallHost(&CScannerSO::FireStatusEvent, Fire_StatusEvent, status);
}

void CScannerWrapper::ScannerFireDirectIOEvent(long eventNumber, long* data, BSTR* string)
{
    CallHost(&CScannerSO::FireDirectIOEvent, Fire_DirectIo, eventNumber, data, string);
}

bool CScannerWrapper::ScannerFireUpdateStatistics(int kind)
{
    const UpdateStatisticsFP callback = Fire_UpdateStatistics;
    if (!callback)
        return false;
    statisticsThread = GetCurrentThreadId();
    const platform::ScopeExit left{[] { statisticsThread = 0; }};
    return callback(kind);
}

bool IsInStatisticsCallback()
{
    return statisticsThread == GetCurrentThreadId();
}
