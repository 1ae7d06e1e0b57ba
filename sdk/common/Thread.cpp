#include "sdk/common/Thread.h"

#include "platform/Boundary.h"
#include "platform/Module.h"

bool CThread::waitFor(std::uint32_t timeoutMs) const
{
    return !thread || WaitForSingleObject(thread.get(), timeoutMs) != WAIT_TIMEOUT;
}

void CThread::join(const LogSource& log)
{
    constexpr std::uint32_t waitStepMs = 10000;
    while (!waitFor(waitStepMs))
        log.warning("wait running thread 10s timeout, continue waitting...");
    *this = {};
}

void CThread::start(std::unique_ptr<CThreadDataBase> data)
{
    data->modulePin = platform::pinThisModule();
    thread.reset(CreateThread(nullptr, 0, threadProc, data.get(), 0, &threadId));
    if (thread)
        std::ignore = data.release();
}

DWORD WINAPI CThread::threadProc(void* startRecord)
{
    std::unique_ptr<CThreadDataBase> data{static_cast<CThreadDataBase*>(startRecord)};
    const HMODULE pin = data->modulePin.release();
    platform::attempt([&] { data->run(); });
    data.reset();
    platform::exitThreadAndUnpin(pin, 0);
}
