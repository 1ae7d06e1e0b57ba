#pragma once

#include "platform/Handle.h"
#include "sdk/common/Logger.h"

#include <cstdint>
#include <memory>
#include <type_traits>

// The one way to start a thread. The thread keeps the library loaded until it ends, and an exception that
// leaves its routine ends only the thread.
//
// Dropping a CThread lets the thread run on. An owner whose members the thread uses must join it first.
class CThread {
public:
    CThread() = default;

    // Starts the routine at once; its result is dropped. The object stays empty if the system refuses.
    template <std::invocable Routine>
    explicit CThread(Routine routine)
    {
        start(std::make_unique<CThreadData<Routine>>(std::move(routine)));
    }

    // Whether a thread was started and has not been joined.
    explicit operator bool() const { return static_cast<bool>(thread); }

    DWORD id() const { return threadId; }
    bool isCurrent() const { return thread && threadId == GetCurrentThreadId(); }

    // True when the thread ended in time, or there is none.
    bool waitFor(std::uint32_t timeoutMs) const;

    // Waits for the end however long it takes, with a warning every ten seconds.
    void join(const LogSource& log);

private:
    struct CThreadDataBase {
        virtual ~CThreadDataBase() = default;
        virtual void run() = 0;
        platform::Library modulePin;
    };

    template <typename Routine>
    struct CThreadData final : CThreadDataBase {
        explicit CThreadData(Routine routine) : routine{std::move(routine)} {}
        void run() override { routine(); }
        Routine routine;
    };

    void start(std::unique_ptr<CThreadDataBase> data);
    static DWORD WINAPI threadProc(void* startRecord);

    platform::Handle thread;
    DWORD threadId = 0;
};
