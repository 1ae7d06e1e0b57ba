/*
 * Runs one handshaking handler against a simulated USB serial scanner that is first quiet, then
 * has 1000 bytes waiting and at last never stops sending.
 */
#include "sdk/menu/HandshakingHandler.h"

#include "sdk/port/SerialPort.h"
#include "tests/support/SimTest.h"

using namespace std::literals;

using HandshakingHandler = SimTest;

TEST_F(HandshakingHandler, ItAcknowledgesUntilThePortIsQuietOrTimeIsUp)
{
    // A handler without a port answers false rather than using the null pointer.
    EXPECT_FALSE(CHandshakingHandler{nullptr}.clearPortData());

    sim::Scanner& scanner = machine.plug(sim::Link::UsbSerial);
    CSerialPort port;
    ASSERT_EQ(port.open(scanner.port().path()), 0U);
    CHandshakingHandler handler{&port};
    EXPECT_TRUE(handler.clearPortData());
    EXPECT_EQ(scanner.heard(), "\x11\x06");

    scanner.clearRecord();
    scanner.send(std::string(1000, 'x'));
    EXPECT_TRUE(handler.clearPortData());
    // The waiting bytes cost one ACK more than the quiet port did.
    EXPECT_EQ(scanner.heard(), "\x11\x06\x06");
    // The scanner has 10 ms after the XON and 20 ms after each ACK.
    const auto times = scanner.port().writeTimes();
    ASSERT_EQ(times.size(), 3U);
    EXPECT_GE(times[1] - times[0], 10ms);
    EXPECT_GE(times[2] - times[1], 20ms);

    scanner.babble();
    // Babble never pauses, so only this limit can end the call.
    handler.setTimeout(100);
    EXPECT_FALSE(handler.clearPortData());
}
