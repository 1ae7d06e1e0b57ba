/*
 * Plays a simulated scanner against the library's host calls to check when data, error and status
 * events reach the callbacks, in what order, and which count and state they leave. A table of
 * rules covers the common cases: a rule is a list of steps, one method carries out a step, and the
 * test body then compares all events so far with those the steps promise. The tests after the
 * table need a long backlog, a handler of their own, or an exact moment on a library thread, which
 * they catch by a line of debugger output. Handlers are set before DataEventEnabled, because
 * setting that may release an event at once.
 */
#include "tests/system/DebuggerOutput.h"
#include "tests/system/SystemTest.h"

namespace {

using testing::ElementsAre;

enum Action {
    Scan,    // Of "A", then of "B", and so on.
    ScanTwo, // The next two, back to back.
    NoRead,
    EmptyScan,
    Error,
    Unplug,
    Replug,
    EnableData,
    Freeze,
    Thaw,
    ClearInput,
    Reclaim,
    Claim,
    AwaitIdle,   // An error is cleared only after its callback has returned.
    AnswerClear, // These set the answer to later error events, in place of the proposed one.
    AnswerRetry,
    AnswerRelease, // Releases the device from the error handler.
    AnswerContinue,
};

// `fires` holds what this step adds, not the total so far. Left empty, it claims that the step
// releases nothing.
struct Step {
    Action action;
    std::vector<std::string> fires;
};

// The defaults describe a rule that ends with nothing waiting and no error, so a row states a
// count or state only where it ends otherwise.
struct Rule : NamedCase {
    std::vector<Step> steps;
    long dataCount = 0;
    long state = OPOS_S_IDLE;
};

constexpr const char* offline = "status 2004";
constexpr const char* online = "status 2001";
// Expected when no scan waits ahead of the error; the form below is for an error that has scans
// queued before it. One error can give both in turn, as its position in the queue changes.
constexpr const char* inputError = "error 111 2 2 12";
constexpr const char* errorAheadOfData = "error 111 2 3 13";

std::vector<Rule> rules()
{
    // For example, in ClearingAnErrorDropsOnlyTheDataBeforeIt, A and B wait, then the error, then
    // C. Enabling data fires the error first, and the clear answer drops A and B. The error has
    // not used up DataEventEnabled, so C follows in the same step and the count ends at 0.
    return {
        {{"EachSettingOfDataEventEnabledLetsOneScanThrough"},
         {{Scan}, {Scan}, {Scan}, {EnableData, {"data A"}}, {EnableData, {"data B"}}},
         1},
        {{"TheSecondOfTwoQuickScansWaits"}, {{EnableData}, {ScanTwo, {"data A"}}}, 1},
        {{"FreezingHoldsData"}, {{Freeze}, {Scan}, {EnableData}, {Scan}, {Thaw, {"data A"}}}, 1},
        {{"ThawingDoesNotEnableData"}, {{Freeze}, {Scan}, {Thaw}}, 1},
        {{"ANoReadIsNoEvent"}, {{EnableData}, {NoRead}, {Scan, {"data A"}}}},
        {{"AReleaseDropsWhatWaits"}, {{Scan}, {Error}, {Reclaim}, {EnableData}, {Scan, {"data B"}}}},

        {{"AnErrorIsNotCountedAsData"}, {{Error}}, 0, OPOS_S_ERROR},
        {{"OnlyTheScanAmongWaitingEventsIsCounted"}, {{Scan}, {Error}}, 1, OPOS_S_ERROR},

        {{"AStatusNeedsNoDataEventEnabled"}, {{Unplug, {offline}}}, 0, OPOS_S_ERROR},
        {{"FreezingHoldsAStatus"}, {{Freeze}, {Unplug}, {Thaw, {offline}}}, 0, OPOS_S_ERROR},
        {{"AStatusWaitsBehindData"}, {{Scan}, {Unplug}, {EnableData, {"data A", offline}}}, 0, OPOS_S_ERROR},
        {{"StatusesWaitBehindDataInTheirOrder"},
         {{Scan}, {Unplug}, {Replug}, {EnableData, {"data A", offline, online}}},
         0,
         OPOS_S_ERROR},
        {{"AStatusFollowsDataAfterAThaw"},
         {{Freeze}, {EnableData}, {Scan}, {Unplug}, {Thaw, {"data A", offline}}},
         0,
         OPOS_S_ERROR},
        {{"ClearInputKeepsAStatus"}, {{Scan}, {Error}, {Unplug}, {ClearInput, {offline}}, {EnableData}}},

        {{"AnErrorWaitsForDataEventEnabledAndLeavesItSet"},
         {{Error}, {EnableData, {inputError}}, {AwaitIdle}, {Scan, {"data A"}}}},
        {{"AnEmptyBarcodeIsAnError"}, {{EnableData}, {EmptyScan, {inputError}}}},
        {{"AnErrorComesBeforeASingleWaitingScan"},
         {{Scan}, {Error}, {EnableData, {errorAheadOfData, "data A"}}, {EnableData, {inputError}}}},
        {{"AnErrorComesBeforeWaitingDataAndAgainAfterIt"},
         {{Scan},
          {Scan},
          {Error},
          {EnableData, {errorAheadOfData, "data A"}},
          {EnableData, {"data B"}},
          {EnableData, {inputError}}}},
        {{"ClearingAnErrorDropsOnlyTheDataBeforeIt"},
         {{Scan}, {Scan}, {Error}, {Scan}, {AnswerClear}, {EnableData, {errorAheadOfData, "data C"}}}},
        {{"ClearingAnErrorKeepsAStatus"}, {{Error}, {Scan}, {Unplug}, {EnableData, {inputError, offline}}}},
        {{"RetryingAnErrorStaysInTheErrorState"},
         {{AnswerRetry}, {Error}, {EnableData, {inputError}}},
         0,
         OPOS_S_ERROR},
        {{"AReleaseInTheErrorHandlerLeavesTheNextClaimFreeToDeliver"},
         {{AnswerRelease}, {Error}, {EnableData, {inputError}}, {Claim}, {EnableData}, {Scan, {"data A"}}}},
        {{"ContinuingAnErrorKeepsTheScansBehindItAndTheErrorState"},
         {{AnswerContinue}, {Error}, {Scan}, {EnableData, {inputError, "data A"}}},
         0,
         OPOS_S_ERROR},
    };
}

class DeliveryRuleTest : public SystemTestWith<Rule> {
protected:
    // Returns void because the ASSERT macros need it. A fatal failure leaves just this method, so
    // the caller has to check for one.
    void perform(Action action, sim::Scanner& scanner)
    {
        switch (action) {
        case Scan:
            return scan(scanner, nextLabel());
        case ScanTwo: {
            const unsigned before = goodScans;
            // Drawn in a statement of its own: the operands of + have no fixed order of
            // evaluation, so two calls in one expression could put B ahead of A.
            const std::string first = sim::barcodeFrame(nextLabel());
            scanner.send(first + sim::barcodeFrame(nextLabel()));
            ASSERT_TRUE(eventually([&] { return goodScans == before + 2; }));
            return;
        }
        case NoRead:
            // Draws no label, so the scan after it is still "A".
            ASSERT_TRUE(scanner.scanNoRead());
            return;
        case EmptyScan:
            ASSERT_TRUE(scanner.scan(""));
            return;
        case Error:
            provokeError();
            return;
        case Unplug:
            scanner.unplug();
            ASSERT_TRUE(becomes(PIDX_PowerState, OPOS_PS_OFF_OFFLINE));
            // The power state alone does not show that the port is closed, so that is awaited too
            // before a later step may plug the scanner in again.
            ASSERT_TRUE(eventually([&] { return !scanner.port().isOpen(); }));
            return;
        case Replug:
            scanner.replug();
            ASSERT_TRUE(becomes(PIDX_PowerState, OPOS_PS_ONLINE));
            return;
        case EnableData:
            ASSERT_OK(set(PIDX_DataEventEnabled, 1));
            return;
        case Freeze:
            ASSERT_OK(set(PIDX_FreezeEvents, 1));
            return;
        case Thaw:
            // The freeze was set through the property but is lifted through the method, so the
            // rules hold only if both act on the same state.
            ASSERT_OK(so->ScannerCOFreezeEvents(FALSE));
            return;
        case ClearInput:
            ASSERT_OK(so->ScannerClearInput());
            return;
        case Reclaim:
            return reclaim();
        case Claim:
            return claimAndEnable();
        case AwaitIdle:
            ASSERT_TRUE(becomes(PIDX_State, OPOS_S_IDLE));
            return;
        case AnswerClear:
            // The handler stays in place for later errors. It fires nothing itself, so its step
            // expects no event.
            return onError.set([](long& response) { response = OPOS_ER_CLEAR; });
        case AnswerRetry:
            return onError.set([](long& response) { response = OPOS_ER_RETRY; });
        case AnswerRelease:
            // Leaves the response untouched, so the proposed answer comes back for a device that
            // is no longer claimed.
            return onError.set([this](long&) { EXPECT_OK(so->ScannerReleaseDevice()); });
        case AnswerContinue:
            return onError.set([](long& response) { response = OPOS_ER_CONTINUEINPUT; });
        }
    }

private:
    // The braces make a string of one character: "A", then "B", and so on.
    std::string nextLabel() { return {label++}; }

    // GoogleTest builds a new fixture for each rule, so labels start at A every time.
    char label = 'A';
};

TEST_P(DeliveryRuleTest, Holds)
{
    const Rule& rule = GetParam();
    sim::Scanner& scanner = start();
    Events expected;
    for (const Step& step : rule.steps) {
        SCOPED_TRACE(concat("step ", &step - rule.steps.data()));
        ASSERT_NO_FATAL_FAILURE(perform(step.action, scanner));
        expected.insert(expected.end(), step.fires.begin(), step.fires.end());
        // Comparing the whole list after every step pins an early, missing or misplaced event to
        // the step that caused it.
        ASSERT_EQ(settledEvents(expected.size()), expected);
    }
    EXPECT_EQ(get(PIDX_DataCount), rule.dataCount);
    // Awaited rather than read once, since an error's state is cleared only after its callback has
    // returned.
    EXPECT_TRUE(becomes(PIDX_State, rule.state)) << "State is " << get(PIDX_State);
}

// The printed rule becomes part of the test's name, so rule names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(, DeliveryRuleTest, testing::ValuesIn(rules()), testing::PrintToStringParamName());

using DeliveryTest = SystemTest;

TEST_F(DeliveryTest, NoScanIsLostHoweverManyWait)
{
    constexpr long backlog = 700;
    sim::Scanner& scanner = start();
    Events expected;
    for (long item = 0; item < backlog; ++item) {
        ASSERT_TRUE(scanner.scan(concat(item)));
        expected.push_back(concat("data ", item));
    }
    // The whole backlog has to be waiting before data is enabled, or scans could be delivered as
    // they arrive and the queue would never grow long.
    ASSERT_TRUE(becomes(PIDX_DataCount, backlog));

    // A delivery uses up DataEventEnabled, so the handler sets it again: the one call below
    // releases item 0, whose handler releases item 1, and so on to 699.
    onData.set([&] { set(PIDX_DataEventEnabled, 1); });
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    EXPECT_EQ(awaitEvents(backlog), expected);
}

TEST_F(DeliveryTest, AutoDisableActsOnAScanThatStillWaits)
{
    sim::Scanner& scanner = start();
    ASSERT_OK(set(PIDX_AutoDisable, 1));
    EXPECT_EQ(scanner.setting("OPSADM"), "1");

    scan(scanner, "A");
    ASSERT_TRUE(becomes(PIDX_DeviceEnabled, 0));
    EXPECT_FALSE(scanner.isEnabled());
    // Disabling the device does not drop the scan that caused it.
    EXPECT_EQ(get(PIDX_DataCount), 1);

    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    EXPECT_THAT(awaitEvents(1), ElementsAre("data A"));

    ASSERT_OK(set(PIDX_AutoDisable, 0));
    EXPECT_EQ(scanner.setting("OPSADM"), "0");
    ASSERT_OK(set(PIDX_DeviceEnabled, 1));
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(scanner, "B");
    // Once B has been delivered, the moment at which it could have disabled the device is past, so
    // the check below cannot pass by being too early.
    awaitEvents(2);
    EXPECT_TRUE(scanner.isEnabled());
}

// The notice of a scan is acted on before the scan's own event, even when that event may go at once.
TEST_F(DeliveryTest, AutoDisableActsOnAScanThatIsDeliveredAtOnce)
{
    sim::Scanner& scanner = start();
    ASSERT_OK(set(PIDX_AutoDisable, 1));
    // Data stays enabled throughout, so nothing but the disabled device can hold back the second
    // scan.
    onData.set([&] { set(PIDX_DataEventEnabled, 1); });
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));

    scan(scanner, "A");
    EXPECT_THAT(awaitEvents(1), ElementsAre("data A"));
    // Read without waiting, because the disabling must be complete by the time the event is heard.
    EXPECT_EQ(get(PIDX_DeviceEnabled), 0);
    EXPECT_FALSE(scanner.scan("B"));
    EXPECT_THAT(settledEvents(1), ElementsAre("data A"));

    ASSERT_OK(set(PIDX_DeviceEnabled, 1));
    scan(scanner, "B");
    EXPECT_THAT(awaitEvents(2), ElementsAre("data A", "data B"));
    EXPECT_EQ(get(PIDX_DeviceEnabled), 0);
}

// The handler may clear the input itself, which leaves the answer less to drop than the error counted.
TEST_F(DeliveryTest, AnErrorClearedAfterItsHandlerClearedTheInputDropsNothingMore)
{
    sim::Scanner& scanner = start();
    scan(scanner, "A");
    scan(scanner, "B");
    provokeError();
    onError.set([&](long& response) {
        // Drops A and B, the two scans that the error counted ahead of itself. The clear answer
        // that follows must not take two more from the queue.
        EXPECT_OK(so->ScannerClearInput());
        response = OPOS_ER_CLEAR;
    });
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    ASSERT_THAT(awaitEvents(1), ElementsAre(errorAheadOfData));

    // DataEventEnabled is still set after the error, so C goes without another call. It would be
    // missing if the old count of two were applied to it.
    scan(scanner, "C");
    EXPECT_THAT(awaitEvents(2), ElementsAre(errorAheadOfData, "data C"));
    EXPECT_EQ(get(PIDX_DataCount), 0);
}

// A release that overtakes an error after it was taken leaves it unheard.
TEST_F(DeliveryTest, AnErrorTakenJustBeforeAReleaseIsNotFired)
{
    // The debug type makes the library write the debugger lines on which the action below depends.
    start(sim::Link::Rs232, {}, {.debugType = "DEFAULT"});
    std::atomic<bool> taken = false;
    // Holds the library's thread between taking the error and firing it until the release shows in
    // the Claimed property. The flag is atomic because that thread sets it while the test's thread
    // polls it.
    const OnDebuggerLine beforeFiring{"ScnrSO.FireErrorEvent", [&] {
                                          taken = true;
                                          EXPECT_TRUE(becomes(PIDX_Claimed, 0));
                                      }};
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    provokeError();
    // Releasing any sooner could drop the error while it is still queued, which is a different
    // case.
    ASSERT_TRUE(eventually([&] { return taken.load(); }));
    ASSERT_OK(so->ScannerReleaseDevice());

    EXPECT_THAT(settledEvents(0), testing::IsEmpty());
    EXPECT_EQ(get(PIDX_State), OPOS_S_IDLE);
}

// The port takes scans until the release closes it, but they are neither delivered nor counted.
TEST_F(DeliveryTest, AScanThatComesDuringTheReleaseIsDropped)
{
    sim::Scanner& scanner = start(sim::Link::Rs232, {}, {.debugType = "DEFAULT"});
    // Declared before the watcher whose action reads it, so it is destroyed after that action can
    // no longer run.
    const DebuggerOutput output;
    const auto seen = [&](std::string_view line) { return contains(output.text(), line); };
    const OnDebuggerLine releasing{
        "Zorva.DisConnect();  entered", [&] {
            ASSERT_TRUE(scanner.scan("stale"));
            // Either line shows that the library has dealt with the scan. Without this wait the
            // release could close the port first, and the test would prove nothing.
            EXPECT_TRUE(eventually([&] { return seen("not in use") || seen("Received barcode event"); }));
        }};
    const unsigned scansBefore = goodScans;
    ASSERT_OK(so->ScannerReleaseDevice());
    claimAndEnable();
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(scanner, "A");
    EXPECT_THAT(settledEvents(1), ElementsAre("data A"));
    // One more than before the release: A is counted and "stale" is not.
    EXPECT_EQ(goodScans, scansBefore + 1);
}

TEST_F(DeliveryTest, EventsWithoutACallbackAreDropped)
{
    sim::Scanner& scanner = start();
    so->Set_UpdateStatisticsFP(nullptr);
    so->Set_ErrorEventFP(nullptr);
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));

    provokeError();
    // With no error callback there is no event to await, so the return to idle is the sign that
    // the error has been dealt with.
    ASSERT_TRUE(becomes(PIDX_State, OPOS_S_IDLE));
    ASSERT_TRUE(scanner.scan("A"));
    // The dropped error has not used up DataEventEnabled, so A is delivered without setting it
    // again.
    EXPECT_THAT(awaitEvents(1), ElementsAre("data A"));
}

} // namespace
