/*
 * Opens, reads, writes, lists and describes HID interfaces of a simulated machine. The fixture's
 * read() and write() return the result paired with the bytes or the count, so one check covers
 * both. A transfer waits for its own timeout, is then cancelled, and reports 997 if nothing came
 * of it, and several tests make something happen at just that moment. Where a transfer has to be
 * pending first, it runs on a second thread while the test watches the driver.
 */
#include "sdk/port/UsbHidPort.h"

#include "platform/Clock.h"
#include "tests/support/SimTest.h"

#include <future>

using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;
using testing::Pair;

namespace {

class UsbHidPort : public SimTest {
protected:
    // The result, and the bytes that were said to have come.
    std::pair<std::uint32_t, std::string> read()
    {
        std::array<std::uint8_t, 100> buffer{};
        // Starting at 1 shows whether the count is set on failure too: left alone, it would give
        // one zero byte instead of an empty string.
        std::uint32_t count = 1;
        const std::uint32_t result = port.read(buffer, &count);
        return {result, std::string{asText(std::span{buffer}.first(count))}};
    }

    std::pair<std::uint32_t, std::uint32_t> write(std::size_t length = 64)
    {
        std::uint32_t count = 1;
        const std::uint32_t result = port.write(asBytes(std::string(length, 'x')), &count);
        return {result, count};
    }

    sim::Scanner& scanner = machine.plug(sim::Link::Hid);
    sim::Port& driver = scanner.port();
    CUsbHidPort port;
};

std::vector<std::string> listedPaths(std::uint32_t vendorId, std::uint32_t productId, std::uint32_t usage,
                                     std::uint32_t usagePage)
{
    std::vector<std::string> paths;
    for (const HidDeviceRecord& record : CUsbHidPort::listHidDevice(vendorId, productId, usage, usagePage))
        paths.push_back(record.path);
    return paths;
}

} // namespace

TEST_F(UsbHidPort, AnOpenThatFailsAnywhereSaysSoAndLeavesNothingOpen)
{
    // The parser sets no last error, so its failure has a code of its own.
    for (const auto& [fault, result] : {std::pair{sim::Fault{"CreateFileW"}, 31U},
                                        {{"HidD_GetPreparsedData"}, 31U},
                                        {{"HidP_GetCaps"}, 13U},
                                        {{"CreateFileW", 2}, 31U}}) {
        SCOPED_TRACE(fault.call);
        machine.fail(fault);
        EXPECT_EQ(port.open(driver.path()), result);
        EXPECT_FALSE(port.isOpened());
        EXPECT_THAT(machine.leftOpen(), IsEmpty());
    }
    EXPECT_THAT(read(), Pair(6U, ""));
    EXPECT_THAT(write(), Pair(6U, 0U));
    EXPECT_EQ(port.flush(), 6U);
    EXPECT_FALSE(port.setHidPosMode(true));
    // A port that is not open counts as disconnected.
    EXPECT_TRUE(port.isDisconnected());
}

TEST_F(UsbHidPort, AnInterfaceIsSharedOrLentButNotTakenFromItsHolder)
{
    ASSERT_EQ(port.open(driver.path()), 0U);
    // A port that is already open refuses another open, by path or by handle, and keeps the handle
    // it has.
    EXPECT_EQ(port.open(driver.path()), 5U);
    EXPECT_EQ(port.open(port.getHandle()), 5U);
    EXPECT_EQ(CUsbHidPort{}.open(driver.path()), 0U);
    // The argument true asks for the interface alone, which fails with a sharing violation while
    // another port has it open.
    EXPECT_EQ(CUsbHidPort{true}.open(driver.path()), 32U);
    {
        CUsbHidPort borrower;
        ASSERT_EQ(borrower.open(port.getHandle()), 0U);
        EXPECT_TRUE(borrower.setHidPosMode(true));
        EXPECT_TRUE(scanner.inHidPosMode());
        EXPECT_EQ(borrower.write(asBytes(std::string(64, 'x')), nullptr), 0U);
        std::array<std::uint8_t, 64> buffer{};
        EXPECT_EQ(borrower.read(buffer, nullptr), 997U);
    }
    // The borrower is gone by now. That this still works shows that it left the lent handle open.
    EXPECT_TRUE(port.setHidPosMode(false));
    EXPECT_FALSE(scanner.inHidPosMode());
    EXPECT_EQ(port.close(), 0U);
    EXPECT_FALSE(port.isOpened());
    EXPECT_THAT(write(), Pair(6U, 0U));
}

TEST_F(UsbHidPort, AReadAndAWriteEachWaitTheirOwnTime)
{
    ASSERT_EQ(port.open(driver.path()), 0U);
    // Until it is told otherwise, a read waits 90 ms and a write 150 ms. The bounds leave room for a coarse
    // tick count.
    platform::Stopwatch watch;
    EXPECT_THAT(read(), Pair(997U, ""));
    EXPECT_GE(watch.elapsedMs(), 70U);
    driver.stallWrites();
    watch.restart();
    EXPECT_THAT(write(), Pair(997U, 0U));
    EXPECT_GE(watch.elapsedMs(), 130U);
    driver.stallWrites(false);

    // The read's time comes first, the write's second. With 0 for the write, a mix-up of the two
    // would end this read at once.
    port.setTimeout(patienceMs, 0);
    auto reading = std::async(std::launch::async, [&] { return read(); });
    // The report is sent only once the read is pending. A report already in the queue would show
    // nothing about the waiting.
    ASSERT_TRUE(eventually([&] { return driver.isReading(); }));
    driver.sendReport(sim::hidReport("on time"));
    EXPECT_THAT(reading.get(), Pair(0U, sim::hidReport("on time")));

    port.setTimeout(0, patienceMs);
    driver.stallWrites();
    auto writing = std::async(std::launch::async, [&] { return write(); });
    ASSERT_TRUE(eventually([&] { return driver.isWriting(); }));
    driver.stallWrites(false);
    EXPECT_THAT(writing.get(), Pair(0U, 64U));
}

TEST_F(UsbHidPort, TheDriverKeeps512ReportsUntilTheyAreReadOrFlushed)
{
    ASSERT_EQ(port.open(driver.path()), 0U);
    // The read after the loop brings report 0, so none of the 512 was pushed out by a later one.
    for (int i = 0; i < 512; ++i)
        driver.sendReport(sim::hidReport(concat(i)));
    EXPECT_THAT(read(), Pair(0U, sim::hidReport("0")));

    // The other 511 reports are dropped here, so the next read finds nothing and waits out its
    // time.
    EXPECT_EQ(port.flush(), 0U);
    EXPECT_THAT(read(), Pair(997U, ""));
    EXPECT_EQ(port.getLastError(), 997U);
}

TEST_F(UsbHidPort, LessThanAReportIsRefusedBeforeAnyTransfer)
{
    ASSERT_EQ(port.open(driver.path()), 0U);
    const std::size_t before = machine.deviceCalls();
    // One byte less than a report. The size is checked before the device is called, while a longer
    // buffer is accepted and only its first 64 bytes are written.
    std::array<std::uint8_t, 63> buffer{};
    EXPECT_EQ(port.read(buffer, nullptr), 122U);
    EXPECT_THAT(write(63), Pair(122U, 0U));
    EXPECT_EQ(machine.deviceCalls(), before);
    EXPECT_THAT(write(65), Pair(0U, 64U));
}

TEST_F(UsbHidPort, AReportThatArrivesDuringTheCancelIsDeliveredOnce)
{
    ASSERT_EQ(port.open(driver.path()), 0U);
    // The read has run out of time and is being cancelled when the report comes. The result has to
    // be taken from the transfer after the cancel, or this report would be lost as a timeout.
    driver.atNextCancel([&] { driver.sendReport(sim::hidReport("late")); });
    EXPECT_THAT(read(), Pair(0U, sim::hidReport("late")));
    EXPECT_THAT(read(), Pair(997U, ""));
    // A read left pending would later write into a buffer that no longer exists.
    EXPECT_FALSE(driver.isReading());
}

TEST_F(UsbHidPort, AStalledWriteTimesOutUnlessItIsTakenDuringTheCancel)
{
    ASSERT_EQ(port.open(driver.path()), 0U);
    driver.stallWrites();
    EXPECT_THAT(write(), Pair(997U, 0U));
    EXPECT_FALSE(driver.isWriting());

    // The driver takes the report while the write is being cancelled, so the write has to report
    // success. A caller told of a timeout would send the report again.
    driver.atNextCancel([&] { driver.stallWrites(false); });
    EXPECT_THAT(write(), Pair(0U, 64U));
    // The earlier write that timed out left nothing with the driver.
    EXPECT_EQ(driver.writes().size(), 1U);
}

TEST_F(UsbHidPort, AnUnplugFailsPendingTransfersAndLaterOnesTakeTheirTime)
{
    ASSERT_EQ(port.open(driver.path()), 0U);
    EXPECT_FALSE(port.isDisconnected());
    // With this much time, the two transfers end because of the unplug and not by their own
    // timeout.
    port.setTimeout(patienceMs, patienceMs);
    driver.stallWrites();
    auto reading = std::async(std::launch::async, [&] { return read(); });
    auto writing = std::async(std::launch::async, [&] { return write(); });
    // Both have to be pending at once, so a read and a write on one port must not wait for each
    // other.
    ASSERT_TRUE(eventually([&] { return driver.isReading() && driver.isWriting(); }));

    // Moving the clock spares the two the rest of their time.
    machine.advanceTicks(patienceMs);
    scanner.unplug();
    EXPECT_THAT(reading.get(), Pair(1167U, ""));
    EXPECT_THAT(writing.get(), Pair(1167U, 0U));
    EXPECT_TRUE(port.isDisconnected());

    port.setTimeout(200, 200);
    const platform::Stopwatch watch;
    EXPECT_THAT(read(), Pair(1167U, ""));
    EXPECT_THAT(write(), Pair(1167U, 0U));
    // Two transfers of 200 ms should take about 400, and the bound leaves room for coarse ticks.
    // Because a failed transfer uses up its time, a caller that repeats it in a loop does not
    // spin.
    EXPECT_GE(watch.elapsedMs(), 300U);

    // Their time is reckoned in ticks, so a tick count that stands still holds them too.
    machine.holdTicks(500);
    const platform::Stopwatch held;
    EXPECT_THAT(read(), Pair(1167U, ""));
    EXPECT_GE(held.elapsedMs(), 200U);
}

TEST_F(UsbHidPort, TheListHoldsTheReadableInterfacesThatFitEveryFilter)
{
    // This interface appears in none of the lists below: one without a serial number is left out.
    machine.plug({.link = sim::Link::Hid, .hasSerialNumber = false});
    const std::string barcode = driver.name();

    // Enough ports in between that the paths differ in length, so that a detail block which fits one of them
    // by chance does not pass for all.
    for (int port = 0; port < 8; ++port)
        machine.plug(sim::Link::Rs232);
    const std::string management =
        machine.plug({.link = sim::Link::HidManagement, .productId = 7}).port().name();
    const std::string foreign = machine.plugForeignHid().port().name();
    ASSERT_NE(management.size(), barcode.size());
    // Being held open elsewhere does not keep the barcode interface out of the lists.
    driver.holdOpen();

    // Zero in a filter accepts any value, and the filters that are not zero must all match.
    EXPECT_THAT(listedPaths(0, 0, 0, 0), ElementsAre(barcode, management, foreign));
    EXPECT_THAT(listedPaths(sim::firstVendorId, 0, 0, 0), ElementsAre(barcode, management));
    EXPECT_THAT(listedPaths(0, 7, 0, 0), ElementsAre(management));
    EXPECT_THAT(listedPaths(0, 0, 6, 0), ElementsAre(foreign));
    EXPECT_THAT(listedPaths(0, 0, 2, 0x8C), ElementsAre(barcode));
    // Vendor ids have 16 bits. A filter cut down to 16 bits would match here, so the comparison
    // has to use the whole number.
    EXPECT_THAT(listedPaths(0x10000 + sim::firstVendorId, 0, 0, 0), IsEmpty());

    // The detail of an interface is asked for twice: its size, then the path.
    const sim::Fault faults[] = {{"SetupDiGetDeviceInterfaceDetailW"},
                                 {"SetupDiGetDeviceInterfaceDetailW", 2},
                                 {"CreateFileW"},
                                 {"HidD_GetAttributes"},
                                 {"HidP_GetCaps"},
                                 {"HidD_GetProductString"}};
    for (const sim::Fault& fault : faults) {
        machine.fail(fault);
        // Each failure hits the first interface, the barcode one. Only that one is missing, and
        // the listing goes on with the rest.
        EXPECT_THAT(listedPaths(0, 0, 0, 0), ElementsAre(management, foreign)) << fault.call << fault.nth;
    }
    machine.fail({"SetupDiGetClassDevsW"});
    EXPECT_THAT(listedPaths(0, 0, 0, 0), IsEmpty());
}

TEST_F(UsbHidPort, AnInterfaceIsDescribedByPathOrWhileOpen)
{
    // Unlike the listing, a description accepts an interface without a serial number and leaves
    // that field empty.
    sim::Scanner& other = machine.plug({.link = sim::Link::Hid,
                                        .productId = 7,
                                        .product = "Reader",
                                        .hasSerialNumber = false,
                                        .outputReportLength = 32});
    const auto described =
        FieldsAre(other.port().name(), 7, sim::firstVendorId, 2, 0x8C, 64, 32, L"", L"Vantorell", L"Reader");

    HidDeviceRecord record;
    EXPECT_EQ(port.GetDeviceInfo(record), 6U);
    ASSERT_EQ(port.open(other.port().path()), 0U);
    EXPECT_EQ(port.GetDeviceInfo(record), 0U);
    EXPECT_THAT(record, described);

    record = {};
    machine.fail({"HidP_GetCaps"});
    // The result is 0 although the capabilities could not be read. The record then holds the path
    // and nothing else, so a caller has to look at the fields as well.
    EXPECT_EQ(CUsbHidPort::GetDeviceInfo(other.port().path(), record), 0U);
    EXPECT_THAT(record, FieldsAre(other.port().name(), 0, 0, 0, 0, 0, 0, L"", L"", L""));
    EXPECT_EQ(CUsbHidPort::GetDeviceInfo(other.port().path(), record), 0U);
    scanner.unplug();
    EXPECT_NE(CUsbHidPort::GetDeviceInfo(driver.path(), record), 0U);
    // A path that can no longer be opened gives an error and leaves the record as the last
    // successful call filled it.
    EXPECT_THAT(record, described);
}
