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

// Tells which threads have found a critical section taken, while it lives, by swapping a module's import of
// EnterCriticalSection: the test program's own, where the SDK is linked in, or a loaded DLL's. One at a time.
class LockWaits {
public:
    explicit LockWaits(HMODULE module = GetModuleHandleW(nullptr))
        : slot{importSlot(module, "EnterCriticalSection")}
    {
        waiters.set({});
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

private:
    using EnterFunction = void(WINAPI*)(CRITICAL_SECTION*);

    static void WINAPI enter(CRITICAL_SECTION* section)
    {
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
    void** const slot;
};
