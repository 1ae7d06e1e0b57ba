/*
 * Asks a simulated serial scanner for single facts through CDeviceInfoFetcher and checks both the
 * value that comes back and the questions that were sent for it. The port's settings and last
 * result lie in the shared portInfo, which the fetcher works on, so several tests also check that
 * it is left as it was.
 */
#include "sdk/device/DeviceInfoFetcher.h"

#include "sdk/port/UsbHidBarcodeScanner.h"
#include "tests/sdk/device/SerialScannerTest.h"

#include <chrono>

using testing::ElementsAre;

class DeviceInfoFetcher : public SerialScannerTest {
protected:
    CMenuMemory cache;
    CDeviceInfoFetcher fetcher{&portInfo, nullptr};
    CDeviceInfoFetcher cachingFetcher{&portInfo, &cache};
};

TEST_F(DeviceInfoFetcher, UsesOnlyAnAcknowledgedReplyThatEchoesTheQuestion)
{
    // An echo is found behind other text and in another letter case, and "0124" is read as 124. A
    // reply that ends in a status byte and ! is final even if it refuses or echoes another
    // question, while one without a status is asked for a second time.
    const struct {
        const char* reply;
        int terminalId;
        MenuCode code;
        std::size_t timesAsked;
    } cases[] = {
        {"noise termid0124\x06!", 124, MENU_ACK, 1},
        {"TERMID?\x15!", -1, MENU_NAK, 1},
        {"TERMID?\x05!", -1, MENU_ENQ, 1},
        {"SERNUM124\x06!", -1, MENU_NO_REPLY, 1},
        {"TERMID124", -1, MENU_NO_STATUS, 2},
        {"TERMID1", -1, MENU_NO_REPLY, 2},
        {"!", -1, MENU_NO_REPLY, 2},
    };
    sim::Scanner& scanner = open();
    for (const auto& [reply, terminalId, code, timesAsked] : cases) {
        SCOPED_TRACE(reply);
        scanner.clearRecord();
        scanner.answerWith("TERMID", reply);
        EXPECT_EQ(fetcher.getTerminalID({}), terminalId);
        EXPECT_EQ(fetcher.getLastMenuResponseCode(), code);
        EXPECT_EQ(scanner.timesHeard("TERMID"), timesAsked);
    }
}

TEST_F(DeviceInfoFetcher, CachesEachReplyUnderItsWholeQuestionButNeverASilence)
{
    sim::Scanner& scanner = open({.hub = sim::Hub::Single});
    // The silence must leave no entry in the cache, or the first round below would be given the
    // empty text again.
    scanner.silence();
    EXPECT_EQ(cachingFetcher.getSerialNum({}), "");
    scanner.silence(false);
    scanner.clearRecord();

    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(cachingFetcher.getSerialNum({}), scanner.profile().serialNumber);
        EXPECT_EQ(cachingFetcher.getProductName({}), "Quorl");
        EXPECT_EQ(cachingFetcher.getProductDescription({}), "Vantorell Quorl Imager");
        EXPECT_EQ(cachingFetcher.getProductName("02"), "Ostuv");
    }
    // Eight calls lead to four questions. The name and the description both show as P_NAME?! here,
    // yet neither is given the other's cached reply, and the name at address 02 is kept apart as
    // well.
    EXPECT_THAT(scanner.commands(), ElementsAre("SERNUM?!", "P_NAME?!", "P_NAME?!", ":02:P_NAME?!"));
    EXPECT_THAT(scanner.heard(), testing::StartsWith("\x16Y\rSERNUM?!"));
    EXPECT_EQ(portInfo.readRetries, 2);
}

TEST_F(DeviceInfoFetcher, AsksForTheNameWithoutTheQuestionMarkWhenThatIsRefused)
{
    open().answer("P_NAME?", sim::Answer::Enq);
    EXPECT_EQ(fetcher.getProductName({}), "Quorl");
}

TEST_F(DeviceInfoFetcher, SplitsTheBuildStampOnlyWhereItHasEnoughWords)
{
    // Four words are needed for a date and a fifth is left out; three give the time only, and a
    // single one gives neither. The two blanks before the 4 become one.
    const struct {
        const char* stamp;
        const char* time;
        const char* date;
    } cases[] = {
        {"09:26 Mar  4 2024 rc1", "09:26", "Mar 4 2024"}, {"09:26 Mar 4", "09:26", ""}, {"09:26 ", "", ""}};
    sim::Scanner& scanner = open();
    for (const auto& [stamp, time, date] : cases) {
        scanner.setSetting("REV_TD", stamp);
        EXPECT_EQ(fetcher.getFirmwareBuildTime({}), time) << stamp;
        EXPECT_EQ(fetcher.getFirmwareBuildDate({}), date) << stamp;
    }
}

TEST_F(DeviceInfoFetcher, TellsAnIgnoredQuestionFromALostScannerWithoutChangingTheReadTiming)
{
    constexpr LogSource log{"test"};
    sim::Scanner& scanner = open();
    // Only this question goes unanswered. The scanner still responds to others, so it does not
    // count as lost.
    scanner.answer("SERNUM", sim::Answer::Nothing);
    EXPECT_EQ(fetcher.getSerialNum({}), "");
    EXPECT_FALSE(fetcher.hasLostDevice(EIT_RS232, log));
    EXPECT_FALSE(fetcher.hasLostDevice(EIT_USB_SERIAL, log));

    scanner.silence();
    EXPECT_TRUE(fetcher.hasLostDevice(EIT_RS232, log));
    // The check for a lost device leaves the caller's retries and poll interval as they were.
    EXPECT_EQ(portInfo.readRetries, 2);
    EXPECT_EQ(portInfo.pollIntervalMs, 1U);

    scanner.silence(false);
    EXPECT_EQ(fetcher.getProductName({}), "Quorl");
    // Here the question can't even be written, and that counts as a lost scanner too.
    machine.fail({"WriteFile", 1, sim::forever});
    EXPECT_EQ(fetcher.getProductName({}), "");
    EXPECT_TRUE(fetcher.hasLostDevice(EIT_RS232, log));
}

TEST_F(DeviceInfoFetcher, MarksAHidPortAsGoneAndDoesNotAskAgain)
{
    sim::Scanner& scanner = machine.plug(sim::Link::Hid);
    CUsbHidBarcodeScanner hidPort;
    ASSERT_EQ(hidPort.open(scanner.port().path()), ERROR_SUCCESS);
    portInfo = {.port = &hidPort};
    scanner.silence();
    // The scanner is pulled out just as a pending call on it is cancelled, in the middle of the
    // wait for a reply.
    scanner.port().atNextCancel([&] { scanner.unplug(); });

    EXPECT_EQ(fetcher.getSerialNum({}), "");
    EXPECT_EQ(portInfo.lastResult, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(portInfo.errorText, "Device is disconnected!");
    // One write means that the question was not repeated once the port was known to be gone.
    EXPECT_EQ(machine.deviceCalls("WriteFile"), 1U);
    EXPECT_TRUE(fetcher.hasLostDevice(EIT_USB_HID_BARCODE_SCANNER, LogSource{"test"}));
}

TEST_F(DeviceInfoFetcher, ACancelEndsTheWaitForAReplyAtOnce)
{
    sim::Scanner& scanner = open();
    scanner.answer("TERMID", sim::Answer::Nothing);
    CancelFlag cancelled{false};
    fetcher.setCancelFlag(&cancelled);
    scanner.whenHeard("TERMID", [&] { cancelled = true; });
    // With so many retries, a wait that ignored the flag would go far beyond the ten reads allowed
    // below.
    portInfo.readRetries = 1000;
    const std::size_t readsBefore = machine.deviceCalls("ReadFile");

    EXPECT_EQ(fetcher.getTerminalID({}), -1);
    EXPECT_LT(machine.deviceCalls("ReadFile") - readsBefore, 10U);
    // Without a cancel an unanswered question is asked twice, so the flag also stops the second
    // try.
    EXPECT_EQ(scanner.timesHeard("TERMID"), 1U);
}

TEST_F(DeviceInfoFetcher, PausesBeforeItAsksAgain)
{
    sim::Scanner& scanner = open();
    scanner.answer("TERMID", sim::Answer::Nothing);
    std::vector<std::chrono::steady_clock::time_point> heard;
    const auto note = [&] { heard.push_back(std::chrono::steady_clock::now()); };
    // The first question notes its time and puts a handler in place for the second.
    scanner.whenHeard("TERMID", [&] {
        note();
        scanner.whenHeard("TERMID", note);
    });
    EXPECT_EQ(fetcher.getTerminalID({}), -1);

    ASSERT_EQ(heard.size(), 2U);
    // Both times come from the steady clock, so a change of the system time can't falsify the gap.
    EXPECT_GE(heard[1] - heard[0], std::chrono::milliseconds{25});
}
