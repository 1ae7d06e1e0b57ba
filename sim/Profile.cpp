/*
 * Joins the process ID and an atomic count, so concurrent callers get different numbers:
 * "S4312N1", then "S4312N2".
 */
#include "sim/Profile.h"

#include "platform/Win32.h"

#include <atomic>

namespace sim {

std::string uniqueSerialNumber()
{
    static std::atomic<unsigned> made;
    return "S" + std::to_string(GetCurrentProcessId()) + "N" + std::to_string(++made);
}

} // namespace sim
