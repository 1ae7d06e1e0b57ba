#pragma once

#include "platform/Sync.h"

#include <string>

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
