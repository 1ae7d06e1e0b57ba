#include "tests/system/DebuggerOutput.h"
#include "tests/system/SystemTest.h"
#include "tests/system/Watchdog.h"

#include <thread>

namespace {

using testing::ElementsAre;

class SupervisionTest : public SystemTestWith<sim::Link> {
protected:
    void SetUp() override { scanner = &start(GetParam()); }

    // The scanner forgets its settings meanwhile, and the record holds only what it is told afterwards.
    void suspendAndResume()
    {
        machine.suspend();
        ASSERT_TRUE(machine.waitUntilBroadcastsHandled());
        scanner->clearRecord();
        machine.resume();
    }

    sim::Scanner* scanner = nullptr;
};

TEST_P(SupervisionTest, ALostScannerIsFoundAgainAndServesAfterANewClaim)
{
    // Far too short for a search, which must not take it over.
    setCommandTimeout("1");
    scanner->unplug();
    ASSERT_THAT(awaitEvents(1), ElementsAre("status 2004"));
    EXPECT_EQ(get(PIDX_PowerState), OPOS_PS_OFF_OFFLINE);
    EXPECT_EQ(so->ScannerCheckHealth(OPOS_CH_INTERNAL), OPOS_E_NOHARDWARE);
    EXPECT_EQ(text(PIDX_CheckHealthText), "Device is disconnected");
    EXPECT_EQ(set(PIDX_DeviceEnabled, 0), OPOS_E_NOHARDWARE);
    EXPECT_EQ(set(PIDX_AutoDisable, 1), OPOS_E_NOHARDWARE);
    EXPECT_EQ(directIo(VT_DIO_MENU_COMMAND, "C39ENA?").result, OPOS_E_NOHARDWARE);
    EXPECT_EQ(so->ScannerUpdateFirmware("a.bin"), OPOS_E_NOHARDWARE);
    EXPECT_EQ(so->ScannerClaimDevice(0), OPOS_E_ILLEGAL);

    scanner->replug();
    ASSERT_THAT(awaitEvents(2), ElementsAre("status 2004", "status 2001"));
    // The search has ended, so several of its 250 ms pauses pass without another word.
    EXPECT_FALSE(eventually([&] { return events().size() > 2; }, 2000)) << "The search went on";
    EXPECT_EQ(get(PIDX_PowerState), OPOS_PS_ONLINE);
    EXPECT_EQ(get(PIDX_Claimed), 1);
    EXPECT_OK(so->ScannerClaimDevice(0)) << "A claim while claimed does nothing";
    EXPECT_FALSE(scanner->port().isOpen());

    setCommandTimeout("0");
    reclaim();
    EXPECT_EQ(get(PIDX_State), OPOS_S_IDLE);
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(*scanner, "A");
    scanner->unplug();
    EXPECT_THAT(awaitEvents(4), ElementsAre("status 2004", "status 2001", "data A", "status 2004"));
}

// Each search for a lost scanner has the command time-out when that is longer than its own 10 s.
TEST_P(SupervisionTest, ALostScannerThatIsSlowToAnswerIsFoundWithinTheCommandTimeOut)
{
    setCommandTimeout("20000");
    scanner->unplug();
    ASSERT_THAT(awaitEvents(1), ElementsAre("status 2004"));
    std::function<void()> slowly = [&] {
        machine.advanceTicks(15000);
        scanner->port().whenOpened(slowly);
    };
    scanner->port().whenOpened(slowly);
    scanner->replug();
    EXPECT_THAT(awaitEvents(2), ElementsAre("status 2004", "status 2001"));
    scanner->port().whenOpened(nullptr);
}

TEST_P(SupervisionTest, AReleaseEndsTheSearchForALostScanner)
{
    scanner->unplug();
    awaitEvents(1);

    // A scanner that does not answer keeps the search busy.
    scanner->silence();
    scanner->clearRecord();
    scanner->replug();
    ASSERT_TRUE(scanner->waitUntilHeard(""));
    ASSERT_OK(so->ScannerReleaseDevice());
    EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());

    scanner->silence(false);
    EXPECT_EQ(so->ScannerClaimDevice(0), OPOS_E_ILLEGAL);
    ASSERT_OK(so->ScannerCloseService());
    ASSERT_OK(open());
    claimAndEnable();
    EXPECT_THAT(settledEvents(1), ElementsAre("status 2004"));
}

TEST_P(SupervisionTest, QuickNewClaimsAreNoLoss)
{
    for (int round = 0; round < 5; ++round)
        reclaim();
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(*scanner, "A");
    EXPECT_THAT(settledEvents(1), ElementsAre("data A"));
}

TEST_P(SupervisionTest, WithoutPowerNotifyOrWhileDisabledTheHostIsToldNothing)
{
    const struct {
        const char* name;
        long powerNotify;
        long enabled;
    } cases[]{{"without PowerNotify", OPOS_PN_DISABLED, 1}, {"while disabled", OPOS_PN_ENABLED, 0}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_OK(set(PIDX_DeviceEnabled, 0));
        ASSERT_OK(set(PIDX_PowerNotify, row.powerNotify));
        ASSERT_OK(set(PIDX_DeviceEnabled, row.enabled));

        scanner->unplug();
        ASSERT_TRUE(becomes(PIDX_State, OPOS_S_ERROR));
        scanner->replug();
        ASSERT_TRUE(eventually([&] { return so->ScannerClaimDevice(0) == OPOS_SUCCESS; }));
        EXPECT_THAT(settledEvents(0), testing::IsEmpty());
        reclaim();
    }
}

TEST_P(SupervisionTest, AResumeRestoresTheSettingsThatSucceeded)
{
    ASSERT_OK(set(PIDX_AutoDisable, 1));
    ASSERT_OK(set(PIDX_AutoDisable, 0));
    ASSERT_OK(set(PIDX_DeviceEnabled, 0));
    scanner->answer("OPSADM1", sim::Answer::Nak);
    EXPECT_EQ(set(PIDX_AutoDisable, 1), OPOS_E_FAILURE);
    // Enabled twice, it is enabled once after the resume.
    ASSERT_OK(set(PIDX_DeviceEnabled, 1));
    ASSERT_OK(set(PIDX_DeviceEnabled, 1));
    scanner->answer(sim::disableCommand, sim::Answer::Nak);
    EXPECT_EQ(set(PIDX_DeviceEnabled, 0), OPOS_E_FAILURE);
    scanner->answer("", sim::Answer::Normal);

    suspendAndResume();
    ASSERT_TRUE(scanner->waitUntilHeard(sim::enableCommand));
    // The supervisor has the turn until it has sent every kept setting.
    setCommandTimeout("0");
    auto commands = scanner->commands();
    std::erase(commands, "DECHDR1!");
    EXPECT_THAT(commands, ElementsAre("UPACKX1!", "UPECKX1!", "E13CKX1!", "EA8CKX1!", sim::enableCommand));
    EXPECT_FALSE(contains(scanner->heard(), "\x16M\r\x16")) << "The sequence went out with the menu prefix";
    EXPECT_FALSE(eventually([&] { return scanner->timesHeard("UPACKX1!") > 1; }, momentMs))
        << "The resume was taken again";

    ASSERT_TRUE(eventually([&] { return scanner->setting("DECHDR") == "1"; }));
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(*scanner, "A");
    EXPECT_THAT(awaitEvents(1), ElementsAre("data A"));
}

TEST_P(SupervisionTest, AResumeLeavesADisabledScannerDisabled)
{
    ASSERT_OK(set(PIDX_AutoDisable, 1));
    ASSERT_OK(set(PIDX_DeviceEnabled, 0));
    suspendAndResume();

    // The supervisor takes one report at a time, so once it sends the kept settings for a second resume it is
    // done with the first. The decode header goes out while the broadcast is handled.
    ASSERT_TRUE(scanner->waitUntilHeard(sim::disableCommand));
    machine.resume();
    ASSERT_TRUE(scanner->waitUntilHeard("OPSADM1", 2));
    ASSERT_TRUE(machine.waitUntilBroadcastsHandled());
    EXPECT_EQ(scanner->timesHeard(sim::enableCommand), 0u);
    EXPECT_FALSE(scanner->isEnabled());
    EXPECT_EQ(scanner->setting("OPSADM"), "1");
}

// The command keeps the turn until its time-out, so a supervisor that waited for the turn would report the
// loss only once the command had given up. The kept settings, which need the turn, wait behind it.
TEST_P(SupervisionTest, ALossIsReportedWhileAResumeWaitsBehindACommand)
{
    setCommandTimeout("60000");
    scanner->answer("C39ENA", sim::Answer::Nothing);
    scanner->clearRecord();
    const std::jthread host{[this] {
        directIo(VT_DIO_MENU_COMMAND, "C39ENA?");
        EXPECT_THAT(events(), ElementsAre("status 2004")) << "The loss waited for the command";
    }};
    const platform::ScopeExit timeOut{[this] { machine.advanceTicks(300000); }};
    ASSERT_TRUE(scanner->waitUntilHeard("C39ENA"));
    suspendAndResume();
    ASSERT_TRUE(scanner->waitUntilHeard("DECHDR1"));
    EXPECT_FALSE(eventually([&] { return scanner->timesHeard("UPACKX1!") > 0; }, 1000))
        << "A kept setting overtook the command";

    scanner->unplug();
    EXPECT_THAT(awaitEvents(1), ElementsAre("status 2004"));
}

INSTANTIATE_TEST_SUITE_P(, SupervisionTest,
                         testing::Values(sim::Link::Rs232, sim::Link::UsbSerial, sim::Link::Hid),
                         testing::PrintToStringParamName());

using ClaimSupervisionTest = SystemTestWith<sim::Link>;

// The supervisor starts last in a claim, and takes over a loss that came before it did.
TEST_P(ClaimSupervisionTest, ALossJustBeforeTheSupervisorStartsIsReportedAndTheScannerLookedFor)
{
    sim::Scanner& scanner = machine.plug(GetParam());
    init({.debugType = "DEFAULT"});
    ASSERT_OK(open());

    const DebuggerOutput output;
    // The serial monitors poll, so the report may come a little after the unplug.
    const auto unplugUntilReported = [&] {
        scanner.unplug();
        EXPECT_TRUE(eventually([&] { return contains(output.text(), "disconnect notification"); }));
    };
    const OnDebuggerLine beforeTheSupervisor{"CConnectDisconnect::StartThread() entered",
                                             unplugUntilReported};
    ASSERT_OK(so->ScannerClaimDevice(patienceMs));
    EXPECT_TRUE(becomes(PIDX_State, OPOS_S_ERROR));
    EXPECT_EQ(set(PIDX_DeviceEnabled, 1), OPOS_E_NOHARDWARE);

    scanner.replug();
    EXPECT_TRUE(eventually([&] { return so->ScannerClaimDevice(0) == OPOS_SUCCESS; }));
}

// The search looks where the scanner was, and takes no other for it.
TEST_P(ClaimSupervisionTest, TheSearchForALostScannerTakesNoOtherForIt)
{
    sim::Scanner& own = start(GetParam(), {}, {.debugType = "DEFAULT"});
    sim::Scanner& other = machine.plug(GetParam() == sim::Link::Hid ? sim::Link::Rs232 : sim::Link::Hid);
    const DebuggerOutput output;
    const auto searches = [&] { return occurrences(output.text(), "Zorva.Enumerate();  entered"); };
    own.unplug();
    ASSERT_THAT(awaitEvents(1), ElementsAre("status 2004"));
    // The first search is over once the second begins.
    ASSERT_TRUE(eventually([&] { return events().size() > 1 || searches() >= 2; }));
    EXPECT_THAT(events(), ElementsAre("status 2004")) << "The search took the other scanner";

    own.replug();
    ASSERT_THAT(awaitEvents(2), ElementsAre("status 2004", "status 2001"));
    reclaim();
    ASSERT_FALSE(other.port().isOpen()) << "The claim took the other scanner";
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(own, "A");
    EXPECT_THAT(awaitEvents(3), ElementsAre("status 2004", "status 2001", "data A"));
}

// A release has the turn while it waits for the supervisor, so a resume that waits for the turn gives up once
// the release closes the supervisor's mailbox.
TEST_P(ClaimSupervisionTest, AReleaseEndsAResumeThatWaitsForTheTurn)
{
    sim::Scanner& scanner = start(GetParam(), {}, {.debugType = "DEFAULT"});
    setCommandTimeout("5000");
    // The release's enable keeps the turn until its time-out.
    scanner.answer(sim::enableCommand, sim::Answer::Nothing);
    scanner.clearRecord();
    const DebuggerOutput output;
    // A release that hangs ends the program.
    Watchdog watchdog{machine};
    const std::jthread host{
        [&] { EXPECT_OK(watchdog.watch("the release", [this] { return so->ScannerReleaseDevice(); })); }};
    const platform::ScopeExit timeOut{[this] { machine.advanceTicks(300000); }};
    ASSERT_TRUE(scanner.waitUntilHeard(sim::enableCommand));

    machine.suspend();
    ASSERT_TRUE(machine.waitUntilBroadcastsHandled());
    machine.resume();
    EXPECT_TRUE(eventually([&] { return contains(output.text(), "Resume called"); }));
}

// The supervisor takes the connection of a lost scanner away only once a command on its way there has gone.
TEST_P(ClaimSupervisionTest, ALossWhileACommandIsSentWaitsForTheSend)
{
    sim::Scanner& scanner = start(GetParam(), {}, {.debugType = "DEFAULT"});
    setCommandTimeout("200");
    const DebuggerOutput output;
    const auto seen = [&](std::string_view line) { return contains(output.text(), line); };
    // The supervisor gets as far as the data collection, and no further while the command is being sent.
    const OnDebuggerLine sending{
        "Zorva.SendMenuCmdASynch();  C39ENA?", [&] {
            scanner.unplug();
            EXPECT_TRUE(eventually([&] { return seen("Zorva.ShutDownDataCollection();  entered"); }));
            std::ignore = eventually([&] { return seen("calling SDK datacollection shutdown"); }, momentMs);
        }};
    std::ignore = directIo(VT_DIO_MENU_COMMAND, "C39ENA?", 64);
    EXPECT_THAT(awaitEvents(1), ElementsAre("status 2004"));
}

// Discovery forgets a cancel that comes just before it begins, so a release asks again until the search ends.
TEST_P(ClaimSupervisionTest, AReleaseEndsASearchThatBeginsJustAfterItsFirstCancel)
{
    sim::Scanner& scanner = start(GetParam(), {}, {.debugType = "DEFAULT"});
    const DebuggerOutput output;
    Watchdog watchdog{machine};
    std::jthread host;
    std::atomic<bool> releasing = false;
    const OnDebuggerLine searching{
        "Zorva.Enumerate();  entered", [&] {
            // A line that never falls quiet keeps the search busy.
            scanner.babble();
            scanner.replug();
            // Nor does the search's time run out.
            machine.holdTicks(sim::forever);
            host = std::jthread{[&] {
                EXPECT_OK(watchdog.watch("the release", [this] { return so->ScannerReleaseDevice(); }));
            }};
            releasing = true;
            EXPECT_TRUE(eventually([&] { return contains(output.text(), "CancelEnumerate successful"); }));
        }};
    scanner.unplug();
    ASSERT_TRUE(eventually([&] { return releasing.load(); }));
    host.join();
    machine.holdTicks(0);
    EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(, ClaimSupervisionTest,
                         testing::Values(sim::Link::Rs232, sim::Link::UsbSerial, sim::Link::Hid),
                         testing::PrintToStringParamName());

// The pause between searches for a lost scanner, from a fresh load of the library.
struct PollRow : NamedCase {
    const char* earlier;                        // A flat host's earlier ScannerInit, if any.
    const char* given;                          // A flat host's devicePollFrequency, or else
    std::optional<std::uint32_t> registryValue; // an automation host's DEVICE_POLL_FREQUENCY.
    std::uint32_t periodMs;
};

using PollPeriodTest = SystemTestWith<PollRow>;

TEST_P(PollPeriodTest, TheSearchForALostScannerPausesForThePeriodInForce)
{
    const PollRow& row = GetParam();
    machine.key(R"(SOFTWARE\OLEforRetail\ServiceInfo\Vantorell\Debugger)").writeText("DebugType", "DEFAULT");
    if (row.registryValue)
        machine.key(R"(SOFTWARE\OLEforRetail\ServiceInfo\Vantorell)")
            .writeNumber("DEVICE_POLL_FREQUENCY", *row.registryValue);
    if (row.earlier)
        init({.debugType = "DEFAULT", .pollMs = row.earlier});
    sim::Scanner& scanner = start(sim::Link::Rs232, {},
                                  {.appType = row.given ? VT_APP_FLAT : VT_APP_AUTOMATION,
                                   .debugType = "DEFAULT",
                                   .pollMs = row.given});

    const DebuggerOutput output;
    constexpr std::string_view heading = "Online Polling Frequency in ms";
    scanner.unplug();
    ASSERT_TRUE(eventually([&] { return contains(output.text(), heading); }));
    const std::string text = output.text();
    const std::size_t number = text.find_first_of("0123456789", text.find(heading) + heading.size());
    ASSERT_NE(number, std::string::npos);
    EXPECT_EQ(std::stoul(text.substr(number)), row.periodMs);

    // Only the first search follows the loss closely; at a long period, a second passes without another.
    if (row.periodMs < 5000)
        return;
    const auto linesAfterLoss = [&](std::string_view line) {
        const std::string later = output.text().substr(text.find(heading));
        std::size_t lines = 0;
        for (std::size_t at = later.find(line); at != std::string::npos;
             at = later.find(line, at + line.size()))
            ++lines;
        return lines;
    };
    ASSERT_TRUE(eventually([&] { return linesAfterLoss("No device found") != 0; }));
    constexpr std::string_view searching = "Zorva.Enumerate();  entered";
    const std::size_t searches = linesAfterLoss(searching);
    EXPECT_FALSE(eventually([&] { return linesAfterLoss(searching) > searches; }, 1000))
        << "The next search began at once";
}

INSTANTIATE_TEST_SUITE_P(, PollPeriodTest,
                         testing::Values(PollRow{{"FlatText"}, nullptr, "5000", {}, 5000},
                                         PollRow{{"Shortest"}, nullptr, "250", {}, 250},
                                         PollRow{{"TooShort"}, nullptr, "249", {}, 2000},
                                         PollRow{{"NotANumber"}, nullptr, "soon", {}, 2000},
                                         PollRow{{"TooLong"}, nullptr, "10001", {}, 10000},
                                         PollRow{{"Negative"}, nullptr, "-1", {}, 10000},
                                         PollRow{{"TooShortKeepsTheEarlier"}, "5000", "100", {}, 5000},
                                         PollRow{{"RegistryNumber"}, nullptr, nullptr, 5000, 5000}),
                         testing::PrintToStringParamName());

} // namespace
