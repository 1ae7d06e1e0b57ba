#include "sdk/data/ReplySlot.h"

#include "sdk/common/CritSecGuard.h"

void CReplySlot::expect()
{
    const CCritSecGuard guard{lock};
    replyEvent.reset();
    waiting = true;
}

DWORD CReplySlot::wait(std::uint32_t timeoutMs) const
{
    return WaitForSingleObject(replyEvent.get(), timeoutMs);
}

std::unique_ptr<CData> CReplySlot::take()
{
    const CCritSecGuard guard{lock};
    waiting = false;
    return std::move(reply);
}

std::unique_ptr<CData> CReplySlot::offer(std::unique_ptr<CData> candidate)
{
    const CCritSecGuard guard{lock};
    if (!waiting || reply)
        return candidate;
    reply = std::move(candidate);
    replyEvent.set();
    return nullptr;
}
