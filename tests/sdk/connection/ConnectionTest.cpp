/*
 * Drives a connection through connect, disconnect, shutDown and deletion against simulated
 * scanners, and checks the status, the last error text and what is left open on the machine.
 * Faults, silence, endless sending and unplugging are arranged on the machine or the scanner
 * before the call that is to meet them. The tests of time limits hold the tick count still and
 * move it by hand while connect runs on another thread, so they depend on the order in which the
 * threads are released.
 */
#include "tests/sdk/connection/ConnectionFixture.h"

#include <atomic>
#include <chrono>
#include <future>

using sim::Link;

class Connection : public ConnectionFixture {
protected:
    // Points the record at the scanner's twin, its management port, instead of its data port. It
    // has to follow plug, which writes both fields anew.
    void useTwin()
    {
        device->interfaceUsage = EIU_VEK;
        device->portName = scanner->twin().name();
    }
};

TEST_F(Connection, RefusesARequestThatNoConnectorCanServe)
{
    const struct {
        InterfaceType type;
        bool connectible, exclusive, breakFlag;
        ConnectionStatus status;
        const char* text;
    } cases[] = {
        {EIT_RS232, false, true, false, CONNECTION_REFUSED, "Device is not connectible."},
        {EIT_SERIAL_OTHER, true, false, false, CONNECTION_REFUSED,
         "can't open with non exclusive access at RS232 device."},
        {EIT_USB_SERIAL, true, false, false, CONNECTION_REFUSED,
         "can't open with non exclusive access at USB Serial device."},
        {EIT_USB_HID_KBD, true, true, false, CONNECTION_NOT_CONNECTIBLE, "This interface isn't connectible."},
        {EIT_RS232, true, true, true, CONNECTION_NOT_CONNECTIBLE, "Not support break single yet."},
    };
    plug({Link::Rs232});
    // One record serves all rows: the type and the connectible mark are overwritten in each round,
    // while the port stays that of the RS232 scanner.
    for (const auto& c : cases) {
        device->interfaceType = c.type;
        device->connectible = c.connectible;
        EXPECT_EQ(connection->connect(device.get(), handle, c.exclusive, c.breakFlag, 0), c.status) << c.text;
        EXPECT_EQ(lastErrorOf(*connection), c.text);
    }
    EXPECT_EQ(connection->connect(nullptr, handle, true, false, 0), CONNECTION_REFUSED);

    connection->shutDown();
    EXPECT_EQ(connect(), CONNECTION_NOT_INITIALIZED);
    EXPECT_EQ(connection->disconnect(), CONNECTION_NOT_INITIALIZED);
    // Covers the whole test: the refusals above come before a port is touched.
    EXPECT_EQ(machine.deviceCalls(), 0u);
}

TEST_F(Connection, HoldsOnePortAtATimeAndKeepsItsOwnCopyOfTheDevice)
{
    plug({.link = Link::Rs232, .comNumber = 12}, {.baudRate = 38400});
    // Windows opens ports above COM9 only through the device prefix, so a bare "com12", here also
    // in small letters, has to be completed on the way.
    device->portName = "com12";
    ASSERT_EQ(connect(), CONNECTION_OK);
    EXPECT_EQ(handle, connection->getHandle());
    EXPECT_EQ(connect(), CONNECTION_REFUSED);
    EXPECT_THAT(lastErrorOf(*connection), testing::StartsWith("There is already one device connected."));
    // The refused second attempt must not cost the first its open port.
    EXPECT_TRUE(scanner->port().isOpen());

    // From here on the caller's record is gone, so the disconnect has to work from the
    // connection's own copy.
    device.reset();
    EXPECT_EQ(connection->disconnect(), CONNECTION_OK);
    EXPECT_FALSE(scanner->port().isOpen());
    EXPECT_EQ(connection->getHandle(), nullptr);
    // Disconnecting twice is no failure: the status is OK, and the error text alone tells that
    // there was nothing to close.
    EXPECT_EQ(connection->disconnect(), CONNECTION_OK);
    EXPECT_EQ(lastErrorOf(*connection), "We are not connected currently.");

    // The argument is the connection's own record, still there after the disconnect. It must not
    // be freed before it has been copied, and the copy has to include the product.
    ASSERT_EQ(connection->connect(connection->getDevice(), handle, true, false, 0), CONNECTION_OK);
    EXPECT_EQ(connection->getDevice()->product->serialNumber, scanner->profile().serialNumber);
}

TEST_F(Connection, AFailedAttemptSaysWhyAndLeavesNothingBehind)
{
    // The lambdas read scanner when they are called, not when the table is built, so each spoils
    // the scanner that its own round has plugged.
    const struct {
        Link link;
        std::function<void()> spoil;
        const char* text;
    } cases[] = {
        {Link::Rs232, [&] { scanner->port().holdOpen(); }, "COM3 isn't available."},
        {Link::Rs232, [&] { machine.fail({"SetCommState"}); }, "Error happened during setup the settings."},
        {Link::UsbSerial, [&] { machine.fail({"SetCommState"}); },
         "Error happened during setup the handshaking."},
        {Link::UsbSerial, [&] { scanner->silence(); }, "Ping device failure..."},
        {Link::Hid, [&] { scanner->unplug(); }, "Error during get the hid information"},
        {Link::Hid, [&] { scanner->port().holdOpen(); }, "Port isn't available. Port = "},
        {Link::HidPos, [&] { machine.fail({"HidD_SetFeature"}); }, "Error happens during send 254(1) report"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        plug({c.link}, {.cts = true});
        c.spoil();
        EXPECT_EQ(connect(), CONNECTION_REFUSED);
        EXPECT_THAT(lastErrorOf(*connection), testing::StartsWith(c.text));
        EXPECT_EQ(connection->getDevice(), nullptr);
        // Checked in each round, because the failures strike at different depths: some before a
        // port is open, others after it was opened and partly set up.
        EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
    }
}

TEST_F(Connection, TheTimeLimitEndsTheProbeOfADeviceThatKeepsSending)
{
    // The probe has only what the opening left of the limit. The tick count stands still but for the moves
    // here, so a probe that would wait longer never ends; once the test is done with it, the ticks go on.
    const struct {
        std::uint32_t limitMs, spentOpeningMs;
    } cases[] = {{300, 0}, {10000, 9800}};
    plug({Link::Rs232});
    scanner->babble();
    for (const auto& [limitMs, spentOpeningMs] : cases) {
        SCOPED_TRACE(limitMs);
        scanner->clearRecord();
        // Runs while connect opens the port. In the second case it uses up 9800 of 10000 ms, which
        // leaves the probe 200.
        scanner->port().whenOpened([&, spentMs = spentOpeningMs] { machine.advanceTicks(spentMs); });
        machine.holdTicks(sim::forever);
        std::future<ConnectionStatus> result;
        // Declared after the future, so it is destroyed first. The future's destructor waits for
        // the thread, and with the ticks still held after a failed assertion that wait would never
        // end.
        const platform::ScopeExit letGo{[this] { machine.holdTicks(0); }};
        result = std::async(std::launch::async, [&, limit = limitMs] { return connect(true, limit); });
        // Once the scanner has heard something, the opening is over and the probe has begun, so
        // the move below falls within the probe.
        ASSERT_TRUE(eventually([&] { return !scanner->heard().empty(); }));

        machine.advanceTicks(limitMs - spentOpeningMs);
        ASSERT_TRUE(eventually(
            [&] { return result.wait_for(std::chrono::seconds{0}) == std::future_status::ready; }));
        EXPECT_EQ(result.get(), CONNECTION_TIMEOUT);
        EXPECT_FALSE(scanner->port().isOpen());
    }
}

TEST_F(Connection, TheTimeSpentWaitingForAnotherCallCountsAgainstTheLimit)
{
    // A connect waits while a disconnect closes the port. What the wait leaves of its limit is the probe's,
    // which ends with the moves of the tick count here or never.
    const struct {
        // Both add up to the limit of 1000 ms. In the first case the wait uses it all and no probe
        // begins; in the second the probe has 100 ms.
        std::uint32_t waitedMs, probedMs;
    } cases[] = {{1000, 0}, {900, 100}};
    plug({Link::Rs232});
    for (const auto& [waitedMs, probedMs] : cases) {
        SCOPED_TRACE(waitedMs);
        // The first connection needs a scanner that answers properly. It starts to babble after
        // that, and only for the case that gets as far as a probe.
        scanner->babble(false);
        ASSERT_EQ(connect(), CONNECTION_OK);
        scanner->babble(probedMs != 0);
        // Manual reset keeps the event set once it is released, so a later close that meets the
        // hook again passes without waiting.
        const platform::Event letCloseOn{platform::Event::Reset::Manual};
        std::atomic<bool> closing = false;
        scanner->port().whenClosed([&] {
            closing = true;
            letCloseOn.wait(INFINITE);
        });
        machine.holdTicks(sim::forever);
        std::future<ConnectionStatus> disconnected, connected;
        // Destroyed before the two futures, whose destructors wait for their threads. Both the
        // held close and the held ticks have to be released first, or a failed assertion would
        // hang the test.
        const platform::ScopeExit letGo{[&] {
            letCloseOn.set();
            machine.holdTicks(0);
        }};
        disconnected = std::async(std::launch::async, [&] { return connection->disconnect(); });
        // The disconnect is now inside the close, so the connect started next finds it under way.
        ASSERT_TRUE(eventually([&] { return closing.load(); }));
        machine.countTickReads(0);
        connected = std::async(std::launch::async, [&] {
            // Counts the reads of this thread alone. A read shows that connect has taken its
            // starting time; ticks moved before that would not count against its limit.
            machine.countTickReads(GetCurrentThreadId());
            return connect(true, 1000);
        });
        // It has started its clock.
        ASSERT_TRUE(eventually([&] { return machine.tickReads() > 0; }));

        machine.advanceTicks(waitedMs);
        // Drops what the first connection sent. Otherwise the wait below would take the old
        // traffic for the second probe.
        scanner->clearRecord();
        letCloseOn.set();
        EXPECT_EQ(disconnected.get(), CONNECTION_OK);
        if (probedMs != 0) {
            ASSERT_TRUE(eventually([&] { return !scanner->heard().empty(); }));
            machine.advanceTicks(probedMs);
        }
        ASSERT_TRUE(eventually(
            [&] { return connected.wait_for(std::chrono::seconds{0}) == std::future_status::ready; }));
        EXPECT_EQ(connected.get(), CONNECTION_TIMEOUT);
        // The text tells the cases apart: with 100 ms left the attempt fails in its handshaking,
        // with none left before it.
        EXPECT_EQ(lastErrorOf(*connection),
                  probedMs ? "Error happened during setup the handshaking." : "Timeout during connecting.");
        EXPECT_FALSE(scanner->port().isOpen());
    }
}

TEST_F(Connection, WaitsOutALongScanThatIsOnItsWayWhenTheConnectionBegins)
{
    plug({Link::Rs232});
    scanAsOpened(*scanner, 2500);
    EXPECT_EQ(connect(true, 10000), CONNECTION_OK) << lastErrorOf(*connection);
}

TEST_F(Connection, AManagementPortGetsItsLineSettingsOnlyWhileItsDataPortIsFree)
{
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy);
        // The scanner of the first round stays on the machine, so the second needs a COM number of
        // its own.
        plug({.link = Link::Rs232, .filterDriver = true, .comNumber = busy ? 14u : 13u});
        useTwin();
        // The record may give the twin's path in another case than the driver does.
        if (busy)
            device->portName = toUpper(device->portName);
        scanner->port().holdOpen(busy);
        // The count runs on over both rounds, so each is measured by the difference.
        const std::size_t before = machine.deviceCalls("SetCommState");

        ASSERT_EQ(connect(), CONNECTION_OK);
        // With the data port held by someone else, the line must keep the settings that its holder
        // relies on.
        EXPECT_EQ(machine.deviceCalls("SetCommState") - before, busy ? 0u : 1u);
        EXPECT_EQ(scanner->twin().transactionTimeoutMs(), 5000u);
        EXPECT_FALSE(scanner->twin().inTransactionMode());
        connection->disconnect();
    }

    // Its fourth request to the driver, which ends the transaction mode, fails: a twin left in that mode is
    // no connection.
    machine.fail({.call = "DeviceIoControl", .nth = 4});
    EXPECT_EQ(connect(), CONNECTION_REFUSED);
    EXPECT_EQ(lastErrorOf(*connection), "Failure in exiting the transaction mode.");
    EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());

    // The probe now fails for want of an answer, and the transaction mode has to be ended on that
    // path as well.
    scanner->silence();
    EXPECT_EQ(connect(), CONNECTION_REFUSED);
    EXPECT_FALSE(scanner->twin().inTransactionMode());
}

TEST_F(Connection, ADataPortBehindTheFilterDriverIsConnectedWithoutRequestsToTheDriver)
{
    plug({.link = Link::Rs232, .filterDriver = true});
    ASSERT_EQ(connect(), CONNECTION_OK) << lastErrorOf(*connection);
    connection->disconnect();
    EXPECT_THAT(scanner->port().controls(), testing::IsEmpty());
}

TEST_F(Connection, TheProbeOfAUsbSerialLineHasAPatienceOfItsOwn)
{
    // Both lines run at 9600 baud, and the answer comes after seven quiet reads: fewer than a serial line
    // waits for at that speed, more than a USB serial line does at any.
    const std::pair<Link, ConnectionStatus> cases[] = {{Link::Rs232, CONNECTION_OK},
                                                       {Link::UsbSerial, CONNECTION_REFUSED}};
    for (const auto& [link, status] : cases) {
        plug({link}, {.baudRate = 9600});
        // The quiet reads begin when the request is heard, so all seven fall between the request
        // and its answer.
        scanner->whenHeard(sim::syncCommand, [this] { scanner->holdReads(7); });
        EXPECT_EQ(connect(), status) << lastErrorOf(*connection);
        connection->disconnect();
    }
}

TEST_F(Connection, OnlyAnExclusiveHidConnectionKeepsOthersOut)
{
    plug({Link::Hid});
    for (const bool exclusive : {false, true}) {
        ASSERT_EQ(connect(exclusive), CONNECTION_OK);
        // Lives for one round. Its destruction closes what it opened in the shared round, so that
        // the exclusive round finds the interface free.
        CConnection other;
        other.initialize();
        EXPECT_EQ(other.connect(device.get(), handle, false, false, 0),
                  exclusive ? CONNECTION_REFUSED : CONNECTION_OK);
        connection->disconnect();
    }
    // Connecting to this interface sends the scanner no command, unlike the probe on a serial
    // line.
    EXPECT_THAT(scanner->commands(), testing::IsEmpty());
}

TEST_F(Connection, AHidPosScannerIsNotSwitchedOverOnceTheTimeIsUp)
{
    plug({Link::HidPos});
    machine.holdTicks(sim::forever);
    const platform::ScopeExit letGo{[this] { machine.holdTicks(0); }};
    // The opening takes all of the time.
    scanner->port().whenOpened([this] { machine.advanceTicks(1000); });
    EXPECT_EQ(connect(true, 1000), CONNECTION_TIMEOUT);
    EXPECT_FALSE(scanner->inHidPosMode());
    EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
}

TEST_F(Connection, DeletingItClosesThePortThatADisconnectCouldNot)
{
    plug({Link::HidPos});
    ASSERT_EQ(connect(), CONNECTION_OK);
    scanner->unplug();
    // The report that should end the mode cannot reach an unplugged scanner, so the disconnect
    // fails and the port stays held.
    EXPECT_EQ(connection->disconnect(), CONNECTION_REFUSED);
    EXPECT_EQ(lastErrorOf(*connection), "Error happens during send 254 report to HID interface.");
    EXPECT_TRUE(connection->isConnected());

    // The new connection is built first, and the assignment then deletes the old one, which has to
    // close the port. The new one is not initialized yet.
    connection = std::make_unique<CConnection>();
    EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());

    plug({Link::Rs232});
    connection->initialize();
    ASSERT_EQ(connect(), CONNECTION_OK);
    connection->shutDown();
    // The connection is shut down without a disconnect before it. After shutDown and the
    // destructor together, nothing may remain open.
    connection.reset();
    EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
}
