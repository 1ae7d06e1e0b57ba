/*
 * Drives the filter driver's control requests through the handles of two open serial ports and
 * compares what the functions return with the state of the simulated driver. The transaction
 * timeout is set through the twin port, wrapper mode and the underlying name through the data
 * port.
 */
#include "sdk/port/FilterDriver.h"

#include "sdk/port/SerialPort.h"
#include "tests/support/SimTest.h"

namespace {

// The simulated driver refuses a request whose bytes are not exactly right.
class FilterDriver : public SimTest {
protected:
    FilterDriver()
    {
        EXPECT_EQ(dataPort.open(scanner.port().path()), 0U);
        EXPECT_EQ(twinPort.open(scanner.twin().path()), 0U);
    }

    sim::Scanner& scanner = machine.plug({.link = sim::Link::UsbSerial, .filterDriver = true});
    CSerialPort dataPort;
    CSerialPort twinPort;
};

} // namespace

TEST_F(FilterDriver, ANewTimeoutIsSetOutsideTransactionModeAndTheFirstFailureEndsTheSequence)
{
    ASSERT_TRUE(CFilterDriver::resetTransTimeout(twinPort.getHandle(), 15000));
    std::vector<std::uint32_t> codes;
    for (const sim::Control& control : scanner.twin().controls())
        codes.push_back(control.code);
    EXPECT_THAT(codes, testing::ElementsAre(0x8023A004, 0x8023A008, 0x8023A00C, 0x8023A004));
    EXPECT_EQ(scanner.twin().transactionTimeoutMs(), 15000U);
    EXPECT_TRUE(scanner.twin().inTransactionMode());

    for (unsigned nth = 1; nth <= codes.size(); ++nth) {
        const std::size_t before = machine.deviceCalls();
        machine.fail({"DeviceIoControl", nth});
        EXPECT_FALSE(CFilterDriver::resetTransTimeout(twinPort.getHandle(), 1));
        EXPECT_EQ(machine.deviceCalls() - before, nth);
        // The first request leaves transaction mode and the last one enters it again. If the first
        // fails, the port is still in the mode. A failure at any later step leaves it outside,
        // because nothing is rolled back.
        EXPECT_EQ(scanner.twin().inTransactionMode(), nth == 1);
    }
}

TEST_F(FilterDriver, WrapperModeIsOnOnlyWhenTheDriverAnswersOne)
{
    const HANDLE handle = dataPort.getHandle();
    for (const bool on : {true, false}) {
        EXPECT_TRUE(CFilterDriver::setWrapper(handle, on));
        EXPECT_EQ(scanner.port().inWrapperMode(), on);
        EXPECT_EQ(CFilterDriver::isWrapper(handle), on);
    }
    // An answer of 2 is not taken for "on", although it is not zero.
    scanner.port().setWrapperMode(2);
    EXPECT_FALSE(CFilterDriver::isWrapper(handle));
    scanner.port().setWrapperMode(1);
    // A query that fails reads as "off", so false does not prove that the driver answered.
    machine.fail({"DeviceIoControl"});
    EXPECT_FALSE(CFilterDriver::isWrapper(handle));
}

TEST_F(FilterDriver, TheUnderlyingNameEndsWithTheBufferAtTheLatest)
{
    scanner.port().setUnderlyingName(L"COM7");
    EXPECT_EQ(CFilterDriver::getOrigPortString(dataPort.getHandle()), "COM7");
    // A name of 260 characters fills the buffer and leaves no room for a closing zero, so the
    // length has to come from the buffer.
    scanner.port().setUnderlyingName(std::wstring(260, L'x'));
    EXPECT_EQ(CFilterDriver::getOrigPortString(dataPort.getHandle()), std::string(260, 'x'));
    machine.fail({"DeviceIoControl"});
    EXPECT_EQ(CFilterDriver::getOrigPortString(dataPort.getHandle()), "");
}
