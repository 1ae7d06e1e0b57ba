/*
 * Runs firmware updates through the service object against a simulated scanner and a scripted
 * flash library, and checks the result codes, status events and connection the host is left with.
 * A test starts a scanner, sets the library's script, calls update() and compares the events
 * heard. A script that holds the library stops it at a chosen point, so that a test can unplug,
 * release or query in mid-run and then let it go on. The script has to be in place before the
 * update that is to use it. Event counts run on through a test, so a second update waits for the
 * sum of both.
 */
#include "tests/system/SystemTest.h"

#include "platform/CodePage.h"
#include "sim/FlashLibrary.h"
#include "tests/support/LockWaits.h"
#include "tests/system/DebuggerOutput.h"

#include <fstream>
#include <thread>

namespace {

using sim::Link;
using testing::ElementsAre;

// Final statuses, told apart from progress by lying above 2200. The first is the 2205 that some
// tests spell out: the flash succeeded, yet the port is closed and a new claim is needed. After
// the second the port is open again, and after the third it is closed.
constexpr long flashed = OPOS_SUE_UF_COMPLETE_DEV_NOT_RESTORED;
constexpr long failed = OPOS_SUE_UF_FAILED_DEV_OK;
constexpr long failedAndGone = OPOS_SUE_UF_FAILED_DEV_UNKNOWN;

class FirmwareTest : public SystemTest {
protected:
    FirmwareTest()
    {
        // Members are constructed before this body, so the library object exists by now. The
        // firmware file has to be there before an update, which would otherwise be turned down
        // with OPOS_E_NOEXIST.
        sim::FlashLibrary::install();
        sim::FlashLibrary::writeFirmware();
    }

    // Returns how the call itself ended, which need not be how the flash ends. A library result of
    // 1 after a progress of 500 gives 0 here, and the failure follows as a status event.
    long update(const std::string& file = "firmware.bin") const
    {
        return so->ScannerUpdateFirmware(file.c_str());
    }

    void expectScansArrive(sim::Scanner& scanner)
    {
        ASSERT_OK(set(PIDX_DataEventEnabled, 1));
        scan(scanner, "afterwards");
        EXPECT_TRUE(heard("data afterwards"));
    }

    // Leaves a flash held half-way, and a report of the scanner's loss waiting for it to end.
    sim::Scanner& startFlashOfARestartingScanner()
    {
        sim::Scanner& scanner = start(Link::Hid);
        library.setScript({.progress = {500}, .holdAfter = 1});
        const DebuggerOutput output;

        // Restoring the decode header is the last exchange before the flash, and the monitor still watches.
        scanner.whenHeard("DECHDR0", [&scanner] {
            scanner.unplug();
            scanner.replug();
        });
        EXPECT_OK(update());
        // The flash is still held at this point, so the loss is known to be reported before the
        // run can end. Without this wait the report might come after the run, and the callers
        // would test another order.
        EXPECT_TRUE(eventually([&] { return contains(output.text(), "disconnect notification called."); }));
        return scanner;
    }

    sim::FlashLibrary library;
};

// What goes wrong outside the flashing library.
enum Mishap { None, JunkFile, NoLibrary, FlashedElsewhere, ShortTimeout, Restart, Unplug, Release };

struct Outcome : NamedCase {
    sim::FlashScript script;
    Mishap mishap;
    long result;
    std::vector<long> statuses;
};

// Library results sort into three groups here. A 6 counts as flashed, like the default; 1, 4, 5
// and 8 become a failure status while update() returns 0; and 3 is answered by update() itself
// with OPOS_E_EXTENDED, even after a progress of zero has been reported.
std::vector<Outcome> outcomes()
{
    const auto halfWay = [](std::uint32_t result) { return sim::FlashScript{result, {500}}; };
    // Stops after its one progress report until the test releases the library or a release of the
    // device ends the run.
    const sim::FlashScript held{.progress = {500}, .holdAfter = 1};
    // A progress status is 2100 plus the percentage done, and a repeat within a run is not told
    // again. In LargeFile, 1'000'000'000 of 2'000'000'000 gives 2150, one more byte gives 2150
    // again and is dropped, and 4'000'000'000 is capped at 2200. The values are large enough that
    // multiplying by 100 overflows 32 bits. A total of zero gives 2100 instead of a division by
    // zero.
    return {
        {{"Success"}, {}, None, 0, {2100, 2125, 2150, 2175, 2200, flashed}},
        {{"RecoveryWithoutProgress"}, {.result = 6, .progress = {}}, None, 0, {flashed}},
        {{"TotalOfZero"}, {.progress = {5}, .total = 0}, None, 0, {2100, flashed}},
        {{"LargeFile"},
         {.progress = {1'000'000'000, 1'000'000'001, 4'000'000'000}, .total = 2'000'000'000},
         None,
         0,
         {2150, 2200, flashed}},
        {{"RestartForTheFlash"}, held, Restart, 0, {2150, flashed}},

        {{"Failure"}, halfWay(1), None, 0, {2150, failed}},
        {{"FailureBeforeProgress"}, {.result = 8, .progress = {}}, None, 0, {failed}},
        {{"FailureWithAShortTimeout"}, halfWay(5), ShortTimeout, 0, {2150, failed}},
        {{"FailureWithTheScannerGone"},
         {.result = 5, .progress = {500}, .holdAfter = 1},
         Unplug,
         0,
         {2150, failedAndGone}},
        {{"RefusedOption"}, {.refusals = {{sim::FlashOption::Interface, 2}}}, None, 0, {failed}},
        {{"FlashedElsewhere"}, {}, FlashedElsewhere, 0, {failed}},

        {{"BadFile"}, {}, JunkFile, OPOS_E_EXTENDED, {}},
        {{"BadFileAfterAProgressOfZero"}, {.result = 3, .progress = {0}}, None, OPOS_E_EXTENDED, {2100}},
        {{"IncompatibleFileAfterProgress"}, halfWay(4), None, 0, {2150, failed}},
        {{"MissingLibrary"}, {}, NoLibrary, OPOS_E_EXTENDED, {}},
        {{"LibraryWithoutATool"}, {.noTool = true}, None, OPOS_E_EXTENDED, {}},

        {{"ReleaseInMidFlash"}, held, Release, 0, {2150}},
    };
}

// Each row runs once on each link. What must be in place before the update goes through prepare(),
// and what happens in mid-flash goes through interrupt(), which needs a script that holds.
class FirmwareOutcomeTest : public FirmwareTest,
                            public testing::WithParamInterface<std::tuple<Link, Outcome>> {
protected:
    void prepare(Mishap mishap, const sim::Scanner& scanner)
    {
        if (mishap == JunkFile)
            std::ofstream{"firmware.bin"} << "junk";
        if (mishap == ShortTimeout)
            setCommandTimeout("1");
        if (mishap == FlashedElsewhere) {
            const std::string name = R"(Global\VTS_DEVICE_BLOCK_)" + scanner.profile().serialNumber;
            // A named event exists as long as a handle to it is open, so the handle is kept in a
            // member until the test ends. The name carries the serial number of this scanner, and
            // an update that finds it taken ends as a failure without any progress.
            otherFlash.reset(CreateEventA(nullptr, FALSE, FALSE, name.c_str()));
        }
    }

    void interrupt(Mishap mishap, sim::Scanner& scanner)
    {
        // Both waits are needed: the library being held says nothing about whether the host has
        // heard the status yet. A release that came first could leave 2150 unheard and the list of
        // statuses short.
        ASSERT_TRUE(library.waitUntilHeld());
        ASSERT_TRUE(heard("status 2150"));
        // The library is not let go on this path. The release itself has to end the held run, and
        // the tool count is read straight after it to show that it returned only once the run was
        // over.
        if (mishap == Release) {
            ASSERT_OK(so->ScannerReleaseDevice());
            EXPECT_EQ(library.record().liveTools, 0u) << "The release did not wait";
            EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
            return;
        }
        // The scanner goes, and on a restart comes back, while the library is still held. It is
        // therefore already in its new condition when the run ends and the final status is chosen.
        scanner.unplug();
        if (mishap == Restart)
            scanner.replug();
        library.release();
    }

private:
    platform::Handle otherFlash;
};

TEST_P(FirmwareOutcomeTest, IsToldToTheHostAndTheScannerWorksAfterwards)
{
    const auto& [link, outcome] = GetParam();
    // This mishap is made here and not in prepare(), because the flash type belongs to the profile
    // with which the scanner starts.
    sim::Scanner& scanner = start(link, {.flashType = outcome.mishap == NoLibrary ? 99 : 3});
    library.setScript(outcome.script);
    prepare(outcome.mishap, scanner);
    // Progress covers 2100 to 2200, so the checks run for final statuses alone. They run inside
    // the event, which shows that the state and the port are already settled when the host hears
    // of the end and may act on it.
    onStatus.set([&](long status) {
        if (status > OPOS_SUE_UF_PROGRESS + 100) {
            EXPECT_EQ(get(PIDX_State), OPOS_S_IDLE);
            EXPECT_EQ(scanner.port().isOpen(), status == failed);
        }
    });

    ASSERT_EQ(update(), outcome.result);
    if (outcome.result == OPOS_E_EXTENDED) {
        EXPECT_EQ(get(PIDX_ResultCodeExtended), OPOS_EFIRMWARE_BAD_FILE);
        EXPECT_EQ(get(PIDX_State), OPOS_S_IDLE);
    }
    // Other rows never hold the library, and waiting for it to be held would fail there.
    if (outcome.script.holdAfter)
        interrupt(outcome.mishap, scanner);

    Events expected;
    for (const long status : outcome.statuses)
        expected.push_back(concat("status ", status));
    // The lists are compared whole and in order, so a missing, repeated or misplaced status fails
    // the row. An empty list stands for an update that was refused before any progress.
    ASSERT_EQ(settledEvents(expected.size()), expected);
    EXPECT_EQ(library.record().liveTools, 0u);

    // A refusal or an ordinary failure leaves the scanner connected. Anything else takes a new claim.
    if (outcome.mishap == Unplug)
        scanner.replug();
    // After a release there is no claim left to give up, so the scanner is simply claimed. In the
    // other branch the result is tested before back() is called, since a refused row such as
    // BadFile has no statuses and back() on an empty vector is undefined.
    if (outcome.mishap == Release)
        claimAndEnable();
    else if (outcome.result == OPOS_SUCCESS && outcome.statuses.back() != failed)
        reclaim();
    expectScansArrive(scanner);
}

INSTANTIATE_TEST_SUITE_P(, FirmwareOutcomeTest,
                         testing::Combine(testing::Values(Link::Rs232, Link::Hid),
                                          testing::ValuesIn(outcomes())),
                         [](const auto& info) {
                             // Test names must be unique within a suite, and each row appears once
                             // for each link, so the link is part of the name.
                             return std::get<Outcome>(info.param).name + std::string{"On"} +
                                    testing::PrintToString(std::get<Link>(info.param));
                         });

TEST_F(FirmwareTest, TheFileIsCheckedBeforeTheScannerIsTouched)
{
    sim::Scanner& scanner = start();
    scanner.clearRecord();
    EXPECT_EQ(update(""), OPOS_E_NOEXIST);
    EXPECT_EQ(update("missing.bin"), OPOS_E_NOEXIST);
    // The last extension decides: firmware.bin.txt is refused although it contains .bin. Each file
    // is written first, so that the refusal is about its name and not the OPOS_E_NOEXIST of a
    // missing file.
    for (const char* file : {"firmware.txt", "firmware.bin.txt", "firmware.hex"}) {
        sim::FlashLibrary::writeFirmware(file);
        EXPECT_EQ(update(file), OPOS_E_EXTENDED) << file;
        EXPECT_EQ(get(PIDX_ResultCodeExtended), OPOS_EFIRMWARE_BAD_FILE);
    }
    EXPECT_EQ(scanner.heard(), "");
}

TEST_F(FirmwareTest, TheNewConnectionAfterAFailureHasTheCommandTimeout)
{
    sim::Scanner& scanner = start(Link::Rs232);
    // It waits 10 s at the least, and longer when the command time-out is.
    setCommandTimeout("20000");
    library.setScript({.result = 1, .progress = {500}});
    // The clock moves on 15 s while the new connection is being made. That is over the minimum of
    // 10 s but under the 20 s set above, so the connection still succeeds and the status is the
    // one for a working scanner.
    scanner.whenHeard(sim::syncCommand, [this] { machine.advanceTicks(15000); });
    ASSERT_OK(update());
    ASSERT_THAT(settledEvents(2), ElementsAre("status 2150", concat("status ", failed)));

    // A time-out of 1 is raised to the minimum of 10 s, which the 60 s below exceed, so the second
    // failure leaves the scanner unknown. No new claim is needed in between, as the first failure
    // kept the old one.
    setCommandTimeout("1");
    library.setScript({.result = 1, .progress = {500}});
    scanner.whenHeard(sim::syncCommand, [this] { machine.advanceTicks(60000); });
    ASSERT_OK(update());
    EXPECT_THAT(settledEvents(4), ElementsAre("status 2150", concat("status ", failed), "status 2150",
                                              concat("status ", failedAndGone)));
}

TEST_F(FirmwareTest, ANewConnectionAfterAFailureIsMadeWholeOrNotAtAll)
{
    sim::Scanner& scanner = start(Link::Rs232);
    // Whichever event object the new connection cannot have, a scanner reported unknown is left closed.
    unsigned spared = 0;
    // Each turn allows one more event object than the last, so each one the connection needs is in
    // turn the first it cannot have. The loop ends at the first turn that reports a working
    // scanner, or as soon as an expectation has failed.
    for (; !HasFailure(); ++spared) {
        // Keeps the loop from running on for ever if the connection fails for some other reason.
        ASSERT_LT(spared, 100u) << "The new connection never succeeded";
        SCOPED_TRACE(concat(spared, " events to spare"));
        const std::size_t before = events().size();
        library.setScript({.result = 1, .progress = {500}, .holdAfter = 1});
        ASSERT_OK(update());
        ASSERT_TRUE(library.waitUntilHeld());
        // The limit is set while the flash is held, so it does not touch the objects the run took
        // before that and bears on what follows the flash.
        machine.exhaustEventsAfter(spared);
        library.release();
        const Events seen = awaitEvents(before + 2);
        // Lifted before the assertions, so that leaving the test early does not keep the shortage
        // going, and before reclaim(), which needs event objects of its own.
        machine.exhaustEvents(false);
        ASSERT_EQ(seen.size(), before + 2);
        if (seen.back() == concat("status ", failed))
            break;
        ASSERT_EQ(seen.back(), concat("status ", failedAndGone));
        EXPECT_FALSE(scanner.port().isOpen());
        reclaim();
    }
    // A first turn that succeeded at once would mean that the shortage never took effect and the
    // test had shown nothing.
    EXPECT_NE(spared, 0u) << "The new connection never went without an event object";
    expectScansArrive(scanner);
}

// The new connection starts with nothing to re-send: the settings of the claim went with the old one.
TEST_F(FirmwareTest, AResumeAfterTheNewConnectionOfAFailureSendsNoEarlierSetting)
{
    sim::Scanner& scanner = start(Link::Rs232, {}, {.debugType = "DEFAULT"});
    // Gives the claim a setting that a resume would otherwise have reason to send again.
    ASSERT_OK(set(PIDX_AutoDisable, 1));
    library.setScript({.result = 1, .progress = {500}});
    ASSERT_OK(update());
    ASSERT_THAT(settledEvents(2), ElementsAre("status 2150", concat("status ", failed)));

    const DebuggerOutput output;
    machine.suspend();
    // The suspend has to be dealt with before the record is cleared, so that whatever is heard
    // from then on belongs to the resume.
    ASSERT_TRUE(machine.waitUntilBroadcastsHandled());
    scanner.clearRecord();
    machine.resume();
    // The line shows that the resume has got as far as re-sending. Silence in the half second
    // after it then means there was nothing to send, and not that the resume had yet to begin.
    ASSERT_TRUE(eventually([&] { return contains(output.text(), "SendTempCommands"); }));
    EXPECT_FALSE(
        eventually([&] { return scanner.timesHeard("UPACKX1!") + scanner.timesHeard("OPSADM1!") != 0; }, 500))
        << "A setting of the old connection was sent again";
}

TEST_F(FirmwareTest, TheServiceStaysBusyWhileTheFlashRuns)
{
    start();
    provokeError();
    library.setScript({.progress = {500}, .holdAfter = 1});
    ASSERT_OK(update());
    ASSERT_TRUE(library.waitUntilHeld());

    // Clearing an error makes the state idle at any other time.
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    // The error event waits for data events to be enabled, and the progress status comes out after
    // it although the flash had already got that far.
    ASSERT_THAT(awaitEvents(2), ElementsAre("error 111 2 2 12", "status 2150"));
    EXPECT_OK(so->ScannerClearInput());
    EXPECT_EQ(get(PIDX_State), OPOS_S_BUSY);

    EXPECT_EQ(update(), OPOS_E_BUSY);
    EXPECT_EQ(so->ScannerClaimDevice(0), OPOS_E_BUSY);
    EXPECT_EQ(set(PIDX_DeviceEnabled, 0), OPOS_E_BUSY);
    EXPECT_EQ(set(PIDX_AutoDisable, 1), OPOS_E_BUSY);
    EXPECT_EQ(directIo(VT_DIO_MENU_COMMAND, "C39ENA?").result, OPOS_E_BUSY);
    EXPECT_EQ(so->ScannerCheckHealth(OPOS_CH_INTERNAL), OPOS_E_BUSY);
    EXPECT_EQ(text(PIDX_CheckHealthText), "Busy");

    // This property can still be set while the service is busy. A new claim made by the service
    // would lose the value, so finding it still 1 at the end shows that none was made.
    ASSERT_OK(set(PIDXScan_DecodeData, 1));
    library.release();
    EXPECT_EQ(awaitEvents(3).back(), "status 2205");
    // The update refused above with OPOS_E_BUSY did not reach the library.
    EXPECT_EQ(library.record().flashes, 1u);
    EXPECT_EQ(get(PIDXScan_DecodeData), 1) << "A flat host claims the scanner again itself";
}

TEST_F(FirmwareTest, AReleaseWhileTheLibraryIsPreparedEndsTheRunBeforeTheFlash)
{
    sim::Scanner& scanner = start(Link::Hid, {}, {.debugType = "DEFAULT"});
    library.setScript({.holdIn = sim::FlashOption::InitString});
    scanner.clearRecord();
    const DebuggerOutput output;
    std::atomic<long> result = OPOS_SUCCESS;
    {
        // While the library is being prepared update() does not return, so it needs a thread of
        // its own. Both threads are joined at the closing brace, the releasing one first, which
        // makes the result final when it is read below. The library must be let go before that
        // brace, or the joins would never end.
        const std::jthread updating{[&] { result = update(); }};
        EXPECT_TRUE(library.waitUntilHeld());
        std::atomic<bool> released = false;
        const std::jthread releasing{[&] {
            EXPECT_OK(so->ScannerReleaseDevice());
            released = true;
        }};

        // The release has asked for the cancel, and waits for the run to end.
        EXPECT_TRUE(
            eventually([&] { return contains(output.text(), "CFirmwareUpgrade.cancelFirmwareUpgrade()"); }));
        // A wait that is meant to run out: for a whole second the release must not return, since
        // the run it has cancelled is still inside the library.
        EXPECT_FALSE(eventually([&] { return released.load(); }, 1000)) << "The release left the run behind";
        library.release();
    }
    EXPECT_EQ(result, OPOS_E_FAILURE);
    EXPECT_EQ(library.record().flashes, 0u);
    EXPECT_THAT(scanner.commands(), testing::Not(testing::Contains("FLSRDY.")));

    claimAndEnable();
    expectScansArrive(scanner);
}

// The run destroys its updater and unloads the library under the lock that a cancel takes, so a cancel
// meanwhile waits instead of calling into what is going.
TEST_F(FirmwareTest, AReleasesCancelWaitsWhileTheLibraryIsUnloaded)
{
    start(Link::Hid);
    // The hold comes after the flash, while the run is taking its updater down, which is the
    // stretch the lock has to cover.
    library.setScript({.progress = {500}, .holdInDestroy = true});
    ASSERT_OK(update());
    ASSERT_TRUE(library.waitUntilHeld());
    ASSERT_THAT(awaitEvents(1), ElementsAre("status 2150"));

    const LockWaits waits{so->module()};
    std::atomic<DWORD> releasing = 0;
    std::jthread release{[&] {
        releasing = GetCurrentThreadId();
        EXPECT_OK(so->ScannerReleaseDevice());
    }};
    // The id is zero until the thread has started, and is tested first so that no wait is looked
    // up for thread 0.
    EXPECT_TRUE(eventually([&] { return releasing && waits.include(releasing); }))
        << "The cancel went on while the library was being unloaded";
    library.release();
    // Joined by hand, because the checks below are about what the finished release leaves behind.
    release.join();
    EXPECT_EQ(library.record().liveTools, 0u);
    EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
}

TEST_F(FirmwareTest, TheHostMayClaimAgainFromTheFinalStatusAndFlashOnceMore)
{
    sim::Scanner& scanner = start();
    library.setScript({.progress = {}});
    // Releases and claims again from inside the event, while the final status is still being
    // delivered. The second update and the scan at the end rely on the claim made here.
    onStatus.set([&](long) { EXPECT_NO_THROW(reclaim()); });
    for (const std::size_t flashes : {1, 2}) {
        ASSERT_OK(update());
        // The events add up over the test, so the first turn expects one final status and the
        // second turn two.
        ASSERT_EQ(awaitEvents(flashes), Events(flashes, "status 2205"));
    }
    expectScansArrive(scanner);
}

// A failure leaves the claim as it is, so the next update's end may be the same as the last one's.
TEST_F(FirmwareTest, EachUpdateOfAClaimTellsItsEnd)
{
    sim::Scanner& scanner = start();
    library.setScript({.result = 8, .progress = {}});
    for (const std::size_t updates : {1, 2}) {
        ASSERT_OK(update());
        ASSERT_EQ(awaitEvents(updates), Events(updates, concat("status ", failed)));
    }
    // The two updates before returned 0, so an answer kept from them would show as success instead
    // of the refusal expected here.
    library.setScript({.result = 3, .progress = {}});
    EXPECT_EQ(update(), OPOS_E_EXTENDED) << "The answer of the update before";
    expectScansArrive(scanner);
}

// A run that turns its file down after a progress of zero ends without a final status, and the next run's
// progress of zero is news all the same.
TEST_F(FirmwareTest, TheRunAfterABadFileReportsItsProgressOfZeroToo)
{
    start();
    library.setScript({.result = 3, .progress = {0}});
    ASSERT_EQ(update(), OPOS_E_EXTENDED);
    ASSERT_THAT(awaitEvents(1), ElementsAre("status 2100"));

    library.setScript({.progress = {0}});
    ASSERT_OK(update());
    // Equal progress is dropped within a run, so the second 2100 is heard only if the memory of
    // the last status is cleared between runs, even when the earlier run had no final status.
    EXPECT_THAT(settledEvents(3), ElementsAre("status 2100", "status 2100", "status 2205"));
}

// The claim after a release that cut a run short hears the same progress again from its own run.
TEST_F(FirmwareTest, ANewClaimsRunReportsTheProgressAtWhichAReleaseStoppedTheLastOne)
{
    start();
    library.setScript({.progress = {500}, .holdAfter = 1});
    ASSERT_OK(update());
    ASSERT_TRUE(library.waitUntilHeld());
    ASSERT_TRUE(heard("status 2150"));
    // Ends the held run without the library being let go, and so without a final status. The
    // progress of the next run is then compared with nothing left over from this one.
    ASSERT_OK(so->ScannerReleaseDevice());

    claimAndEnable();
    library.setScript({.progress = {500}});
    ASSERT_OK(update());
    EXPECT_THAT(settledEvents(3), ElementsAre("status 2150", "status 2150", "status 2205"));
}

TEST_F(FirmwareTest, TheHostMayReleaseTheInstanceFromAProgressStatus)
{
    start();
    library.setScript({.progress = {500}, .holdAfter = 1});
    // Shared with the handler, which holds a copy, so the event lives as long as either of them
    // needs it.
    const auto returned = std::make_shared<platform::Event>(platform::Event::Reset::Manual);
    onStatus.set([this, returned](long) {
        // The status can arrive before update() has returned. Waiting for that keeps the instance
        // from being released under a call that is still running in it.
        EXPECT_TRUE(returned->wait(patienceMs));
        so->ScannerReleaseInstance();
    });
    ASSERT_OK(update());
    returned->set();
    EXPECT_THAT(settledEvents(1), ElementsAre("status 2150"));
    EXPECT_EQ(library.record().liveTools, 0u);
}

TEST_F(FirmwareTest, AScannerThatDropsOffAsTheRunBeginsIsNotReportedLost)
{
    sim::Scanner& scanner = startFlashOfARestartingScanner();
    library.release();
    EXPECT_THAT(settledEvents(2), ElementsAre("status 2150", "status 2205"));
    reclaim();
    expectScansArrive(scanner);

    // The outdated report is done with, and does not keep the supervisor from a resume.
    machine.suspend();
    ASSERT_TRUE(machine.waitUntilBroadcastsHandled());
    scanner.clearRecord();
    machine.resume();
    // A resume sends the settings of the claim again, so hearing this one shows that the
    // supervisor took part in it.
    EXPECT_TRUE(scanner.waitUntilHeard("UPACKX1!"));
}

TEST_F(FirmwareTest, AScannerLostBeforeTheRunTakesTheConnectionEndsTheRunAtOnce)
{
    sim::Scanner& scanner = start(Link::Rs232, {}, {.debugType = "DEFAULT"});
    const DebuggerOutput output;
    // The loss is carried through while the run's thread is at its first line. Both waits matter:
    // the connection must be gone and the power state changed before the run goes on to take the
    // connection.
    const OnDebuggerLine beforeTheRun{
        "CFirmwareUpgrade.ThreadRoutine():  entered", [&] {
            scanner.unplug();
            EXPECT_TRUE(eventually([&] { return contains(output.text(), "SDK disconnected"); }));
            EXPECT_TRUE(becomes(PIDX_PowerState, OPOS_PS_OFF_OFFLINE));
        }};
    EXPECT_EQ(update(), OPOS_E_FAILURE);
    EXPECT_EQ(get(PIDX_State), OPOS_S_ERROR);
    EXPECT_EQ(library.record().flashes, 0u);
}

TEST_F(FirmwareTest, AScannerThatDroppedOffCanBeClaimedAgainAfterAReleaseInMidFlash)
{
    sim::Scanner& scanner = startFlashOfARestartingScanner();
    // The library is still held here, so the release within this new claim has to cancel the flash
    // before the scanner can be claimed.
    reclaim();
    expectScansArrive(scanner);
}

TEST_F(FirmwareTest, TheLibraryGetsTheDebugSettingsAndPathsInTheSystemCodePage)
{
    // Bytes above 0x7F depend on the code page, so a path passed on in the wrong encoding would
    // not match the wide names below. The letter between them is no hex digit and so ends the
    // first escape.
    const std::string folder = "\x80t\xE9";
    const std::wstring wide = platform::fromAnsi(folder);
    const std::string debugFile = folder + "\\flash.log";
    const std::string protocolFile = folder + "\\protocol.ini";
    start(Link::Rs232, {},
          {.debugType = "none",
           .fwDebugLevel = "3",
           .fwDebugType = "1",
           .fwDebugFile = debugFile.c_str(),
           .fwProtocolFile = protocolFile.c_str()});
    std::filesystem::create_directory(wide);
    sim::FlashLibrary::writeFirmware(wide + L"\\new.zfwf");

    ASSERT_OK(update(folder + "\\new.zfwf"));
    ASSERT_TRUE(heard("status 2205"));
    const sim::FlashRecord record = library.record();
    EXPECT_EQ(record.firmwareFile, wide + L"\\new.zfwf");
    EXPECT_EQ(record.protocolFile, wide + L"\\protocol.ini");
    // Type, file and level in that order. The type of 1 and the level of 3 differ, so swapping the
    // two settings would be noticed.
    EXPECT_THAT(record.logging, testing::Optional(testing::FieldsAre(1, wide + L"\\flash.log", 3)));
}

// The library's logging as type and level, if it is asked for. A number outside its range has a default
// in its place; an empty level is off for a flat host, and the default for an automation host.
struct DebugLevels : NamedCase {
    int appType;
    const char* debugType;
    const char* level;
    const char* type;
    // Type first and then level, the reverse of the two settings above. Empty means that the
    // library is not asked to log.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> logging;
};

class FirmwareLoggingTest : public FirmwareTest, public testing::WithParamInterface<DebugLevels> {};

TEST_P(FirmwareLoggingTest, TheDebugSettingsKeepToTheLibrarysRanges)
{
    const DebugLevels& row = GetParam();
    if (row.appType == VT_APP_AUTOMATION) {
        // An automation host takes these settings from the registry, so they have to be written
        // before the scanner is started.
        const platform::RegistryKey key =
            machine.key(R"(SOFTWARE\OLEforRetail\ServiceInfo\Vantorell\Debugger)");
        key.writeText("FWDebugLevel", row.level);
        key.writeText("FWDebugType", row.type);
        key.writeText("FWDebugFile", "flash.log");
        key.writeText("FWProtocolFile", "protocol.ini");
    }
    sim::Scanner& scanner = start(Link::Rs232, {},
                                  {.appType = row.appType,
                                   .debugType = row.debugType,
                                   .fwDebugLevel = row.level,
                                   .fwDebugType = row.type});
    scanner.clearRecord();
    ASSERT_OK(update());
    // An automation host hears no status here, and its new claim after the flash ends by disabling.
    if (row.appType == VT_APP_AUTOMATION)
        ASSERT_TRUE(scanner.waitUntilHeard(sim::disableCommand));
    else
        ASSERT_TRUE(heard(concat("status ", flashed)));
    std::optional<std::pair<std::uint32_t, std::uint32_t>> logging;
    if (const auto& given = library.record().logging)
        logging.emplace(given->type, given->level);
    EXPECT_EQ(logging, row.logging);
    // The key's file names each reach their own setting.
    if (row.appType == VT_APP_AUTOMATION) {
        EXPECT_EQ(library.record().protocolFile, L"protocol.ini");
        if (const auto& given = library.record().logging) {
            EXPECT_EQ(given->file, L"flash.log");
        }
    }
}

// Levels run from 0, which is off, to 3, and types from 0 to 2, with -1 for none. A level of 4 or
// -2 becomes 1 and a type of 3 becomes 0, each without changing the other value: level -2 with
// type 2 gives {2, 1}. For a flat host an empty debug type puts both defaults in place, {0, 1},
// although 3 and 2 are in range.
INSTANTIATE_TEST_SUITE_P(
    , FirmwareLoggingTest,
    testing::Values(DebugLevels{{"EmptyLevel"}, VT_APP_FLAT, "none", "", "0", {}},
                    DebugLevels{{"LevelOff"}, VT_APP_FLAT, "none", "0", "0", {}},
                    DebugLevels{{"LevelAbove3"}, VT_APP_FLAT, "none", "4", "0", {{0, 1}}},
                    DebugLevels{{"LevelBelow0"}, VT_APP_FLAT, "none", "-2", "2", {{2, 1}}},
                    DebugLevels{{"TypeNone"}, VT_APP_FLAT, "none", "3", "-1", {}},
                    DebugLevels{{"TypeAbove2"}, VT_APP_FLAT, "none", "1", "3", {{0, 1}}},
                    DebugLevels{{"NoDebugType"}, VT_APP_FLAT, "", "3", "2", {{0, 1}}},
                    DebugLevels{{"EmptyLevelInTheKey"}, VT_APP_AUTOMATION, "", "", "2", {{2, 1}}},
                    DebugLevels{{"LevelAbove3InTheKey"}, VT_APP_AUTOMATION, "", "5", "2", {{2, 1}}}),
    testing::PrintToStringParamName());

TEST_F(FirmwareTest, AnAutomationHostsNewClaimStillKnowsWhereToLookAfterALoss)
{
    machine.key(R"(SOFTWARE\OLEforRetail\ServiceInfo\Vantorell)").writeNumber("DEVICE_POLL_FREQUENCY", 250);
    sim::Scanner& scanner = start(Link::UsbSerial, {}, {.appType = VT_APP_AUTOMATION});
    // Changes the health text from what it is after an open, so that finding "[Error]" later shows
    // that the new claim began afresh.
    ASSERT_OK(so->ScannerCheckHealth(OPOS_CH_INTERNAL));
    scanner.clearRecord();
    ASSERT_OK(update());

    // The new claim ends by disabling the scanner, and keeps the host's own claim out until it is over.
    ASSERT_TRUE(scanner.waitUntilHeard(sim::disableCommand));
    EXPECT_EQ(text(PIDX_CheckHealthText), "[Error]") << "The new claim begins as after a new open";
    ASSERT_OK(so->ScannerClaimDevice(0));
    EXPECT_EQ(get(PIDX_DeviceEnabled), 0);
    // OPOS lets power notification be changed only while the device is disabled, so this comes
    // before enabling.
    ASSERT_OK(set(PIDX_PowerNotify, OPOS_PN_ENABLED));
    ASSERT_OK(set(PIDX_DeviceEnabled, 1));

    scanner.unplug();
    ASSERT_TRUE(becomes(PIDX_PowerState, OPOS_PS_OFF_OFFLINE));
    scanner.replug();
    EXPECT_TRUE(becomes(PIDX_PowerState, OPOS_PS_ONLINE));
}

// A release that overtakes the final status after the core's thread took it leaves it unheard.
TEST_F(FirmwareTest, AFinalStatusTakenJustBeforeAReleaseIsNotFired)
{
    start(Link::Rs232, {}, {.debugType = "DEFAULT"});
    library.setScript({.progress = {}});
    std::atomic<bool> taken = false;
    const OnDebuggerLine beforeFiring{"ScnrSO.FireSUE", [&] {
                                          taken = true;
                                          EXPECT_TRUE(becomes(PIDX_Claimed, 0));
                                      }};
    ASSERT_OK(update());
    // The release must not come before the status has been taken, or the test would cover a status
    // that was merely still queued. The callback in turn holds the firing back until the claim is
    // gone.
    ASSERT_TRUE(eventually([&] { return taken.load(); }));
    ASSERT_OK(so->ScannerReleaseDevice());
    EXPECT_THAT(settledEvents(0), testing::IsEmpty());
}

TEST_F(FirmwareTest, AnAutomationHostThatReleasesBeforeTheFinalStatusIsNotClaimedForAgain)
{
    machine.key(R"(SOFTWARE\OLEforRetail\ServiceInfo\Vantorell\Debugger)").writeText("DebugType", "DEFAULT");
    sim::Scanner& scanner = start(Link::Rs232, {}, {.appType = VT_APP_AUTOMATION});
    library.setScript({.progress = {}});

    // The flash reports nothing but its final status. The core's thread has taken it, and waits for the
    // release before it may claim again.
    std::atomic<bool> taken = false;
    const OnDebuggerLine beforeTheNewClaim{"ScnrSO.FireSUE", [&] {
                                               taken = true;
                                               EXPECT_TRUE(becomes(PIDX_Claimed, 0));
                                           }};
    ASSERT_OK(update());
    ASSERT_TRUE(eventually([&] { return taken.load(); }));
    ASSERT_OK(so->ScannerReleaseDevice());
    // Every window answers, the event window among them, once its thread is done with what it had taken.
    ASSERT_TRUE(machine.waitUntilBroadcastsHandled());
    // Read only after the wait above, since a claim made late by the event thread could otherwise
    // still be on its way.
    EXPECT_EQ(get(PIDX_Claimed), 0);
    EXPECT_FALSE(scanner.port().isOpen());
}

} // namespace
