// Locks and signals, straight on Win32.
#pragma once

#include "platform/Clock.h"
#include "platform/Handle.h"

#include <cstdint>
#include <utility>

namespace platform {

// A lock that its holder may take again.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection() { DeleteCriticalSection(&section); }

    void lock() { EnterCriticalSection(&section); }
    bool tryLock() { return TryEnterCriticalSection(&section) != FALSE; }
    void unlock() { LeaveCriticalSection(&section); }

private:
    friend class Condition;
    CRITICAL_SECTION section;
};

// A lock that needs no set-up and no tear-down, and so may be a global. Its holder must not take it again.
class StaticLock {
public:
    constexpr StaticLock() = default;
    StaticLock(const StaticLock&) = delete;
    StaticLock& operator=(const StaticLock&) = delete;

    void lock() { AcquireSRWLockExclusive(&slim); }
    void unlock() { ReleaseSRWLockExclusive(&slim); }

private:
    friend class Condition;
    SRWLOCK slim{};
};

// Holds a lock until the scope ends.
template <typename Lockable>
class [[nodiscard]] LockGuard {
public:
    explicit LockGuard(Lockable& lockable) : lockable{lockable} { lockable.lock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() { lockable.unlock(); }

private:
    Lockable& lockable;
};

// Lets threads wait for a change of the state that a lock guards.
class Condition {
public:
    constexpr Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void notifyAll() { WakeAllConditionVariable(&variable); }

    // The caller holds `held` exactly once. Returns what `done` says when the wait ends.
    template <typename Lockable, typename Predicate>
    bool wait(Lockable& held, std::uint32_t timeoutMs, Predicate done)
    {
        const Stopwatch watch;
        while (!done()) {
            const std::uint32_t remaining = watch.remainingMs(timeoutMs);
            if (remaining == 0)
                return false;
            sleep(held, remaining);
        }
        return true;
    }

private:
    void sleep(CriticalSection& held, DWORD ms) { SleepConditionVariableCS(&variable, &held.section, ms); }
    void sleep(StaticLock& held, DWORD ms) { SleepConditionVariableSRW(&variable, &held.slim, ms, 0); }

    CONDITION_VARIABLE variable{};
};

// A value that any thread may read or replace, such as a last-error text.
template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial) : value{std::move(initial)} {}

    T get() const
    {
        const LockGuard guard{lock};
        return value;
    }

    void set(T replacement)
    {
        const LockGuard guard{lock};
        std::swap(value, replacement);
    }

    // Runs `step` on the value with the lock held; the step must not block.
    template <typename Step>
    auto with(Step step)
    {
        const LockGuard guard{lock};
        return step(value);
    }

private:
    mutable StaticLock lock;
    T value{};
};

// An unnamed event, clear at first. Making one throws when the system has none to give.
class Event {
public:
    enum class Reset { Automatic, Manual };

    explicit Event(Reset reset);

    void set() const { SetEvent(handle.get()); }
    void reset() const { ResetEvent(handle.get()); }
    bool wait(std::uint32_t timeoutMs) const
    {
        return WaitForSingleObject(get(), timeoutMs) == WAIT_OBJECT_0;
    }
    HANDLE get() const { return handle.get(); }

private:
    Handle handle;
};

// An unnamed semaphore whose count starts at 0. Making one throws as an Event does.
class Semaphore {
public:
    explicit Semaphore(long maximum);

    // False when the count is at its maximum.
    bool release() const { return ReleaseSemaphore(get(), 1, nullptr) != FALSE; }
    HANDLE get() const { return handle.get(); }

private:
    Handle handle;
};

} // namespace platform
