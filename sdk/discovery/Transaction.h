#pragma once

#include "platform/Win32.h"
#include "sdk/common/Logger.h"

// Keeps an open remote-management port of the filter driver in transaction mode, at the longest until the
// scope ends.
class CTransaction {
public:
    // How a failure to leave the mode is logged.
    struct LeaveFailure {
        LogCategory category;
        const char* text;
    };

    // Enters the mode, and logs a failure under the caller's name.
    CTransaction(HANDLE port, const LogSource& log, LeaveFailure leaveFailure);
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;
    ~CTransaction() { leave(); }

    // Whether the mode was entered.
    explicit operator bool() const { return entered; }

    // For a caller that must know whether it worked.
    bool leave();

private:
    HANDLE port;
    const LogSource& log;
    LeaveFailure leaveFailure;
    bool mustLeave = false;
    bool entered = false;
};
