#pragma once

#include "platform/Sync.h"
#include "sdk/common/Logger.h"

#include <string>

// The text of an SDK object's last outcome, which several threads may write and read.
class LastError : public platform::Guarded<std::string> {
public:
    // Keeps the text, logs it and hands the status back: `return lastError.fail(log, 4, "Not initialized!");`
    template <typename Status>
    Status fail(const LogSource& log, Status status, std::string text, LogCategory category = LOG_ERROR)
    {
        log(category, text);
        set(std::move(text));
        return status;
    }
};
