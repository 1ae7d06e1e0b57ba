/*
 * Runs CDiscovery against simulated scanners and checks which ports a search lists, what it learns
 * of each, and in what state it leaves them. A test plugs scanners, narrows the fixture's settings
 * and calls find(), or enumerate() itself where the status or a time limit matters. Hooks on ports
 * and commands act in the middle of a search: they cancel it, move the clock, unplug a scanner or
 * quiet a line. Tests that must act while a search waits run it on a second thread and leave the
 * device list alone until its future is ready.
 */
#include "sdk/connection/Discovery.h"

#include "platform/Handle.h"
#include "sdk/device/HubProduct.h"
#include "sdk/device/SerialDevice.h"
#include "sdk/device/UsbHidDevice.h"
#include "sdk/port/SerialPort.h"
#include "tests/support/SimTest.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <span>

using sim::Architecture;
using sim::Hub;
using sim::Link;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class Discovery : public SimTest {
protected:
    Discovery()
    {
        // Without this call each search would be refused with DISCOVERY_NOT_INITIALIZED.
        discovery.initialize();
        // The order matters to the expected lists, because the search follows it: with
        // EIT_SERIAL_OTHER ahead of EIT_USB_HID_KBD, for example, COM5 is listed before the
        // keyboard.
        settings.interfaceTypes = {EIT_USB_HID_BARCODE_SCANNER,
                                   EIT_USB_HID_IBM_SUREPOS,
                                   EIT_USB_HID_KBD,
                                   EIT_USB_SERIAL,
                                   EIT_RS232,
                                   EIT_SERIAL_OTHER};
    }

    // The port names of a fresh search, which must succeed.
    std::vector<std::string> find()
    {
        // enumerate() keeps what the list already holds and counts it towards maxCount, so a fresh
        // search needs an empty list. This destroys the devices of the previous search: a test
        // that still needs one must copy it or move the list away first. The last argument, 0,
        // sets no time limit.
        devices.clear();
        EXPECT_EQ(discovery.enumerate(settings, devices, 0), DISCOVERY_OK) << lastError();
        return portNames();
    }

    std::vector<std::string> portNames() const
    {
        std::vector<std::string> names;
        for (const auto& device : devices)
            names.push_back(device->portName);
        return names;
    }

    std::string lastError() const
    {
        std::string text;
        discovery.getLastError(text);
        return text;
    }

    sim::Scanner& plugFiltered(Link link, const sim::Profile& profile = {})
    {
        return machine.plug({.link = link, .filterDriver = true}, profile);
    }

    // For tests of who is found, and not of what is learnt.
    void askLittle()
    {
        // One rate and one format leave a single line setting to try, and it is the one that a
        // scanner with a default profile uses. A scanner plugged with another baudRate is not
        // found by a sweep with these settings.
        settings.deviceInfoLevel = quickInfoLevel;
        settings.baudRates = {115200};
        settings.dpsCodes = {DPS_8N1};
    }

    CDiscovery discovery;
    CDiscoveryTemplate settings;
    DeviceList devices;
};

// Records the opens of the ports that it watches, in their order, and can act inside each.
class OpenRecord {
public:
    OpenRecord() = default;
    OpenRecord(const OpenRecord&) = delete;
    OpenRecord& operator=(const OpenRecord&) = delete;
    ~OpenRecord()
    {
        // The hooks capture this record, while the ports belong to the simulated machine and live
        // on. A port opened after this point would otherwise call into a destroyed object.
        for (sim::Port* port : watched)
            port->whenOpened(nullptr);
    }

    // `action` gets how many times this port has been opened, this open included.
    void watch(sim::Port& port, std::function<void(int)> action = {})
    {
        watched.push_back(&port);
        arm(port, std::move(action));
    }

    std::vector<std::string> opens() const
    {
        const std::lock_guard lock{mutex};
        return names;
    }

    int count(const sim::Port& port) const
    {
        const std::lock_guard lock{mutex};
        return static_cast<int>(std::ranges::count(names, port.name()));
    }

private:
    void arm(sim::Port& port, std::function<void(int)> action)
    {
        // The hook sets itself again on each open, so that later opens are recorded too. The lock
        // covers only the push: `action` and count() come after it, and count() takes the same
        // mutex, which must not be locked twice by one thread.
        port.whenOpened([this, &port, action = std::move(action)] {
            {
                const std::lock_guard lock{mutex};
                names.push_back(port.name());
            }
            arm(port, action);
            if (action)
                action(count(port));
        });
    }

    mutable std::mutex mutex;
    std::vector<std::string> names;
    std::vector<sim::Port*> watched;
};

// The scanner's line is busy until its port's open number `quietFrom`.
void babbleUntilOpen(OpenRecord& opens, sim::Scanner& scanner, int quietFrom)
{
    // The line is busy from the start, and the hook quiets it inside the chosen open, before the
    // search gets to probe. With `quietFrom` 3 the first two looks meet a busy line and the third
    // a quiet one.
    scanner.babble();
    opens.watch(scanner.port(), [&scanner, quietFrom](int count) {
        if (count == quietFrom)
            scanner.babble(false);
    });
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

auto kindOf(const CDevice& device)
{
    return std::tuple(device.interfaceType, device.interfaceUsage, device.viaFilterDriver);
}

// Writes the line settings as a model row does, such as "38400 7N1". The text is empty for a
// device that is not serial, and for a serial one whose rate is negative, which is how a line that
// was not learnt shows.
std::string lineOf(const CDevice& device)
{
    const auto* serial = dynamic_cast<const CSerialDevice*>(&device);
    if (!serial || serial->baudRate < 0)
        return "";
    // The parity value indexes the letters: NOPARITY is 0 and gives N, ODDPARITY is 1 and gives O,
    // and so on up to SPACEPARITY, 4, which gives S.
    return concat(serial->baudRate, ' ', serial->dataBits, "NOEMS"[serial->parity],
                  serial -> stopBits == TWOSTOPBITS ? 2 : 1);
}

// Joins the attached devices in the order of the record, as in "01=Nembi;02=Ostuv;". A product
// that is no hub yields an empty text, which matches the default of Model::hubDevices.
std::string hubDevicesOf(const CProduct& product)
{
    std::string text;
    if (const auto* hub = dynamic_cast<const CHubProduct*>(&product)) {
        for (const CProduct& attached : hub->subProducts)
            text += concat(attached.deviceAddress, '=', attached.productName, ';');
    }
    return text;
}

void expectIdentity(const CProduct& product, const sim::Profile& profile)
{
    EXPECT_EQ(std::tie(product.productName, product.description, product.serialNumber),
              std::tie(profile.name, profile.description, profile.serialNumber));
    // In boot mode the application's details are expected to be empty, even though the profile has
    // them, and the imaging feature is expected to be absent.
    const sim::FirmwareVersion firmware = profile.bootMode ? sim::FirmwareVersion{} : profile.application;
    EXPECT_EQ(std::tie(product.appSoftwarePartNumber, product.appVersion, product.appDate, product.appTime),
              std::tie(firmware.partNumber, firmware.version, firmware.date, firmware.time));
    EXPECT_EQ(product.hasFeature(EFS_IMGSNP), profile.imager && !profile.bootMode);
}

// One scanner to plug and the record expected of it. An empty `line` means that no line settings
// are learnt, as for the USB serial rows, and an empty `hubDevices` means that the product is no
// hub.
struct Model {
    const char* name;
    Link link;
    sim::Profile profile;
    InterfaceType type;
    InterfaceUsage usage;
    FirmwareArchitecture architecture;
    int flashType;
    const char* line = "";
    const char* hubDevices = "";
};

// The rows are chosen so that each needs something different of the search. The later rates and
// formats are reached only by sweeping past the first setting, and the boot mode rows have no
// application details to give. In the last row the hub devices are plugged as 21, 11 and expected
// as 11, 21, in the order of their addresses.
std::vector<Model> models()
{
    constexpr InterfaceType hid = EIT_USB_HID_BARCODE_SCANNER;
    return {
        {"Rs232", Link::Rs232, {}, EIT_RS232, EIU_LOB, ARCH_TORVI_R2, 3, "115200 8N1"},
        {"Rs232AtLaterSettings",
         Link::Rs232,
         {.architecture = Architecture::Lumeno, .imager = false, .baudRate = 38400, .dataFormat = "7N1"},
         EIT_RS232,
         EIU_LOB,
         ARCH_LUMENO,
         0,
         "38400 7N1"},
        {"Rs232AtTheLastRate",
         Link::Rs232,
         {.baudRate = 19200},
         EIT_RS232,
         EIU_LOB,
         ARCH_TORVI_R2,
         3,
         "19200 8N1"},
        {"Rs232OldBootMode",
         Link::Rs232,
         {.architecture = Architecture::TorviR1, .bootMode = true},
         EIT_RS232,
         EIU_LOB,
         ARCH_TORVI_R1,
         0,
         "115200 8N1"},
        {"Rs232ListingHub",
         Link::Rs232,
         {.architecture = Architecture::TorviR1, .hub = Hub::Listed},
         EIT_RS232,
         EIU_LOB,
         ARCH_TORVI_R1,
         0,
         "115200 8N1",
         "#01=Nembi;#02=Ostuv;"},
        {"UsbSerial",
         Link::UsbSerial,
         {.architecture = Architecture::Kavu, .flashType = 5, .ack = true, .awaitsAck = true},
         EIT_USB_SERIAL,
         EIU_LOB,
         ARCH_KAVU,
         5},
        {"UsbSerialHub",
         Link::UsbSerial,
         {.hub = Hub::Single},
         EIT_USB_SERIAL,
         EIU_LOB,
         ARCH_TORVI_R2,
         3,
         "",
         "01=Nembi;02=Ostuv;"},
        {"OtherSerial",
         Link::OtherSerial,
         {.architecture = Architecture::Qpd, .baudRate = 9600},
         EIT_SERIAL_OTHER,
         EIU_LOB,
         ARCH_QPD,
         3,
         "9600 8N1"},
        {"Hid", Link::Hid, {.architecture = Architecture::TorviR1}, hid, EIU_LOB, ARCH_TORVI_R1, 0},
        {"HidBootMode", Link::Hid, {.bootMode = true, .hub = Hub::Single}, hid, EIU_LOB, ARCH_TORVI_R2, 3},
        {"HidPos", Link::HidPos, {}, hid, EIU_HID_POS, ARCH_TORVI_R2, 3},
        {"HidManagementOfHubs",
         Link::HidManagement,
         {.hub = Hub::Multiple, .hubDevices = {{"21", "Late", "internal", 2}, {"11", "Early"}}},
         hid,
         EIU_VEK,
         ARCH_TORVI_R2,
         3,
         "",
         "11=Early;21=Late;"},
    };
}

struct LinkCase {
    const char* name;
    Link link;
    InterfaceType type;
    // The words that lastError() uses for this link, as in "Fail in RS232 scanner enumeration.
    // Timeout."
    const char* enumerator;
};

// The serial span below takes the first three entries by position. A new serial link therefore has
// to go before the HID one, and the span's length has to grow with it.
constexpr LinkCase links[] = {
    {"Rs232", Link::Rs232, EIT_RS232, "RS232 scanner"},
    {"UsbSerial", Link::UsbSerial, EIT_USB_SERIAL, "USB Serial scanner"},
    {"OtherSerial", Link::OtherSerial, EIT_SERIAL_OTHER, "Serial Other type interface"},
    {"Hid", Link::Hid, EIT_USB_HID_BARCODE_SCANNER, "USB HID scanner"},
};
// The serial links come first.
constexpr std::span<const LinkCase> serialLinks{links, 3};

// GoogleTest builds the test names from this, so the names within a suite must be unique and made
// of letters, digits and underscores only.
constexpr auto caseName = [](const auto& test) { return test.param.name; };

class DiscoveryOfModel : public Discovery, public testing::WithParamInterface<Model> {};
INSTANTIATE_TEST_SUITE_P(, DiscoveryOfModel, testing::ValuesIn(models()), caseName);

class DiscoveryOnLink : public Discovery, public testing::WithParamInterface<LinkCase> {
protected:
    // The scanner's line is busy when the search first reaches it, and the port after it takes longer than
    // any scan lasts.
    void expectFoundInTheMiddleOfAScan(InterfaceUsage usage)
    {
        askLittle();
        settings.usages = {usage};
        // The order of plugging matters: the search has to meet the busy scanner first and the
        // silent one after it, so that the long delay falls between two looks at the busy line.
        sim::Scanner& scanner = plugFiltered(GetParam().link);
        sim::Scanner& silent = plugFiltered(GetParam().link);
        scanner.babble();
        silent.silence();
        silent.whenHeard(sim::syncCommand, [&] {
            // Ten seconds is more than the eight after which a busy line is given up. The scanner
            // must still be found, so the search owes its line another look when the time went on
            // a different port.
            machine.advanceTicks(10000);
            scanner.babble(false);
        });
        const LogCapture log;

        ASSERT_THAT(find(), ElementsAre(usage == EIU_LOB ? scanner.port().name() : scanner.twin().name()));
        EXPECT_TRUE(log.has("checked again later - " + scanner.port().name()));
        EXPECT_EQ(devices[0]->viaFilterDriver, 1);
    }
};
INSTANTIATE_TEST_SUITE_P(, DiscoveryOnLink, testing::ValuesIn(links), caseName);

using DiscoveryOnSerialLink = DiscoveryOnLink;
INSTANTIATE_TEST_SUITE_P(, DiscoveryOnSerialLink, testing::ValuesIn(serialLinks), caseName);

} // namespace

TEST_P(DiscoveryOfModel, YieldsItsRecord)
{
    const Model& model = GetParam();
    sim::Scanner& scanner = machine.plug(model.link, model.profile);
    // Nothing is narrowed here, so the search uses the default rates, formats and level of detail.
    // That lets it find the scanners at later settings and fill in the whole record.
    ASSERT_THAT(find(), ElementsAre(scanner.port().name()));
    EXPECT_EQ(lastError(), "enumerate successful!");
    EXPECT_FALSE(scanner.inHidPosMode());

    const CDevice& device = *devices.front();
    EXPECT_EQ(kindOf(device), std::tuple(model.type, model.usage, 0));
    EXPECT_EQ(device.mode, model.profile.bootMode ? DM_BOOT : DM_APP);
    EXPECT_TRUE(device.connectible);
    EXPECT_EQ(lineOf(device), model.line);

    ASSERT_NE(device.product, nullptr);
    expectIdentity(*device.product, model.profile);
    EXPECT_EQ(device.product->architecture, model.architecture);
    EXPECT_EQ(device.product->flashType, model.flashType);
    // The first character of the text decides: it is the terminating zero when no hub devices are
    // expected.
    EXPECT_EQ(device.product->productType, *model.hubDevices ? PT_HUB : PT_NORMAL);
    EXPECT_EQ(hubDevicesOf(*device.product), model.hubDevices);
}

TEST_P(DiscoveryOnLink, CopiesATwinFromItsDataPort)
{
    sim::Scanner& scanner = plugFiltered(GetParam().link, {.baudRate = 9600});
    ASSERT_THAT(find(), ElementsAre(scanner.port().name(), scanner.twin().name()));
    EXPECT_EQ(kindOf(*devices[0]), std::tuple(GetParam().type, EIU_LOB, 1));
    EXPECT_EQ(kindOf(*devices[1]), std::tuple(GetParam().type, EIU_VEK, 1));
    EXPECT_EQ(lineOf(*devices[1]), lineOf(*devices[0]));
    expectIdentity(*devices[1]->product, scanner.profile());
    // Both records carry the full identity, yet the scanner was asked only once, so the twin's
    // record was copied from that of its data port.
    EXPECT_EQ(scanner.timesHeard("P_INFO"), 1U);
    EXPECT_EQ(scanner.twin().transactionTimeoutMs(), 15000U);
    EXPECT_FALSE(scanner.twin().inTransactionMode());

    // A search for data ports alone leaves the twin closed.
    settings.usages = {EIU_LOB};
    // The record is declared after the first search, so it counts only the opens of the second
    // one.
    OpenRecord opens;
    opens.watch(scanner.twin());
    EXPECT_THAT(find(), ElementsAre(scanner.port().name()));
    EXPECT_EQ(opens.count(scanner.twin()), 0);
}

TEST_P(DiscoveryOnSerialLink, CopiesNoTwinThatItsFiltersExcludeOrThatDoesNotAnswer)
{
    sim::Scanner& scanner = plugFiltered(GetParam().link);
    ASSERT_THAT(find(), ElementsAre(scanner.port().name(), scanner.twin().name()));
    // Excluded by its usage and serial number, not by its path.
    CDevice twin = *devices[1];
    twin.portName = "elsewhere";
    settings.excludedDevices = {&twin};
    EXPECT_THAT(find(), ElementsAre(scanner.port().name()));
    // And by its path alone.
    CDevice path;
    path.portName = scanner.twin().name();
    settings.excludedDevices = {&path};
    EXPECT_THAT(find(), ElementsAre(scanner.port().name()));

    // The filter has to go first, or the twin would be missing because of it and not because of
    // its silence.
    settings.excludedDevices = {};
    // The scanner answers on its data port and falls silent as the twin is opened. A twin that
    // opens but gives no answer must not get a copied record.
    scanner.twin().whenOpened([&] { scanner.silence(); });
    EXPECT_THAT(find(), ElementsAre(scanner.port().name()));
}

TEST_P(DiscoveryOnLink, IdentifiesAScannerThroughItsTwinAloneAndLeavesABusyLineAsItIs)
{
    sim::Scanner& scanner = plugFiltered(GetParam().link, {.baudRate = 38400});
    settings.usages = {EIU_VEK};
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy);
        scanner.port().holdOpen(busy);
        // A sweep of the busy line would miss the scanner.
        settings.baudRates = {9600, busy ? 4800 : 38400};
        ASSERT_THAT(find(), ElementsAre(scanner.twin().name()));
        EXPECT_TRUE(devices[0]->isFilterDriverVek());
        expectIdentity(*devices[0]->product, scanner.profile());
        EXPECT_FALSE(scanner.twin().inTransactionMode());
    }
}

TEST_P(DiscoveryOnSerialLink, LooksAtThePlainPortsBeforeThoseBehindTheFilterDriver)
{
    askLittle();
    // With room for one device and the filtered scanner plugged first, finding the plain one shows
    // that the plain ports have their turn first.
    settings.maxCount = 1;
    plugFiltered(GetParam().link);
    sim::Scanner& plain = machine.plug(GetParam().link);
    EXPECT_THAT(find(), ElementsAre(plain.port().name()));

    // Behind the filter driver too, the data ports and the twins are only those that the caller names.
    sim::Scanner& named = plugFiltered(GetParam().link);
    // Zero lifts the cap, so what limits the result from here on is the named port.
    settings.maxCount = 0;
    settings.namedPorts = {named.port().name()};
    EXPECT_THAT(find(), ElementsAre(named.port().name()));
}

// A scanner may wait for DTR and RTS before it answers, and the port's own defaults leave them off.
TEST_P(DiscoveryOnSerialLink, RaisesDtrAndRtsWithoutFlowControlBeforeItProbes)
{
    askLittle();
    sim::Scanner& scanner = machine.plug(GetParam().link);
    DCB line{};
    // The settings are read as the probe arrives. Read after the search, they could be different
    // from those under which the scanner was asked.
    scanner.whenHeard(sim::syncCommand, [&] { line = scanner.port().lineSettings(); });

    EXPECT_THAT(find(), ElementsAre(scanner.port().name()));
    EXPECT_EQ(line.fDtrControl, DWORD{DTR_CONTROL_ENABLE});
    EXPECT_EQ(line.fRtsControl, DWORD{RTS_CONTROL_ENABLE});
    EXPECT_FALSE(line.fOutxCtsFlow);
}

TEST_P(DiscoveryOnLink, FindsNoMoreTwinsThanItsMaxCount)
{
    askLittle();
    settings.usages = {EIU_VEK};
    settings.maxCount = 1;
    // The twin of the scanner plugged first is the one kept, and the second scanner is there to
    // exceed the cap.
    sim::Scanner& first = plugFiltered(GetParam().link);
    plugFiltered(GetParam().link);
    EXPECT_THAT(find(), ElementsAre(first.twin().name()));
}

TEST_P(DiscoveryOnLink, PassesOverASilentABusyAndAnUnpluggedScanner)
{
    settings.baudRates = {115200};
    const Link link = GetParam().link;
    sim::Scanner& silent = plugFiltered(link);
    sim::Scanner& busy = machine.plug(link);
    sim::Scanner& leaving = plugFiltered(link);
    sim::Scanner& sound = machine.plug(link);
    silent.silence();
    busy.port().holdOpen();
    // COMPID is asked during identification, so this scanner has answered the probe before it
    // vanishes. It must not be listed on the strength of that answer.
    leaving.whenHeard("COMPID", [&] { leaving.unplug(); });

    EXPECT_THAT(find(), ElementsAre(sound.port().name()));
    // A scanner that never answers must still be taken out of the modes that the search switched
    // on to ask it.
    EXPECT_FALSE(silent.twin().inTransactionMode());
    EXPECT_FALSE(silent.inHidPosMode());
}

TEST_P(DiscoveryOnLink, PassesOverAScannerThatNeverFallsQuiet)
{
    askLittle();
    sim::Scanner& babbler = machine.plug(GetParam().link);
    sim::Scanner& sound = machine.plug(GetParam().link);
    babbler.babble();

    // The search blocks while the babbler sends, so it runs on a thread of its own and this one
    // moves the clock. It fills the fixture's `devices`, which must not be read here before get()
    // returns.
    auto found = std::async(std::launch::async, [&] { return find(); });
    // Once the babbler has heard something, the probe's time for it has begun.
    ASSERT_TRUE(eventually([&] { return !babbler.heard().empty(); }));
    machine.advanceTicks(10000);
    EXPECT_THAT(found.get(), ElementsAre(sound.port().name()));
    EXPECT_FALSE(babbler.inHidPosMode());
}

TEST_P(DiscoveryOnSerialLink, LeavesALineThatNeverFallsQuietAfterOneTryAndMostOfItsLimitToTheNextPort)
{
    settings.deviceInfoLevel = quickInfoLevel;
    // The search ends as soon as the sound scanner is found, so it takes no second look at the
    // babbler, which would add to the writes counted below.
    settings.maxCount = 1;
    sim::Scanner& babbler = machine.plug(GetParam().link);
    sim::Scanner& sound = machine.plug(GetParam().link);
    babbler.babble();

    auto status =
        std::async(std::launch::async, [&] { return discovery.enumerate(settings, devices, 10000); });
    ASSERT_TRUE(eventually([&] { return !babbler.heard().empty(); }));
    // Of the limit of 10000 ms the babbler uses up 2000, which leaves some eight seconds to the
    // next port. If the search swept on through the other line settings, the babbler could use up
    // the rest.
    machine.advanceTicks(2000);
    EXPECT_EQ(status.get(), DISCOVERY_OK) << lastError();
    EXPECT_THAT(portNames(), ElementsAre(sound.port().name()));
    // Each try begins with an XON, at whatever line settings.
    EXPECT_EQ(std::ranges::count(babbler.port().writes(), "\x11"), 1);
}

TEST_P(DiscoveryOnSerialLink, FindsAScannerThatIsSendingALongScanWhenTheSearchReachesIt)
{
    settings.deviceInfoLevel = quickInfoLevel;
    // The scanner talks at the second rate and is still sending when the first one is tried.
    // Taking that traffic for the end of the matter would lose the scanner before 9600 has its
    // turn.
    settings.baudRates = {115200, 9600};
    sim::Scanner& scanner = machine.plug(GetParam().link, {.baudRate = 9600});
    scanAsOpened(scanner, 2500);

    EXPECT_EQ(discovery.enumerate(settings, devices, 10000), DISCOVERY_OK) << lastError();
    EXPECT_THAT(portNames(), ElementsAre(scanner.port().name()));
}

TEST_P(DiscoveryOnSerialLink, LooksAgainAtATwinWhoseLineWasBusy)
{
    askLittle();
    settings.usages = {EIU_VEK};
    sim::Scanner& scanner = plugFiltered(GetParam().link);
    scanner.babble();
    const LogCapture log;

    auto found = std::async(std::launch::async, [&] { return find(); });
    // The twin enters its transaction mode when the search starts on it. Moving the clock before
    // that would use up time that the look has not begun to count.
    ASSERT_TRUE(eventually([&] { return scanner.twin().inTransactionMode(); }));
    machine.advanceTicks(2000);
    // The line is quieted only after the search has put the port off, so the find below can come
    // only from a later look.
    ASSERT_TRUE(eventually([&] { return log.has("checked again later - "); }));
    scanner.babble(false);
    EXPECT_THAT(found.get(), ElementsAre(scanner.twin().name()));
}

TEST_P(DiscoveryOnSerialLink, LooksAgainUntilTheLineFallsQuiet)
{
    askLittle();
    sim::Scanner& scanner = machine.plug(GetParam().link);
    // Its line is quiet, whatever the line before it was.
    sim::Scanner& silent = machine.plug(GetParam().link);
    silent.silence();
    OpenRecord opens;
    babbleUntilOpen(opens, scanner, 3);
    opens.watch(silent.port());

    EXPECT_THAT(find(), ElementsAre(scanner.port().name()));
    // The busy port is opened in three rounds and found in the last. The silent one is opened
    // once, because a line that is quiet and gives no answer earns no second look.
    EXPECT_EQ(opens.count(scanner.port()), 3);
    EXPECT_EQ(opens.count(silent.port()), 1);
}

TEST_P(DiscoveryOnSerialLink, FindsAScannerInTheMiddleOfAScanHoweverLongTheOtherPortsTake)
{
    expectFoundInTheMiddleOfAScan(EIU_LOB);
}

TEST_P(DiscoveryOnSerialLink, FindsATwinInTheMiddleOfAScanHoweverLongTheOtherPortsTake)
{
    expectFoundInTheMiddleOfAScan(EIU_VEK);
}

TEST_F(Discovery, TakesTurnsBetweenADeviceThatNeverFallsQuietAndAScannerInTheMiddleOfALongScan)
{
    askLittle();
    // The babbler never falls quiet, so with this cap the search can end as soon as the scanner is
    // found.
    settings.maxCount = 1;
    sim::Scanner& babbler = machine.plug(Link::Rs232);
    sim::Scanner& scanner = machine.plug(Link::Rs232);
    babbler.babble();
    OpenRecord opens;
    opens.watch(babbler.port());
    opens.watch(scanner.port(), [&](int count) {
        // The scan begins inside the first open, so the first look is sure to find the line busy.
        if (count == 1)
            startLongScan(scanner, 4300);
    });

    EXPECT_EQ(discovery.enumerate(settings, devices, 10000), DISCOVERY_OK) << lastError();
    EXPECT_THAT(portNames(), ElementsAre(scanner.port().name()));
    // The scanner's scan may have ended by its second look, or not.
    std::vector<std::string> turns = opens.opens();
    // How many looks follow depends on when the scan ends, so only the first four are compared. A
    // shorter record is left as it is and fails the match.
    turns.resize(std::min<std::size_t>(turns.size(), 4));
    const std::string streaming = babbler.port().name();
    EXPECT_THAT(turns, ElementsAre(streaming, scanner.port().name(), streaming, scanner.port().name()));
}

// The USB serial scanner is still in its scan when the RS-232 port after it has fallen quiet.
TEST_F(Discovery, GoesOnLookingWhileAnyLinkHasABusyPort)
{
    askLittle();
    sim::Scanner& scanner = machine.plug(Link::UsbSerial);
    sim::Scanner& other = machine.plug(Link::Rs232);
    OpenRecord opens;
    babbleUntilOpen(opens, scanner, 3);
    babbleUntilOpen(opens, other, 2);

    // The RS-232 port is quiet from round 2 and the USB serial one from round 3, so they are
    // listed in that order although EIT_USB_SERIAL comes first in the settings. The search must
    // not stop at the first find.
    EXPECT_THAT(find(), ElementsAre(other.port().name(), scanner.port().name()));
}

// The first look at the stream takes eight seconds, so the next one is already too late for a scan.
TEST_F(Discovery, ReckonsABusyLineFromTheStartOfTheLookThatFoundItBusy)
{
    askLittle();
    sim::Scanner& babbler = machine.plug(Link::Rs232);
    babbler.babble();
    OpenRecord opens;
    opens.watch(babbler.port(), [&](int count) {
        // The jump of 6000 ms falls inside the first look, which then waits on the stream for the
        // rest of its time.
        if (count == 1)
            machine.advanceTicks(6000);
    });

    EXPECT_THAT(find(), IsEmpty());
    // The second look finds the eight seconds already over and is the last. If they were counted
    // from the end of the first look, further opens would follow.
    EXPECT_EQ(opens.count(babbler.port()), 2);
}

struct StreamingCase {
    const char* name;
    Link link;
    std::uint32_t limitMs;
};

class DiscoveryOfAStream : public Discovery, public testing::WithParamInterface<StreamingCase> {};
INSTANTIATE_TEST_SUITE_P(, DiscoveryOfAStream,
                         testing::Values(StreamingCase{"Rs232WithoutALimit", Link::Rs232, 0},
                                         StreamingCase{"UsbSerialWithAMinute", Link::UsbSerial, 60000}),
                         caseName);

TEST_P(DiscoveryOfAStream, GivesUpADeviceThatNeverFallsQuietAfterEightSeconds)
{
    askLittle();
    machine.plug(GetParam().link).babble();

    // The time is measured on the real clock, as nothing in this test moves the simulated one.
    const auto start = Clock::now();
    // The limit is 0, which sets none, or a minute, so in neither case can it be what ends the
    // search.
    auto status = std::async(std::launch::async,
                             [&] { return discovery.enumerate(settings, devices, GetParam().limitMs); });
    // A search that never gives the line up is cancelled, so that it fails rather than hangs.
    if (status.wait_for(12s) != std::future_status::ready) {
        ADD_FAILURE() << "The search is still looking at the stream";
        discovery.cancelEnumerate();
    }
    // Giving up a stream is no failure: the search ends well with an empty list.
    EXPECT_EQ(status.get(), DISCOVERY_OK) << lastError();
    const auto took = Clock::now() - start;
    EXPECT_THAT(devices, IsEmpty());
    // The tick count, which measures the eight seconds, moves in steps of some 16 ms.
    EXPECT_GE(took, 8000ms - 20ms);
    EXPECT_LT(took, 12s);
}

enum class RoundStop { Cancel, Limit, MaxCount };

// One way to end a search in its second round. `atTheLastPort` picks which of the two busy ports
// is the one where it happens.
struct RoundStopCase {
    const char* name;
    RoundStop stop;
    bool atTheLastPort;
    DiscoveryStatus status;
    const char* lastError;
};

class DiscoveryStoppedInTheRounds : public Discovery, public testing::WithParamInterface<RoundStopCase> {};
INSTANTIATE_TEST_SUITE_P(
    , DiscoveryStoppedInTheRounds,
    testing::Values(RoundStopCase{"CancelAtTheFirstPort", RoundStop::Cancel, false, DISCOVERY_CANCELLED,
                                  "Fail in RS232 scanner enumeration. Cancelled."},
                    RoundStopCase{"LimitAtTheLastPort", RoundStop::Limit, true, DISCOVERY_TIMEOUT,
                                  "Fail in RS232 scanner enumeration. Timeout."},
                    RoundStopCase{"MaxCountAtTheFirstPort", RoundStop::MaxCount, false, DISCOVERY_OK,
                                  "enumerate successful!"}),
    caseName);

// Two busy ports. As one of them is looked at again, the search is stopped, or finds there its one scanner.
TEST_P(DiscoveryStoppedInTheRounds, EndsThereAndLooksAtNoFurtherPort)
{
    // Ten minutes is far longer than the test runs, so the limit is reached only when a hook moves
    // the clock by the whole of it.
    constexpr std::uint32_t limitMs = 600000;
    const RoundStopCase& test = GetParam();
    askLittle();
    settings.maxCount = 1;
    sim::Scanner& first = machine.plug(Link::Rs232);
    sim::Scanner& second = machine.plug(Link::Rs232);
    first.babble();
    second.babble();
    sim::Scanner& stopping = test.atTheLastPort ? second : first;
    OpenRecord opens;
    std::optional<Clock::time_point> stopped;
    for (sim::Scanner* scanner : {&first, &second}) {
        opens.watch(scanner->port(), [&, scanner](int count) {
            // The first open of either port belongs to the first round, in which both lines are
            // busy. The action waits for the second open of the chosen port.
            if (scanner != &stopping || count != 2)
                return;
            // Taken before the action, so that the time measured later includes all that the
            // search does after being stopped.
            stopped = Clock::now();
            if (test.stop == RoundStop::Cancel)
                std::async(std::launch::async, [&] { discovery.cancelEnumerate(); }).get();
            else if (test.stop == RoundStop::Limit)
                machine.advanceTicks(limitMs);
            else
                stopping.babble(false);
        });
    }

    EXPECT_EQ(discovery.enumerate(settings, devices, limitMs), test.status);
    const auto end = Clock::now();
    EXPECT_EQ(lastError(), test.lastError);
    ASSERT_TRUE(stopped);
    // After MaxCount the scanner still has to be probed and identified, so no bound on the time is
    // set for it.
    if (test.stop != RoundStop::MaxCount) {
        EXPECT_LT(end - *stopped, 1s);
    }
    EXPECT_EQ(portNames(), test.stop == RoundStop::MaxCount ? std::vector{stopping.port().name()}
                                                            : std::vector<std::string>{});
    // The first port is opened twice in each case. Stopped there, the search leaves the second at
    // its one open from the first round; stopped at the second port, it has opened both twice.
    EXPECT_EQ(opens.count(first.port()), 2);
    EXPECT_EQ(opens.count(second.port()), test.atTheLastPort ? 2 : 1);
}

TEST_P(DiscoveryOnLink, EndsAtItsLimitOrOnACancelAndKeepsWhatItFound)
{
    constexpr std::uint32_t limitMs = 600000;
    sim::Scanner& first = machine.plug(GetParam().link);
    sim::Scanner& second = machine.plug(GetParam().link);
    sim::Scanner& third = machine.plug(GetParam().link);
    // The three scanners stand for done, interrupted and not reached. The first stays listed, the
    // second is cut off during its identification and must be out of HID POS mode, and the third
    // must have heard nothing, in this run or an earlier one.
    const auto expectEnd = [&](DiscoveryStatus status, const char* reason) {
        devices.clear();
        EXPECT_EQ(discovery.enumerate(settings, devices, limitMs), status);
        EXPECT_EQ(lastError(), concat("Fail in ", GetParam().enumerator, " enumeration. ", reason));
        EXPECT_THAT(portNames(), ElementsAre(first.port().name()));
        EXPECT_FALSE(second.inHidPosMode());
        EXPECT_EQ(third.heard(), "");
    };

    second.whenHeard("COMPID",
                     [&] { std::async(std::launch::async, [&] { discovery.cancelEnumerate(); }).get(); });
    expectEnd(DISCOVERY_CANCELLED, "Cancelled.");
    second.whenHeard("COMPID", [&] { machine.advanceTicks(limitMs); });
    expectEnd(DISCOVERY_TIMEOUT, "Timeout.");
    // A cancel outranks a time-out.
    second.whenHeard("COMPID", [&] {
        machine.advanceTicks(limitMs);
        std::async(std::launch::async, [&] { discovery.cancelEnumerate(); }).get();
    });
    expectEnd(DISCOVERY_CANCELLED, "Timeout. Cancelled.");
}

TEST_P(DiscoveryOnLink, LeavesTheTwinsTransactionWhenCancelledInsideIt)
{
    sim::Scanner& scanner = plugFiltered(GetParam().link);
    // Only the twin is named, so COMPID reaches the scanner inside the twin's transaction, and the
    // cancel comes while that mode is on.
    settings.namedPorts = {scanner.twin().name()};
    scanner.whenHeard("COMPID", [&] { discovery.cancelEnumerate(); });

    EXPECT_EQ(discovery.enumerate(settings, devices, 0), DISCOVERY_CANCELLED);
    EXPECT_THAT(devices, IsEmpty());
    EXPECT_FALSE(scanner.twin().inTransactionMode());
    EXPECT_FALSE(scanner.inHidPosMode());
}

TEST_P(DiscoveryOnLink, LeavesNothingBehindWhicheverDeviceCallFails)
{
    askLittle();
    // Searching one interface type alone keeps the device calls, and so the rounds of the loop
    // below, to those that this link needs.
    settings.interfaceTypes = {GetParam().type};
    sim::Scanner& scanner = plugFiltered(GetParam().link);
    ASSERT_EQ(find().size(), 2U);

    // Both counts are taken after one search without faults and bound the loop. With 40 calls, 6
    // of them requests, rounds 1 to 40 would fail one call each, and rounds 41 to 46 would fail
    // requests 1 to 6 late.
    const std::size_t calls = machine.deviceCalls();
    const std::size_t requests = machine.deviceCalls("DeviceIoControl");
    // Then each request to the filter driver takes effect and reports failure all the same.
    for (unsigned nth = 1; nth <= calls + requests; ++nth) {
        SCOPED_TRACE(nth);
        const LogCapture log;
        machine.clearFaults();
        if (nth <= calls)
            machine.fail({.nth = nth});
        else
            machine.fail({.call = "DeviceIoControl", .nth = nth - calls, .late = true});
        // What was found is not compared, since it depends on the call that failed. find() still
        // expects DISCOVERY_OK, so a failing device call must not fail the search.
        find();

        ASSERT_THAT(machine.leftOpen(), IsEmpty());
        // A mode stays on only when the very request to end it failed.
        ASSERT_TRUE(!scanner.twin().inTransactionMode() || log.has("transaction mode off.") ||
                    log.has("exit the VEK transaction mode."));
        ASSERT_TRUE(!scanner.inHidPosMode() || log.has("Failure to write 254 report."));
        // Another search takes the scanner out of the mode, so that the next round does not start
        // with one left over from this round.
        if (scanner.twin().inTransactionMode() || scanner.inHidPosMode())
            find();
    }
}

TEST_F(Discovery, LeavesTheTransactionOfATwinThatRefusesItsQueueSizesAndListsNoTwinThatCannotLeaveIt)
{
    sim::Scanner& scanner = plugFiltered(Link::Rs232);
    settings.usages = {EIU_VEK};
    // SetupComm sets the queue sizes. It fails once the twin is in its transaction, so the search
    // has to leave that mode on its way out.
    machine.fail({.call = "SetupComm"});

    EXPECT_THAT(find(), IsEmpty());
    EXPECT_FALSE(scanner.twin().inTransactionMode());

    // The request that ends the mode reports a failure, whether or not it took effect.
    askLittle();
    machine.clearFaults();
    // The same control code begins and ends the transaction, so the second request with it is the
    // one that ends it.
    machine.fail({.call = "DeviceIoControl", .nth = 2, .controlCode = 0x8023A004, .late = true});
    const LogCapture log;
    // The mode is really off here, but the search has only the reported failure to go by and must
    // not list the twin.
    EXPECT_THAT(find(), IsEmpty());
    EXPECT_TRUE(log.has("can't switch it to transaction mode off."));
}

TEST_F(Discovery, PassesOverAHidTwinOfAKindNotAskedForThatAnotherProgramSharesOrThatRefusesItsTransaction)
{
    sim::Scanner& scanner = plugFiltered(Link::Hid);
    settings.usages = {EIU_VEK};
    settings.interfaceTypes = {EIT_USB_HID_KBD, EIT_USB_HID_IBM_SUREPOS};
    EXPECT_THAT(find(), IsEmpty());

    settings.interfaceTypes = {EIT_USB_HID_BARCODE_SCANNER};
    {
        // The handle allows sharing, so the search could open the twin as well if it asked for
        // shared access. The handle closes at the end of the block, before the last part needs the
        // twin to be free.
        const platform::Handle other{CreateFileW(scanner.twin().path().c_str(), GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                 0, nullptr)};
        ASSERT_TRUE(other);
        EXPECT_THAT(find(), IsEmpty());
    }

    // The request to begin the transaction takes effect and reports failure: the twin is left at once.
    constexpr std::uint32_t setTransactionMode = 0x8023A004;
    // The earlier searches may have left writes in the record, and the check below is about this
    // search alone.
    scanner.clearRecord();
    machine.fail({.call = "DeviceIoControl", .controlCode = setTransactionMode, .late = true});
    EXPECT_THAT(find(), IsEmpty());
    // The data port is not asked for and the transaction was reported as refused, so no command
    // may be sent through the twin.
    EXPECT_THAT(scanner.twin().writes(), IsEmpty());
    EXPECT_FALSE(scanner.twin().inTransactionMode());
}

TEST_P(DiscoveryOnLink, AsksEachScannerWithoutASerialNumberForItsOwnIdentity)
{
    // Records are shared between the interfaces of one scanner. Two empty serial numbers are equal
    // but prove nothing, so the second scanner, which differs in name and firmware, must not get
    // the first one's record.
    sim::Scanner& first = machine.plug(GetParam().link, {.serialNumber = ""});
    sim::Scanner& second =
        machine.plug(GetParam().link, {.name = "Drevl",
                                       .description = "Vantorell Drevl Reader",
                                       .serialNumber = "",
                                       .application = {"VA000520", "5.1.0", "Jan 09 2025", "11:42:07"}});
    ASSERT_THAT(find(), ElementsAre(first.port().name(), second.port().name()));
    expectIdentity(*devices[0]->product, first.profile());
    expectIdentity(*devices[1]->product, second.profile());
}

TEST_F(Discovery, CopiesACompositeScannerToItsOtherInterfacesWithoutAskingAgain)
{
    sim::Scanner& scanner = machine.plugComposite({{.link = Link::HidManagement},
                                                   {.link = Link::Hid},
                                                   {.link = Link::UsbSerial},
                                                   {.link = Link::Rs232}},
                                                  {.hub = Hub::Single});
    ASSERT_THAT(find(), ElementsAre(scanner.port(0).name(), scanner.port(1).name(), "COM3", "COM4"));
    EXPECT_EQ(scanner.timesHeard("P_INFO"), 1U);

    // The usage and the terminal ID belong to the interface and not to the scanner, so they differ
    // between records that were copied from a single identification.
    const std::tuple<InterfaceType, InterfaceUsage, int> expected[] = {
        {EIT_USB_HID_BARCODE_SCANNER, EIU_VEK, 131},
        {EIT_USB_HID_BARCODE_SCANNER, EIU_LOB, 131},
        {EIT_USB_SERIAL, EIU_LOB, 130},
        {EIT_RS232, EIU_LOB, 0}};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const CDevice& device = *devices[i];
        EXPECT_EQ(std::tuple(device.interfaceType, device.interfaceUsage, device.product->terminalId),
                  expected[i]);
        EXPECT_EQ(hubDevicesOf(*device.product), "01=Nembi;02=Ostuv;");
    }
    EXPECT_EQ(lineOf(*devices[3]), "115200 8N1");

    // Whichever interface is found first.
    settings.interfaceTypes = {EIT_USB_SERIAL, EIT_USB_HID_BARCODE_SCANNER};
    EXPECT_THAT(find(), ElementsAre("COM3", scanner.port(0).name(), scanner.port(1).name()));
    // The count runs on from the first search: 1 before and 2 now, so this search asked once for
    // its three interfaces.
    EXPECT_EQ(scanner.timesHeard("P_INFO"), 2U);

    // But not from the record of its RS-232 port: each HID interface then answers for itself.
    settings.interfaceTypes = {EIT_RS232, EIT_USB_HID_BARCODE_SCANNER};
    EXPECT_THAT(find(), ElementsAre("COM4", scanner.port(0).name(), scanner.port(1).name()));
    // From 2 to 5 makes three identifications, one for the RS-232 port and one for each of the two
    // HID interfaces.
    EXPECT_EQ(scanner.timesHeard("P_INFO"), 5U);

    // A quick search identifies each interface afresh, and so learns the line of the RS-232 one.
    askLittle();
    settings.interfaceTypes = {EIT_USB_HID_BARCODE_SCANNER, EIT_RS232};
    ASSERT_THAT(find(), ElementsAre(scanner.port(0).name(), scanner.port(1).name(), "COM4"));
    EXPECT_EQ(lineOf(*devices[2]), "115200 8N1");
}

// The twin's record is copied from the scanner's plain USB serial port, yet names the filter driver's port.
TEST_F(Discovery, CopiesATwinFromAPlainInterfaceAsTheFilterDriversPort)
{
    sim::Scanner& scanner =
        machine.plugComposite({{.link = Link::UsbSerial}, {.link = Link::Hid, .filterDriver = true}});
    settings.interfaceTypes = {EIT_USB_SERIAL, EIT_USB_HID_BARCODE_SCANNER};
    // The indexes are those of the interfaces as plugged, so twin(1) belongs to the HID interface.
    // The list has three entries because the filter driver adds the twin to the two interfaces.
    ASSERT_THAT(find(), ElementsAre(scanner.port(0).name(), scanner.port(1).name(), scanner.twin(1).name()));
    EXPECT_EQ(kindOf(*devices[0]), std::tuple(EIT_USB_SERIAL, EIU_LOB, 0));
    EXPECT_EQ(kindOf(*devices[2]), std::tuple(EIT_USB_HID_BARCODE_SCANNER, EIU_VEK, 1));
    EXPECT_EQ(scanner.timesHeard("P_INFO"), 1U);
}

// The first interface is done when the cancel comes; the search copies it to no other.
TEST_F(Discovery, CopiesToNoFurtherInterfaceOnceCancelled)
{
    sim::Scanner& scanner = machine.plugComposite({{.link = Link::HidManagement}, {.link = Link::Hid}});
    // The port closes when its identification is over, so the cancel falls between the two
    // interfaces.
    scanner.port(0).whenClosed(
        [&] { std::async(std::launch::async, [&] { discovery.cancelEnumerate(); }).get(); });
    OpenRecord opens;
    opens.watch(scanner.port(1));

    EXPECT_EQ(discovery.enumerate(settings, devices, 0), DISCOVERY_CANCELLED);
    EXPECT_THAT(portNames(), ElementsAre(scanner.port(0).name()));
    // The second port is not even opened, so the cancel is looked at before the next interface is
    // touched and not only before it is listed.
    EXPECT_EQ(opens.count(scanner.port(1)), 0);
}

// A USB serial interface takes the record of the scanner's management interface alone; an RS-232 one takes
// the record of any interface.
TEST_F(Discovery, CopiesToAUsbSerialInterfaceOnlyTheRecordOfTheManagementInterface)
{
    // Each case names the interfaces of one scanner, what to search for, and how often the scanner
    // should be asked: 1 where the second interface gets a copy, 2 where it answers for itself.
    const struct {
        std::vector<sim::Interface> interfaces;
        std::vector<InterfaceType> types;
        InterfaceUsage usage;
        std::size_t identifications;
    } cases[] = {
        {{{.link = Link::Hid}, {.link = Link::UsbSerial}},
         {EIT_USB_HID_BARCODE_SCANNER, EIT_USB_SERIAL},
         EIU_LOB,
         2},
        {{{.link = Link::Hid}, {.link = Link::Rs232}}, {EIT_USB_HID_BARCODE_SCANNER, EIT_RS232}, EIU_LOB, 1},
        // The twin of an RS-232 interface is no management interface either.
        {{{.link = Link::Rs232, .filterDriver = true}, {.link = Link::UsbSerial, .filterDriver = true}},
         {EIT_RS232, EIT_USB_SERIAL},
         EIU_VEK,
         2},
    };
    for (const auto& [interfaces, types, usage, identifications] : cases) {
        sim::Scanner& scanner = machine.plugComposite(interfaces);
        const bool twins = usage == EIU_VEK;
        // The scanners of earlier cases stay plugged, so the ports are named to keep the search to
        // this one. The names also serve as the expected list, in the same order.
        settings.namedPorts = {twins ? scanner.twin(0).name() : scanner.port(0).name(),
                               twins ? scanner.twin(1).name() : scanner.port(1).name()};
        settings.interfaceTypes = types;
        settings.usages = {usage};
        SCOPED_TRACE(settings.namedPorts[1]);

        EXPECT_EQ(find(), settings.namedPorts);
        EXPECT_EQ(scanner.timesHeard("P_INFO"), identifications);
    }
}

TEST_F(Discovery, ListsKeyboardAndSurePosInterfacesWithoutTalkingToThem)
{
    sim::Scanner& scanner = machine.plugComposite({{.link = Link::HidKeyboard}, {.link = Link::HidSurePos}});
    // A HID device that is no scanner is present as well and must not appear in the list.
    machine.plugForeignHid();
    ASSERT_THAT(find(), ElementsAre(scanner.port(0).name(), scanner.port(1).name()));
    EXPECT_EQ(kindOf(*devices[0]), std::tuple(EIT_USB_HID_KBD, EIU_LOB, 0));
    EXPECT_EQ(kindOf(*devices[1]), std::tuple(EIT_USB_HID_IBM_SUREPOS, EIU_LOB, 0));
    EXPECT_FALSE(devices[0]->connectible);
    // The serial number is known although no command was sent, so it has to come from the HID
    // device itself. The cast to a reference throws if the record is not a CUsbHidDevice, and the
    // test then fails.
    EXPECT_EQ(dynamic_cast<CUsbHidDevice&>(*devices[0]).usbHidSetting.serialNumber,
              scanner.profile().serialNumber);
    EXPECT_THAT(scanner.commands(), IsEmpty());
}

TEST_F(Discovery, SweepsOnPastSettingsThatThePortOrAMenuCommandDoesNotTake)
{
    sim::Scanner& scanner = machine.plug(Link::Rs232);
    // Three tries: the port refuses the code 99, the first DPS_8N1 gets an answer to the probe but
    // none to P_NAME, and the second one succeeds.
    settings.dpsCodes = {99, DPS_8N1, DPS_8N1};
    scanner.answer("P_NAME", sim::Answer::Nothing);
    // The hooks are nested to catch the right moment. The unanswered P_NAME arms a hook on the
    // next probe, and only that probe turns the answer back on, so a repeated P_NAME within the
    // same try would not help.
    scanner.whenHeard("P_NAME", [&] {
        scanner.whenHeard(sim::syncCommand, [&] { scanner.answer("P_NAME", sim::Answer::Normal); });
    });

    EXPECT_THAT(find(), ElementsAre("COM3"));
    // Two probes are heard and not three, because the refused code never gets as far as the
    // scanner.
    EXPECT_EQ(scanner.timesHeard(sim::syncCommand), 2U);
}

namespace {

// Each reply to P_NAME waits behind this many empty reads.
void holdNameReplies(sim::Scanner& scanner, unsigned reads)
{
    scanner.whenHeard("P_NAME", [&scanner, reads] {
        scanner.holdReads(reads);
        // Armed again from inside the hook, so that each later P_NAME is held back as well. The
        // call only registers the next hook, so it does not recurse without end.
        holdNameReplies(scanner, reads);
    });
}

} // namespace

// At 9600 baud the probe waits 16 empty reads for its reply; a scanner that has answered it gets thrice as
// many for its first menu reply.
TEST_F(Discovery, WaitsLongerForTheFirstMenuReplyThanForTheProbes)
{
    settings.interfaceTypes = {EIT_RS232};
    settings.deviceInfoLevel = quickInfoLevel;
    settings.baudRates = {9600};
    settings.dpsCodes = {DPS_8N1};
    // Three times 16 empty reads make 48. A reply behind 20 is later than a probe would wait but
    // still in time, and one behind 60 is too late.
    for (const auto& [heldReads, found] : {std::pair{20U, true}, {60U, false}}) {
        SCOPED_TRACE(heldReads);
        sim::Scanner& scanner = machine.plug(Link::Rs232, {.baudRate = 9600});
        holdNameReplies(scanner, heldReads);
        // The scanner of the first round stays plugged and would turn up in the second, so only
        // the new one is searched for.
        settings.namedPorts = {scanner.port().name()};
        EXPECT_EQ(find(), found ? settings.namedPorts : std::vector<std::string>{});
    }
}

TEST_F(Discovery, FindsOnlyWhatItsFiltersLetThrough)
{
    askLittle();
    const std::string hid = machine.plug(Link::Hid, {.name = "Drevl"}).port().name();
    const std::string hidPos = machine.plug(Link::HidPos).port().name();
    const std::string keyboard = machine.plug(Link::HidKeyboard).port().name();
    machine.plug(Link::Rs232, {.name = "Drevl"});
    // The modem lines set three cases apart for the line checks below: COM3 keeps the simulator's
    // own, COM4 has only RLSD and RING, and COM5 has none. COM5 is found under each mask all the
    // same, so the check does not hold for EIT_SERIAL_OTHER.
    machine.plug(Link::Rs232).port().setModemLines(MS_RLSD_ON | MS_RING_ON);
    machine.plug(Link::OtherSerial).port().setModemLines(0);
    ASSERT_THAT(find(), ElementsAre(hid, keyboard, hidPos, "COM3", "COM4", "COM5"));
    // A quick search does not ask a scanner for its mode.
    EXPECT_EQ(std::tuple(devices[0]->mode, devices[3]->mode), std::tuple(DM_UNKNOWN, DM_UNKNOWN));

    // Moved away because find() clears `devices`, while the exclusions below point to these
    // records and copies are made of them.
    const DeviceList known = std::move(devices);
    CDevice movedHid = *known[0];
    CDevice movedSerial = *known[3];
    CDevice otherUsage = *known[4];
    // With a port name that matches nothing, a record can exclude a device only by what else it
    // holds. An unknown interface type still excludes COM3, while a different usage no longer
    // excludes COM4.
    movedHid.portName = movedSerial.portName = otherUsage.portName = "elsewhere";
    movedSerial.interfaceType = EIT_UNKNOWN;
    otherUsage.interfaceUsage = EIU_VEK;
    CDevice portOnly;
    // Written in lower case, since a path has to match whatever its case.
    portOnly.portName = "com5";

    // Each case changes one setting and gives the ports expected, in order. Empty interface types
    // stand for a default set without EIT_SERIAL_OTHER, so COM5 is missing there. Unknown and
    // repeated types are passed over, and named serial ports come in the order in which they are
    // named.
    const struct {
        std::function<void()> narrow;
        std::vector<std::string> found;
    } cases[] = {
        {[&] { settings.interfaceTypes = {}; }, {hid, keyboard, hidPos, "COM3", "COM4"}},
        {[&] {
             settings.interfaceTypes = {EIT_SERIAL_OTHER, InterfaceType{9}, EIT_USB_HID_KBD,
                                        EIT_SERIAL_OTHER};
         },
         {"COM5", keyboard}},
        {[&] { settings.usages = {EIU_HID_POS}; }, {hidPos}},
        {[&] {
             settings.namedProducts = {"VX", "drevl"};
         },
         {hid, "COM3"}},
        {[&] {
             settings.namedPorts = {"com4", "COM3", "COM9", toUpper(hidPos)};
         },
         {hidPos, "COM4", "COM3"}},
        {[&] {
             settings.excludedDevices = {nullptr, &portOnly, known[1].get()};
         },
         {hid, hidPos, "COM3", "COM4"}},
        {[&] {
             settings.excludedDevices = {&movedHid, &movedSerial, &otherUsage};
         },
         {keyboard, hidPos, "COM4", "COM5"}},
        {[&] { settings.otherSerialPatterns = {"modem"}; }, {hid, keyboard, hidPos, "COM3", "COM4"}},
        {[&] { settings.lineCheckMask = MS_DSR_ON; }, {hid, keyboard, hidPos, "COM3", "COM5"}},
        {[&] { settings.lineCheckMask = MS_CTS_ON; }, {hid, keyboard, hidPos, "COM3", "COM5"}},
        {[&] { settings.lineCheckMask = MS_RING_ON; }, {hid, keyboard, hidPos, "COM4", "COM5"}},
        {[&] { settings.lineCheckMask = MS_RLSD_ON; }, {hid, keyboard, hidPos, "COM4", "COM5"}},
        // Bits that name no modem line ask for no check.
        {[&] { settings.lineCheckMask = ~std::uint32_t{MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON}; },
         {hid, keyboard, hidPos, "COM3", "COM4", "COM5"}},
        {[&] { settings.maxCount = 1; }, {hid}},
        {[&] { settings.maxCount = 4; }, {hid, keyboard, hidPos, "COM3"}},
    };
    const CDiscoveryTemplate unfiltered = settings;
    for (const auto& [narrow, found] : cases) {
        // Restored before each case, so that the filters do not add up from one to the next.
        settings = unfiltered;
        narrow();
        EXPECT_EQ(find(), found);
    }
}

TEST_F(Discovery, DropsTheHidDevicesThatHaveGoneButNotTwinsOrDevicesThatItsFiltersPointTo)
{
    askLittle();
    sim::Scanner& excluded = machine.plug(Link::Hid);
    plugFiltered(Link::Hid);
    sim::Scanner& gone = machine.plug(Link::Hid);
    machine.plug(Link::UsbSerial);
    std::vector<std::string> remaining = find();
    // The two plain HID scanners and the USB serial one give one entry each, and the filtered
    // scanner gives two, its data port and its twin.
    ASSERT_EQ(remaining.size(), 5U);
    // The filter holds the address of a record in the very list that the search prunes. Removing
    // that record because its scanner is gone would leave the filter with a dangling pointer
    // during the search.
    settings.excludedDevices = {devices[0].get()};
    excluded.unplug();
    gone.unplug();
    std::erase(remaining, gone.port().name());

    sim::Scanner& leaving = machine.plug(Link::Hid);
    // The scanner disappears on the command that takes it out of HID POS mode, late in its own
    // look, and must not end up in the list.
    leaving.whenHeard(sim::hidPosOffCommand, [&] { leaving.unplug(); });
    settings.namedPorts = {leaving.port().name()};
    // Called directly, because find() would clear the list whose old entries are the point here.
    EXPECT_EQ(discovery.enumerate(settings, devices, 0), DISCOVERY_OK);
    EXPECT_EQ(portNames(), remaining);
}

TEST_F(Discovery, RefusesToSearchUnlessInitializedOrByTheBreakMethod)
{
    machine.plug(Link::Hid);
    settings.discoveryMethod = breakDiscoveryMethod;
    EXPECT_EQ(discovery.enumerate(settings, devices, 0), DISCOVERY_METHOD_UNSUPPORTED);
    EXPECT_EQ(lastError(), "Invalid discovery method, not support Break.");

    discovery.shutDown();
    EXPECT_EQ(discovery.cancelEnumerate(), DISCOVERY_NOT_INITIALIZED);
    // The settings still ask for the break method, so a default template is passed to leave the
    // missing initialization as the one reason to refuse.
    EXPECT_EQ(discovery.enumerate({}, devices, 0), DISCOVERY_NOT_INITIALIZED);
    EXPECT_EQ(lastError(), "discovery not been initialized!");
    // Each refusal comes before the search has touched a port.
    EXPECT_EQ(machine.deviceCalls(), 0U);
}

namespace {

// The thread that writes a log line with this text runs the action there, in the middle of a call: it may end
// the thread or move the clock.
class AtLogLine : public CLogOutput {
public:
    AtLogLine(std::string_view text, std::function<void()> action) : text{text}, action{std::move(action)}
    {
        // Makes this object the output of the program's logger and lets trace lines through, so
        // that write() sees them too. While it is in place, log lines do not reach the output that
        // was set before.
        CLogger logger{this};
        logger.setMask(LOG_TRACE);
        *getLoggerInstance() = logger;
    }
    AtLogLine(const AtLogLine&) = delete;
    AtLogLine& operator=(const AtLogLine&) = delete;
    ~AtLogLine() override { *getLoggerInstance() = previous; }

private:
    bool write(std::string_view line) override
    {
        if (contains(line, text))
            action();
        return true;
    }

    // Initialized before the constructor's body runs and replaces the logger, so it holds the one
    // to put back. Assigned in the body after the swap, it would hold this object's own.
    const CLogger previous = *getLoggerInstance();
    // Only a view, so the text must outlive the object. The callers pass string literals.
    std::string_view text;
    std::function<void()> action;
};

// The entry point of a thread that ends in the middle of its search. ExitThread does not unwind
// the C++ stack, so nothing that enumerate() would release on its way out is released.
DWORD WINAPI search(void* discovery)
{
    DeviceList devices;
    static_cast<CDiscovery*>(discovery)->enumerate({}, devices, 0);
    return 0;
}

} // namespace

TEST_F(Discovery, TakesTheTurnOfASearchWhoseThreadHasEnded)
{
    askLittle();
    sim::Scanner& scanner = machine.plug(Link::Hid);
    {
        // As it sets out, holding the turn.
        const AtLogLine end{"CDiscoveryTemplate::setDefaultValues", [] { ExitThread(0); }};
        // A raw thread is used because its handle is signalled however the thread ends. A thread
        // of std::async that ended this way would not complete its future in the normal manner.
        const platform::Handle thread{CreateThread(nullptr, 0, search, &discovery, 0, nullptr)};
        ASSERT_TRUE(thread);
        ASSERT_EQ(WaitForSingleObject(thread.get(), patienceMs), WAIT_OBJECT_0);
    }

    EXPECT_THAT(find(), ElementsAre(scanner.port().name()));
    // A turn that the search above had failed to give back might still admit the thread that holds
    // it, so a second thread has to ask as well.
    EXPECT_THAT(std::async(std::launch::async, [&] { return find(); }).get(),
                ElementsAre(scanner.port().name()));
}

TEST_F(Discovery, ACallersListThatIsFullAlreadyEndsTheSearchWellEvenIfTheTimeRanOutBeforeIt)
{
    constexpr std::uint32_t limitMs = 600000;
    sim::Scanner& scanner = machine.plug(Link::Hid);
    settings.maxCount = 1;
    // The caller's own entry counts towards maxCount, so the list is full before the search
    // begins.
    devices.push_back(std::make_unique<CDevice>());
    {
        // As it sets out, having waited for its turn.
        const AtLogLine late{"CDiscoveryTemplate::setDefaultValues", [&] { machine.advanceTicks(limitMs); }};
        EXPECT_EQ(discovery.enumerate(settings, devices, limitMs), DISCOVERY_OK);
    }
    EXPECT_EQ(lastError(), "enumerate successful!");
    EXPECT_EQ(devices.size(), 1U);
    EXPECT_EQ(scanner.heard(), "");
}

TEST_F(Discovery, LetsOneSearchRunAtATime)
{
    askLittle();
    sim::Scanner& scanner = machine.plug(Link::Hid);
    // Runs a second search on another thread and waits for it. It has a list of its own, because
    // the outer search is filling `devices` at that moment.
    const auto searchElsewhere = [&] {
        DeviceList others;
        return std::async(std::launch::async, [&] { return discovery.enumerate(settings, others, 0); }).get();
    };
    scanner.whenHeard("SERNUM", [&] {
        // A limit of 0 lets a search run as long as it needs, yet the wait for the turn must still
        // end. If it did not, this hook would block the outer search, which holds the turn, for
        // good.
        EXPECT_EQ(searchElsewhere(), DISCOVERY_TIMEOUT);
        EXPECT_EQ(lastError(), "wait for another operation timeout!");
    });

    EXPECT_EQ(find().size(), 1U);
    // The same call succeeds once the first search has returned, so the turn was given back.
    EXPECT_EQ(searchElsewhere(), DISCOVERY_OK);
}
