/*
 * Drives CConnection and the two disconnect monitors against a simulated machine and checks which
 * power and loss events reach the callback. A test plugs scanners, connects and hands over
 * record(), which stores the sender and then the event on whatever thread reports it. The test's
 * own thread waits on that store through reported(), or on log lines where no callback is set. The
 * fixture empties the events before each test; afterwards it drops the connection and checks that
 * no monitor window class is still registered.
 */
#include "sdk/connection/SerialDisconnectMonitor.h"
#include "sdk/connection/UsbHidDisconnectMonitor.h"
#include "sdk/port/SerialPort.h"
#include "sdk/port/UsbHidBarcodeScanner.h"
#include "tests/sdk/connection/ConnectionFixture.h"

using sim::Link;
using testing::ElementsAre;

namespace {

constexpr std::intptr_t context = 0x1234;

// Reports have threads of their own, which may outlive a test's objects.
platform::Guarded<std::vector<int>> reports;
platform::Guarded<std::pair<std::intptr_t, std::string>> latestSender;

void record(std::intptr_t givenContext, std::string portName, int event)
{
    // The sender is stored before the event, so a test that has waited for an event with
    // reported() finds the sender of that event, or of a later one, in latestSender.
    latestSender.set({givenContext, std::move(portName)});
    reports.with([&](auto& events) { events.push_back(event); });
}

bool reported(std::size_t count)
{
    return eventually([&] { return reports.get().size() >= count; });
}

bool isRegistered(const wchar_t* className)
{
    WNDCLASSEXW known{.cbSize = sizeof known};
    return GetClassInfoExW(GetModuleHandleW(nullptr), className, &known);
}

} // namespace

class DisconnectMonitor : public ConnectionFixture {
protected:
    DisconnectMonitor() { reports.set({}); }
    ~DisconnectMonitor() override
    {
        // The connection has to go before the checks, which would otherwise find the window class
        // of a monitor that is still running.
        connection.reset();
        EXPECT_FALSE(isRegistered(L"disconnectWindow"));
        EXPECT_FALSE(isRegistered(L"connectionPowerMonitorWindow"));
    }

    void watch(Link link)
    {
        plug({link});
        ASSERT_EQ(connect(), CONNECTION_OK);
        ASSERT_EQ(connection->setDisconnectCallback(context, record), CONNECTION_OK);
    }

    // A monitor logs each loss before it reports it, so once it is gone this count is final.
    std::size_t lossesLogged() const
    {
        // The counts are what splitString returns, and the pieces it fills in are thrown away. A
        // loss may be logged with either text, so the two counts are added.
        std::vector<std::string> ignored;
        return splitString(log.text(), "The device disconnect already!!!", ignored, false) +
               splitString(log.text(), "Not in suspend state!!!", ignored, false);
    }

    LogCapture log;
};

class EveryDisconnectMonitor : public DisconnectMonitor, public testing::WithParamInterface<Link> {};
INSTANTIATE_TEST_SUITE_P(Links, EveryDisconnectMonitor,
                         testing::Values(Link::Rs232, Link::UsbSerial, Link::HidPos));

TEST_P(EveryDisconnectMonitor, ReportsEachSuspendAndResumeAndThenOneLoss)
{
    sim::Scanner& keyboard = machine.plugForeignHid();
    sim::Scanner& mouse = machine.plugForeignHid();
    watch(GetParam());
    // A null callback changes nothing, not even the context.
    ASSERT_EQ(connection->setDisconnectCallback(context + 1, nullptr), CONNECTION_OK);

    // The callback stays for the next connect, which forgets the context. The second wake is one that nobody
    // attends, which brings no PBT_APMRESUMESUSPEND.
    for (const std::intptr_t sender : {context, std::intptr_t{0}}) {
        // Counting from here lets both rounds share the code: the first waits for reports 1 and 2,
        // the second for reports 3 and 4.
        const std::size_t before = reports.get().size();
        machine.suspend();
        ASSERT_TRUE(reported(before + 1));
        if (sender != 0)
            machine.resume();
        else
            machine.broadcastPower(PBT_APMRESUMEAUTOMATIC);
        ASSERT_TRUE(reported(before + 2));
        EXPECT_EQ(latestSender.get().first, sender);
        if (sender != 0) {
            ASSERT_EQ(connection->disconnect(), CONNECTION_OK);
            ASSERT_EQ(connect(), CONNECTION_OK);
        }
    }
    keyboard.unplug();
    EXPECT_EQ(lossesLogged(), 0u);

    scanner->unplug();
    // Two suspends and two wakes have made four reports, so the fifth is the loss.
    ASSERT_TRUE(reported(5));
    // Nor is any removal after the loss.
    mouse.unplug();
    connection.reset();
    EXPECT_THAT(reports.get(), ElementsAre(EVENT_POWER_SUSPEND, EVENT_POWER_RESUME, EVENT_POWER_SUSPEND,
                                           EVENT_POWER_RESUME, EVENT_DEVICE_DISCONNECTED));
    EXPECT_EQ(lossesLogged(), 1u);
    EXPECT_EQ(latestSender.get(), std::pair(std::intptr_t{0}, device->portName));
}

TEST_P(EveryDisconnectMonitor, ALossBeforeTheCallbackIsSetReachesItAndItMayDisconnect)
{
    plug({GetParam()});
    ASSERT_EQ(connect(), CONNECTION_OK);
    scanner->unplug();
    ASSERT_TRUE(eventually([&] { return log.has("null call back pointer!"); }));

    const auto disconnect = [](std::intptr_t owner, std::string portName, int event) {
        // The callback has no captures, so the connection's address travels as its context.
        // Recording comes last: once the test sees the event, disconnect() has already returned
        // inside the callback.
        reinterpret_cast<CConnection*>(owner)->disconnect();
        record(owner, std::move(portName), event);
    };
    connection->setDisconnectCallback(reinterpret_cast<std::intptr_t>(connection.get()), disconnect);
    ASSERT_TRUE(reported(1));
    EXPECT_THAT(reports.get(), ElementsAre(EVENT_DEVICE_DISCONNECTED));
}

TEST_F(DisconnectMonitor, AMissedLossIsReportedOnlyOnce)
{
    const auto dropped = [&] {
        std::vector<std::string> ignored;
        return splitString(log.text(), "null call back pointer!", ignored, false);
    };
    plug({Link::Rs232});
    ASSERT_EQ(connect(), CONNECTION_OK);
    // A missed suspend is no loss.
    machine.suspend();
    ASSERT_TRUE(eventually([&] { return dropped() > 0; }));
    ASSERT_EQ(connection->setDisconnectCallback(context, record), CONNECTION_OK);
    machine.resume();
    ASSERT_TRUE(reported(1));
    // Nothing signals that no further report will come, so this wait is expected to run its full
    // time and fail.
    EXPECT_FALSE(eventually([&] { return reports.get().size() > 1; }, 10 * momentMs));
    EXPECT_THAT(reports.get(), ElementsAre(EVENT_POWER_RESUME));

    connection = std::make_unique<CConnection>();
    connection->initialize();
    reports.set({});
    ASSERT_EQ(connect(), CONNECTION_OK);
    // The log still holds the drops of the first half, so only a rise above this count shows that
    // the new loss found no callback.
    const int before = dropped();
    scanner->unplug();
    ASSERT_TRUE(eventually([&] { return dropped() > before; }));

    ASSERT_EQ(connection->setDisconnectCallback(context, record), CONNECTION_OK);
    ASSERT_TRUE(reported(1));
    ASSERT_EQ(connection->setDisconnectCallback(context, record), CONNECTION_OK);
    EXPECT_FALSE(eventually([&] { return reports.get().size() > 1; }, 10 * momentMs));
    EXPECT_THAT(reports.get(), ElementsAre(EVENT_DEVICE_DISCONNECTED));
}

// The HID monitor hears of a removal inside the unplug, and the serial one polls every few milliseconds.
TEST_P(EveryDisconnectMonitor, IsGoneBeforeItsPortCloses)
{
    watch(GetParam());
    // The hook unplugs the scanner during the close itself, the last moment at which a monitor
    // left running could still take the removal for a loss.
    scanner->port().whenClosed([&] {
        scanner->unplug();
        EXPECT_FALSE(eventually([&] { return lossesLogged() > 0; }, momentMs)) << "The monitor still watches";
    });
    EXPECT_EQ(connection->disconnect(), CONNECTION_OK);
    EXPECT_FALSE(scanner->port().isOpen());
    EXPECT_THAT(reports.get(), testing::IsEmpty());
}

TEST_F(DisconnectMonitor, LowModemLinesAreALossOnlyOutsideASuspend)
{
    watch(Link::Rs232);
    const auto pollsPass = [&] {
        // One poll may be under way as the lines change, so a single further call would prove
        // little. With 10 calls so far the wait lasts until the 13th, and the later ones have read
        // the new state.
        const std::size_t enough = machine.deviceCalls("GetCommModemStatus") + 3;
        return eventually([&] { return machine.deviceCalls("GetCommModemStatus") >= enough; });
    };
    // Any one line shows that something is plugged in.
    for (const std::uint32_t line : {MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON}) {
        scanner->port().setModemLines(line);
        ASSERT_TRUE(pollsPass());
    }

    machine.suspend();
    ASSERT_TRUE(reported(1));
    scanner->port().setModemLines(0);
    ASSERT_TRUE(pollsPass());
    EXPECT_EQ(lossesLogged(), 0u);

    machine.resume();
    // The loss may come before or after the report of the wake, so all three reports are awaited
    // and then compared in any order.
    ASSERT_TRUE(reported(3));
    EXPECT_THAT(reports.get(), testing::UnorderedElementsAre(EVENT_POWER_SUSPEND, EVENT_POWER_RESUME,
                                                             EVENT_DEVICE_DISCONNECTED));
}

TEST_F(DisconnectMonitor, AHidScannerRemovedBeforeTheWindowExistsIsReported)
{
    plug({Link::Hid});
    CUsbHidBarcodeScanner port;
    ASSERT_EQ(port.open(scanner->port().path()), 0u);
    scanner->unplug();

    // Declared after the port, the monitor is destroyed before it, so the pointer given to
    // startThread() does not outlive the port.
    CUsbHidDisconnectMonitor monitor{device->portName};
    monitor.setCallback(record);
    monitor.startThread(&port);
    ASSERT_TRUE(reported(1));
    EXPECT_THAT(reports.get(), ElementsAre(EVENT_DEVICE_DISCONNECTED));
}

TEST_F(DisconnectMonitor, OneThatCannotWatchSaysSoAndUndoesItsWindow)
{
    CSerialPort serialPort;
    CUsbHidBarcodeScanner hidPort;
    CUsbHidDisconnectMonitor hidMonitor{"path"};
    CSerialDisconnectMonitor serialMonitor{"COM3"};
    EXPECT_EQ(hidMonitor.setCallback(nullptr), MONITOR_NULL_CALLBACK);
    EXPECT_EQ(serialMonitor.startThread(nullptr), MONITOR_NULL_PORT);

    // The HID monitor must have logged its refusal by the time startThread() returns, so that is
    // checked at once. The serial monitor's refusal may come later and is waited for.
    hidMonitor.startThread(&serialPort);
    EXPECT_TRUE(log.has("can't convert to Usb Hid port!"));
    EXPECT_FALSE(isRegistered(L"disconnectWindow"));

    serialMonitor.startThread(&hidPort);
    EXPECT_TRUE(eventually([&] { return log.has("convert to CSerialPort failed!"); }));
}
