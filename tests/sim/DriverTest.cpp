#include "platform/Hid.h"
#include "tests/sim/RawPort.h"

#include <future>
#include <memory>

#include <setupapi.h>

namespace {

using namespace std::chrono_literals;
using SimDriver = SimTest;

TEST_F(SimDriver, AComPortIsExclusiveAndUnintelligibleAtTheWrongSettings)
{
    sim::Scanner& scanner = machine.plug({.link = sim::Link::Rs232, .comNumber = 10});
    EXPECT_FALSE(openDevice(L"COM10"));
    const RawSerial port{scanner.port()};
    EXPECT_FALSE(openDevice(scanner.port().path()));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});

    scanner.send("ab");
    EXPECT_EQ(port.ask(menu("TRM?!")), "\xF8\xF8");
    EXPECT_EQ(scanner.heard(), "");
    port.setBaudRate(115200);
    EXPECT_EQ(port.ask(menu("TRM?!")), "TRM1\006!");

    scanner.unplug();
    DWORD lines = 1;
    EXPECT_TRUE(GetCommModemStatus(port.handle.get(), &lines));
    EXPECT_EQ(lines, 0u);
}

TEST_F(SimDriver, AMessageOnItsWayKeepsComingAfterTheComPortIsOpenedAgain)
{
    sim::Scanner& scanner = machine.plug(sim::Link::UsbSerial);
    scanner.splitOutput({1});
    scanner.paceOutput(50ms);
    const std::string sent = "abcdefghij";
    auto first = std::make_unique<RawSerial>(scanner.port());
    scanner.send(sent);
    first.reset();

    // What arrived while the port was closed is lost, at least the first byte.
    const RawSerial second{scanner.port()};
    std::string received;
    ASSERT_TRUE(eventually([&] { return (received += second.read()).ends_with('j'); }));
    EXPECT_TRUE(sent.ends_with(received));
    EXPECT_LT(received.size(), sent.size());
}

TEST_F(SimDriver, AStalledWriteEndsWithItsTimeOutOrAnUnplug)
{
    sim::Scanner& scanner = machine.plug(sim::Link::UsbSerial);
    const RawSerial port{scanner.port()};
    DWORD count = 1;
    const auto write = [&] {
        return WriteFile(port.handle.get(), "x", 1, &count, nullptr) ? 0 : GetLastError();
    };
    scanner.port().stallWrites();
    scanner.port().setTimeouts({.WriteTotalTimeoutConstant = 5});
    EXPECT_EQ(write(), 0u);
    EXPECT_EQ(count, 0u);

    scanner.port().setTimeouts({});
    auto blocked = std::async(std::launch::async, write);
    EXPECT_TRUE(eventually([&] { return scanner.port().isWriting(); }));
    scanner.unplug();
    EXPECT_EQ(blocked.get(), DWORD{ERROR_DEVICE_NOT_CONNECTED});

    scanner.replug();
    EXPECT_EQ(write(), DWORD{ERROR_DEVICE_NOT_CONNECTED});
    EXPECT_TRUE(openDevice(scanner.port().path()));
}

TEST_F(SimDriver, ACancelledReadAbortsOrCompletesOrFailsAtTheLastMoment)
{
    sim::Scanner& scanner = machine.plug(sim::Link::Hid);
    RawHid port{scanner.port()};
    const std::pair<std::function<void()>, DWORD> cases[] = {
        {nullptr, ERROR_OPERATION_ABORTED},
        {[&] { scanner.send("late"); }, ERROR_SUCCESS},
        {[&] { scanner.unplug(); }, ERROR_DEVICE_NOT_CONNECTED},
    };
    for (const auto& [action, result] : cases) {
        ASSERT_EQ(port.startRead(), DWORD{ERROR_IO_PENDING});
        scanner.port().atNextCancel(action);
        CancelIo(port.handle.get());
        EXPECT_EQ(port.finishRead(), result);
    }
    EXPECT_EQ(port.data(), "late");
    EXPECT_EQ(port.startRead(), DWORD{ERROR_DEVICE_NOT_CONNECTED});
    EXPECT_FALSE(port.done.wait(0));
}

TEST_F(SimDriver, PacedReportsArriveWholeAndNeverEarly)
{
    sim::Scanner& scanner = machine.plug(sim::Link::Hid);
    RawHid port{scanner.port()};
    const std::string sent = sim::sampleBytes(56 * 100 + 1);
    const auto start = std::chrono::steady_clock::now();
    scanner.paceOutput(1ms);
    scanner.send(sent);

    std::string received;
    do {
        port.startRead();
        ASSERT_EQ(port.finishRead(), 0u);
        received += port.data();
    } while (port.report.back() != 0);
    EXPECT_EQ(received, sent);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(SimDriver, AHidInterfaceObeysSharingModesAndItsInputBufferOverflows)
{
    sim::Port& hid = machine.plug(sim::Link::Hid).port();
    RawHid port{hid};
    EXPECT_TRUE(openDevice(hid.path(), 0));
    EXPECT_FALSE(openDevice(hid.path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});

    EXPECT_TRUE(HidD_SetNumInputBuffers(port.handle.get(), 2));
    for (const char* data : {"1", "2", "3"})
        hid.sendReport(sim::hidReport(data));
    EXPECT_EQ(port.startRead(), 0u);
    EXPECT_EQ(port.data(), "2");
}

TEST_F(SimDriver, ATwinAnswersOnlyAfterAFaultlessRequestForTransactionMode)
{
    sim::Scanner& scanner = machine.plug({.link = sim::Link::UsbSerial, .filterDriver = true});
    const RawSerial twin{scanner.twin()};
    const auto enter = [&](std::array<std::uint32_t, 6> request) {
        DWORD count = 0;
        return DeviceIoControl(twin.handle.get(), 0x8023A004, &request, sizeof request, nullptr, 0, &count,
                               nullptr);
    };
    const std::array<std::uint32_t, 6> good{0x6b6f03d8, 0x4fa660fd, 0x7d66a8a4, 0x6e5084cb, 24, 1};
    for (std::size_t word = 0; word < good.size(); ++word) {
        auto bad = good;
        ++bad[word];
        EXPECT_FALSE(enter(bad)) << word;
    }
    EXPECT_EQ(twin.ask(menu("TRM?!")), "");
    EXPECT_TRUE(enter(good));
    EXPECT_EQ(twin.ask(menu("TRM?!")), "TRM1\006!");
}

TEST_F(SimDriver, TheDeviceDatabaseLeadsToAHidInterfaceAndItsTwin)
{
    sim::Scanner& scanner = machine.plug({.link = sim::Link::HidPos, .filterDriver = true});
    GUID hidClass{};
    HidD_GetHidGuid(&hidClass);
    const HDEVINFO set =
        SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA found{sizeof found};
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, 1, &found));
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, 0, &found));

    std::array<wchar_t, 300> text{sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)};
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(text.data());
    SP_DEVINFO_DATA device{sizeof device};
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &found, detail, sizeof text, nullptr, &device));
    EXPECT_EQ(&text[2], scanner.port().path());

    // A block from the heap that is shorter than its caller says is not written past.
    const auto shortBlock = std::make_unique<wchar_t[]>(text.size() - 1);
    shortBlock[0] = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(
        set, &found, reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(shortBlock.get()), sizeof text,
        nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NOACCESS});

    ASSERT_TRUE(SetupDiGetDeviceInstanceIdW(set, &device, text.data(), text.size(), nullptr));
    const std::wstring twinPath = LR"(\\.\{f0229e78-e67e-418b-a742-0b630de5af60}:)" + std::wstring{&text[78]};
    const platform::KeyHandle key{
        SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ)};
    DWORD size = 12;
    RegQueryValueExW(key.get(), L"Uniquifier", nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size);
    const platform::Handle twin = openDevice(twinPath + text.data());
    PHIDP_PREPARSED_DATA data = nullptr;
    HIDP_CAPS caps{};
    ASSERT_TRUE(HidD_GetPreparsedData(twin.get(), &data));
    HidP_GetCaps(data, &caps);
    EXPECT_EQ(caps.UsagePage, 0xFF8C);

    EXPECT_THAT(machine.leftOpen(), testing::ElementsAre(scanner.twin().name(), "a device-information set",
                                                         "a preparsed-data block"));
    HidD_FreePreparsedData(data);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SimDriver, AStalledReportIsHeardOnlyOnceItGoesThrough)
{
    sim::Scanner& scanner = machine.plug(sim::Link::Hid);
    RawHid port{scanner.port()};
    std::string report = "\xFD\010" + menu("TRM?!");
    report.resize(64);
    OVERLAPPED writing{};
    DWORD count = 0;

    scanner.port().stallWrites();
    EXPECT_FALSE(WriteFile(port.handle.get(), report.data(), report.size(), nullptr, &writing));
    EXPECT_EQ(port.startRead(), DWORD{ERROR_IO_PENDING});
    scanner.port().stallWrites(false);
    EXPECT_TRUE(GetOverlappedResult(port.handle.get(), &writing, &count, TRUE));
    EXPECT_EQ(port.finishRead(), 0u);
    EXPECT_EQ(port.data(), "TRM1\006!");
}

TEST_F(SimDriver, FaultsStrikeTheNthCallOnceOrFromThenOn)
{
    const RawSerial port{machine.plug(sim::Link::Rs232).port()};
    const auto fourCalls = [&] {
        std::string outcomes;
        for (DWORD lines = 0; outcomes.size() < 4;)
            outcomes += GetCommModemStatus(port.handle.get(), &lines) ? '.' : 'x';
        return outcomes;
    };
    machine.fail({.call = "WriteFile"});
    machine.fail({.nth = 2});
    EXPECT_EQ(fourCalls(), ".x..");
    machine.fail({.nth = 3, .times = sim::forever});
    EXPECT_EQ(fourCalls(), "..xx");
    EXPECT_EQ(machine.deviceCalls("GetCommModemStatus"), 8u);
    EXPECT_EQ(machine.failedCalls(), 3u);
}

} // namespace
