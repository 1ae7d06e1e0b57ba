#include "sdk/discovery/PortEnumerator.h"

#include "sdk/discovery/SerialFilterDriver.h"
#include "sdk/discovery/UsbHidFilterDriver.h"
#include "tests/support/SimTest.h"

#include <array>
#include <string>

using sim::Link;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

// The device map may spell a port's name in lower case, where the filter driver does not.
void lowerInDeviceMap(const platform::RegistryKey& key, const std::string& port)
{
    for (DWORD index = 0;; ++index) {
        std::array<char, 256> name{};
        std::array<char, 256> data{};
        DWORD nameSize = name.size() - 1;
        DWORD dataSize = data.size() - 1;
        if (RegEnumValueA(key.get(), index, name.data(), &nameSize, nullptr, nullptr,
                          reinterpret_cast<BYTE*>(data.data()), &dataSize) != ERROR_SUCCESS)
            return;
        if (data.data() == port)
            key.writeText(name.data(), toLower(port));
    }
}

} // namespace

class PortEnumerator : public SimTest {
protected:
    sim::Scanner& plugFiltered(Link link) { return machine.plug({.link = link, .filterDriver = true}); }

    const CPortEnumerator ports{};
};

TEST_F(PortEnumerator, SortsTheComPortsByTheirDriverAndByWhatLiesBeneathTheFilterDriver)
{
    EXPECT_THAT(ports.enumerateCOM(~0U), IsEmpty());
    for (const Link link : {Link::Rs232, Link::UsbSerial, Link::OtherSerial})
        machine.plug(link);
    sim::Scanner& overRs232 = plugFiltered(Link::Rs232);
    sim::Scanner& overUsb = plugFiltered(Link::UsbSerial);
    sim::Scanner& overOther = plugFiltered(Link::OtherSerial);

    EXPECT_THAT(ports.enumerateSerialVTS(), ElementsAre("COM3"));
    EXPECT_THAT(ports.enumerateUsbSerialVTS(), ElementsAre("COM4"));
    EXPECT_THAT(ports.enumerateSerialOthers(), UnorderedElementsAre("COM5", "COM108"));
    EXPECT_THAT(ports.enumerateFDSerial(), ElementsAre("COM6"));
    EXPECT_THAT(ports.enumerateFDUsbSerial(), ElementsAre("COM7"));
    EXPECT_THAT(ports.enumerateFDSerialOthers(), ElementsAre("COM8"));
    EXPECT_THAT(ports.enumerateFDSerialVEK(), ElementsAre(overRs232.twin().name()));
    EXPECT_THAT(ports.enumerateFDUsbSerialVEK(), ElementsAre(overUsb.twin().name()));
    EXPECT_THAT(ports.enumerateFDSerialOthersVEK(), ElementsAre(overOther.twin().name()));

    overOther.port().holdOpen();
    EXPECT_THAT(ports.enumerateFDSerial(), UnorderedElementsAre("COM6", "COM8"));
    overOther.port().holdOpen(false);
    lowerInDeviceMap(machine.serialCommKey(), "COM108");
    EXPECT_THAT(ports.enumerateFDSerialOthers(), ElementsAre("COM8"));
}

TEST_F(PortEnumerator, PassesOverRegistryValuesThatNameNoUsableComPort)
{
    const auto key = machine.serialCommKey();
    key.writeNumber(R"(\Device\Serial0)", 1);
    constexpr char expandable[] = "COM9";
    RegSetValueExA(key.get(), R"(\Device\Serial3)", 0, REG_EXPAND_SZ,
                   reinterpret_cast<const BYTE*>(expandable), sizeof expandable);
    key.writeText(R"(\Device\Serial1)", "LPT1");
    key.writeText(R"(\DEVICE\SERIAL2)", "com7");
    key.writeText(R"(\Device\Serial_ptvd0)", "COM8");
    key.writeText("Modem0", "COM9");

    EXPECT_THAT(ports.enumerateCOM(~0U), ElementsAre("com7"));
    EXPECT_THAT(ports.enumerateSerialOthersWithPattern({"serial", "MODEM", ""}), ElementsAre("COM9"));
    EXPECT_THAT(ports.enumerateSerialOthersWithPattern({"adapter"}), IsEmpty());
}

TEST_F(PortEnumerator, DescribesOnlyPresentPortsWithAComNumber)
{
    machine.plug(Link::Rs232).port().hardwareKey().writeText("PortName", "COM3a");
    machine.plug(Link::Rs232).port().hardwareKey().writeText("PortName", "COM");
    machine.plug(Link::UsbSerial);
    machine.plug(Link::UsbSerial).unplug();
    machine.plug(Link::Rs232).port().hardwareKey().writeText("PortName", "COM6:");

    PortNames names;
    std::vector<std::string> descriptions;
    EXPECT_TRUE(ports.enumerateComWithDescription(names, descriptions));
    EXPECT_THAT(names, ElementsAre("COM5"));
    EXPECT_THAT(descriptions, ElementsAre("Vantorell Quorl Imager"));

    machine.fail({.call = "SetupDiGetClassDevsW"});
    EXPECT_FALSE(ports.enumerateComWithDescription(names, descriptions));
}

TEST_F(PortEnumerator, ListsOnlyTheMakersHidInterfacesThoseOfItsFirstVendorIdFirst)
{
    const std::string second = machine.plug(Link::HidPos).port().name();
    const std::string foreign = machine.plugForeignHid().port().name();
    const std::string first = machine.plug(Link::Hid).port().name();

    EXPECT_THAT(ports.enumerateUsbHidPaths(), ElementsAre(first, second));
    EXPECT_TRUE(ports.isUsbHidDeviceExist(toUpper(second)));
    EXPECT_FALSE(ports.isUsbHidDeviceExist(foreign));
}

TEST_F(PortEnumerator, FindsASerialTwinOnlyForAPortWithAReadableUniquifier)
{
    CSerialFilterDriver driver;
    machine.plug(Link::Rs232).port().hardwareKey().writeText("Uniquifier", "1");
    // A port whose name cannot be read is passed over.
    machine.plug(Link::Rs232).port().hardwareKey().writeText("PortName", std::string(200, '4'));
    sim::Scanner& scanner = plugFiltered(Link::Rs232);
    sim::Scanner& high = machine.plug({.filterDriver = true, .comNumber = 12});

    EXPECT_EQ(driver.getFDVekPort("com5"), scanner.twin().name());
    EXPECT_EQ(driver.getFDVekPort("COM12"), high.twin().name());

    // The search passes over a device that it cannot list or whose key it cannot open, and ends at one whose
    // instance ID it cannot read.
    for (const auto& [call, found] : {std::pair{"SetupDiEnumDeviceInfo", true},
                                      {"SetupDiOpenDevRegKey", true},
                                      {"SetupDiGetDeviceInstanceIdW", false}}) {
        machine.fail({.call = call});
        EXPECT_EQ(driver.getFDVekPort("COM5"), found ? scanner.twin().name() : "") << call;
    }

    // Without a port of another driver, no port is opened to learn what lies beneath it.
    bool opened = false;
    for (sim::Scanner* filtered : {&scanner, &high})
        filtered->port().whenOpened([&] { opened = true; });
    EXPECT_THAT(ports.enumerateFDSerial(), ElementsAre("COM5", "COM12"));
    EXPECT_FALSE(opened);
    for (sim::Scanner* filtered : {&scanner, &high})
        filtered->port().whenOpened(nullptr);

    scanner.port().hardwareKey().writeText("Uniquifier", "1234567");
    for (const char* name : {"COM3", "COM4", "COM5", "COM6"})
        EXPECT_EQ(driver.getFDVekPort(name), "") << name;
}

TEST_F(PortEnumerator, FindsTheHidTwinsUpToOneThatCannotBeNamed)
{
    CUsbHidFilterDriver driver;
    sim::Scanner& first = plugFiltered(Link::Hid);
    // Neither a plain interface with a long instance ID nor one whose ID is the filter driver's bus alone.
    const std::string plain =
        machine.plug({.link = Link::Hid, .instance = std::string(80, 'A')}).port().name();
    machine.plug({.link = Link::Hid, .filterDriver = true, .instance = ""});
    sim::Scanner& second = plugFiltered(Link::HidKeyboard);
    sim::Scanner& broken = plugFiltered(Link::Hid);
    sim::Scanner& last = plugFiltered(Link::HidKeyboard);
    broken.port().hardwareKey().writeText("Uniquifier", "1234567");

    EXPECT_THAT(CUsbHidFilterDriver::listVekHidDevice(),
                ElementsAre(first.twin().name(), second.twin().name()));
    EXPECT_EQ(driver.getFDVekPort(toUpper(last.port().name())), last.twin().name());
    EXPECT_EQ(driver.getFDVekPort(plain), "");

    // Nor past one whose key cannot be opened.
    machine.fail({.call = "SetupDiOpenDevRegKey"});
    EXPECT_THAT(CUsbHidFilterDriver::listVekHidDevice(), IsEmpty());
}
