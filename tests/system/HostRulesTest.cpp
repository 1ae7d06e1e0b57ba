// Rules that the integrator's reference gives a till, and that nothing else holds.
#include "tests/system/DebuggerOutput.h"
#include "tests/system/SystemTest.h"

#include <tuple>

namespace {

using testing::ElementsAre;

constexpr const char* retriedError = "error 111 2 2 12";
// What the delivery thread says when it is woken and the head of the queue may not go.
constexpr std::string_view heldBack = "DataEvents disabled  or not a status update event";

std::size_t timesIn(const std::string& text, std::string_view part)
{
    std::size_t times = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++times;
    return times;
}

enum class Signal {
    DataEventEnabledAgain,
    ThawWhileThawed,
    DataEventEnabledOffAndOn,
    FreezeAndThaw,
    Scan,
    Unplug
};

struct Wake : NamedCase {
    Signal signal;
    std::vector<std::string> fires;
};

class RetriedErrorTest : public SystemTestWith<Wake> {
protected:
    void give(Signal signal, sim::Scanner& scanner)
    {
        switch (signal) {
        case Signal::DataEventEnabledAgain:
            ASSERT_OK(set(PIDX_DataEventEnabled, 1));
            return;
        case Signal::ThawWhileThawed:
            ASSERT_OK(so->ScannerCOFreezeEvents(FALSE));
            return;
        case Signal::DataEventEnabledOffAndOn:
            ASSERT_OK(set(PIDX_DataEventEnabled, 0));
            ASSERT_OK(set(PIDX_DataEventEnabled, 1));
            return;
        case Signal::FreezeAndThaw:
            ASSERT_OK(set(PIDX_FreezeEvents, 1));
            ASSERT_OK(set(PIDX_FreezeEvents, 0));
            return;
        case Signal::Scan:
            return scan(scanner, "B");
        case Signal::Unplug:
            return scanner.unplug();
        }
    }
};

TEST_P(RetriedErrorTest, LeavesTheScanBehindItWaitingForASignal)
{
    const DebuggerOutput output;
    sim::Scanner& scanner = start(sim::Link::Rs232, {}, {.debugType = "DEFAULT"});
    onError.set([](long& response) { response = OPOS_ER_RETRY; });
    provokeError();
    scan(scanner, "A");
    // The delivery thread has looked at the queue for the error and for A, so that no wake of theirs is left
    // to let A through after the retry.
    ASSERT_TRUE(eventually([&] { return timesIn(output.text(), heldBack) == 2; }));
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    ASSERT_THAT(settledEvents(1), ElementsAre(retriedError));
    EXPECT_EQ(get(PIDX_DataEventEnabled), 1);
    EXPECT_EQ(get(PIDX_DataCount), 1);

    ASSERT_NO_FATAL_FAILURE(give(GetParam().signal, scanner));
    Events expected{retriedError};
    expected.insert(expected.end(), GetParam().fires.begin(), GetParam().fires.end());
    EXPECT_EQ(settledEvents(expected.size()), expected);
    EXPECT_EQ(get(PIDX_State), OPOS_S_ERROR);
}

INSTANTIATE_TEST_SUITE_P(
    , RetriedErrorTest,
    testing::Values(Wake{{"NotDataEventEnabledSetAgain"}, Signal::DataEventEnabledAgain, {}},
                    Wake{{"NorAThawWithoutAFreeze"}, Signal::ThawWhileThawed, {}},
                    Wake{{"DataEventEnabledOffAndOn"}, Signal::DataEventEnabledOffAndOn, {"data A"}},
                    Wake{{"AFreezeAndAThaw"}, Signal::FreezeAndThaw, {"data A"}},
                    Wake{{"ANewScan"}, Signal::Scan, {"data A"}},
                    Wake{{"ANewStatus"}, Signal::Unplug, {"data A", "status 2004"}}),
    testing::PrintToStringParamName());

using MissingCallbackTest = SystemTest;

TEST_F(MissingCallbackTest, ADataEventStillTakesItsScan)
{
    sim::Scanner& scanner = start();
    so->Set_DataEventFP(nullptr);
    scan(scanner, "A");
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    EXPECT_TRUE(becomes(PIDX_DataCount, 0));
    EXPECT_TRUE(becomes(PIDX_DataEventEnabled, 0));
    EXPECT_EQ(text(PIDXScan_ScanData), "A");
}

TEST_F(MissingCallbackTest, AnErrorEventGetsTheResponseItProposes)
{
    sim::Scanner& scanner = start();
    so->Set_ErrorEventFP(nullptr);
    onData.set([&] { set(PIDX_DataEventEnabled, 1); });
    scan(scanner, "A");
    provokeError();
    scan(scanner, "B");
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    EXPECT_THAT(settledEvents(1), ElementsAre("data A"));
    EXPECT_TRUE(becomes(PIDX_State, OPOS_S_IDLE));
    EXPECT_EQ(get(PIDX_DataCount), 0);
}

using WritableNumberTest = SystemTest;

TEST_F(WritableNumberTest, AnyValueButZeroIsOnWhereOneIsNotAskedFor)
{
    sim::Scanner& scanner = start();
    ASSERT_OK(set(PIDX_DeviceEnabled, 0));
    ASSERT_OK(set(PIDX_PowerNotify, 2));
    ASSERT_OK(set(PIDX_DeviceEnabled, -1));
    EXPECT_TRUE(scanner.isEnabled());
    EXPECT_EQ(get(PIDX_PowerState), OPOS_PS_UNKNOWN);
    ASSERT_OK(set(PIDX_AutoDisable, 2));
    EXPECT_EQ(scanner.setting("OPSADM"), "0");
    ASSERT_OK(set(PIDXScan_DecodeData, 2));
    ASSERT_OK(set(PIDX_FreezeEvents, 2));
    ASSERT_OK(set(PIDX_DataEventEnabled, 2));

    scan(scanner, "A");
    EXPECT_THAT(settledEvents(0), testing::IsEmpty());
    ASSERT_OK(set(PIDX_FreezeEvents, 0));
    EXPECT_THAT(awaitEvents(1), ElementsAre("data A"));
    EXPECT_EQ(text(PIDXScan_ScanDataLabel), "A");
    EXPECT_EQ(get(PIDX_DeviceEnabled), -1);

    scanner.unplug();
    EXPECT_TRUE(heard("status 2004"));
    EXPECT_EQ(get(PIDX_PowerState), OPOS_PS_UNKNOWN);
}

using PortNameTest = SystemTest;

TEST_F(PortNameTest, FalseIsReadInAnyCaseAndHid1OnlyAsWritten)
{
    machine.plug({.link = sim::Link::Rs232, .comNumber = 1}, {.description = "First"});
    machine.plug(sim::Link::Hid, {.description = "Hid"});
    init();
    const std::tuple<const char*, const char*, const char*> cases[]{
        {"FALSE", "HID1", "Hid"},
        {"false", "COM1", "First"},
        {"False", "hid1", "First"},
        {"No", "COM1", "Hid"},
    };
    for (const auto& [autoDetect, port, found] : cases) {
        SCOPED_TRACE(concat(autoDetect, ' ', port));
        ASSERT_OK(open({.autoDetect = autoDetect, .port = port}));
        EXPECT_EQ(text(PIDX_DeviceName), found);
        EXPECT_OK(so->ScannerCloseService());
    }
}

} // namespace
