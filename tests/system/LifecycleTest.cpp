#include "tests/support/SimTest.h"
#include "tests/system/DebuggerOutput.h"
#include "tests/system/SystemTest.h"

#include <array>
#include <chrono>

namespace {

using sim::Link;
using testing::ElementsAre;

using EveryLinkTest = SystemTestWith<Link>;

TEST_P(EveryLinkTest, AScannerServesATillFromOpenToClose)
{
    sim::Scanner& scanner = machine.plug({.link = GetParam(), .comNumber = 12}, {.baudRate = 38400});
    init();
    // The automatic search leaves the ports of other drivers alone.
    ASSERT_OK(GetParam() == Link::OtherSerial ? open({.autoDetect = "false", .port = "COM12"}) : open());
    EXPECT_EQ(text(PIDX_DeviceDescription), "Vantorell Quorl Imager, " + scanner.profile().serialNumber);
    EXPECT_FALSE(scanner.port().isOpen());

    scanner.clearRecord();
    ASSERT_OK(so->ScannerClaimDevice(OPOS_FOREVER));
    EXPECT_EQ(get(PIDX_Claimed), 1);
    const auto commands = scanner.commands();
    EXPECT_THAT(std::vector(std::ranges::find(commands, "UPACKX1!"), commands.end()),
                ElementsAre("UPACKX1!", "UPECKX1!", "E13CKX1!", "EA8CKX1!", "OPSADM0!", sim::disableCommand));

    onData.set([&] { EXPECT_OK(set(PIDX_DataEventEnabled, 1)); });
    ASSERT_OK(set(PIDX_DeviceEnabled, 1));
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    Events expected;
    for (int item = 0; item < 20; ++item) {
        ASSERT_TRUE(scanner.scan(concat("item ", item)));
        expected.push_back(concat("data item ", item));
    }
    EXPECT_EQ(awaitEvents(expected.size()), expected);

    ASSERT_OK(set(PIDX_DeviceEnabled, 0));
    EXPECT_FALSE(scanner.isEnabled());

    // The next program finds the scanner as this one did.
    ASSERT_OK(so->ScannerReleaseDevice());
    EXPECT_EQ(get(PIDX_Claimed), 0);
    EXPECT_TRUE(scanner.isEnabled());
    EXPECT_EQ(scanner.setting("DECHDR"), "0");
    EXPECT_FALSE(scanner.port().isOpen());

    claimAndEnable();
    ASSERT_TRUE(scanner.scan("again"));
    EXPECT_EQ(awaitEvents(expected.size() + 1).back(), "data again");

    // A release of an enabled scanner leaves the next claim disabled.
    ASSERT_OK(so->ScannerReleaseDevice());
    EXPECT_EQ(get(PIDX_DeviceEnabled), 0);
    ASSERT_OK(so->ScannerClaimDevice(OPOS_FOREVER));
    EXPECT_EQ(get(PIDX_DeviceEnabled), 0);
    EXPECT_FALSE(scanner.isEnabled());

    ASSERT_OK(so->ScannerCloseService());
    EXPECT_EQ(get(PIDX_State), OPOS_S_CLOSED);
    EXPECT_FALSE(scanner.port().isOpen());
}

INSTANTIATE_TEST_SUITE_P(, EveryLinkTest,
                         testing::Values(Link::Rs232, Link::UsbSerial, Link::OtherSerial, Link::Hid),
                         testing::PrintToStringParamName());

using LifecycleTest = SystemTest;

TEST_F(LifecycleTest, ANamedPortChoosesAmongScanners)
{
    machine.plug({.link = Link::Rs232, .comNumber = 3}, {.description = "Third"});
    machine.plug({.link = Link::UsbSerial, .comNumber = 104}, {.description = std::string(40, 'x')});
    machine.plug(Link::Hid, {.description = "Hid"});
    init();

    const std::pair<const char*, std::string> cases[]{
        {"COM104", std::string(31, 'x')}, {"HID1", "Hid"}, {"COM3", "Third"}};
    for (const auto& [port, name] : cases) {
        ASSERT_OK(open({.autoDetect = "False", .port = port}));
        EXPECT_OK(so->ScannerCloseService());
        EXPECT_EQ(text(PIDX_DeviceName), name);
    }
    for (const char* port : {"COM4", "C", ""})
        EXPECT_EQ(open({.autoDetect = "False", .port = port}), OPOS_E_NOSERVICE) << port;
}

TEST_F(LifecycleTest, ASerialScannerIsFoundAtEachRateThatTheSearchTries)
{
    const std::pair<std::uint32_t, unsigned> cases[]{
        {115200, 3}, {38400, 4}, {9600, 5}, {57600, 6}, {19200, 7}};
    for (const auto& [baudRate, comNumber] : cases)
        machine.plug({.link = Link::Rs232, .comNumber = comNumber},
                     {.description = std::to_string(baudRate), .baudRate = baudRate});
    init();

    for (const auto& [baudRate, comNumber] : cases) {
        ASSERT_OK(open({.autoDetect = "False", .port = concat("COM", comNumber).c_str()})) << baudRate;
        EXPECT_OK(so->ScannerCloseService());
        EXPECT_EQ(text(PIDX_DeviceName), std::to_string(baudRate));
    }
}

TEST_F(LifecycleTest, TheSearchFindsAScannerInEachOfItsLineFormats)
{
    init();
    for (const char* format : {"8N1", "7N1", "8O1", "8E1", "7O1", "7E1"}) {
        SCOPED_TRACE(format);
        sim::Scanner& scanner = machine.plug(Link::Rs232, {.dataFormat = format});
        ASSERT_OK(open());
        EXPECT_EQ(text(PIDX_DeviceDescription), "Vantorell Quorl Imager, " + scanner.profile().serialNumber);
        ASSERT_OK(so->ScannerCloseService());
        scanner.unplug();
    }
}

TEST_F(LifecycleTest, TheSearchLooksBeyondAPortThatNeverFallsQuiet)
{
    sim::Scanner& streaming = machine.plug(Link::Rs232);
    sim::Scanner& scanner = machine.plug(Link::Rs232);
    sim::Scanner& after = machine.plug(Link::Rs232);
    streaming.babble();
    init();

    ASSERT_OK(open());
    EXPECT_EQ(text(PIDX_DeviceDescription), "Vantorell Quorl Imager, " + scanner.profile().serialNumber);
    // The search ends at the first scanner: the streaming port came before it, and the one after it is never
    // asked.
    EXPECT_NE(streaming.heard(), "");
    EXPECT_EQ(after.heard(), "");
}

TEST_F(LifecycleTest, ADeviceThatNeverFallsQuietAloneEndsTheOpenWithinItsCommandTimeOut)
{
    machine.plug(Link::Rs232).babble();
    init();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open(), OPOS_E_NOSERVICE);
    // The default time-out and a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{11});
}

TEST_F(LifecycleTest, TheSearchWaitsOutALongScanThatIsOnItsWayWhenTheOpenBegins)
{
    sim::Scanner& scanner = machine.plug({.link = Link::Rs232, .comNumber = 3}, {.baudRate = 9600});
    init();
    for (const OpenOptions& options : {OpenOptions{.autoDetect = "False", .port = "COM3"}, OpenOptions{}}) {
        SCOPED_TRACE(options.autoDetect);
        // A 2D code of some 4.5 s at 9600 baud.
        scanAsOpened(scanner, 4300);
        ASSERT_OK(open(options));
        EXPECT_EQ(text(PIDX_DeviceDescription), "Vantorell Quorl Imager, " + scanner.profile().serialNumber);
        ASSERT_OK(so->ScannerCloseService());
    }
}

TEST_F(LifecycleTest, TheSearchComesBackToAScannerInTheMiddleOfALongScanWhateverPortsComeAfterIt)
{
    sim::Scanner& scanner = machine.plug({.link = Link::Rs232, .comNumber = 3}, {.baudRate = 9600});
    machine.plug(Link::Rs232).babble();
    for (int silent = 0; silent < 3; ++silent)
        machine.plug(Link::Rs232).silence();
    init();

    scanAsOpened(scanner, 4300);
    ASSERT_OK(open({.commandTimeout = "30000"}));
    EXPECT_EQ(text(PIDX_DeviceDescription), "Vantorell Quorl Imager, " + scanner.profile().serialNumber);
}

// The wrapper's exported state, as a host linked against the class reads it.
template <typename T>
T exported(const ScannerLibrary& library, const char* name)
{
    return reinterpret_cast<const std::atomic<T>*>(GetProcAddress(library.module(), name))->load();
}

int coresMade(const ScannerLibrary& library)
{
    return exported<int>(library, "_ZN15CScannerWrapper8m_nCountE");
}

void* core(const ScannerLibrary& library)
{
    return exported<void*>(library, "_ZN15CScannerWrapper14m_pCScannerMgrE");
}

// A host linked against the class may call it itself, and its thread is served as before afterwards.
TEST_F(LifecycleTest, TheWrappersStatisticsCallSaysWhetherTheHostHadACallbackForIt)
{
    init();
    const auto fire = reinterpret_cast<bool (*)(int)>(reinterpret_cast<void (*)()>(
        GetProcAddress(so->module(), "_ZN15CScannerWrapper27ScannerFireUpdateStatisticsEi")));
    EXPECT_TRUE(fire(VT_STAT_NO_READ));
    EXPECT_EQ(noReads, 1u);
    machine.plug(Link::Hid);
    EXPECT_OK(open());

    so->Set_UpdateStatisticsFP(nullptr);
    EXPECT_FALSE(fire(VT_STAT_NO_READ));
}

// A host linked against the class lets the service go with a wrapper of its own.
TEST_F(LifecycleTest, TheWrappersDestructorReleasesTheInstance)
{
    machine.plug(Link::Hid);
    init();
    ASSERT_OK(open());
    // The exported members take the object in a register, a convention that the compiler frowns at outside a
    // class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
    using Member = void(__thiscall*)(void*);
#pragma GCC diagnostic pop
    const auto member = [this](const char* name) {
        return reinterpret_cast<Member>(reinterpret_cast<void (*)()>(GetProcAddress(so->module(), name)));
    };
    std::array<std::byte, 8> wrapper{};
    member("_ZN15CScannerWrapperC1Ev")(wrapper.data());
    member("_ZN15CScannerWrapperD1Ev")(wrapper.data());
    EXPECT_EQ(coresMade(*so), 0);
    EXPECT_EQ(core(*so), nullptr);
    EXPECT_EQ(so->ScannerGetDeviceOpenStatus(), 0);
}

// Any type but the flat host's takes its settings from the registry, and only the automation host's events
// go to an object.
TEST_F(LifecycleTest, AHostOfAnotherTypeHearsThroughItsCallbacks)
{
    sim::Scanner& scanner = start(Link::Hid, {}, {.appType = 2});
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(scanner, "A");
    EXPECT_THAT(awaitEvents(1), ElementsAre("data A"));
}

TEST_F(LifecycleTest, TheOpenResultSaysWhyAnOpenFailed)
{
    init();
    EXPECT_EQ(coresMade(*so), 1);
    EXPECT_NE(core(*so), nullptr);
    EXPECT_EQ(open(), OPOS_E_NOSERVICE);
    EXPECT_EQ(so->ScannerGetOpenResult(), OPOS_ORS_CONFIG);
    EXPECT_EQ(so->ScannerGetDeviceOpenStatus(), 0);

    machine.plug(Link::UsbSerial);
    ASSERT_OK(open());
    EXPECT_OK(so->ScannerGetOpenResult());

    EXPECT_EQ(open(), OPOS_E_ILLEGAL);
    EXPECT_EQ(get(PIDX_ResultCode), OPOS_E_ILLEGAL);
    EXPECT_EQ(so->ScannerGetOpenResult(), OPOS_OR_ALREADYOPEN);
    EXPECT_EQ(so->ScannerGetDeviceOpenStatus(), 1);

    so->ScannerReleaseInstance();
    so->ScannerReleaseInstance();
    EXPECT_EQ(coresMade(*so), 0);
    EXPECT_EQ(core(*so), nullptr);
    EXPECT_OK(so->ScannerGetOpenResult());
    EXPECT_EQ(so->ScannerGetDeviceOpenStatus(), 0);
    EXPECT_EQ(coresMade(*so), 1);
    EXPECT_NE(core(*so), nullptr);
}

// A call that got hold of the instance before another thread released it opens nothing. Here the call comes
// from the instance's own thread as it ends, which the release waits for a while before it lets go.
TEST_F(LifecycleTest, AnOpenOfAnInstanceThatWasReleasedMeanwhileFails)
{
    start(Link::Rs232, {}, {.debugType = "DEFAULT"});
    void* const released = core(*so);
    std::atomic<bool> opened = false;
    std::atomic<bool> inTime = false;
    std::atomic<long> result = OPOS_SUCCESS;
    {
        const OnDebuggerLine asTheThreadEnds{"Destroying window", [&] {
                                                 result = open();
                                                 inTime = core(*so) == released;
                                                 opened = true;
                                             }};
        so->ScannerReleaseInstance();
        ASSERT_TRUE(eventually([&] { return opened.load(); }));
    }
    // A busy machine may let the release go first, and then the call makes a new instance.
    EXPECT_TRUE(!inTime || result == OPOS_E_NOSERVICE) << "The open gave " << result;
    EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
}

TEST_F(LifecycleTest, AnAutomationHostsClaimWithZeroTakesItsLimitFromTheDeviceKey)
{
    sim::Scanner& scanner = machine.plug(sim::Link::Rs232);
    const auto key = machine.key(R"(SOFTWARE\OLEforRetail\ServiceOPOS\Scanner\Till)");
    init({.appType = VT_APP_AUTOMATION});
    ASSERT_OK(open());

    // Without a value the limit is short, and is not the flat host's none.
    const std::pair<const char*, long> cases[] = {
        {nullptr, OPOS_E_TIMEOUT}, {"50000", OPOS_E_TIMEOUT}, {"600000", OPOS_SUCCESS}, {"0", OPOS_SUCCESS}};
    for (const auto& [limit, result] : cases) {
        if (limit)
            key.writeText("CLAIMTIMEOUT_0", limit);
        else
            RegDeleteValueA(key.get(), "CLAIMTIMEOUT_0");
        scanner.whenHeard(sim::syncCommand, [this] { machine.advanceTicks(60000); });
        EXPECT_EQ(so->ScannerClaimDevice(0), result) << (limit ? limit : "no value");
        so->ScannerReleaseDevice();
    }

    // A device key that is gone by the claim leaves the short limit too.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, R"(SOFTWARE\OLEforRetail\ServiceOPOS\Scanner\Till)"),
              ERROR_SUCCESS);
    scanner.whenHeard(sim::syncCommand, [this] { machine.advanceTicks(60000); });
    EXPECT_EQ(so->ScannerClaimDevice(0), OPOS_E_TIMEOUT);
}

TEST_F(LifecycleTest, AFlatHostsClaimWithZeroHasNoLimit)
{
    sim::Scanner& scanner = machine.plug(sim::Link::Rs232);
    // A limit in the device key is an automation host's alone.
    machine.key(R"(SOFTWARE\OLEforRetail\ServiceOPOS\Scanner\Till)").writeText("CLAIMTIMEOUT_0", "50000");
    init();
    ASSERT_OK(open());
    scanner.whenHeard(sim::syncCommand, [this] { machine.advanceTicks(60000); });
    EXPECT_OK(so->ScannerClaimDevice(0));
}

TEST_F(LifecycleTest, AFailedClaimLeavesTheDeviceReleased)
{
    sim::Scanner& scanner = machine.plug(Link::Rs232);
    init({.debugType = "DEFAULT"});
    ASSERT_OK(open());
    const auto expectFailure = [&](long timeout, long result) {
        EXPECT_EQ(so->ScannerClaim(timeout), result);
        EXPECT_EQ(get(PIDX_ResultCode), result);
        EXPECT_EQ(get(PIDX_Claimed), 0);
        EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
    };

    expectFailure(-2, OPOS_E_ILLEGAL);

    scanner.port().holdOpen();
    expectFailure(100, OPOS_E_TIMEOUT);
    scanner.port().holdOpen(false);

    for (const char* refused : {"E13CKX", "OPSADM", sim::disableCommand}) {
        SCOPED_TRACE(refused);
        scanner.answer(refused, sim::Answer::Nak);
        expectFailure(OPOS_FOREVER, OPOS_E_ILLEGAL);
        scanner.answer(refused, sim::Answer::Normal);
    }
    {
        // The claim has set the scanner up, and finds no memory to start the delivery of its events.
        const OnDebuggerLine setUp{"SetDeviceEnabled;  disabled",
                                   [this] { machine.failAllocations(GetCurrentThreadId()); }};
        expectFailure(OPOS_FOREVER, OPOS_E_FAILURE);
    }

    // The limit is the host's own, and not the flat host's none.
    scanner.whenHeard(sim::syncCommand, [this] { machine.advanceTicks(60000); });
    expectFailure(30000, OPOS_E_TIMEOUT);

    EXPECT_OK(so->ScannerClaim(OPOS_FOREVER));
    // A scanner has no output to clear.
    EXPECT_EQ(so->ScannerClearOutput(), OPOS_E_ILLEGAL);
    EXPECT_OK(so->ScannerRelease());
    EXPECT_EQ(so->ScannerRelease(), OPOS_E_ILLEGAL);
    EXPECT_OK(so->ScannerClose());
    EXPECT_OK(get(PIDX_ResultCode));
    EXPECT_EQ(get(PIDX_State), OPOS_S_CLOSED);
    EXPECT_OK(so->ScannerClose());
}

TEST_F(LifecycleTest, EachCallNeedsItsStage)
{
    enum Stage { Closed, Open, Claimed, Enabled };
    struct Call {
        const char* name;
        std::function<long()> make;
        std::array<long, 4> results; // By stage.
    };
    const auto retrieve = [&] { return so->ScannerRetrieveStatistics(std::string(16384, '\0').data()); };
    long verdict = 0;
    const Call calls[]{
        {"DataEventEnabled", [&] { return set(PIDX_DataEventEnabled, 0); }, {101, 0, 0, 0}},
        {"COFreezeEvents", [&] { return so->ScannerCOFreezeEvents(FALSE); }, {101, 0, 0, 0}},
        {"ClearOutput", [&] { return so->ScannerClearOutput(); }, {106, 106, 106, 106}},
        {"AutoDisable", [&] { return set(PIDX_AutoDisable, 0); }, {101, 0, 0, 0}},
        {"ClearInput", [&] { return so->ScannerClearInput(); }, {101, 103, 0, 0}},
        {"CheckHealth", [&] { return so->ScannerCheckHealth(OPOS_CH_INTERNAL); }, {101, 103, 105, 0}},
        {"DirectIO", [&] { return directIo(VT_DIO_MENU_COMMAND, "C39ENA?").result; }, {101, 106, 0, 0}},
        {"Compare",
         [&] { return so->ScannerCompareFirmwareVersion("a.bin", &verdict); },
         {101, 103, 105, 106}},
        {"ClearInputProperties", [&] { return so->ScannerClearInputProperties(); }, {101, 103, 0, 0}},
        {"UpdateFirmware", [&] { return so->ScannerUpdateFirmware("a.bin"); }, {101, 103, 105, 109}},
        {"RetrieveStatistics", retrieve, {101, 103, 105, 0}},
        {"ResetStatistics", [&] { return so->ScannerResetStatistics("U_"); }, {101, 103, 105, 106}},
        {"UpdateStatistics", [&] { return so->ScannerUpdateStatistics("U_=1"); }, {101, 103, 105, 106}},
        {"PowerNotify", [&] { return set(PIDX_PowerNotify, 0); }, {106, 0, 0, 106}},
        {"DecodeData", [&] { return set(PIDXScan_DecodeData, 0); }, {0, 0, 0, 0}},
        {"ScanDataType", [&] { return set(PIDXScan_ScanDataType, 0); }, {0, 0, 0, 0}},
        {"BinaryConversion", [&] { return set(PIDX_BinaryConversion, 0); }, {0, 0, 0, 0}},
        {"DeviceEnabled", [&] { return set(PIDX_DeviceEnabled, 0); }, {101, 103, 0, 0}},
    };
    const auto check = [&](Stage stage) {
        for (const Call& call : calls) {
            SCOPED_TRACE(concat(call.name, " at stage ", stage));
            EXPECT_EQ(call.make(), call.results[stage]);
            EXPECT_EQ(get(PIDX_ResultCode), call.results[stage]);
        }
    };

    machine.plug(Link::Hid);
    init();
    check(Closed);
    EXPECT_EQ(so->ScannerClaimDevice(0), OPOS_E_CLOSED);
    ASSERT_OK(open());
    check(Open);
    ASSERT_OK(so->ScannerClaimDevice(0));
    check(Claimed);
    ASSERT_OK(set(PIDX_DeviceEnabled, 1));
    EXPECT_EQ(so->ScannerClearOutput(), OPOS_E_ILLEGAL);
    EXPECT_OK(so->ScannerClaimDevice(0));
    EXPECT_EQ(get(PIDX_ResultCode), OPOS_E_ILLEGAL)
        << "A claim of the device that is claimed already sets no result";
    check(Enabled);
    ASSERT_OK(so->ScannerReleaseDevice());
    check(Open);
    ASSERT_OK(so->ScannerCloseService());
    check(Closed);
}

} // namespace
