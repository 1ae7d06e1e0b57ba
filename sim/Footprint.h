// What this process holds, counted from inside. The system's own counters will not do: Wine lacks some of
// them, and under an emulator the working set is mostly the emulator's.
#pragma once

#include "platform/Handle.h"

#include <array>
#include <cstddef>
#include <span>
#include <tlhelp32.h>

// Exported by oleaut32, but missing from its header.
extern "C" void SetOaNoCache();

namespace sim {

inline std::size_t threadCount()
{
    const platform::Handle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0)};
    std::size_t count = 0;
    THREADENTRY32 entry{.dwSize = sizeof entry};
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    return count;
}

// Kernel handles, registry keys included. Their values are small multiples of four and are used again, so a
// long gap is the end of the table.
inline std::size_t handleCount()
{
    constexpr std::uintptr_t step = 4;
    constexpr std::uintptr_t longestGap = 512 * step;
    std::size_t count = 0;
    for (std::uintptr_t value = step, highest = 0; value - highest <= longestGap; value += step) {
        if (DWORD flags = 0; GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            highest = value;
            ++count;
        }
    }
    return count;
}

// Slots of thread-local and fiber-local storage. The lowest free one is given out first, so the last of a
// batch tells how many below it were taken.
inline std::size_t tlsSlotCount()
{
    const auto count = [](auto allocate, auto release) {
        std::array<DWORD, 32> batch{};
        for (DWORD& slot : batch)
            slot = allocate();
        for (const DWORD slot : batch)
            release(slot);
        return batch.back() + 1 - batch.size();
    };
    return count(TlsAlloc, TlsFree) + count([] { return FlsAlloc(nullptr); }, FlsFree);
}

// The bytes in use on all heaps. From the first call on, the system no longer hoards freed BSTRs.
inline std::size_t heapBytes()
{
    // Wine's checking heap shows the latest freed blocks as busy, so these are pushed out by tiny ones.
    constexpr int blocksHeldBack = 1024;

    SetOaNoCache();
    std::array<HANDLE, 64> heaps{};
    const DWORD heapCount = GetProcessHeaps(heaps.size(), heaps.data());
    std::size_t bytes = 0;
    for (const HANDLE heap : std::span{heaps}.first(heapCount)) {
        HeapLock(heap);
        for (int i = 0; i < blocksHeldBack; ++i)
            HeapFree(heap, 0, HeapAlloc(heap, 0, 1));
        for (PROCESS_HEAP_ENTRY entry{}; HeapWalk(heap, &entry);)
            bytes += entry.wFlags & PROCESS_HEAP_ENTRY_BUSY ? entry.cbData : 0;
        HeapUnlock(heap);
    }
    return bytes;
}

} // namespace sim
