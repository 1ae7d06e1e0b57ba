#pragma once

#include "platform/Sync.h"

// Holds a critical section until the scope ends.
using CCritSecGuard = platform::LockGuard<platform::CriticalSection>;
