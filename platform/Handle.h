// Owners of Win32 resources. Clean-up never disturbs the thread's last error.
#pragma once

#include "platform/Win32.h"

#include <utility>

namespace platform {

// Puts the thread's last error back when the scope ends.
class LastErrorKeeper {
public:
    LastErrorKeeper() = default;
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;
    ~LastErrorKeeper() { SetLastError(error); }

private:
    DWORD error = GetLastError();
};

// Owns a resource of the pointer type T, which `Closer{}(value)` releases. Win32 reports a failed creation
// as null or as INVALID_HANDLE_VALUE; either leaves the owner empty.
template <typename T, typename Closer>
class Unique {
public:
    constexpr Unique() = default;
    explicit Unique(T owned) { reset(owned); }
    Unique(Unique&& other) noexcept : value{other.release()} {}
    Unique& operator=(Unique&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Unique() { reset(); }

    T get() const { return value; }
    explicit operator bool() const { return value != nullptr; }

    // For a call that hands a new resource back through a pointer.
    T* put()
    {
        reset();
        return &value;
    }

    [[nodiscard]] T release() { return std::exchange(value, nullptr); }

    void reset(T owned = nullptr)
    {
        const bool invalid = static_cast<const void*>(owned) == INVALID_HANDLE_VALUE;
        if (const T old = std::exchange(value, invalid ? nullptr : owned)) {
            const LastErrorKeeper keeper;
            Closer{}(old);
        }
    }

private:
    T value = nullptr;
};

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = Unique<HANDLE, HandleCloser>;

struct LibraryCloser {
    void operator()(HMODULE library) const { FreeLibrary(library); }
};
using Library = Unique<HMODULE, LibraryCloser>;

// Runs a step when the scope ends, unless it is dismissed first.
template <typename Step>
class [[nodiscard]] ScopeExit {
public:
    explicit ScopeExit(Step step) : step{std::move(step)} {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit()
    {
        const LastErrorKeeper keeper;
        if (armed)
            step();
    }

    void dismiss() { armed = false; }

private:
    Step step;
    bool armed = true;
};

} // namespace platform
