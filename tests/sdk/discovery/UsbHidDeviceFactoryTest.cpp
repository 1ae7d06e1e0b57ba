/*
 * Plugs simulated scanners into a simulated machine and checks what a device factory records of
 * them, which result it returns and which commands the scanner hears. A test gets its factory from
 * factoryFor, which reads the HID record of a plugged scanner, and then creates a record from the
 * interface or copies one onto it. Filters and the info level are set on the factory before that
 * call, because they decide what it asks and what it turns away. Scanner scripts, such as held
 * reads, odd answers or an unplugging, are likewise put in place before the call that meets them.
 */
#include "sdk/discovery/UsbHidDeviceFactory.h"

#include "tests/support/SimTest.h"

#include <functional>

using sim::Link;

namespace {

CUsbHidDeviceFactory factoryFor(sim::Scanner& scanner)
{
    HidDeviceRecord record;
    // An EXPECT, since an ASSERT cannot stand in a function that returns a value. After a failed
    // read the factory is still made, so later checks may fail as well.
    EXPECT_EQ(CUsbHidPort::GetDeviceInfo(scanner.port().path(), record), ERROR_SUCCESS);
    return CUsbHidDeviceFactory{record};
}

} // namespace

using UsbHidDeviceFactory = SimTest;

// The rows set one source against the next. Terminal ID 124 alone gives EIU_HID_POS, but the name
// "Quorl Boot-Vek" turns the same ID into EIU_LOB, so the name goes before the ID. A HidPos
// collection gives EIU_HID_POS even with ID 131, while a product merely named "Quorl HID POS"
// stays EIU_LOB.
TEST_F(UsbHidDeviceFactory, TellsTheUsageByCollectionThenByNameThenByTerminalId)
{
    const struct {
        sim::Interface connection;
        const char* terminalId;
        InterfaceUsage usage;
    } cases[] = {
        {{.link = Link::HidManagement}, "124", EIU_VEK},
        {{.link = Link::Hid, .product = "Quorl vek"}, "124", EIU_VEK},
        {{.link = Link::Hid, .product = "Quorl Boot-Vek"}, "124", EIU_LOB},
        {{.link = Link::HidPos}, "131", EIU_HID_POS},
        {{.link = Link::Hid, .product = "Quorl HID POS"}, "131", EIU_LOB},
        {{.link = Link::Hid}, "124", EIU_HID_POS},
        {{.link = Link::Hid}, "7", EIU_LOB},
    };
    for (const auto& [connection, terminalId, usage] : cases) {
        sim::Scanner& scanner = machine.plug(connection, {.settings = {{"TERMID", terminalId}}});
        SCOPED_TRACE(scanner.port().name());
        CUsbHidDeviceFactory factory = factoryFor(scanner);
        // Lets all three expected usages through. A factory without this filter turns a HidPos
        // interface away with DFR_FILTERED, as a later test shows.
        factory.setFilterInterfaceUsage({EIU_LOB, EIU_VEK, EIU_HID_POS});
        factory.setDeviceInfoLevel(quickInfoLevel);

        CUsbHidDevice device;
        EXPECT_EQ(factory.createDevice(&device), DFR_CREATED);
        EXPECT_EQ(device.interfaceUsage, usage);
        // The mode command comes before any question and its counterpart after the last one,
        // whichever source decided the usage.
        EXPECT_EQ(scanner.commands().front(), sim::hidPosOnCommand);
        EXPECT_EQ(scanner.commands().back(), sim::hidPosOffCommand);
    }
}

// Such a record is a plain data port: no product from before, and the driver that made it.
TEST_F(UsbHidDeviceFactory, RecordsAKeyboardOrSurePosInterfaceAsADataPortOfItsDriver)
{
    for (const Link link : {Link::HidKeyboard, Link::HidSurePos}) {
        for (const bool filterDriver : {false, true}) {
            sim::Scanner& scanner = machine.plug({.link = link, .filterDriver = filterDriver});
            SCOPED_TRACE(scanner.port().name());
            CUsbHidDeviceFactory factory = factoryFor(scanner);
            CUsbHidDevice device;
            // Put there beforehand, so that the null check below proves that createDevice removes
            // an old product and does not merely leave the field unset.
            device.product = std::make_unique<CProduct>();
            ASSERT_EQ(factory.createDevice(&device), DFR_CREATED);
            EXPECT_EQ(std::tuple(device.mode, device.viaFilterDriver, device.interfaceUsage),
                      std::tuple(DM_APP, filterDriver ? 1 : 0, EIU_LOB));
            EXPECT_EQ(device.product, nullptr);
        }
    }
}

// A remote-management port's record comes with its usage, which the data port's name and terminal ID must
// not change.
TEST_F(UsbHidDeviceFactory, KeepsAUsageThatTheRecordAlreadyHas)
{
    sim::Scanner& scanner = machine.plug(Link::Hid);
    CUsbHidDeviceFactory factory = factoryFor(scanner);
    factory.setDeviceInfoLevel(quickInfoLevel);
    CUsbHidDevice created;
    // Differs from what the scanner itself would yield: a plain Hid scanner with its usual
    // settings is recorded as EIU_LOB in the next test.
    created.interfaceUsage = EIU_VEK;
    ASSERT_EQ(factory.createDevice(&created), DFR_CREATED);
    EXPECT_EQ(created.interfaceUsage, EIU_VEK);

    CUsbHidDevice source;
    source.interfaceUsage = EIU_LOB;
    CUsbHidDevice copy;
    // The usage set in the target must win over the source's EIU_LOB as well as over the scanner's
    // own answer.
    copy.interfaceUsage = EIU_VEK;
    ASSERT_EQ(factory.copyDevice(&source, &copy, false), DFR_CREATED);
    EXPECT_EQ(copy.interfaceUsage, EIU_VEK);
}

// Every reply to the question waits behind twelve empty reports, which are six empty reads.
TEST_F(UsbHidDeviceFactory, WaitsForAReplyBehindSomeEmptyReads)
{
    sim::Scanner& scanner = machine.plug(Link::Hid);
    CUsbHidDeviceFactory factory = factoryFor(scanner);
    factory.setDeviceInfoLevel(quickInfoLevel);
    // A std::function and not an auto lambda, because it names itself: each time the question is
    // heard it holds the next reads and registers itself again, so a repeated question is delayed
    // too.
    std::function<void()> holdEachReply = [&] {
        scanner.holdReads(12);
        scanner.whenHeard("TERMID", holdEachReply);
    };
    scanner.whenHeard("TERMID", holdEachReply);

    CUsbHidDevice created;
    EXPECT_EQ(factory.createDevice(&created), DFR_CREATED);
    EXPECT_EQ(created.interfaceUsage, EIU_LOB);

    // A factory of its own, which has not heard the reply before.
    CUsbHidDeviceFactory copier = factoryFor(scanner);
    copier.setDeviceInfoLevel(quickInfoLevel);
    CUsbHidDevice source;
    CUsbHidDevice copy;
    EXPECT_EQ(copier.copyDevice(&source, &copy, false), DFR_CREATED);
    EXPECT_EQ(copy.interfaceUsage, EIU_LOB);
}

TEST_F(UsbHidDeviceFactory, SaysWhyItMadeNoRecordAndLetsTheInterfaceGo)
{
    // Whatever the result, the port must be closed while the factory still exists, so the release
    // cannot be left to its destructor.
    const auto resultFor = [](sim::Scanner& scanner) {
        CUsbHidDeviceFactory factory = factoryFor(scanner);
        CUsbHidDevice device;
        const DeviceFactoryResult result = factory.createDevice(&device);
        EXPECT_FALSE(scanner.port().isOpen());
        return result;
    };
    // Usage 7 belongs to no known collection; the interface table gives EIT_UNKNOWN for it.
    EXPECT_EQ(resultFor(machine.plug({.link = Link::Hid, .usage = 7})), DFR_UNKNOWN_INTERFACE);
    EXPECT_EQ(resultFor(machine.plug(Link::HidPos)), DFR_FILTERED);

    sim::Scanner& scanner = machine.plug(Link::Hid);
    scanner.answer("TERMID", sim::Answer::Enq);
    EXPECT_EQ(resultFor(scanner), DFR_FILTERED);
    // Turning the interface away must still take the scanner out of the mode, not just close the
    // port.
    EXPECT_FALSE(scanner.inHidPosMode());
    // The normal answer has to be back first, or the odd one could end the attempt with
    // DFR_FILTERED again, before the unplugging has its effect.
    scanner.answer("TERMID", sim::Answer::Normal);
    scanner.whenHeard("COMPID", [&] { scanner.unplug(); });
    EXPECT_EQ(resultFor(scanner), DFR_INTERNAL_ERROR);
}

TEST_F(UsbHidDeviceFactory, VerifiesACopyOnItsOwnInterfaceUnlessToldNotTo)
{
    // Each value here differs from what the scanner reports, so the summary tells whether a field
    // came from the source or from the interface.
    CUsbHidDevice source;
    source.portName = "elsewhere";
    source.usbHidSetting.productName = "Source";
    source.product = std::make_unique<CProduct>();
    sim::Scanner& scanner = machine.plug(Link::Hid);
    CUsbHidDeviceFactory factory = factoryFor(scanner);
    const auto summary = [](const CUsbHidDevice& device) {
        // Follows the product pointer without a check, so both records need a product before they
        // are summed up.
        return std::tuple(device.portName, device.usbHidSetting.productName, device.product->terminalId);
    };

    // The interface type comes from the factory's own interface even when the copy is not
    // verified: the source says USB serial, the copy must say barcode scanner.
    source.interfaceType = EIT_USB_SERIAL;
    CUsbHidDevice copy;
    ASSERT_EQ(factory.copyDevice(&source, &copy, true), DFR_CREATED);
    EXPECT_EQ(summary(copy), summary(source));
    EXPECT_EQ(copy.interfaceType, EIT_USB_HID_BARCODE_SCANNER);
    // With the last argument true the copy asks the scanner nothing at all.
    EXPECT_THAT(scanner.commands(), testing::IsEmpty());

    // The same target is used again, so verification must replace the port name, product name and
    // terminal ID taken from the source a moment ago.
    ASSERT_EQ(factory.copyDevice(&source, &copy, false), DFR_CREATED);
    EXPECT_EQ(summary(copy), std::tuple(scanner.port().name(), "Quorl", 131));
    // Still -1, so the 131 read from the scanner went into a product of the copy's own and not
    // into the source's.
    EXPECT_EQ(source.product->terminalId, -1);

    CDevice excluded;
    excluded.interfaceUsage = EIU_LOB;
    excluded.product = std::make_unique<CProduct>();
    excluded.product->serialNumber = source.product->serialNumber = "S-1";
    // The list holds a pointer, so the excluded record must stay alive while the list is in use.
    // It shares serial number S-1 with the source.
    factory.setFilterExclusionList({&excluded});
    EXPECT_EQ(factory.copyDevice(&source, &copy, false), DFR_FILTERED);
    EXPECT_FALSE(scanner.port().isOpen());
    // Emptied so that the next two results come from the port and not from the exclusion.
    factory.setFilterExclusionList({});

    // A port held by someone else is still present and gives DFR_OPEN_FAILED; one that is gone
    // gives DFR_DISCONNECTED. The unplugging comes last because the held port has to exist.
    scanner.port().holdOpen();
    EXPECT_EQ(factory.copyDevice(&source, &copy, false), DFR_OPEN_FAILED);
    scanner.unplug();
    EXPECT_EQ(factory.copyDevice(&source, &copy, false), DFR_DISCONNECTED);
}
