#pragma once

#include "platform/ComServer.h"

#include <gtest/gtest.h>
#include <objidl.h>

#include <atomic>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor" // No COM interface has one.

// Counts the blocks of the task allocator, where strings live, that are still allocated. It lives as long as
// the process, because the allocator goes on calling it for the blocks that it saw until they are freed.
class LiveBlocks final : public IMallocSpy {
public:
    static LiveBlocks& registered()
    {
        static LiveBlocks spy;
        static const bool once = [] { return SUCCEEDED(CoRegisterMallocSpy(&spy)); }();
        EXPECT_TRUE(once);
        return spy;
    }

    long count() const { return live; }

    HRESULT WINAPI QueryInterface(REFIID wanted, void** object) override
    {
        return platform::answerQuery(*this, wanted == IID_IUnknown || wanted == IID_IMallocSpy, object);
    }
    ULONG WINAPI AddRef() override { return 1; }
    ULONG WINAPI Release() override { return 1; }

    SIZE_T WINAPI PreAlloc(SIZE_T size) override { return size; }
    void* WINAPI PostAlloc(void* block) override
    {
        live += block ? 1 : 0;
        return block;
    }
    void* WINAPI PreFree(void* block, BOOL spied) override
    {
        live -= block && spied ? 1 : 0;
        return block;
    }
    void WINAPI PostFree(BOOL) override {}
    SIZE_T WINAPI PreRealloc(void* block, SIZE_T size, void** newBlock, BOOL) override
    {
        *newBlock = block;
        return size;
    }
    void* WINAPI PostRealloc(void* block, BOOL) override { return block; }
    void* WINAPI PreGetSize(void* block, BOOL) override { return block; }
    SIZE_T WINAPI PostGetSize(SIZE_T size, BOOL) override { return size; }
    void* WINAPI PreDidAlloc(void* block, BOOL) override { return block; }
    int WINAPI PostDidAlloc(void*, BOOL, int allocated) override { return allocated; }
    void WINAPI PreHeapMinimize() override {}
    void WINAPI PostHeapMinimize() override {}

private:
    LiveBlocks() = default;
    std::atomic<long> live = 0;
};

#pragma GCC diagnostic pop
