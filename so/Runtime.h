#pragma once

// Gives back what the statically linked C++ runtime would keep beyond an unload. It is the last thing that
// the library does: no thread may be left in it, and nothing may throw afterwards.
void ReleaseRuntime() noexcept;
