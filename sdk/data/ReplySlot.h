#pragma once

#include "platform/Sync.h"
#include "sdk/data/Data.h"

// Where the worker thread leaves a reply for the one command that is waiting for it.
class CReplySlot {
public:
    // The command's side: from expect() to take(), the slot accepts one reply.
    void expect();
    DWORD wait(std::uint32_t timeoutMs) const;
    std::unique_ptr<CData> take();

    // The worker's side. Gives the reply back when nobody waits, or an earlier one has filled the slot.
    [[nodiscard]] std::unique_ptr<CData> offer(std::unique_ptr<CData> candidate);

private:
    platform::CriticalSection lock;
    bool waiting = false;
    std::unique_ptr<CData> reply;
    const platform::Event replyEvent{platform::Event::Reset::Automatic};
};
