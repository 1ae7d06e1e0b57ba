#pragma once

#include "platform/Sync.h"

#include "tests/support/Support.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

// Collects the process's debugger output while it lives. Windows raises each line as an exception.
class DebuggerOutput {
public:
    DebuggerOutput() { lines.set({}); }
    ~DebuggerOutput() { RemoveVectoredExceptionHandler(handler); }

    std::string text() const { return lines.get(); }

private:
    static LONG WINAPI collect(EXCEPTION_POINTERS* raised)
    {
        const EXCEPTION_RECORD& record = *raised->ExceptionRecord;
        if (record.ExceptionCode == DBG_PRINTEXCEPTION_C)
            lines.with(
                [&](std::string& all) { all += reinterpret_cast<char*>(record.ExceptionInformation[1]); });
        return EXCEPTION_CONTINUE_SEARCH;
    }

    static inline platform::Guarded<std::string> lines;
    void* const handler = AddVectoredExceptionHandler(1, collect);
};

// Runs an action, once, on the library's thread that writes a line holding `text` to the debugger, before
// that thread goes on. Windows raises each such line as an exception on the thread that writes it.
class OnDebuggerLine {
public:
    OnDebuggerLine(std::string_view text, std::function<void()> action)
    {
        awaited.set(std::string{text});
        pending.set(std::move(action));
        handler = AddVectoredExceptionHandler(1, watch);
    }

    // An action that has not begun by now never will.
    ~OnDebuggerLine()
    {
        pending.set({});
        RemoveVectoredExceptionHandler(handler);
        EXPECT_TRUE(eventually([] { return running == 0; })) << "The action has not returned";
    }

private:
    static LONG WINAPI watch(EXCEPTION_POINTERS* raised)
    {
        const EXCEPTION_RECORD& record = *raised->ExceptionRecord;
        if (record.ExceptionCode != DBG_PRINTEXCEPTION_C)
            return EXCEPTION_CONTINUE_SEARCH;
        const std::string_view line{reinterpret_cast<const char*>(record.ExceptionInformation[1])};
        ++running;
        if (line.find(awaited.get()) != std::string_view::npos) {
            const auto action =
                pending.with([](std::function<void()>& next) { return std::exchange(next, {}); });
            if (action)
                action();
        }
        --running;
        return EXCEPTION_CONTINUE_SEARCH;
    }

    static inline platform::Guarded<std::string> awaited;
    static inline platform::Guarded<std::function<void()>> pending;
    static inline std::atomic<int> running = 0;
    void* handler = nullptr;
};
