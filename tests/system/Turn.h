#pragma once

#include "platform/Handle.h"

// Test programs run side by side. While it lives, this one alone uses the thing that the name stands for.
class Turn {
public:
    explicit Turn(const wchar_t* name) : mutex{CreateMutexW(nullptr, FALSE, name)}
    {
        WaitForSingleObject(mutex.get(), INFINITE);
    }
    ~Turn() { ReleaseMutex(mutex.get()); }

private:
    const platform::Handle mutex;
};
