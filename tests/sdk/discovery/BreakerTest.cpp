#include "sdk/discovery/Breaker.h"

#include "platform/Handle.h"
#include "sdk/port/FilterDriver.h"
#include "sdk/port/UsbHidPort.h"
#include "tests/sdk/device/SerialScannerTest.h"

#include <algorithm>
#include <chrono>
#include <future>

using namespace std::chrono_literals;
using namespace std::string_literals;

class Breaker : public SerialScannerTest {
protected:
    CBreaker breaker{&portInfo};
};

TEST_F(Breaker, AcceptsOnlyTheTwoRepliesOfAScannerHoweverTheyArrive)
{
    const struct {
        std::string reply;
        bool accepted;
    } cases[] = {
        {"\x06\x15\x5E\x5F", true},   {"\x06\x15\xDE\xDF" + std::string(100, 'x'), true},
        {"\x06\x15\x5E\xDF", false},  {"\x06\x15\x5E", false},
        {"x\x06\x15\x5E\x5F", false},
    };
    sim::Scanner& scanner = open();
    for (const auto& cuts : {std::vector<std::size_t>{}, {1, 2}}) {
        scanner.splitOutput(cuts);
        for (const auto& [reply, accepted] : cases) {
            scanner.clearRecord();
            scanner.answerWith(sim::syncCommand, reply);
            EXPECT_EQ(breaker.ping(false, false), accepted) << testing::PrintToString(reply);
            EXPECT_EQ(scanner.heard(), "\x11\x06\026C\r\0\x06"s);
        }
    }
}

// The reply takes its time on the line, and the scanner needs a moment between the probe and its ACK.
TEST_F(Breaker, WaitsForTheReplyAtTheLinesPaceAndPausesBeforeTheAck)
{
    sim::Scanner& scanner = open({.baudRate = 9600});
    scanner.keepLineRate();
    EXPECT_TRUE(breaker.ping(false, false));

    const std::vector<std::string> writes = scanner.port().writes();
    const auto times = scanner.port().writeTimes();
    const auto sync = std::ranges::find(writes, "\026C\r\0"s);
    ASSERT_NE(sync, writes.end());
    const auto ack = static_cast<std::size_t>(sync - writes.begin()) + 1;
    ASSERT_LT(ack, writes.size());
    EXPECT_EQ(writes[ack], "\x06");
    EXPECT_GE(times[ack] - times[ack - 1], 10ms);

    // The reads pause between them, so that a reply which starts a little after the ACK is still heard.
    scanner.keepLineRate(false);
    scanner.delayOutput(15ms);
    EXPECT_TRUE(breaker.ping(false, false));
}

TEST_F(Breaker, GivesSlowLinesMoreReadsAndALongerTransaction)
{
    const struct {
        std::uint32_t baudRate;
        bool usbSerial;
        int readRetries;
        std::uint64_t transactionTimeoutMs;
    } cases[] = {
        {300, false, 384, 320000}, {4800, false, 16, 20000}, {115200, false, 5, 1},
        {14400, false, 6, 1},      {300, true, 6, 1},
    };
    for (const auto& [baudRate, usbSerial, readRetries, transactionTimeoutMs] : cases) {
        SCOPED_TRACE(baudRate);
        sim::Port& twin = machine.plug({.filterDriver = true}, {.baudRate = baudRate}).twin();
        port.close();
        ASSERT_EQ(port.open(twin.path()), ERROR_SUCCESS);
        ASSERT_EQ(port.setup(baudRate, DPS_8N1), ERROR_SUCCESS);
        ASSERT_TRUE(CFilterDriver::setTransTimeOut(port.getHandle(), 1));
        ASSERT_TRUE(CFilterDriver::setTransMode(port.getHandle(), TRANSACTION_ON));
        portInfo = {.port = &port};

        EXPECT_TRUE(breaker.ping(usbSerial, true));
        EXPECT_EQ(portInfo.readRetries, readRetries);
        EXPECT_EQ(portInfo.pollIntervalMs, 2U);
        EXPECT_EQ(twin.transactionTimeoutMs(), transactionTimeoutMs);
    }

    // A plain port at a slow rate gets its reads, and has no transaction to lengthen.
    open({.baudRate = 4800});
    EXPECT_TRUE(breaker.ping(false, false));
    EXPECT_EQ(portInfo.readRetries, 16);

    // A slow twin whose transaction cannot be made longer is not probed.
    sim::Scanner& slow = machine.plug({.filterDriver = true}, {.baudRate = 4800});
    port.close();
    ASSERT_EQ(port.open(slow.twin().path()), ERROR_SUCCESS);
    ASSERT_EQ(port.setup(4800, DPS_8N1), ERROR_SUCCESS);
    ASSERT_TRUE(CFilterDriver::setTransMode(port.getHandle(), TRANSACTION_ON));
    machine.fail({"DeviceIoControl"});
    EXPECT_FALSE(breaker.ping(false, true));
    EXPECT_EQ(slow.timesHeard(sim::syncCommand), 0U);
}

// At this rate the reply may wait behind four empty reads, but not behind five.
TEST_F(Breaker, ReadsTheReplyForAsManyEmptyReadsAsTheLineAllows)
{
    sim::Scanner& scanner = open();
    for (const auto& [heldReads, found] : {std::pair{4U, true}, {5U, false}}) {
        SCOPED_TRACE(heldReads);
        scanner.whenHeard(sim::syncCommand, [&scanner, reads = heldReads] { scanner.holdReads(reads); });
        EXPECT_EQ(breaker.ping(false, false), found);
    }
}

TEST_F(Breaker, SendsNothingWhenCancelledOrWithoutAnOpenSerialPort)
{
    EXPECT_FALSE(CBreaker{nullptr}.ping(false, false));

    CUsbHidPort hidPort;
    ASSERT_EQ(hidPort.open(machine.plug(sim::Link::Hid).port().path()), ERROR_SUCCESS);
    portInfo = {.port = &hidPort};
    EXPECT_FALSE(breaker.ping(false, false));

    open();
    const CancelFlag cancelled{true};
    breaker.setCancelFlag(&cancelled);
    EXPECT_FALSE(breaker.ping(false, false));
    EXPECT_EQ(machine.deviceCalls("WriteFile"), 0U);
}

TEST_F(Breaker, GivesUpOnALineThatDoesNotFallQuietWithinItsBoundOrItsOwnLimit)
{
    const struct {
        std::uint32_t drainLimitMs;
        std::uint32_t limitMs;
        std::uint32_t waitedMs;
        bool busyLine;
    } cases[] = {{2000, 1000, 1000, false}, {2000, 30000, 2000, true}, {0, 0, 2000, true}};
    sim::Scanner& scanner = open();
    scanner.babble();
    for (const auto& [drainLimitMs, limitMs, waitedMs, busyLine] : cases) {
        SCOPED_TRACE(limitMs);
        scanner.clearRecord();
        breaker.limitDrain(drainLimitMs);
        breaker.setTimeout(limitMs);
        // The tick count stands still but for the move below, so a ping that waits longer never ends. Once
        // the test is done with it, the ticks go on and let it end.
        machine.holdTicks(sim::forever);
        auto answer = std::async(std::launch::async, [&] { return breaker.ping(false, false); });
        const platform::ScopeExit letGo{[this] { machine.holdTicks(0); }};
        ASSERT_TRUE(eventually([&] { return !scanner.heard().empty(); }));

        machine.advanceTicks(waitedMs);
        ASSERT_TRUE(eventually([&] { return answer.wait_for(0s) == std::future_status::ready; }));
        EXPECT_FALSE(answer.get());
        EXPECT_EQ(breaker.foundBusyLine(), busyLine);
        EXPECT_EQ(scanner.timesHeard(sim::syncCommand), 0U);
    }

    // A ping that stops before it drains has found nothing of the line.
    const CancelFlag cancelled{true};
    breaker.setCancelFlag(&cancelled);
    EXPECT_FALSE(breaker.ping(false, false));
    EXPECT_FALSE(breaker.foundBusyLine());
}

// The tick count stands still, so that only the cancel can end the draining.
TEST_F(Breaker, ACancelEndsTheDrainingOfALineThatNeverFallsQuiet)
{
    sim::Scanner& scanner = open();
    scanner.babble();
    CancelFlag cancelled{false};
    breaker.setCancelFlag(&cancelled);
    breaker.setTimeout(30000);
    machine.holdTicks(sim::forever);
    auto answer = std::async(std::launch::async, [&] { return breaker.ping(false, false); });
    const platform::ScopeExit letGo{[this] { machine.holdTicks(0); }};
    ASSERT_TRUE(eventually([&] { return !scanner.heard().empty(); }));

    cancelled = true;
    ASSERT_TRUE(eventually([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(answer.get());
    EXPECT_FALSE(breaker.foundBusyLine());
    EXPECT_EQ(scanner.timesHeard(sim::syncCommand), 0U);
}

TEST_F(Breaker, WithoutABoundWaitsForALineAsLongAsItsOwnLimit)
{
    sim::Scanner& scanner = open();
    scanner.babble();
    breaker.setTimeout(30000);
    auto answer = std::async(std::launch::async, [&] { return breaker.ping(false, false); });
    ASSERT_TRUE(eventually([&] { return !scanner.heard().empty(); }));

    machine.advanceTicks(2500);
    // The draining looks at its limit after each read, so the second read from now began after the move.
    const std::size_t reads = machine.deviceCalls("ReadFile");
    ASSERT_TRUE(eventually([&] { return machine.deviceCalls("ReadFile") >= reads + 2; }));
    scanner.babble(false);
    EXPECT_TRUE(answer.get());
}

TEST_F(Breaker, WaitsForAScanThatIsStillOnItsWay)
{
    // A second's worth at 9600 baud, as the line carries it and as an adapter may pass it on, in pieces up to
    // 20 ms apart.
    const struct {
        std::size_t pieceSize;
        std::chrono::microseconds interval;
    } cases[] = {{10, 10417us}, {18, 19ms}};
    sim::Scanner& scanner = open({.baudRate = 9600});
    breaker.setTimeout(600000);
    for (const auto& [pieceSize, interval] : cases) {
        SCOPED_TRACE(interval.count());
        scanner.splitOutput({pieceSize});
        scanner.paceOutput(interval);
        ASSERT_TRUE(scanner.scan(std::string(1000, '7')));

        EXPECT_TRUE(breaker.ping(false, false));
        EXPECT_FALSE(breaker.foundBusyLine());
    }
}
