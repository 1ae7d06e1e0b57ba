#include "sdk/discovery/Transaction.h"

#include "sdk/port/SerialPort.h"
#include "tests/support/SimTest.h"

using Transaction = SimTest;

// The requests are the two time-outs, the mode on and the mode off. A mode request that failed may have taken
// effect all the same, so the mode is left even then, and only once.
TEST_F(Transaction, IsLeftOnceWheneverTheModeMayHaveBeenEntered)
{
    const struct {
        unsigned failing; // The request that fails, 0 for none.
        bool entered;
        bool left;
        std::size_t requests;
    } cases[] = {{0, true, true, 4}, {2, false, true, 2}, {3, false, true, 4}, {4, true, false, 4}};
    static constexpr LogSource source{"TransactionTest"};
    for (const auto& [failing, entered, left, requests] : cases) {
        SCOPED_TRACE(failing);
        sim::Port& twin = machine.plug({.filterDriver = true}).twin();
        CSerialPort port;
        ASSERT_EQ(port.open(twin.path()), ERROR_SUCCESS);
        const std::size_t before = machine.deviceCalls("DeviceIoControl");
        if (failing > 0)
            machine.fail({.call = "DeviceIoControl", .nth = failing, .late = failing == 3});
        const LogCapture log;
        {
            CTransaction transaction{port.getHandle(), source, {LOG_ERROR, "Left in the mode."}};
            EXPECT_EQ(static_cast<bool>(transaction), entered);
            EXPECT_EQ(transaction.leave(), left);
        }
        EXPECT_EQ(machine.deviceCalls("DeviceIoControl") - before, requests);
        EXPECT_EQ(twin.inTransactionMode(), !left);
        EXPECT_EQ(log.has("Left in the mode."), !left);
    }
}
