#include "tests/sim/RawPort.h"

using namespace std::string_literals;
using testing::ElementsAre;

namespace {

class SimScanner : public SimTest {
protected:
    sim::Scanner& scanner = machine.plug(sim::Link::UsbSerial);
    RawSerial port{scanner.port()};
};

TEST_F(SimScanner, AnswersEachKindOfRequest)
{
    scanner.answer("E13CKX1", sim::Answer::Nak);
    const std::pair<std::string, std::string> exchanges[] = {
        {"\021\006\026C\r\0"s, "\006\025\xDE\xDF"},
        {"\026n,DEVICETYPE\r", "APP\r"},
        {"\0260\r.;\0260\r.", "0\0060\006"},
        {"\026Y\rP_NAME?!", "P_NAMEQuorl\006!"},
        {menu(":02:P_NAME?!"), ":02:P_NAMEOstuv\006!"},
        {menu("TRM?;NOSUCH?;E13CKX1;E13CKX?."), "TRM1\006;NOSUCH?\005;E13CKX1\025;E13CKX0\006."},
        {menu("UNFINISHED") + menu("DECHDR?!"), "DECHDR0\006!"},
        {"\026", ""},
        {"M\rDECH", ""},
        {"DR1!", "DECHDR1\006!"},
        {menu("IMGSNP1L;IMGSHP2P3F."),
         sim::imageFrame(sim::sampleBytes(1000), '3') + "IMGSNP1L\006;IMGSHP2P3F\006."},
    };
    for (const auto& [request, reply] : exchanges)
        EXPECT_EQ(port.ask(request), reply);
    EXPECT_FALSE(scanner.scan("while disabled"));
}

TEST_F(SimScanner, TellsOfItsProfile)
{
    struct Case {
        sim::Profile profile;
        std::string request;
        std::string piece;
    };
    const Case cases[] = {
        {{.architecture = sim::Architecture::TorviR1}, "COMPID?;P_INFO!", "COMPID1\006;P_INFO\005!"},
        {{.bootMode = true}, "P_INFO!", "\r\nmode: boot\r\n"},
        {{.imager = false}, "IMGSNP?!", "\005!"},
        {{.hub = sim::Hub::Single}, "P_INFO!", "dev-2-type: external\r\nflash: 3\r\nhub-connections: 2\r\n"},
        {{.hub = sim::Hub::Multiple}, "P_INFO!", "hub-1-dev-2-type: external\r\nhubs: 1\r\n"},
        {{.hub = sim::Hub::Listed}, "P_INFO;RPTSCN!", "P_INFO\005;RPTSCN\r\nPort"},
        {{.dataFormat = "7E1"}, "232WRD?!", "232WRD3\006"},
    };
    for (const auto& [profile, request, piece] : cases) {
        const RawSerial other{machine.plug(sim::Link::UsbSerial, profile).port()};
        EXPECT_THAT(other.ask(menu(request)), testing::HasSubstr(piece));
    }
}

TEST_F(SimScanner, FramesScansUntilItLosesItsTemporarySettings)
{
    port.ask(menu("DECHDR1!") + menu("UPACKX1."));
    scanner.scan("42", sim::ean13);
    EXPECT_EQ(port.read(), "\026\xFE\020\0\0\0\rMSGGET0002dE0\03542"s);

    machine.suspend();
    scanner.scan("42");
    EXPECT_EQ(port.read(), "42\r");
    EXPECT_EQ(scanner.setting("UPACKX"), "1");
    EXPECT_THAT(scanner.commands(), ElementsAre("DECHDR1!", "UPACKX1."));
}

TEST_F(SimScanner, MisbehavesAsAsked)
{
    scanner.addNoise("~");
    scanner.splitOutput({3, 2});
    scanner.whenHeard("TRM", [&] { scanner.silenceAfter(4); });
    EXPECT_EQ(port.ask(menu("TRM?!")), "~TR");
    EXPECT_EQ(port.read(), "M");
    EXPECT_EQ(port.ask(menu("DECHDR1!")), "");
    EXPECT_EQ(scanner.setting("DECHDR"), "0");

    scanner.silence(false);
    scanner.babble();
    for (int read = 0; read < 3; ++read)
        EXPECT_THAT(port.ask(menu("TRM?!")), testing::StartsWith("~%"));
}

TEST_F(SimScanner, WaitsForAnAckAndKeepsToTheLineRateWhenAsked)
{
    const RawSerial other{machine.plug(sim::Link::UsbSerial, {.awaitsAck = true}).port()};
    EXPECT_EQ(other.ask(menu("TRM?!")), "TRM1\006!");
    EXPECT_EQ(other.ask(menu("DECHDR?!")), "");
    EXPECT_EQ(other.ask("\006"), "DECHDR0\006!");
    EXPECT_EQ(other.ask("\006" + menu("TRM?!")), "TRM1\006!");

    // The request's 8 bytes and the reply's 6 take 10 bit times each, at 1200 baud.
    scanner.keepLineRate();
    port.setBaudRate(1200);
    const auto start = std::chrono::steady_clock::now();
    std::string reply = port.ask(menu("TRM?!"));
    ASSERT_TRUE(eventually([&] { return (reply += port.read()).size() == 6; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds{14 * 10 * 1000000 / 1200});
    EXPECT_EQ(reply, "TRM1\006!");
}

} // namespace
