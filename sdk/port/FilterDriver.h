#pragma once

#include "platform/Win32.h"

#include <cstdint>
#include <string>

enum TransactionMode : std::uint32_t { TRANSACTION_OFF = 0, TRANSACTION_ON = 1 };

// The controls of the filter driver, which lays a data (LOB) port and a remote-management (VEK) port over one
// real port. They go out on the handle of an open port, keep no state and may be sent from any thread.
class CFilterDriver {
public:
    virtual ~CFilterDriver() = default;

    // The VEK port that belongs to a data port of the driver; empty when there is none.
    virtual std::string getFDVekPort(const std::string& port);

    // A VEK port carries menu commands only in transaction mode. Set the time-out first.
    static bool setTransMode(HANDLE handle, TransactionMode mode);
    static bool setTransTimeOut(HANDLE handle, std::uint32_t timeoutMs);

    // For a port that is in transaction mode already. A failure may leave the mode off.
    static bool resetTransTimeout(HANDLE handle, std::uint32_t timeoutMs);

    static bool setWrapper(HANDLE handle, bool on);
    static bool isWrapper(HANDLE handle);

    // The name of the real port beneath; empty when the driver does not answer.
    static std::string getOrigPortString(HANDLE handle);
};
