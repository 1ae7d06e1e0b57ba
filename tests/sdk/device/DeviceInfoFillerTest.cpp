/*
 * Fills a CDevice from a simulated scanner and compares the result, and often the list of commands
 * the scanner heard. Each fill() starts from an empty device and an empty cache, while portInfo
 * and the cancel flag are shared with the fixture. The scanners differ in what they refuse, ignore
 * or leave out, which shows where the filler falls back, asks again or gives up.
 */
#include "sdk/device/DeviceInfoFiller.h"

#include "sdk/device/HubProduct.h"
#include "sdk/port/UsbHidBarcodeScanner.h"
#include "tests/sdk/device/SerialScannerTest.h"

using sim::Answer;
using sim::Architecture;
using testing::ElementsAre;
using testing::ElementsAreArray;

class DeviceInfoFiller : public SerialScannerTest {
protected:
    bool fill(int infoLevel = fullInfoLevel, InterfaceType type = EIT_RS232)
    {
        // Clears what an earlier fill found, so that a product seen after a failed fill can't be a
        // leftover.
        device = {};
        device.interfaceType = type;
        // A new cache for each fill makes the scanner hear its questions again.
        CMenuMemory cache;
        CDeviceInfoFiller filler{&device, &portInfo, &cache, infoLevel};
        // The flag outlives the fill, so a test that sets it has to clear it before the next one.
        filler.setCancelFlag(&cancelled);
        return filler.fillDeviceInfo();
    }

    CDevice device;
    CancelFlag cancelled{false};
};

TEST_F(DeviceInfoFiller, AsksACurrentScannerEachQuestionOnceAndItsFeaturesInTwoBatches)
{
    sim::Scanner& scanner = open({.imager = false});
    // A refusal by NAK still shows that the scanner knows the command, which is why EFS_PLGENA is
    // among the features expected below.
    scanner.answer("PLGENA", Answer::Nak);
    ASSERT_TRUE(fill());

    // Thirteen features are asked for in two commands, eight in the first and five in the second.
    EXPECT_THAT(scanner.commands(),
                ElementsAre("P_INFO!", "COMPID?!", "LSRDF2?!", "TERMID?!",
                            "TRM?;CBLTBL?;ACTSTA?;PLGENA?;IMGSNP?;C39ENA?;IDMENA?;PDFENA?!",
                            "OCRENA?;CPCENA?;NETCKX?;BASLDA;RPTSCN?!"));
    EXPECT_THAT(device.product->features,
                ElementsAreArray({EFS_COMPID, EFS_FLASH_DLL_SUPPORT, EFS_TRM, EFS_CBLTBL, EFS_ACTSTA,
                                  EFS_PLGENA, EFS_C39ENA, EFS_CPCENA, EFS_NETCKX}));
    const CProduct& product = *device.product;
    EXPECT_EQ(concat(product.bootSoftwarePartNumber, '|', product.bootVersion, '|', product.bootDate, '|',
                     product.bootTime),
              "VB000410|1.0.3|Jun 21 2022|16:05:41");
    // The longer patience given to some of the questions is taken back at the end.
    EXPECT_EQ(portInfo.readRetries, 2);
}

TEST_F(DeviceInfoFiller, FallsBackOnTheBootKeysAndThenOnTheMenus)
{
    // A null entry leaves the key out of the product info. An empty app-p_name counts as absent
    // too: with no boot key either, the name comes from the menu.
    open({.settings = {{"P_NAME", "ByMenu"}, {"REV_SW", "9.9"}},
          .info = {{"mode", "  APP"},
                   {"hw-sn", "   12 34 "},
                   {"flash", std::nullopt},
                   {"app-p_name", ""},
                   {"boot-p_name", std::nullopt},
                   {"app-m_name", std::nullopt},
                   {"boot-m_name", "ByBootKey"},
                   {"app-svn-tag", std::nullopt}}});
    ASSERT_TRUE(fill());

    EXPECT_EQ(device.mode, DM_APP);
    // Blanks go from the front only. The one inside and the one at the end stay.
    EXPECT_EQ(device.product->serialNumber, "12 34 ");
    EXPECT_EQ(device.product->flashType, -1);
    EXPECT_EQ(device.product->productName, "ByMenu");
    EXPECT_EQ(device.product->description, "ByBootKey");
    EXPECT_EQ(device.product->appVersion, "9.9");

    // With both sources there, the boot key comes before the menu, so "ByMenu" is not used.
    open({.settings = {{"P_NAME", "ByMenu"}},
          .info = {{"app-p_name", std::nullopt}, {"boot-p_name", "ByBootKey"}}});
    ASSERT_TRUE(fill());
    EXPECT_EQ(device.product->productName, "ByBootKey");
}

TEST_F(DeviceInfoFiller, GivesAFeatureBatchAndTheComponentQueryThreeTimesThePatienceOfAQuery)
{
    sim::Scanner& scanner = open();
    // Ten reads in a row find nothing: more than two tries at the usual patience, fewer than one at three
    // times it.
    scanner.whenHeard("TRM?;", [&] { machine.fail({"ReadFile", 1, 10}); });
    scanner.whenHeard("COMPID", [&] { machine.fail({"ReadFile", 1, 10}); });
    ASSERT_TRUE(fill());
    EXPECT_TRUE(device.product->hasFeature(EFS_IMGSNP));
    EXPECT_TRUE(device.product->hasFeature(EFS_COMPID));
    // Asked once: the ten empty reads fitted into a single try, and the reply was still accepted
    // after them.
    EXPECT_EQ(scanner.timesHeard("TRM?;"), 1U);
    EXPECT_EQ(scanner.timesHeard("COMPID"), 1U);
}

TEST_F(DeviceInfoFiller, ProbesTheModeOnlyOfAScannerThatDoesNotKnowProductInfo)
{
    // A NAK means that the scanner knows P_INFO but refuses it, so its mode stays unknown. ENQ and
    // silence both count as not knowing it, and the mode is then probed.
    const struct {
        Answer answer;
        DeviceMode mode;
        FirmwareArchitecture architecture;
    } cases[] = {{Answer::Nak, DM_UNKNOWN, ARCH_TORVI_R2},
                 {Answer::Enq, DM_APP, ARCH_TORVI_R1},
                 {Answer::Nothing, DM_APP, ARCH_TORVI_R1}};
    for (const auto& [answer, mode, architecture] : cases) {
        SCOPED_TRACE(static_cast<int>(answer));
        sim::Scanner& scanner = open();
        scanner.answer("P_INFO", answer);
        ASSERT_TRUE(fill());
        EXPECT_EQ(device.mode, mode);
        EXPECT_EQ(device.product->architecture, architecture);
        // The serial number is found in each case, though P_INFO gives none.
        EXPECT_EQ(device.product->serialNumber, scanner.profile().serialNumber);
    }
}

TEST_F(DeviceInfoFiller, ReadsTheModeWhateverItsLetterCase)
{
    const struct {
        const char* pinfoMode; // Null for a scanner without P_INFO.
        const char* probeReply;
        DeviceMode mode;
    } cases[] = {
        {"Boot", nullptr, DM_BOOT},
        {"loader", nullptr, DM_UNKNOWN},
        {nullptr, "boot\r", DM_BOOT},
        {nullptr, "app\r", DM_APP},
    };
    for (const auto& [pinfoMode, probeReply, mode] : cases) {
        SCOPED_TRACE(pinfoMode ? pinfoMode : probeReply);
        sim::Scanner& scanner =
            open({.info = {{"mode", pinfoMode ? std::optional<std::string>{pinfoMode} : std::nullopt}}});
        // ENQ takes P_INFO away, so the mode must come from the probe's reply, here with a
        // carriage return at its end.
        if (probeReply) {
            scanner.answer("P_INFO", Answer::Enq);
            scanner.answerWith(sim::modeCommand, probeReply);
        }
        ASSERT_TRUE(fill());
        EXPECT_EQ(device.mode, mode);
        // A boot loader is not asked for features.
        EXPECT_EQ(scanner.timesHeard("TRM?") == 0, mode == DM_BOOT);
    }
}

TEST_F(DeviceInfoFiller, TakesAScannerWithoutProductInfoForAHubOnlyWhenItKnowsBothHubCommands)
{
    // A hub may also send its listing in front of the echo.
    for (const bool listingFirst : {false, true}) {
        SCOPED_TRACE(listingFirst);
        // This scanner has no product info, so the filler can tell a hub only by the commands it
        // knows.
        sim::Scanner& hub = open({.architecture = Architecture::Lumeno, .hub = sim::Hub::Listed});
        if (listingFirst)
            hub.answerWith("RPTSCN",
                           "\r\nPort  Group  Name  Address\r\n1  0  Nembi  01\r\n2  0  Ostuv  02\r\n"
                           "RPTSCN\x06!");
        ASSERT_TRUE(fill());
        EXPECT_EQ(device.product->productType, PT_HUB);
        EXPECT_EQ(device.interfaceUsage, EIU_LOB);
        EXPECT_EQ(device.product->features.front(), EFS_RPTSCN);
        EXPECT_TRUE(device.product->hasFeature(EFS_WORKGROUP));
        std::vector<std::string> listed;
        // The cast to a reference throws if the product is not a CHubProduct. Address 01 of the
        // listing becomes "#01".
        for (const CProduct& sub : dynamic_cast<const CHubProduct&>(*device.product).subProducts)
            listed.push_back(concat(sub.deviceAddress, ' ', sub.productName));
        EXPECT_THAT(listed, ElementsAre("#01 Nembi", "#02 Ostuv"));
    }

    sim::Scanner& halfHub = open({.architecture = Architecture::Lumeno, .hub = sim::Hub::Listed});
    // Refused but known, so it counts as a feature and yet does not make the scanner a hub.
    halfHub.answer("BASLDA", Answer::Nak);
    ASSERT_TRUE(fill());
    EXPECT_EQ(device.product->productType, PT_NORMAL);
    EXPECT_TRUE(device.product->hasFeature(EFS_BASLDA));
    EXPECT_TRUE(device.product->hasFeature(EFS_RPTSCN));
    // The answers to the hub check serve for the feature list as well, and neither command is sent
    // twice.
    EXPECT_EQ(halfHub.timesHeard("BASLDA"), 1U);
    EXPECT_EQ(halfHub.timesHeard("RPTSCN"), 1U);
}

TEST_F(DeviceInfoFiller, AsksOnlyForNameAndSerialNumberAtTheQuickLevelAndHeedsACancelBetweenThem)
{
    sim::Scanner& scanner = open();
    ASSERT_TRUE(fill(quickInfoLevel));
    EXPECT_THAT(scanner.commands(), ElementsAre("P_NAME?!", "SERNUM?!"));
    EXPECT_EQ(device.product->productType, PT_NONE);
    EXPECT_EQ(device.product->productName, "Quorl");
    EXPECT_EQ(device.product->serialNumber, scanner.profile().serialNumber);

    // The cancel comes with the first of the two questions. The fill then fails and leaves no
    // product, not even one with the name alone.
    sim::Scanner& cancelling = open();
    cancelling.whenHeard("P_NAME", [&] { cancelled = true; });
    EXPECT_FALSE(fill(quickInfoLevel));
    EXPECT_EQ(device.product, nullptr);
    cancelled = false;
}

TEST_F(DeviceInfoFiller, FailsWhereverTheScannerFallsSilentOrTheCallerCancels)
{
    // These fall at different points of a fill, from its first question to its second batch of
    // features.
    for (const char* command : {"P_INFO", "COMPID", "TERMID", "OCRENA"}) {
        SCOPED_TRACE(command);
        sim::Scanner& silenced = open();
        silenced.whenHeard(command, [&] { silenced.silence(); });
        EXPECT_FALSE(fill());

        sim::Scanner& hub = open({.hub = sim::Hub::Single});
        hub.whenHeard(command, [&] { cancelled = true; });
        EXPECT_FALSE(fill());
        EXPECT_EQ(device.product, nullptr);
        // The command that met the cancel is the last one heard, so nothing further was asked.
        EXPECT_THAT(hub.commands().back(), testing::HasSubstr(command));
        cancelled = false;
    }

    sim::Scanner& mute = open();
    // With no answer to come, only the flag can end this wait early, and the question is not asked
    // a second time.
    mute.answer("P_INFO", Answer::Nothing);
    mute.whenHeard("P_INFO", [&] { cancelled = true; });
    EXPECT_FALSE(fill());
    EXPECT_EQ(mute.timesHeard("P_INFO"), 1U);
    cancelled = false;
}

TEST_F(DeviceInfoFiller, GivesUpAHidScannerThatAnswersNothing)
{
    // A serial scanner that answers its ping is listed, even without a name.
    sim::Scanner& serial = open();
    for (const char* command : {"P_INFO", "P_NAME", "SERNUM"})
        serial.answer(command, Answer::Nothing);
    serial.answer(sim::modeCommand, Answer::Nothing);
    // The questions for name, serial number and mode all go unanswered, and still the fill
    // succeeds with an empty name.
    ASSERT_TRUE(fill());
    EXPECT_EQ(device.product->productName, "");

    sim::Scanner& scanner = machine.plug(sim::Link::Hid);
    CUsbHidBarcodeScanner hidPort;
    ASSERT_EQ(hidPort.open(scanner.port().path()), ERROR_SUCCESS);
    // The fixture's fill() uses portInfo, so replacing it turns the following fills to the HID
    // port.
    portInfo = {.port = &hidPort, .pollIntervalMs = 1, .readRetries = 2};
    scanner.answer("P_NAME", Answer::Nothing);
    // At the quick level one answer out of two is enough: the serial number shows that the scanner
    // is there.
    ASSERT_TRUE(fill(quickInfoLevel, EIT_USB_HID_BARCODE_SCANNER));
    EXPECT_EQ(device.product->serialNumber, scanner.profile().serialNumber);
    // One that tells its mode is there, whatever else it leaves unanswered.
    for (const char* command : {"P_INFO", "SERNUM"})
        scanner.answer(command, Answer::Nothing);
    ASSERT_TRUE(fill(fullInfoLevel, EIT_USB_HID_BARCODE_SCANNER));
    EXPECT_EQ(device.product->productName, "");

    // Now nothing at all is answered, and at either level the fill fails and leaves no product.
    scanner.silence();
    for (const int infoLevel : {fullInfoLevel, quickInfoLevel}) {
        SCOPED_TRACE(infoLevel);
        EXPECT_FALSE(fill(infoLevel, EIT_USB_HID_BARCODE_SCANNER));
        EXPECT_EQ(device.product, nullptr);
    }
}
