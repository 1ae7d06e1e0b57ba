#pragma once

#include "platform/Sync.h"

#include <string_view>

// Where a logger's lines go. Any thread may write.
class CLogOutput {
public:
    virtual ~CLogOutput() = default;
    virtual bool write(std::string_view line) = 0;

protected:
    mutable platform::CriticalSection lock;
};
