/*
 * Sends menu requests to a simulated scanner and checks both ends: the bytes the scanner heard and
 * the text and code left in the response. The fixture's send() clears the scanner's record and
 * notes the number of ReadFile calls before each request, so the checks after it concern that
 * request alone. The handler takes its settings from portInfo, which the tests change between
 * requests. Failures are arranged on the machine before the request that is to meet them.
 */
#include "sdk/menu/MenuHandler.h"

#include "sdk/port/SerialPort.h"
#include "sdk/port/UsbHidBarcodeScanner.h"
#include "tests/support/SimTest.h"

using namespace std::literals;
using testing::ElementsAre;
using testing::FieldsAre;

namespace {

// The handler works through pointers to portInfo and the cancel flag, so a change to either
// reaches it without a new handler. Both are declared before it and are therefore destroyed after
// it.
class MenuHandler : public SimTest {
protected:
    MenuHandler()
    {
        EXPECT_EQ(port.open(scanner.port().path()), 0U);
        handler.setCancelFlag(&cancelled);
    }

    bool send(std::string_view menu, std::string_view endMark = {})
    {
        scanner.clearRecord();
        readsBefore = machine.deviceCalls("ReadFile");
        return handler.sendMenu(menu, response, PREFIX_SYN_M_CR, TERMINATOR_EXCLAMATION, "", endMark);
    }

    std::size_t reads() const { return machine.deviceCalls("ReadFile") - readsBefore; }

    sim::Scanner& scanner = machine.plug(sim::Link::UsbSerial);
    CSerialPort port;
    PORTINFO portInfo{.port = &port};
    CancelFlag cancelled{false};
    CMenuHandler handler{&portInfo};
    MenuResponse response;
    std::size_t readsBefore = 0;
};

} // namespace

TEST_F(MenuHandler, ARequestIsPrefixAddressTextAndTerminator)
{
    // The prefix value 7 and the terminator value 9 add no bytes and do not fail the request.
    // Without an address the colons are left out too. Text and address end at their first zero
    // byte: "A\0B" goes out as A, and "1\0002", which is 1, a zero byte and 2, as :1:.
    const std::pair<MenuRequest, std::string_view> cases[] = {
        {{PREFIX_SYN_M_CR, TERMINATOR_EXCLAMATION, "P_NAME?", "2"}, "\x16M\r:2:P_NAME?!"},
        {{PREFIX_SYN_Y_CR, TERMINATOR_PERIOD, "A"}, "\x16Y\rA."},
        {{PREFIX_NONE, TERMINATOR_AT, "A"}, "A@"},
        {{PrefixKind{7}, TERMINATOR_NONE, "A"}, "A"},
        {{PREFIX_NONE, TerminatorKind{9}, ""}, ""},
        {{PREFIX_NONE, TERMINATOR_AT, std::string{"A\0B", 3}, std::string{"1\0002", 3}}, ":1:A@"},
    };
    for (const auto& [request, bytes] : cases) {
        scanner.clearRecord();
        EXPECT_TRUE(handler.sendMenu(request, response));
        EXPECT_EQ(scanner.heard(), bytes);
    }
}

TEST_F(MenuHandler, ARequestGoesOutInPiecesOrBytesBetweenThePrepareData)
{
    portInfo.prepareData = "\x06";
    // Three bytes of prefix, six of MSGTXT, sixty t's and the terminator make 70 bytes, hence
    // pieces of 32, 32 and 6.
    const std::string request = "\x16M\rMSGTXT" + std::string(60, 't') + '!';
    ASSERT_TRUE(send("MSGTXT" + std::string(60, 't')));
    EXPECT_THAT(scanner.port().writes(),
                ElementsAre("\x06", request.substr(0, 32), request.substr(32, 32), "ttttt!", "\x06"));
    // The scanner has 30 ms after the prepare data.
    const auto times = scanner.port().writeTimes();
    EXPECT_GE(times[1] - times[0], 30ms);

    portInfo.byteByByte = true;
    ASSERT_TRUE(send("A"));
    EXPECT_THAT(scanner.port().writes(), ElementsAre("\x06", "\x16", "M", "\r", "A", "!", "\x06"));
}

TEST_F(MenuHandler, NothingIsSentWithoutAPortOrForTextsOf254Characters)
{
    // Dropping one character gives 253, the longest text that is still sent.
    const std::string tooLong(254, 'x');
    EXPECT_TRUE(send(tooLong.substr(1)));
    EXPECT_FALSE(send(tooLong));
    EXPECT_THAT(response, FieldsAre("", 0x31));
    // An overlong fifth argument is refused like an overlong menu text, but with the code 0x30
    // instead of 0x31.
    EXPECT_FALSE(handler.sendMenu("A", response, PREFIX_NONE, TERMINATOR_NONE, tooLong));
    EXPECT_THAT(response, FieldsAre("", 0x30));
    portInfo.port = nullptr;
    EXPECT_FALSE(send("A"));
    EXPECT_THAT(response, FieldsAre("", -1));
    // The code of an earlier reply must not survive a request that was never sent, so the response
    // starts out with one.
    response.code = MENU_ACK;
    EXPECT_FALSE(handler.sendMenu(MenuRequest{PREFIX_NONE, TERMINATOR_NONE, "A"}, response));
    EXPECT_EQ(response.code, -1);
    EXPECT_EQ(scanner.heard(), "");
}

TEST_F(MenuHandler, AReplyIsReadUntilItIsCompleteAndClassifiedByItsStatus)
{
    // A status byte with text in front of it and one of . ! @ behind it completes a reply, and so
    // does the end mark APP. A complete reply ends the wait at its last byte. Any other needs one
    // more read that finds nothing: "X1." takes 3 + 1 reads, the empty reply 0 + 1.
    const struct {
        std::string reply;
        int code;
        bool complete;
    } cases[] = {
        {"X\x06.", 6, true},  {"X\x15!", 0x15, true}, {"X\x05@", 5, true},
        {"APP", 0, true},     {"X\x06?", 6, false},   {"X1.", 0, false},
        {"\x06!", -1, false}, {"BOOT", 0, false},     {"", -1, false},
    };
    // With one byte per arrival, the number of reads tells after which byte the handler stopped.
    scanner.splitOutput({1});
    for (const auto& [reply, code, complete] : cases) {
        // Bytes that were waiting before the request must not get into its reply. They cost no
        // ReadFile call either, since the count below has no room for them.
        scanner.send("stale");
        scanner.answerWith("QUERY", reply);
        EXPECT_TRUE(send("QUERY?", "APP"));
        EXPECT_THAT(response, FieldsAre(reply, code));
        EXPECT_EQ(reads(), reply.size() + !complete) << reply;
    }

    // However long the noise in front of it.
    scanner.addNoise(std::string(1000, 'n'));
    EXPECT_TRUE(send("DECHDR?"));
    EXPECT_EQ(response.code, MENU_ACK);
}

TEST_F(MenuHandler, ASilentScannerIsRemindedAndItsTimeStartsAfreshOnce)
{
    scanner.silence();
    portInfo.prepareData = "\x06";
    // Below 2, a retry count of n gives n + 1 reads and no reminder. The counts 2 and 6 give 2n
    // reads, 4 and 12, and in both cases the scanner hears just two more 0x06 bytes. With -1 the
    // request still goes out, but nothing is read.
    const struct {
        std::int32_t retries;
        std::size_t reads;
        std::size_t reminders;
    } cases[] = {{-1, 0, 0}, {0, 1, 0}, {1, 2, 0}, {2, 4, 2}, {6, 12, 2}};
    for (const auto& expected : cases) {
        portInfo.readRetries = expected.retries;
        // True means that the request went out, not that a reply came.
        EXPECT_TRUE(send("A"));
        EXPECT_EQ(reads(), expected.reads);
        EXPECT_EQ(scanner.heard(), "\x06\x16M\rA!\x06" + std::string(expected.reminders, '\x06'));
    }
}

TEST_F(MenuHandler, EachArrivalOfBytesEarnsTheReplyAnotherFreshStart)
{
    // Four reads find nothing, which spends the fresh start, one finds the beginning of the reply, and six
    // more find nothing: more than the count alone allows after the reminder, but not with a fresh start.
    // Or seven find nothing, which spends the count up to its end as well, and after the beginning one more.
    portInfo.readRetries = 4;
    portInfo.prepareData = "\x06";
    scanner.splitOutput({1, 2});
    scanner.answerWith("QUERY", "X\x06.");
    for (const auto& [before, after] : {std::pair{4U, 6U}, {7U, 1U}}) {
        // For 4 and 6, reads 1 to 4 fail, read 5 brings the X, reads 6 to 11 fail and read 12
        // brings the last two bytes. For 7 and 1, the X comes with read 8 and the rest with read
        // 10.
        machine.fail({"ReadFile", 1, before});
        machine.fail({"ReadFile", before + 2, after});
        EXPECT_TRUE(send("QUERY?"));
        EXPECT_THAT(response, FieldsAre("X\x06.", 6)) << before;
    }
}

TEST_F(MenuHandler, AReplyOnItsWayIsAwaitedAPollIntervalAtATime)
{
    // At 2400 baud the request and its reply take some 90 ms on the line, far longer than the reads would
    // take without their pauses.
    scanner.keepLineRate();
    ASSERT_EQ(port.setup(2400, DPS_8N1), 0U);
    portInfo.pollIntervalMs = 10;
    // Twenty retries 10 ms apart cover some 200 ms even without a fresh start, about twice what
    // the line needs.
    portInfo.readRetries = 20;
    EXPECT_TRUE(send("DECHDR?"));
    EXPECT_THAT(response, FieldsAre("DECHDR0\x06!", 6));
}

TEST_F(MenuHandler, AFailedPieceIsTriedFiveMoreTimesAndAFailedByteNever)
{
    machine.fail({"WriteFile", 1, 5});
    EXPECT_TRUE(send("DECHDR?"));
    EXPECT_THAT(response, FieldsAre("DECHDR0\x06!", 6));

    // One attempt and five retries make six, so six failures in a row use up the piece, and its
    // error is left in lastResult.
    machine.fail({"WriteFile", 1, 6});
    EXPECT_FALSE(send("DECHDR?"));
    EXPECT_EQ(portInfo.lastResult, 31U);

    // A piece that went through on a retry gives the scanner 2 ms more than any write.
    machine.fail({"WriteFile"});
    EXPECT_TRUE(send("MSGTXT" + std::string(40, 't')));
    const auto times = scanner.port().writeTimes();
    // The request of 50 bytes goes out as 32 and 18. The attempt that failed leaves no entry among
    // the times.
    ASSERT_EQ(times.size(), 2U);
    EXPECT_GE(times[1] - times[0], 4ms);

    // The prepare data is not needed.
    portInfo.prepareData = "\x06";
    machine.fail({"WriteFile", 1, 6});
    EXPECT_TRUE(send("DECHDR?"));

    portInfo.byteByByte = true;
    // The third write is the M, after the prepare data and the first prefix byte. Its failure ends
    // the request at once, and the closing prepare data is not sent either.
    machine.fail({"WriteFile", 3});
    EXPECT_FALSE(send("DECHDR?"));
    EXPECT_EQ(scanner.heard(), "\x06\x16");
}

TEST_F(MenuHandler, APieceThatThePortTookOnlyInPartHasFailed)
{
    // The serial port makes at most twelve driver calls for one write, so at one byte a call only
    // 12 bytes of the first piece get through. That write returns 0 with a short count, so the
    // handler has to compare the count as well as the result.
    scanner.port().limitWrites(1);
    EXPECT_FALSE(send("MSGTXT more than twelve bytes"));
    EXPECT_NE(portInfo.lastResult, 0U);
}

TEST_F(MenuHandler, AStopFailsARequestButLikeAnUnplugOnlyEndsTheWaitForItsReply)
{
    // So many retries do not run out during the test, which leaves the stop or the unplug to end
    // the wait.
    portInfo.readRetries = std::numeric_limits<std::int32_t>::max();
    // The flag is set once the scanner has heard the command, so this request counts as sent and
    // only its reply is given up. The flag stays set, so the next requests fail before their first
    // byte.
    scanner.whenHeard("DECHDR", [&] { cancelled = true; });
    EXPECT_TRUE(send("DECHDR?"));
    EXPECT_THAT(response, FieldsAre("", -1));
    EXPECT_FALSE(send("DECHDR?"));
    EXPECT_EQ(scanner.heard(), "");
    portInfo.byteByByte = true;
    EXPECT_FALSE(send("DECHDR?"));
    EXPECT_EQ(scanner.heard(), "");
    portInfo.byteByByte = false;

    cancelled = false;
    // Other read errors count as "nothing yet" and are retried, but this one ends the wait at the
    // first read.
    machine.fail({"ReadFile", 1, sim::forever, ERROR_DEVICE_NOT_CONNECTED});
    EXPECT_TRUE(send("DECHDR?"));
    EXPECT_EQ(portInfo.lastResult, 1167U);
    EXPECT_EQ(reads(), 1U);
}

TEST_F(MenuHandler, OverHidALongCommandIsAnsweredAndEndlessBabbleEndsWithTheTimeout)
{
    sim::Scanner& hidScanner = machine.plug(sim::Link::Hid);
    CUsbHidBarcodeScanner hidPort;
    ASSERT_EQ(hidPort.open(hidScanner.port().path()), 0U);
    portInfo.port = &hidPort;

    const std::string menu = "MSGTXT" + std::string(200, 't');
    EXPECT_TRUE(send(menu));
    EXPECT_THAT(response, FieldsAre(menu + "\x06!", 6));

    hidScanner.babble();
    // Setting the limit only when the command has been heard keeps it from running out while the
    // request is still being sent.
    hidScanner.whenHeard("DECHDR", [&] { handler.setTimeout(500); });
    EXPECT_TRUE(send("DECHDR?"));
    EXPECT_TRUE(handler.isTimeout());
}

TEST(MenuResponse, CleaningUpLeavesTheValue)
{
    // The command's name is found whatever its case and is cut out together with the status and
    // the terminator: ":2:P_Name Vx" with its ending becomes ":2: Vx". With dropLeading, what
    // stands before the name goes too, which leaves " Vx".
    const struct {
        const char* menu;
        bool dropLeading;
        const char* reply;
        const char* value;
    } cases[] = {
        {"DECHDR?", false, "DECHDR1\x06!", "1"},
        {"p_name?", false, ":2:P_Name Vx\x15.", ":2: Vx"},
        {"p_name?", true, ":2:P_Name Vx\x05@", " Vx"},
        {"DECHDR?;TRM", true, "DECHDR1\x06!", "DECHDR1"},
        {"DECHDR?,TRM", true, "DECHDR1\x06!", "DECHDR1"},
        {"TRM", true, "TRM\x06!", ""},
        {"TRM", true, "TRM1\x06?", "1\x06?"},
        {"", true, "X\x06!", "X\x06!"},
    };
    // A menu of several commands, joined by a semicolon or a comma, keeps the name in its reply
    // and loses only the ending. A status followed by ? is no ending and stays, and an empty menu
    // changes nothing.
    for (const auto& [menu, dropLeading, reply, value] : cases) {
        MenuResponse response{reply};
        CMenuHandler::cleanupMenuResponse(response, menu, dropLeading);
        EXPECT_EQ(response.text, value) << menu << ", dropLeading " << dropLeading << ", reply "
                                        << testing::PrintToString(std::string_view{reply});
    }
}
