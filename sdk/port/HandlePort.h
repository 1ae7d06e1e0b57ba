#pragma once

#include "platform/Handle.h"
#include "sdk/common/Logger.h"
#include "sdk/port/InterfacePort.h"

#include <atomic>

// What the serial and the HID port have in common: a device handle, owned or borrowed, and a last error.
class CHandlePort : public InterfacePort {
protected:
    static constexpr std::string_view notOpenText = "Device is not opened.";

    static void setCount(std::uint32_t* count, std::uint32_t value)
    {
        if (count)
            *count = value;
    }

    // Hands back its argument and never the last error itself, which another thread may have replaced.
    std::uint32_t record(std::uint32_t result)
    {
        lastError = result;
        return result;
    }

    std::uint32_t fail(const LogSource& log, std::uint32_t result, const auto&... pieces)
    {
        log.port(pieces...);
        return record(result);
    }

    // A closed port is logged and recorded as ERROR_INVALID_HANDLE.
    bool requireOpen(const LogSource& log, std::string_view text = notOpenText)
    {
        if (ioHandle)
            return true;
        fail(log, ERROR_INVALID_HANDLE, text);
        return false;
    }

    platform::Handle ownedHandle; // Set by an open by name only.
    std::atomic<HANDLE> ioHandle{nullptr};
    std::atomic<std::uint32_t> lastError{ERROR_SUCCESS};
};
