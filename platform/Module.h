// The module that this code is linked into, and its lifetime.
#pragma once

#include "platform/Handle.h"

#include <string>

namespace platform {

HINSTANCE thisModule();

// A reference that keeps this module loaded. Code of the module must not drop the last one: a thread ends
// through exitThreadAndUnpin instead.
Library pinThisModule();

[[noreturn]] void exitThreadAndUnpin(HMODULE pin, DWORD exitCode);

// The full path of a module's file; of the process's executable for null. Empty on failure.
std::wstring modulePath(HMODULE module);

// An entry of this module's string table, in the system code page; empty when there is none.
std::string loadString(UINT id);

} // namespace platform
