// Watches a module's waits for its locks.
#pragma once

#include "platform/Sync.h"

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
    explicit LockWaits(HMODULE module = GetModuleHandleW(nullptr))
        : slot{importSlot(module, "EnterCriticalSection")}
    {
        waiters.set({});
        lastEntries.set({});
        original = reinterpret_cast<EnterFunction>(*slot);
        swap(reinterpret_cast<void*>(&enter));
    }
    LockWaits(const LockWaits&) = delete;
    LockWaits& operator=(const LockWaits&) = delete;
    ~LockWaits() { swap(reinterpret_cast<void*>(original.load())); }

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
        original.load()(section);
    }

    static void** importSlot(HMODULE module, std::string_view name)
    {
        auto* const base = reinterpret_cast<BYTE*>(module);
        const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
            base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const DWORD imports =
            headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
        for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports); library->Name;
             ++library) {
            auto* slot = reinterpret_cast<void**>(base + library->FirstThunk);
            for (auto* entry = reinterpret_cast<const DWORD*>(base + library->OriginalFirstThunk); *entry;
                 ++entry, ++slot) {
                if (!IMAGE_SNAP_BY_ORDINAL(*entry) &&
                    name == reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + *entry)->Name)
                    return slot;
            }
        }
        throw std::runtime_error{"the module does not import " + std::string{name}};
    }

    void swap(void* replacement)
    {
        DWORD protection = 0;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
        InterlockedExchangePointer(slot, replacement);
        VirtualProtect(slot, sizeof *slot, protection, &protection);
    }

    static inline std::atomic<EnterFunction> original;
    static inline platform::Guarded<std::vector<DWORD>> waiters;
    static inline platform::Guarded<std::vector<Entry>> lastEntries;
    void** const slot;
};
