#include "sdk/discovery/Transaction.h"

#include "sdk/port/FilterDriver.h"

#include <utility>

namespace {

constexpr std::uint32_t transactionTimeoutMs = 15000;

} // namespace

CTransaction::CTransaction(HANDLE port, const LogSource& log, LeaveFailure leaveFailure)
    : port{port}, log{log}, leaveFailure{leaveFailure}
{
    if (CFilterDriver::setTransTimeOut(port, transactionTimeoutMs)) {
        // A request that reports failure may have taken effect all the same.
        mustLeave = true;
        entered = CFilterDriver::setTransMode(port, TRANSACTION_ON);
    }
    if (!entered)
        log.error("Cann't set the VEK Port into the transaction mode timeout.");
}

bool CTransaction::leave()
{
    if (!std::exchange(mustLeave, false) || CFilterDriver::setTransMode(port, TRANSACTION_OFF))
        return true;
    log(leaveFailure.category, leaveFailure.text);
    return false;
}
