/*
 * Drives the built library through its exports on a simulated machine and records what its
 * callbacks report. Control runs from load through init and open to claimAndEnable, and ends in
 * unload, which waits for the callbacks before it drops the module. The callbacks find the running
 * test through one static pointer, so a process can hold one live test at a time. Data, error and
 * status events are appended to begun before the test's hook runs and counted in returned after
 * it, and the waits build on these two.
 */
#include "tests/system/SystemTest.h"

#include <algorithm>
#include <array>

namespace {

// The library's callbacks carry no context.
std::atomic<SystemTest*> current;

// Throws because start returns a reference, and GoogleTest's fatal assertions work only in
// functions that return void.
void require(long result, const char* step)
{
    if (result != OPOS_SUCCESS)
        throw std::runtime_error{concat(step, " gave ", result)};
}

} // namespace

std::ostream& sim::operator<<(std::ostream& out, Link link)
{
    constexpr std::array names{"Rs232",  "UsbSerial",     "OtherSerial", "Hid",
                               "HidPos", "HidManagement", "HidKeyboard", "HidSurePos"};
    return out << names.at(static_cast<std::size_t>(link));
}

SystemTest::SystemTest()
{
    current = this;
    load();
}

SystemTest::~SystemTest()
{
    current = nullptr;
}

void SystemTest::load()
{
    so.emplace(ScannerLibrary::builtFile());
    machine.attach(so->module());
}

void SystemTest::unload()
{
    if (so)
        so->ScannerReleaseInstance();
    // A callback still running would return into code that is no longer mapped, so returned must
    // first catch up with begun.
    EXPECT_TRUE(eventually([&] { return returned == events().size(); })) << "A callback has not returned";
    so.reset();
    EXPECT_TRUE(eventually([] { return !isLoaded(); })) << "The library is still loaded";
    EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
}

bool SystemTest::isLoaded()
{
    return GetModuleHandleW(L"VTScannerSO.dll") != nullptr;
}

void SystemTest::init(const InitOptions& options)
{
    so->ScannerInit(options.appType, options.debugType, options.logFile, options.fwDebugLevel,
                    options.fwDebugType, options.fwDebugFile, options.fwProtocolFile, options.sdkDebugLevel,
                    options.pollMs);
    so->Set_DataEventFP(dataEvent);
    so->Set_ErrorEventFP(errorEvent);
    so->Set_StatusEventFP(statusEvent);
    so->Set_UpdateStatisticsFP(statistics);
}

long SystemTest::open(const OpenOptions& options)
{
    return so->ScannerOpenService(options.deviceName, options.autoDetect, options.port,
                                  options.maximumTimeout, options.commandTimeout, options.scanDataOption,
                                  options.decodeGs1Ltd);
}

sim::Scanner& SystemTest::start(sim::Link link, sim::Profile profile, const InitOptions& initOptions,
                                const OpenOptions& openOptions)
{
    sim::Scanner& scanner = machine.plug(link, std::move(profile));
    init(initOptions);
    require(open(openOptions), "The open");
    // OPOS lets PowerNotify change only while the device is disabled, so this comes before
    // claimAndEnable.
    require(set(PIDX_PowerNotify, OPOS_PN_ENABLED), "Setting PowerNotify");
    claimAndEnable();
    return scanner;
}

void SystemTest::claimAndEnable()
{
    require(so->ScannerClaimDevice(patienceMs), "The claim");
    require(set(PIDX_DeviceEnabled, 1), "Enabling");
}

void SystemTest::reclaim()
{
    require(so->ScannerReleaseDevice(), "The release");
    claimAndEnable();
}

bool SystemTest::becomes(long index, long value) const
{
    return eventually([&] { return get(index) == value; });
}

Reply SystemTest::directIo(long command, std::string_view input, long capacity) const
{
    // Sixteen marks sit right behind the bytes that the library is told of. With a capacity of 256
    // they fill 256 to 271, and a write there changes them.
    const std::string fence(16, '#');
    std::string buffer{input};
    buffer.resize(capacity);
    buffer += fence;

    long size = capacity;
    const long result = so->ScannerDirectIO2(command, &size, buffer.data());
    EXPECT_EQ(buffer.substr(capacity), fence) << "DirectIO " << command << " overran its buffer";
    return {result, buffer.substr(0, size)};
}

void SystemTest::scan(sim::Scanner& scanner, std::string_view data, sim::Symbology symbology)
{
    // Read before the scan, because the statistics callback may run before scanner.scan returns.
    const unsigned before = goodScans;
    ASSERT_TRUE(scanner.scan(data, symbology)) << "The scanner is not ready";
    ASSERT_TRUE(eventually([&] { return goodScans > before; })) << "The scan did not arrive";
}

SystemTest::Events SystemTest::awaitEvents(std::size_t count) const
{
    EXPECT_TRUE(eventually([&] { return returned >= count; })) << "Waited for " << count << " events";
    return events();
}

SystemTest::Events SystemTest::settledEvents(std::size_t count) const
{
    awaitEvents(count);
    // Running out of time is the good outcome, so the result is dropped. An extra event ends the
    // wait early and shows in the list.
    std::ignore = eventually([&] { return events().size() > count; }, momentMs);
    return events();
}

bool SystemTest::heard(std::string_view event) const
{
    return eventually([&] { return std::ranges::count(events(), event) > 0; });
}

template <typename Body, typename... Arguments>
void SystemTest::record(std::string event, const Body& body, Arguments&... arguments)
{
    // The third event finds two entries and expects returned to be 2; a 1 would mean that the
    // second is still in its hook.
    begun.with([&](Events& earlier) {
        EXPECT_EQ(earlier.size(), returned) << '"' << event << "\" began inside another event";
        earlier.push_back(std::move(event));
    });
    if (const auto run = body.get())
        run(arguments...);
    ++returned;
}

void WINAPI SystemTest::dataEvent(long status)
{
    SystemTest& test = *current;
    EXPECT_EQ(status, 0);
    test.record("data " + test.text(PIDXScan_ScanData), test.onData);
}

void WINAPI SystemTest::errorEvent(long result, long extended, long locus, long* response)
{
    SystemTest& test = *current;
    // The text is built before the hook runs, so it holds the proposed response even when onError
    // changes it.
    test.record(concat("error ", result, ' ', extended, ' ', locus, ' ', *response), test.onError, *response);
}

void WINAPI SystemTest::statusEvent(long status)
{
    SystemTest& test = *current;
    test.record(concat("status ", status), test.onStatus, status);
}

bool WINAPI SystemTest::statistics(int kind)
{
    SystemTest& test = *current;
    if (const auto run = test.onStatistics.get())
        run(kind);
    // Any kind but VT_STAT_GOOD_SCAN counts as a no-read.
    ++(kind == VT_STAT_GOOD_SCAN ? test.goodScans : test.noReads);
    return true;
}
