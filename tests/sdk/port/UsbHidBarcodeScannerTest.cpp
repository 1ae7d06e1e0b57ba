/*
 * Exchanges scanner data with a simulated HID scanner in 64-byte reports. A write is cut into
 * reports of up to 62 bytes, a raw or packet read takes one report, and a text read joins reports
 * until the one that ends the message. The tests queue reports at the driver first and then read
 * them in the same order, so each read depends on what the ones before it took.
 */
#include "sdk/port/UsbHidBarcodeScanner.h"

#include "tests/support/SimTest.h"

using namespace std::literals;

namespace {

class UsbHidBarcodeScanner : public SimTest {
protected:
    UsbHidBarcodeScanner() { EXPECT_EQ(port.open(driver.path()), 0U); }

    std::string readBytes(std::size_t capacity)
    {
        std::vector<std::uint8_t> buffer(capacity);
        std::uint32_t count = 0;
        EXPECT_EQ(port.read(buffer, &count), 0U);
        return std::string{asText(std::span{buffer}.first(count))};
    }

    sim::Scanner& scanner = machine.plug(sim::Link::Hid);
    sim::Port& driver = scanner.port();
    CUsbHidBarcodeScanner port;
};

} // namespace

TEST_F(UsbHidBarcodeScanner, AWriteGoesOutInReportsOf62BytesUntilOneFails)
{
    const std::string full(62, 'a');
    std::uint32_t count = 1;
    EXPECT_EQ(port.write({}, &count), 0U);
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(port.write(asBytes(full), nullptr), 0U);
    EXPECT_EQ(port.write(asBytes(full + 'b'), &count), 0U);
    EXPECT_EQ(count, 63U);
    // Each report is 0xFD, the number of bytes in use and 62 bytes of data filled up with zeros.
    // The 63 bytes therefore become one report with 0x3E (62) and one with 1.
    EXPECT_THAT(driver.writes(), testing::ElementsAre("\xFD\x3E" + full, "\xFD\x3E" + full,
                                                      "\xFD\x01"s + 'b' + std::string(61, '\0')));
    // The scanner has 30 ms between the reports of one write.
    const auto times = driver.writeTimes();
    // The first time belongs to the separate write before, so only the other two are compared.
    ASSERT_EQ(times.size(), 3U);
    EXPECT_GE(times[2] - times[1], 30ms);

    scanner.clearRecord();
    machine.fail({.call = "WriteFile", .nth = 2, .late = true});
    EXPECT_EQ(port.write(asBytes(full + full + full), &count), 31U);
    // Only reports that went through count, and none follows the failed one: 62 of the 186 bytes.
    EXPECT_EQ(count, 62U);
    EXPECT_EQ(scanner.heard(), full);
}

TEST_F(UsbHidBarcodeScanner, AReadBringsNoMoreThanTheReportHoldsAndTheBufferTakes)
{
    const std::string full = sim::sampleBytes(56);
    for (const std::string& report : {sim::hidReport("a\0b"sv), sim::hidReport(""), sim::hidReport(full)})
        driver.sendReport(report);
    constexpr char overlongLengths[] = {'\xFF', 57};
    for (const char length : overlongLengths) {
        std::string overlong = sim::hidReport(full);
        // The second byte of a report is its length. Both values claim more than the 56 bytes of
        // data there are, and 0xFF would be negative if read as a signed char.
        overlong[1] = length;
        driver.sendReport(overlong);
    }

    EXPECT_EQ(readBytes(4096), "a\0b"s);
    EXPECT_EQ(readBytes(4096), "");
    // What does not fit the buffer is lost with its report: the next read starts with the next
    // report.
    EXPECT_EQ(readBytes(4), full.substr(0, 4));
    for (const char length : overlongLengths)
        EXPECT_EQ(readBytes(4096), full) << "length " << int{static_cast<std::uint8_t>(length)};
}

TEST_F(UsbHidBarcodeScanner, APacketHoldsTheFieldsOfItsReport)
{
    std::string report = sim::hidReport("123junk", false, sim::ean13);
    // The length now covers only "123", so the "junk" behind it must come out of the packet as
    // zeros.
    report[1] = 3;
    driver.sendReport(report);

    HidPosPacket packet;
    ASSERT_EQ(port.read(packet), 0U);
    EXPECT_EQ(packet.dataLength, 3);
    EXPECT_EQ(asText(packet.data), "123" + std::string(53, '\0'));
    EXPECT_EQ(asText(packet.aimId), "]E0");
    EXPECT_EQ(packet.codeId, 'd');
    EXPECT_TRUE(packet.isFinal);
}

TEST_F(UsbHidBarcodeScanner, ATextReadJoinsOneMessageAndTriesEachReportTwice)
{
    // A true second argument marks a report that others follow, so the first three make one
    // message and the last one never gets its end. The zero byte inside the first is left out of
    // the text.
    for (const std::string& report : {sim::hidReport("a\0b"sv, true), sim::hidReport("c", true),
                                      sim::hidReport("d"), sim::hidReport("unfinished", true)})
        driver.sendReport(report);
    machine.fail({.call = "ReadFile", .nth = 2, .late = true});

    std::string text = "stale";
    EXPECT_EQ(port.read(text), 0U);
    EXPECT_EQ(text, "abcd");

    const std::size_t before = machine.deviceCalls("ReadFile");
    EXPECT_EQ(port.read(text), 997U);
    EXPECT_EQ(text, "unfinished");
    // One call brings "unfinished", and two more find no report. The text that did come is kept
    // although the result is an error.
    EXPECT_EQ(machine.deviceCalls("ReadFile") - before, 3U);
}

TEST_F(UsbHidBarcodeScanner, ATextReadReturnsFromAMessageThatNeverEnds)
{
    scanner.babble();
    std::string text;
    EXPECT_EQ(port.read(text), 0U);
    EXPECT_FALSE(text.empty());
    // After 1024 reports the read stops and returns 0, so the result does not tell that the
    // message went on.
    EXPECT_EQ(machine.deviceCalls("ReadFile"), 1024U);
}

TEST_F(UsbHidBarcodeScanner, AnInterfaceWithLongerReportsIsRefused)
{
    CUsbHidBarcodeScanner wide;
    // The open itself succeeds. Each transfer is refused instead, and the caller's 4096 bytes do
    // not help.
    ASSERT_EQ(wide.open(machine.plug({.link = sim::Link::Hid, .reportLength = 65}).port().path()), 0U);
    std::array<std::uint8_t, 4096> buffer{};
    EXPECT_EQ(wide.read(buffer, nullptr), 122U);
    EXPECT_EQ(wide.write(buffer, nullptr), 122U);
}
