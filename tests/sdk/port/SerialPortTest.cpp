/*
 * Opens a serial port on a simulated USB serial scanner and checks each setting, read and write
 * from both sides: the value the port returns and the state or bytes the driver ends up with.
 * Results are Windows error codes, with 0 for success, and most tests open the port first because
 * a closed one refuses its operations. Failures are arranged on the machine by the name of the
 * system call, so a test also depends on which calls an operation makes and in what order.
 */
#include "sdk/port/SerialPort.h"

#include "tests/support/SimTest.h"

#include <thread>

using namespace std::literals;
using testing::ElementsAre;

namespace {

// E_INVALIDARG is a signed HRESULT, while the port returns unsigned 32-bit results, so it is
// converted here for the comparisons.
constexpr auto invalidArgument = static_cast<std::uint32_t>(E_INVALIDARG);

class SerialPort : public SimTest {
protected:
    std::uint32_t open() { return port.open(comPortPath(toLower(driver.name()))); }

    sim::Scanner& scanner = machine.plug(sim::Link::UsbSerial);
    sim::Port& driver = scanner.port();
    CSerialPort port;
};

} // namespace

TEST_F(SerialPort, AnOpenAppliesTheDefaultsAndLimitsOnlyAnUnlimitedWrite)
{
    ASSERT_EQ(open(), 0U);
    EXPECT_EQ(port.getEventMask(), 0xC1U);
    EXPECT_EQ(driver.timeouts().ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(driver.timeouts().WriteTotalTimeoutConstant, 5000U);
    // These settings must not outlast the close: the next open is back at 9600 baud.
    port.setup(300, DPS_7E2);
    port.close();

    // A multiplier alone already limits a write, so the open leaves the constant at 0 instead of
    // setting its 5000.
    driver.setTimeouts({.WriteTotalTimeoutMultiplier = 7});
    ASSERT_EQ(open(), 0U);
    EXPECT_EQ(port.getBaudrate(), 9600);
    EXPECT_EQ(driver.timeouts().WriteTotalTimeoutConstant, 0U);
    EXPECT_EQ(driver.timeouts().WriteTotalTimeoutMultiplier, 7U);
}

TEST_F(SerialPort, AnOpenFailsOnlyForThePortItselfAndItsTimeouts)
{
    // A failure to set the timeouts is returned, yet the port stays open, so a caller that sees 31
    // may still have a port to close. The last three calls may fail without any effect on the
    // result.
    const struct {
        sim::Fault fault;
        std::uint32_t result;
        bool opened;
    } cases[] = {
        {{"CreateFileW"}, 31, false}, {{"SetCommTimeouts", 2}, 31, true},   {{"SetCommTimeouts"}, 31, true},
        {{"SetCommMask"}, 0, true},   {{"GetDefaultCommConfigW"}, 0, true}, {{"SetCommConfig"}, 0, true},
    };
    for (const auto& [fault, result, opened] : cases) {
        SCOPED_TRACE(fault.call);
        machine.fail(fault);
        EXPECT_EQ(open(), result);
        EXPECT_EQ(port.getLastError(), result);
        EXPECT_EQ(port.isOpened(), opened);
        port.close();
    }
    // Proves that each arranged failure was met. Without it, the cases that expect 0 would also
    // pass if the open never made the call.
    EXPECT_EQ(machine.failedCalls(), std::size(cases));
}

TEST_F(SerialPort, OnlyThePortThatOpenedAHandleClosesIt)
{
    ASSERT_EQ(open(), 0U);
    EXPECT_EQ(open(), 1247U);
    {
        CSerialPort borrower;
        borrower.open(port.getHandle());
        EXPECT_EQ(borrower.getBaudrate(), 9600);
        // The borrower was given its handle, so neither this close nor its destructor at the end
        // of the block may close it.
        borrower.close();
    }
    EXPECT_TRUE(driver.isOpen());
    port.close();
    EXPECT_FALSE(driver.isOpen());
}

TEST_F(SerialPort, AClosedPortRefusesEverything)
{
    // The presets show that a refused call clears its outputs instead of leaving old values in
    // them.
    std::string text = "stale";
    std::uint32_t count = 1;
    // The modes 4 and 2 are invalid in themselves, but the check for an open port comes first, so
    // they too give 6 here and not the invalid argument result.
    for (const std::uint32_t result :
         {port.read(text), port.write(asBytes("x"), &count), port.flush(), port.setup(9600, DPS_8N1),
          port.setupHandshaking(HandshakingMode{4}), port.setupReadTimeouts(ReadTimeoutMode{2}),
          port.setupQueueSize(1, 1), port.setMask(1), port.waitEvent()})
        EXPECT_EQ(result, 6U);
    EXPECT_EQ(port.getLastError(), 6U);
    EXPECT_EQ(text, "");
    EXPECT_EQ(count, 0U);
    EXPECT_THAT((std::array{port.getBaudrate(), port.getDataBits(), port.getParity(), port.getStopBits()}),
                testing::Each(-1));
    EXPECT_FALSE(port.isSignalOn(0xF0));
    EXPECT_EQ(machine.deviceCalls(), 0U);
}

TEST_F(SerialPort, EachDpsCodeSetsItsDataFormat)
{
    ASSERT_EQ(open(), 0U);
    std::string formats;
    for (std::uint32_t dps = 0; dps < DPS_COUNT; ++dps) {
        ASSERT_EQ(port.setup(19200, dps), 0U);
        // The parity and stop bit values serve as indexes into the strings: parity 2 picks E and
        // stop bits 2 picks 2, so code 4 reads 7E2.
        formats += concat(port.getDataBits(), "NOEMS"[port.getParity()], "1?2"[port.getStopBits()], ' ');
    }
    EXPECT_EQ(formats, "7N1 7N2 8N1 7E1 7E2 8E1 7O1 7O2 8O1 7S1 7S2 8S1 7M1 7M2 8M1 ");

    // The first code past the end is refused as a whole: the 300 baud passed with it is not
    // applied either.
    EXPECT_EQ(port.setup(300, DPS_COUNT), 6U);
    EXPECT_EQ(port.getBaudrate(), 19200);

    DCB dcb{};
    ASSERT_EQ(port.getDCB(dcb), 0U);
    // The last code of the loop left mark parity in the settings. With parity switched off by this
    // flag, getParity() has to answer "none" whatever the parity field holds.
    dcb.fParity = FALSE;
    ASSERT_EQ(port.setDCB(dcb), 0U);
    EXPECT_EQ(port.getParity(), NOPARITY);
}

TEST_F(SerialPort, EachHandshakingModeSetsItsFlowControl)
{
    ASSERT_EQ(open(), 0U);
    const auto flowControl = [&] {
        const DCB dcb = driver.lineSettings();
        // The unary plus turns each bit-field into an ordinary value that can be passed on. The
        // six digits are CTS flow, DSR flow, DTR control, RTS control, XON/XOFF out and XON/XOFF
        // in.
        return concat(+dcb.fOutxCtsFlow, +dcb.fOutxDsrFlow, +dcb.fDtrControl, +dcb.fRtsControl, +dcb.fOutX,
                      +dcb.fInX, " reads as ", port.getHandshaking());
    };
    // Raised lines and no handshaking both read back as 0, so getHandshaking() cannot tell those
    // two apart.
    for (const auto& [mode, expected] : {std::pair{HANDSHAKING_HARDWARE, "112200 reads as 1"},
                                         {HANDSHAKING_SOFTWARE, "000011 reads as 2"},
                                         {HANDSHAKING_LINES_RAISED, "001100 reads as 0"},
                                         {HANDSHAKING_NONE, "000000 reads as 0"}}) {
        EXPECT_EQ(port.setupHandshaking(mode), 0U);
        EXPECT_EQ(flowControl(), expected);
    }

    // The refused mode leaves the line settings alone: the digits below differ from those of
    // HANDSHAKING_NONE only by the DTR and RTS calls.
    EXPECT_EQ(port.setupHandshaking(HandshakingMode{4}), invalidArgument);
    port.setupDTR(DTR_CONTROL_ENABLE);
    port.setupRTS(RTS_CONTROL_TOGGLE);
    EXPECT_EQ(flowControl(), "001300 reads as 0");
}

TEST_F(SerialPort, TimeoutsQueuesEventsAndModemLinesReachTheDriver)
{
    ASSERT_EQ(open(), 0U);
    EXPECT_EQ(port.setupReadTimeouts(1, 2, 3), 0U);
    EXPECT_EQ(port.setupReadTimeouts(ReadTimeoutMode{2}), invalidArgument);
    // The call takes the constant (2) before the multiplier (3), while the structure holds the
    // multiplier first. The write timeouts of the open, 0 and 5000, stay as they were.
    EXPECT_THAT(driver.timeouts(), testing::FieldsAre(1U, 3U, 2U, 0U, 5000U));

    EXPECT_EQ(port.setEventChar('\r', true), 0U);
    // Passing true adds EV_RXFLAG, 0x02, to the 0xC1 of the open.
    EXPECT_EQ(port.getEventMask(), 0xC3U);
    EXPECT_EQ(port.getEventChar(), '\r');
    scanner.send("x");
    EXPECT_EQ(port.waitEvent(), 0U);
    machine.fail({"SetCommMask"});
    // A mask the driver refused is not remembered, so getEventMask() still gives the one in force.
    EXPECT_EQ(port.setMask(EV_RXCHAR), 31U);
    EXPECT_EQ(port.getEventMask(), 0xC3U);

    driver.setModemLines(MS_DSR_ON | MS_RLSD_ON);
    // The mask 0xF0 covers all four lines, and one of them being on is enough for isSignalOn().
    EXPECT_THAT(
        (std::array{port.getCTS(), port.getDSR(), port.getRing(), port.getRLSD(), port.isSignalOn(0xF0)}),
        ElementsAre(false, true, false, true, true));

    EXPECT_EQ(port.setupQueueSize(65536, 512), 0U);
    EXPECT_EQ(driver.inputQueueSize(), 65536U);
    machine.fail({"SetupComm"});
    // Sizes of zero make no SetupComm call, so the arranged failure waits for the next line. There
    // it is returned, and the port is closed as well.
    EXPECT_EQ(port.setupQueueSize(0, 0), 0U);
    EXPECT_EQ(port.setupQueueSize(1, 1), 31U);
    EXPECT_FALSE(port.isOpened());
}

TEST_F(SerialPort, ATextReadBringsTheFirstRunOfBytesThatAreNotZero)
{
    ASSERT_EQ(open(), 0U);
    std::string text;
    // Leading zeros are skipped and the text ends at the next zero. The C behind it is dropped and
    // does not turn up in the second read. One read brings at most 255 characters.
    for (const auto& [sent, expected] :
         {std::pair{"\0\0AB\0C"s, "AB"s}, {"\0"s, ""}, {std::string(256, 'x'), std::string(255, 'x')}}) {
        scanner.send(sent);
        EXPECT_EQ(port.read(text), 0U);
        EXPECT_EQ(text, expected);
    }
    scanner.unplug();
    EXPECT_EQ(port.read(text), 1167U);
    EXPECT_EQ(text, "");
}

TEST_F(SerialPort, AWriteGoesOnWhereTheDriverStoppedButOnlyTwelveTimesAndPausesAfterEachCall)
{
    ASSERT_EQ(open(), 0U);
    driver.limitWrites(10);
    const std::string bytes = sim::sampleBytes(200);
    // At 10 bytes a call, 25 bytes take calls of 10, 10 and 5. Of 200 bytes, twelve calls send
    // 120, and the write still returns 0, so only the count tells the caller that bytes are left.
    for (const auto& [length, written, calls] : {std::tuple{0U, 0U, 0U}, {25U, 25U, 3U}, {200U, 120U, 12U}}) {
        scanner.clearRecord();
        std::uint32_t count = 1;
        EXPECT_EQ(port.write(asBytes(bytes).first(length), &count), 0U);
        EXPECT_EQ(count, written);
        EXPECT_EQ(scanner.heard(), bytes.substr(0, written));
        EXPECT_EQ(driver.writes().size(), calls);
    }

    // A call that fails ends the write with its error, and what went before counts.
    machine.fail({"WriteFile", 2});
    std::uint32_t count = 1;
    EXPECT_EQ(port.write(asBytes(bytes).first(25), &count), 31U);
    EXPECT_EQ(count, 10U);

    // The scanner has 2 ms after each call, the last of a write's included, before the next reaches it.
    scanner.clearRecord();
    // Fifteen bytes take two calls, so four writes give the eight times checked below.
    for (int write = 0; write < 4; ++write)
        EXPECT_EQ(port.write(asBytes(bytes).first(15), nullptr), 0U);
    const auto times = driver.writeTimes();
    ASSERT_EQ(times.size(), 8U);
    for (std::size_t call = 1; call < times.size(); ++call)
        EXPECT_GE(times[call] - times[call - 1], 2ms) << call;
}

TEST_F(SerialPort, AnOperationReturnsItsOwnResultWhileAnotherThreadFails)
{
    ASSERT_EQ(open(), 0U);
    machine.fail({"GetCommModemStatus", 1, sim::forever});
    // The other thread makes its failing call and ends while the write is still under way. A
    // result kept where both threads store theirs would then come back as that failure instead of
    // 0.
    scanner.whenHeard("SERNUM", [&] { std::thread{[&] { port.isSignalOn(0xF0); }}.join(); });

    EXPECT_EQ(port.write(asBytes("\x16M\rSERNUM?!"), nullptr), 0U);
    EXPECT_EQ(machine.failedCalls(), 1U);
}
