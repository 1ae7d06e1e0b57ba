// Watches a module's waits for its locks.
#pragma once

#include "platform/Sync.h"
#include "tests/support/ImportSwap.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Tells which threads have found a critical section taken, and which section each thread entered last, while
// it lives, by swapping a module's import of EnterCriticalSection: the test program's own, where the SDK is
// linked in, or a loaded DLL's. One at a time.
class LockWaits {
public:
    explicit LockWaits(HMODULE module = GetModuleHandleW(nullptr)) : swapped{start(module)}
    {
        original = swapped.original;
    }
    LockWaits(const LockWaits&) = delete;
    LockWaits& operator=(const LockWaits&) = delete;

    bool include(DWORD thread) const
    {
        return waiters.with(
            [&](const std::vector<DWORD>& ids) { return std::ranges::count(ids, thread) > 0; });
    }

    // Null when the thread has entered none. A test may take a lock of the SDK's that it cannot reach by
    // name: the one that a call of its own entered.
    CRITICAL_SECTION* lastEntered(DWORD thread) const
    {
        return lastEntries.with([&](const std::vector<Entry>& entries) {
            const auto entry = std::ranges::find(entries, thread, &Entry::thread);
            return entry == entries.end() ? nullptr : entry->section;
        });
    }

private:
    using EnterFunction = void(WINAPI*)(CRITICAL_SECTION*);

    struct Entry {
        DWORD thread;
        CRITICAL_SECTION* section;
    };

    static void WINAPI enter(CRITICAL_SECTION* section)
    {
        lastEntries.with([&](std::vector<Entry>& entries) {
            const DWORD thread = GetCurrentThreadId();
            const auto entry = std::ranges::find(entries, thread, &Entry::thread);
            if (entry == entries.end())
                entries.push_back({thread, section});
            else
                entry->section = section;
        });
        if (TryEnterCriticalSection(section))
            return;
        waiters.with([](std::vector<DWORD>& ids) { ids.push_back(GetCurrentThreadId()); });
        // A thread may come here between the swap and the constructor's taking note of the original.
        EnterFunction real = nullptr;
        while (!(real = original.load()))
            SwitchToThread();
        real(section);
    }

    static ImportSwap<decltype(EnterCriticalSection)> start(HMODULE module)
    {
        waiters.set({});
        lastEntries.set({});
        return {"EnterCriticalSection", &enter, module};
    }

    static inline std::atomic<EnterFunction> original;
    static inline platform::Guarded<std::vector<DWORD>> waiters;
    static inline platform::Guarded<std::vector<Entry>> lastEntries;
    const ImportSwap<decltype(EnterCriticalSection)> swapped;
};
