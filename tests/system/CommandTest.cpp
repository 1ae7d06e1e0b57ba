#include "sim/Wire.h"
#include "tests/system/DebuggerOutput.h"
#include "tests/system/LiveBlocks.h"
#include "tests/system/SystemTest.h"

#include <future>

namespace {

using namespace std::chrono_literals;
using sim::Answer;
using testing::ElementsAre;

class CommandTest : public SystemTest {
protected:
    Reply menu(std::string_view command, long capacity = 256) const
    {
        return directIo(VT_DIO_MENU_COMMAND, command, capacity);
    }
};

TEST_F(CommandTest, AMenuCommandGivesTheScannersOwnReply)
{
    sim::Scanner& scanner = start();
    scanner.setSetting("MSGTXT", "\x80\x81\xE9\xFF");
    scanner.answer("PDFENA", Answer::Nak);
    const std::pair<const char*, const char*> cases[]{
        {"C39ENA0", "C39ENA0\6."},         {"c39ena?", "c39ena0\6."},
        {":01:C39ENA?", ":01:C39ENA0\6."}, {"MSGTXT?", "MSGTXT\x80\x81\xE9\xFF\6."},
        {"PDFENA1", "PDFENA1\25."},        {"NOSUCH1", "NOSUCH1\5."},
        {"C39ENA^", "C39ENA1\6."},
    };
    // Every reply is there at once; one that is not taken for its command's fails without a long wait.
    setCommandTimeout("500");
    for (const auto& [command, reply] : cases)
        EXPECT_EQ(menu(command), (Reply{OPOS_SUCCESS, reply}));

    EXPECT_EQ(menu("MSGTXT?", 8), (Reply{OPOS_SUCCESS, "MSGTXT\x80\x81"}));
    // A reply ends at a NUL, as the host's C string would.
    scanner.setSetting("MSGTXT", std::string_view{"AB\0CD", 5});
    EXPECT_EQ(menu("MSGTXT?"), (Reply{OPOS_SUCCESS, "MSGTXTAB"}));
    EXPECT_EQ(menu("C39ENA?", 7), (Reply{OPOS_SUCCESS, "C39ENA0"})) << "A full buffer needs no terminator";

    // A host that reads the reply as a C string finds none of what the buffer held behind the command.
    std::string buffer = std::string{"C39ENA?", sizeof "C39ENA?"} + std::string(24, '#');
    long size = static_cast<long>(buffer.size());
    ASSERT_OK(so->ScannerDirectIO2(VT_DIO_MENU_COMMAND, &size, buffer.data()));
    EXPECT_EQ(buffer, "C39ENA0\6." + std::string(23, '\0'));
}

TEST_F(CommandTest, AFlatDirectIoFreesTheStringThatItMade)
{
    start();
    const LiveBlocks& blocks = LiveBlocks::registered();
    const long before = blocks.count();
    constexpr long calls = 100;
    for (long call = 0; call < calls; ++call)
        ASSERT_EQ(menu("C39ENA?").result, OPOS_SUCCESS);
    // A few may stay in a cache of freed strings.
    EXPECT_LT(blocks.count() - before, calls / 2);
}

TEST_F(CommandTest, ARefusalThatCameAfterItsCommandGaveUpIsNotTheNextCommandsReply)
{
    sim::Scanner& scanner = start();
    scanner.answer("PDFENA", Answer::Nak);
    setCommandTimeout("20");
    // Far beyond the time-out, so that even a stalled wait gives up before the refusal comes.
    scanner.delayOutput(500ms);
    EXPECT_EQ(menu("PDFENA1").result, 112);

    // The scan comes behind the late refusal, so the refusal has been received once the scan has.
    scan(scanner, "A");
    scanner.delayOutput(0ms);
    EXPECT_EQ(menu("C39ENA?"), (Reply{OPOS_SUCCESS, "C39ENA1\6."}));
}

TEST_F(CommandTest, ARefusedDirectIoSendsNothingAndLeavesTheBuffer)
{
    const std::pair<long, std::string> cases[]{
        {18, "C39ENA0;PDFENA0"},
        {18, "TRM1"},
        {18, ":01:TRM1"},
        {18, "C39EN"},

        {18, ""},
        {19, ""},
        {19, "abc"},
        {19, "-2"},
        {19, " 100"},
        {19, "1x"},
        {19, "2147483648"},
        {19, "00000000001"},
        {0, ""},
        {1, ""},
        {14, ""},
        {17, ""},
        {42, "C39ENA?"},
    };
    sim::Scanner& scanner = start();
    scanner.clearRecord();
    for (auto [command, input] : cases) {
        input.resize(32);
        EXPECT_EQ(directIo(command, input, 32), (Reply{OPOS_E_ILLEGAL, input})) << command;
    }
    EXPECT_EQ(scanner.heard(), "");
    EXPECT_EQ(get(PIDX_State), OPOS_S_IDLE);
}

TEST_F(CommandTest, EachCallTellsARefusalFromSilence)
{
    struct Call {
        const char* name;
        std::function<long()> make;
        long refused;
        long unanswered;
        long unsent;
    };
    const Call calls[]{
        {"DeviceEnabled", [&] { return set(PIDX_DeviceEnabled, 0); }, 111, 112, 111},
        {"AutoDisable", [&] { return set(PIDX_AutoDisable, 1); }, 111, 112, 111},
        {"CheckHealth", [&] { return so->ScannerCheckHealth(OPOS_CH_INTERNAL); }, 111, 111, 111},
        {"Menu command", [&] { return menu("C39ENA?").result; }, 0, 112, 106},
        {"Image", [&] { return directIo(VT_DIO_IMAGE_FORMAT_8).result; }, 106, 112, 106},
    };
    sim::Scanner& scanner = start();

    // A command that the port fails to write is not waited for, and a menu command leaves the buffer.
    machine.fail({"WriteFile", 1, sim::forever});
    for (const Call& call : calls)
        EXPECT_EQ(call.make(), call.unsent) << call.name;
    EXPECT_EQ(menu("C39ENA?", 7), (Reply{OPOS_E_ILLEGAL, "C39ENA?"}));
    machine.clearFaults();

    scanner.answer("", Answer::Nak);
    for (const Call& call : calls)
        EXPECT_EQ(call.make(), call.refused) << call.name;

    // Either refusal of either sequence is told as one, and leaves the scanner as it was.
    for (const Answer refusal : {Answer::Nak, Answer::Enq}) {
        for (const long enabled : {0, 1}) {
            SCOPED_TRACE(concat(refusal == Answer::Nak ? "NAK" : "ENQ", " while enabled is ", enabled));
            scanner.answer("", Answer::Normal);
            ASSERT_OK(set(PIDX_DeviceEnabled, enabled));
            scanner.answer("", refusal);
            EXPECT_EQ(set(PIDX_DeviceEnabled, 1 - enabled), 111);
            EXPECT_EQ(get(PIDX_DeviceEnabled), enabled);
        }
    }

    scanner.answer("", Answer::Nothing);
    setCommandTimeout("20");
    for (const Call& call : calls)
        EXPECT_EQ(call.make(), call.unanswered) << call.name;

    EXPECT_EQ(get(PIDX_DeviceEnabled), 1);
    EXPECT_EQ(get(PIDX_AutoDisable), 0);
    scanner.answer("", Answer::Normal);
}

TEST_F(CommandTest, ASlowReplyCountsOnceTheTimeoutIsLongAgainEvenAcrossATickWrap)
{
    // So short a time-out in the device key is raised to the lower limit.
    sim::Scanner& scanner = start(sim::Link::Rs232, {}, {}, {.commandTimeout = "1"});
    scanner.delayOutput(150ms);
    EXPECT_EQ(menu("C39ENA?"), (Reply{OPOS_SUCCESS, "C39ENA1\6."}));
    // Past its -1 a text is not read.
    for (const char* timeout : {"-1", "-1x", "2147483647", "0"}) {
        setCommandTimeout("1");
        setCommandTimeout(timeout);
        machine.setTickCount(0xFFFFFFFF - 100);
        EXPECT_EQ(menu("C39ENA?"), (Reply{OPOS_SUCCESS, "C39ENA1\6."})) << timeout;
    }
    // -1 is the maximum time-out, which outlasts the 10 s of the device key's.
    setCommandTimeout("-1");
    scanner.delayOutput(11s);
    EXPECT_EQ(menu("C39ENA?"), (Reply{OPOS_SUCCESS, "C39ENA1\6."}));
    scanner.delayOutput(0ms);
}

TEST_F(CommandTest, AClaimWaitsForTheSetUpRepliesOfASlowScanner)
{
    // A HID connection asks the scanner nothing, so only the set-up that follows it waits for replies.
    sim::Scanner& scanner = start(sim::Link::Hid);
    ASSERT_OK(so->ScannerReleaseDevice());
    scanner.delayOutput(300ms);
    claimAndEnable();
    EXPECT_EQ(menu("C39ENA?"), (Reply{OPOS_SUCCESS, "C39ENA1\6."}));
    scanner.delayOutput(0ms);
}

// Whatever comes right behind a reply leaves it to its command.
TEST_F(CommandTest, WhatComesBehindTheReplyLeavesItToItsCommand)
{
    sim::Scanner& scanner = start(sim::Link::Rs232, {}, {.debugType = "DEFAULT"});
    const std::string behind[]{sim::frame(""), "PDFENA1\006.", "1\0061\006"};
    for (const std::string& bytes : behind) {
        scanner.answerWith("C39ENA?", "C39ENA1\006." + bytes);
        const DebuggerOutput output;
        const auto taken = [&] { return occurrences(output.text(), "Deleted menu command response buffer"); };
        // Both have been taken in by the time that the command looks for its reply.
        const OnDebuggerLine sent{"SendMenuCommandAsynch successful",
                                  [&] { EXPECT_TRUE(eventually([&] { return taken() >= 2; })); }};
        EXPECT_EQ(menu("C39ENA?"), (Reply{OPOS_SUCCESS, "C39ENA1\6."})) << bytes;
    }
}

TEST_F(CommandTest, ExchangesFromSeveralThreadsTakeTurns)
{
    sim::Scanner& scanner = start();
    ASSERT_OK(set(PIDX_AutoDisable, 1));
    scanner.delayOutput(3ms);

    std::atomic<bool> done = false;
    const auto other = std::async(std::launch::async, [&] {
        while (!done && !HasFailure())
            EXPECT_EQ(menu("PDFENA?"), (Reply{OPOS_SUCCESS, "PDFENA1\6."}));
    });
    const platform::ScopeExit stop{[&] { done = true; }};
    for (int round = 0; round < 10 && !HasFailure(); ++round) {
        scan(scanner, "A");
        EXPECT_EQ(menu("OCRENA?"), (Reply{OPOS_SUCCESS, "OCRENA1\6."}));
        ASSERT_TRUE(becomes(PIDX_DeviceEnabled, 0));
        ASSERT_OK(set(PIDX_DeviceEnabled, 1));
    }
}

TEST_F(CommandTest, AScannerOfFlashTypeZeroIsEnabledAgainAfterAMenuCommand)
{
    sim::Scanner& scanner = start(sim::Link::Rs232, {.flashType = 0});
    scanner.clearRecord();
    EXPECT_OK(menu("C39ENA0").result);
    EXPECT_THAT(scanner.commands(), ElementsAre("C39ENA0.", sim::enableCommand));
}

TEST_F(CommandTest, CheckHealthAsksTheScannerAndLeavesAText)
{
    const auto check = [&](long level) {
        const long result = so->ScannerCheckHealth(level);
        return Reply{result, text(PIDX_CheckHealthText)};
    };
    sim::Scanner& scanner = start();
    EXPECT_EQ(check(OPOS_CH_INTERNAL), (Reply{OPOS_SUCCESS, "Internal HCheck; Successful"}));
    EXPECT_EQ(check(OPOS_CH_EXTERNAL), (Reply{OPOS_SUCCESS, "External HCheck; Successful"}));
    EXPECT_EQ(check(4).result, OPOS_E_ILLEGAL);

    scanner.answer("C39ENA?", Answer::Enq);
    EXPECT_EQ(check(OPOS_CH_INTERNAL), (Reply{OPOS_E_FAILURE, "Internal HCheck; Not Responding"}));
    EXPECT_EQ(check(OPOS_CH_EXTERNAL), (Reply{OPOS_E_FAILURE, "External HCheck; Not Responding"}));

    ASSERT_OK(set(PIDX_DeviceEnabled, 0));
    EXPECT_EQ(check(OPOS_CH_INTERNAL), (Reply{OPOS_E_DISABLED, "Device is not enabled"}));
    ASSERT_OK(so->ScannerReleaseDevice());
    EXPECT_EQ(check(OPOS_CH_INTERNAL), (Reply{OPOS_E_NOTCLAIMED, "Must claim first"}));
    ASSERT_OK(so->ScannerCloseService());
    EXPECT_EQ(check(OPOS_CH_INTERNAL), (Reply{OPOS_E_CLOSED, "[Error]"}));
}

using ImageTest = SystemTestWith<sim::Link>;

TEST_P(ImageTest, AnImageArrivesWholeOrCutToTheBuffer)
{
    constexpr std::pair<long, const char*> requests[]{{10, "IMGSNP1L;IMGSHP2P8F."},
                                                      {11, "IMGSNP1L;IMGSHP2P1F."},
                                                      {12, "IMGSNP1L;IMGSHP2P3F."},
                                                      {13, "IMGSNP1L;IMGSHP2P6F."}};
    sim::Scanner& scanner = start(GetParam());
    for (const auto& [command, request] : requests) {
        const std::string image = sim::sampleBytes(60000, command);
        scanner.setImage(image);
        const Reply reply = directIo(command, {}, 120000);
        EXPECT_OK(reply.result);
        EXPECT_TRUE(reply.bytes == image) << command;
        EXPECT_EQ(scanner.commands().back(), request);
    }

    scanner.setImage("\x41\x9C\x07\xFF");
    EXPECT_EQ(directIo(VT_DIO_IMAGE_FORMAT_8, {}, 7), (Reply{OPOS_SUCCESS, "\x41\x9C\x07"}));
    ASSERT_OK(set(PIDX_BinaryConversion, OPOS_BC_DECIMAL));
    EXPECT_EQ(directIo(VT_DIO_MENU_COMMAND, ":01:imgshp2P8F"), (Reply{OPOS_SUCCESS, "419<07??"}));

    scanner.setImage(std::nullopt);
    EXPECT_EQ(directIo(VT_DIO_IMAGE_FORMAT_8).result, OPOS_E_ILLEGAL) << "The last image came again";
}

INSTANTIATE_TEST_SUITE_P(, ImageTest, testing::Values(sim::Link::UsbSerial, sim::Link::Hid),
                         testing::PrintToStringParamName());

TEST_F(CommandTest, AnImageAfterItsReplyArrivesWholeOrIsMissedOnlyAfterItsGrace)
{
    sim::Scanner& scanner = start();
    scanner.setImage("late", sim::ImageOrder::AfterReply);
    // The image comes most of the 50 ms grace after its reply, so a library that waits much less misses it.
    scanner.paceOutput(40ms);

    // A busy machine may hold the image back beyond the 50 ms that the library grants it. That is then the
    // failure of a missing image, and leaves the buffer as it was.
    const platform::Stopwatch watch;
    const Reply reply = directIo(VT_DIO_IMAGE_FORMAT_8);
    if (reply.result == OPOS_SUCCESS) {
        EXPECT_EQ(reply.bytes, "late");
    } else {
        EXPECT_EQ(reply.result, OPOS_E_ILLEGAL);
        EXPECT_EQ(reply.bytes, std::string(256, '\0')) << "The buffer was written";
        EXPECT_GE(watch.elapsedMs(), 50u);
    }
}

TEST_F(CommandTest, AnImageThatCamePastItsGraceIsNeverTakenForALaterOne)
{
    sim::Scanner& scanner = start();
    scanner.setImage("first", sim::ImageOrder::AfterReply);
    // Each image comes ten times its grace after its reply.
    scanner.paceOutput(500ms);
    ASSERT_EQ(directIo(VT_DIO_IMAGE_FORMAT_8).result, OPOS_E_ILLEGAL);
    // This reply comes after the late image, so the library holds that image once the reply is in.
    ASSERT_EQ(menu("C39ENA?"), (Reply{OPOS_SUCCESS, "C39ENA1\6."}));

    scanner.setImage("second", sim::ImageOrder::AfterReply);
    const Reply reply = directIo(VT_DIO_IMAGE_FORMAT_8);
    if (reply.result == OPOS_SUCCESS)
        EXPECT_EQ(reply.bytes, "second");
    else
        EXPECT_EQ(reply.result, OPOS_E_ILLEGAL);
}

TEST_F(CommandTest, AScannerThatIsNoImagerIsNotAskedForAnImage)
{
    sim::Scanner& scanner = start(sim::Link::Rs232, {.imager = false});
    scanner.clearRecord();
    EXPECT_EQ(directIo(VT_DIO_IMAGE_FORMAT_8).result, OPOS_E_ILLEGAL);
    EXPECT_EQ(menu("IMGSHP").result, OPOS_E_ILLEGAL);
    EXPECT_EQ(scanner.heard(), "");
}

} // namespace
