#include "sdk/discovery/SerialDeviceFactory.h"

#include "sdk/device/HubProduct.h"
#include "sdk/device/UsbHidDevice.h"
#include "tests/sdk/device/SerialScannerTest.h"

using sim::Answer;

class SerialDeviceFactory : public SerialScannerTest {
protected:
    CSerialDeviceFactory factory{&portInfo};
    CSerialDevice device;
};

TEST_F(SerialDeviceFactory, ReadsTheScannersOwnSettingsAndGoesOnPastThoseThatItIgnores)
{
    sim::Scanner& scanner = open(
        {.baudRate = 9600,
         .cts = true,
         .xon = true,
         .ack = true,
         .settings = {{"232WRD", "7"}, {"DLYCHR", "3"}, {"DLYMSG", "4"}, {"USBCTS", "0"}, {"USBACK", "0"}}});
    scanner.answer("232XON", Answer::Nothing);
    scanner.answer("DLYFNC", Answer::Nothing);

    ASSERT_TRUE(factory.fillRS232Settings(device));
    EXPECT_EQ(std::tuple(device.baudRate, device.dataBits, device.parity, device.stopBits),
              std::tuple(9600, 7, ODDPARITY, TWOSTOPBITS));
    EXPECT_EQ(std::tuple(device.cts, device.xon, device.ack), std::tuple(1, 0, 1));
    EXPECT_EQ(std::tuple(device.interCharDelay, device.interMessageDelay, device.functionDelay),
              std::tuple(3, 4, -1));

    // A USB serial interface has switches of its own, and no delays.
    const std::size_t xonQuestions = scanner.timesHeard("232XON");
    ASSERT_TRUE(CSerialDeviceFactory(&portInfo, true).fillRS232Settings(device));
    EXPECT_EQ(std::tuple(device.cts, device.ack), std::tuple(0, 0));
    EXPECT_EQ(std::tuple(device.interCharDelay, device.interMessageDelay, device.functionDelay),
              std::tuple(0, 0, 0));
    EXPECT_EQ(scanner.timesHeard("232XON"), xonQuestions);
}

TEST_F(SerialDeviceFactory, KeepsThePortsDataFormatWhenTheScannerNamesAnUnknownOne)
{
    // The scanner's last format, 7M2, is its own even where the port found it at another.
    for (const auto& [code, format] : {std::pair{"13", std::tuple(7, MARKPARITY, TWOSTOPBITS)},
                                       {"14", std::tuple(8, NOPARITY, ONESTOPBIT)},
                                       {"-1", std::tuple(8, NOPARITY, ONESTOPBIT)}}) {
        open({.settings = {{"232WRD", code}}});
        ASSERT_TRUE(CSerialDeviceFactory{&portInfo}.fillRS232Settings(device)) << code;
        EXPECT_EQ(std::tuple(device.dataBits, device.parity, device.stopBits), format) << code;
    }
}

// At the quick level, and for a scanner in boot mode, the port's own line settings are all there is to read;
// a copy at the quick level keeps what its source knew.
TEST_F(SerialDeviceFactory, AsksNothingMoreAtTheQuickLevelOrInBootMode)
{
    sim::Scanner& scanner = open({.baudRate = 9600});
    CSerialDeviceFactory quick{&portInfo};
    quick.setDeviceInfoLevel(quickInfoLevel);
    CSerialDevice boot;
    boot.mode = DM_BOOT;
    ASSERT_TRUE(quick.fillRS232Settings(device));
    ASSERT_TRUE(factory.fillRS232Settings(boot));
    EXPECT_EQ(std::tuple(device.baudRate, boot.baudRate), std::tuple(9600, 9600));

    CSerialDevice source;
    source.product = std::make_unique<CProduct>();
    source.product->terminalId = 7;
    CSerialDevice copy;
    ASSERT_EQ(quick.copyDevice(&source, &copy), DFR_CREATED);
    EXPECT_EQ(copy.product->terminalId, 7);
    EXPECT_THAT(scanner.commands(), testing::IsEmpty());

    // A quick record leaves the mode unknown, and a reply that the factory has heard is not asked for again.
    quick.setFilterNamedProduct({"Quorl"});
    CSerialDevice created;
    ASSERT_EQ(quick.createDevice(&created), DFR_CREATED);
    EXPECT_EQ(created.mode, DM_UNKNOWN);
    EXPECT_EQ(scanner.timesHeard("P_NAME"), 1U);
}

TEST_F(SerialDeviceFactory, DropsThePrepareDataOnlyWhenTheScannerSaysThatItNeedsNoAck)
{
    for (const auto& [ack, answer, kept] : {std::tuple{false, Answer::Normal, false},
                                            {true, Answer::Normal, true},
                                            {false, Answer::Enq, true}}) {
        open({.ack = ack}).answer("USBACK", answer);
        portInfo.prepareData = "\x06";
        EXPECT_TRUE(CSerialDeviceFactory(&portInfo, true).fillRS232Handshaking(device));
        EXPECT_EQ(!portInfo.prepareData.empty(), kept);
    }
}

// A scanner that does not tell its name is none of those named. Each factory asks afresh.
TEST_F(SerialDeviceFactory, TakesOnlyANamedProductWhateverTheCaseOfItsName)
{
    sim::Scanner& scanner = open();
    const struct {
        std::vector<std::string> names;
        Answer answer;
        bool taken;
    } cases[] = {
        {{}, Answer::Nothing, true},
        {{"Other", "QUORL"}, Answer::Normal, true},
        {{"Other"}, Answer::Normal, false},
        {{"Quorl"}, Answer::Nothing, false},
    };
    for (const auto& [names, answer, taken] : cases) {
        SCOPED_TRACE(testing::PrintToString(names));
        scanner.answer("P_NAME", answer);
        CSerialDeviceFactory namer{&portInfo};
        namer.setFilterNamedProduct(names);
        EXPECT_EQ(namer.checkProductName(&portInfo), taken);
    }
}

// An excluded record stands for one interface of one scanner: its usage, its type unless that is unknown, and
// its serial number, which the scanner is asked for when the caller does not know it.
TEST_F(SerialDeviceFactory, FiltersOnlyTheInterfaceThatAnExcludedRecordStandsFor)
{
    const std::string serial = open().profile().serialNumber;
    const struct {
        InterfaceUsage excludedUsage;
        InterfaceType excludedType;
        std::string excludedSerial;
        InterfaceUsage usage;
        InterfaceType type;
        std::string serial; // Empty to ask the scanner.
        bool filtered;
    } cases[] = {
        {EIU_LOB, EIT_RS232, serial, EIU_LOB, EIT_RS232, serial, true},
        {EIU_LOB, EIT_UNKNOWN, serial, EIU_LOB, EIT_USB_SERIAL, serial, true},
        {EIU_LOB, EIT_RS232, serial, EIU_LOB, EIT_RS232, "", true},
        {EIU_LOB, EIT_RS232, serial, EIU_LOB, EIT_USB_SERIAL, serial, false},
        {EIU_LOB, EIT_RS232, serial, EIU_VEK, EIT_RS232, serial, false},
        {EIU_LOB, EIT_RS232, "Other", EIU_LOB, EIT_RS232, serial, false},
        {EIU_UNKNOWN, EIT_RS232, serial, EIU_UNKNOWN, EIT_RS232, serial, false},
    };
    for (const auto& [excludedUsage, excludedType, excludedSerial, usage, type, known, filtered] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::tuple(excludedUsage, excludedType, usage, type, known)));
        CDevice excluded;
        excluded.interfaceUsage = excludedUsage;
        excluded.interfaceType = excludedType;
        excluded.product = std::make_unique<CProduct>();
        excluded.product->serialNumber = excludedSerial;
        CSerialDeviceFactory filter{&portInfo};
        filter.setFilterExclusionList({&excluded});
        EXPECT_EQ(filter.isDeviceFiltered(&portInfo, usage, type, known), filtered);
    }

    // Nor is a scanner without a serial number that of a record without one.
    CDevice nameless;
    nameless.interfaceUsage = EIU_LOB;
    nameless.product = std::make_unique<CProduct>();
    factory.setFilterExclusionList({&nameless});
    EXPECT_FALSE(factory.isDeviceFiltered(nullptr, EIU_LOB, EIT_RS232, ""));
}

// A cancel ends a question at once, and it is not asked again.
TEST_F(SerialDeviceFactory, StopsAskingOnceCancelled)
{
    sim::Scanner& scanner = open();
    CancelFlag cancelled{false};
    scanner.answer("P_NAME", Answer::Nothing);
    scanner.whenHeard("P_NAME", [&] { cancelled = true; });
    factory.setCancelFlag(&cancelled);
    factory.setFilterNamedProduct({"Quorl"});
    EXPECT_FALSE(factory.checkProductName(&portInfo));
    EXPECT_EQ(scanner.timesHeard("P_NAME"), 1U);
}

TEST_F(SerialDeviceFactory, SaysWhyItMadeNoRecord)
{
    CUsbHidDevice wrongKind;
    EXPECT_EQ(factory.createDevice(&device), DFR_INTERNAL_ERROR);
    open();
    EXPECT_EQ(factory.createDevice(&wrongKind), DFR_INTERNAL_ERROR);

    for (const auto& [lastHeard, result] : {std::pair{"232XON", DFR_SETTINGS_UNREADABLE},
                                            {"232WRD", DFR_SETTINGS_UNREADABLE},
                                            {"DLYFNC", DFR_SETTINGS_UNREADABLE},
                                            {"P_INFO", DFR_INTERNAL_ERROR}}) {
        sim::Scanner& scanner = open();
        scanner.whenHeard(lastHeard, [&] { scanner.silence(); });
        EXPECT_EQ(CSerialDeviceFactory{&portInfo}.createDevice(&device), result) << lastHeard;
    }

    // Settings that failed stay failed, though the scanner would speak again at the next question.
    for (const auto& [silentAt, backAt] : {std::pair{"232XON", "232WRD"}, {"232WRD", "DLYCHR"}}) {
        sim::Scanner& scanner = open();
        scanner.whenHeard(silentAt, [&] { scanner.silence(); });
        scanner.whenHeard(backAt, [&] { scanner.silence(false); });
        EXPECT_EQ(CSerialDeviceFactory{&portInfo}.createDevice(&device), DFR_SETTINGS_UNREADABLE) << silentAt;
        EXPECT_EQ(scanner.timesHeard(backAt), 0U) << silentAt;
    }
}

TEST_F(SerialDeviceFactory, CopiesARecordWithAProductOfItsOwnAndKeepsAPresetUsage)
{
    auto hub = std::make_unique<CHubProduct>();
    hub->productType = PT_HUB;
    hub->subProducts.resize(2);
    auto source = std::make_unique<CSerialDevice>();
    source->product = std::move(hub);
    source->interfaceType = EIT_USB_SERIAL;
    source->interfaceUsage = EIU_LOB;
    source->portName = "COM9";
    source->cts = 1;
    device.interfaceUsage = EIU_VEK;

    ASSERT_EQ(CSerialDeviceFactory{}.copyDevice(source.get(), &device), DFR_CREATED);
    EXPECT_NE(device.product, source->product);
    EXPECT_NE(source->product, nullptr);
    source.reset();
    EXPECT_EQ(std::tuple(device.interfaceType, device.interfaceUsage, device.portName, device.cts),
              std::tuple(EIT_USB_SERIAL, EIU_VEK, "COM9", 1));
    EXPECT_EQ(dynamic_cast<CHubProduct&>(*device.product).subProducts.size(), 2U);
}

TEST_F(SerialDeviceFactory, CopiesNoProductThatIsNotWhatItClaims)
{
    CSerialDeviceFactory copier;
    const CDevice neitherKind;
    EXPECT_EQ(copier.copyDevice(nullptr, &device), DFR_INTERNAL_ERROR);
    EXPECT_EQ(copier.copyDevice(&neitherKind, &device), DFR_INTERNAL_ERROR);

    CUsbHidDevice source;
    source.product = std::make_unique<CProduct>();
    source.product->productType = PT_HUB_SUB_EXTERNAL;
    EXPECT_EQ(copier.copyDevice(&source, &device), DFR_INTERNAL_ERROR);
    source.product->productType = PT_HUB;
    EXPECT_EQ(copier.copyDevice(&source, &device), DFR_CREATED);
    EXPECT_EQ(device.product, nullptr);
}
