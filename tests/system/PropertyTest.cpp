#include "tests/system/SystemTest.h"

#include "tests/system/DebuggerOutput.h"

#include <future>

namespace {

using namespace std::string_view_literals;

class PropertyTest : public SystemTest {
protected:
    // Fires the data event of one scan, which leaves its values in the properties.
    void deliver(sim::Scanner& scanner, std::string_view data, sim::Symbology symbology)
    {
        const std::size_t before = events().size();
        ASSERT_OK(set(PIDX_DataEventEnabled, 1));
        ASSERT_TRUE(scanner.scan(data, symbology));
        awaitEvents(before + 1);
    }

    void reopen(const OpenOptions& options)
    {
        ASSERT_OK(so->ScannerCloseService());
        ASSERT_OK(open(options));
        claimAndEnable();
    }
};

// The indexes are literals here, so that a slip in the header cannot hide.
TEST_F(PropertyTest, NumbersHaveTheirDefaultsAgainAfterEachOpenAndClose)
{
    struct Property {
        long index;
        long closed;
        long opened;
        bool writable;
    };
    // PowerNotify is written after the capabilities are read, so that one which reads it shows.
    constexpr Property properties[]{
        {1, 0, 0, false},        {2, 0, 0, true},    {4, 0, 0, true},     {8, 1013211, 1013211, false},
        {9, 1, 2, false},        {10, 0, 0, true},   {11, 0, 0, true},    {12, 0, 0, false},
        {14, 2000, 2000, false}, {501, 0, 1, false}, {502, 0, 1, false},  {503, 0, 1, false},
        {504, 0, 0, false},      {505, 0, 1, false}, {10001, 0, 0, true}, {10002, 0, 0, true},
        {13, 0, 0, true},        {5, 0, 0, false},   {-1, 0, 0, false},
    };
    machine.plug(sim::Link::Hid);
    init();

    for (int round = 0; round < 2; ++round) {
        for (const Property& property : properties)
            EXPECT_EQ(get(property.index), property.closed) << property.index;

        ASSERT_OK(open());
        for (const auto& [index, closed, opened, writable] : properties) {
            SCOPED_TRACE(index);
            const long result = writable ? 0 : 106;
            EXPECT_EQ(get(index), opened);
            EXPECT_EQ(set(index, 1), result);
            EXPECT_EQ(get(index), writable ? 1 : opened);
            EXPECT_EQ(get(6), result);
            EXPECT_EQ(get(7), result);
        }
        ASSERT_OK(so->ScannerCloseService());
    }
}

TEST_F(PropertyTest, TextsHaveDefaultsAndCannotBeWritten)
{
    init();
    EXPECT_EQ(text(1000001), "[Error]");
    EXPECT_EQ(text(1000002), "Vantorell Barcode Scanner");
    EXPECT_EQ(text(1000003), "Vantorell Scanner");
    EXPECT_EQ(text(1000004), "Vantorell OPOS Scanner (Barcode) Service Object");
    EXPECT_EQ(text(1000005), "[Error: Automation?]");
    EXPECT_EQ(text(1010001), "[Error]");
    EXPECT_EQ(text(1010002), "[Error]");
    EXPECT_EQ(so->ScannerSetPropertyString(1010001, "text"), OPOS_E_ILLEGAL);
}

TEST_F(PropertyTest, PowerStateIsKnownOnlyWhileTheDeviceAndPowerNotifyAreEnabled)
{
    start();
    EXPECT_EQ(get(PIDX_PowerState), OPOS_PS_ONLINE);
    EXPECT_EQ(set(PIDX_PowerNotify, OPOS_PN_DISABLED), OPOS_E_ILLEGAL);

    ASSERT_OK(set(PIDX_DeviceEnabled, 0));
    EXPECT_EQ(get(PIDX_PowerState), OPOS_PS_UNKNOWN);

    ASSERT_OK(set(PIDX_PowerNotify, OPOS_PN_DISABLED));
    ASSERT_OK(set(PIDX_DeviceEnabled, 1));
    EXPECT_EQ(get(PIDX_PowerState), OPOS_PS_UNKNOWN);
}

TEST_F(PropertyTest, TheCodeIdAndTheAimIdentifierGiveTheScanDataType)
{
    constexpr std::pair<sim::Symbology, long> map[]{
        {{'a', "F0"}, 107}, {{'b', "A0"}, 108}, {{'i', "G0"}, 109}, {{'j', "C0"}, 110},    {{'d', "E0"}, 104},
        {{'d', "E3"}, 119}, {{'D', "E4"}, 103}, {{'D', "E3"}, 118}, {{'c', "E0"}, 101},    {{'c', "E3"}, 111},
        {{'E', "E0"}, 102}, {{'E', "E3"}, 112}, {{'f', "S0"}, 105}, {{'e', "I0"}, 106},    {{'x', "U0"}, 202},
        {{'O', "o1"}, 121}, {{'O', "o2"}, 122}, {{'r', "L0"}, 201}, {{'I', "C1"}, 120},    {{'s', "Q2"}, 204},
        {{'s', "Q1"}, 205}, {{'z', "z0"}, 206}, {{'R', "L0"}, 207}, {{'w', "d1"}, 203},    {{'y', "e0"}, 131},
        {{'{', "e0"}, 131}, {{'}', "e0"}, 132}, {{'A', "E3"}, 501}, {{'\xE4', "X0"}, 501},
    };
    sim::Scanner& scanner = start();
    ASSERT_OK(set(PIDXScan_DecodeData, 1));
    for (const auto& [symbology, type] : map) {
        deliver(scanner, "123", symbology);
        EXPECT_EQ(get(PIDXScan_ScanDataType), type) << symbology.codeId << ']' << symbology.aimId;
    }

    // Only 1 asks for it.
    for (const auto& [decodeGs1Ltd, type] : {std::pair{"2", 131}, std::pair{"1", 1000}}) {
        reopen({.decodeGs1Ltd = decodeGs1Ltd});
        ASSERT_OK(set(PIDXScan_DecodeData, 1));
        deliver(scanner, "123", {'{', "e0"});
        EXPECT_EQ(get(PIDXScan_ScanDataType), type) << decodeGs1Ltd;
    }
}

TEST_F(PropertyTest, TheOptionsShapeScanDataAndItsLabel)
{
    struct Case {
        const char* scanDataOption;
        long decode;
        long conversion;
        std::string_view data;
        std::string_view label;
    };
    constexpr Case cases[]{
        {"0", 1, OPOS_BC_NONE, "d]E0A\a\x9C", "A\a\x9C"},
        {"0", 0, OPOS_BC_NONE, "d]E0A\a\x9C", ""},
        {"0", 1, OPOS_BC_NIBBLE, "645=453041079<", "41079<"},
        {"0", 1, OPOS_BC_DECIMAL, "100093069048065007156", "065007156"},
        {"2", 1, OPOS_BC_NONE, "d]E0A\a\x9C", "A\a\x9C"},
        {"1", 0, OPOS_BC_NIBBLE, "41079<", ""},
        {"1", 1, OPOS_BC_DECIMAL, "065007156", "065007156"},
        {"1", 1, 7, "A\a\x9C", "A\a\x9C"},
    };
    sim::Scanner& scanner = start(sim::Link::Hid);
    for (const Case& row : cases) {
        SCOPED_TRACE(&row - cases);
        reopen({.scanDataOption = row.scanDataOption});
        ASSERT_OK(set(PIDXScan_DecodeData, row.decode));
        ASSERT_OK(set(PIDX_BinaryConversion, row.conversion));
        deliver(scanner, "A\a\x9C", sim::ean13);
        EXPECT_EQ(text(PIDXScan_ScanData), row.data);
        EXPECT_EQ(text(PIDXScan_ScanDataLabel), row.label);
        EXPECT_EQ(get(PIDXScan_ScanDataType), row.decode ? SCAN_SDT_EAN13 : SCAN_SDT_UNKNOWN);
    }

    // A scan without decoding leaves no type behind from the decoded one before it.
    ASSERT_OK(set(PIDXScan_DecodeData, 0));
    deliver(scanner, "A\a\x9C", sim::ean13);
    EXPECT_EQ(get(PIDXScan_ScanDataType), SCAN_SDT_UNKNOWN);

    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    ASSERT_OK(so->ScannerClearInputProperties());
    EXPECT_EQ(text(PIDXScan_ScanData), "");
    EXPECT_EQ(text(PIDXScan_ScanDataLabel), "");
    EXPECT_EQ(get(PIDXScan_ScanDataType), SCAN_SDT_UNKNOWN);
    EXPECT_EQ(get(PIDX_DataEventEnabled), 1);

    so->ScannerInitClosedVars();
    EXPECT_EQ(text(PIDXScan_ScanData), "[Error]");
    EXPECT_EQ(get(PIDXScan_DecodeData), 0);
}

// A control object's application may release from its own thread while the core's thread is about to fire.
TEST_F(PropertyTest, AScanWhoseEventAReleaseDropsLeavesThemAsTheyWere)
{
    sim::Scanner& scanner = start(sim::Link::Rs232, {}, {.debugType = "DEFAULT"});
    ASSERT_OK(set(PIDXScan_DecodeData, 1));
    deliver(scanner, "A", sim::code128);

    std::atomic<bool> taken = false;
    const OnDebuggerLine beforeFiring{"ScnrSO.FireDataEvent", [&] {
                                          taken = true;
                                          EXPECT_TRUE(becomes(PIDX_Claimed, 0));
                                      }};
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    ASSERT_TRUE(scanner.scan("2012345678903", sim::ean13));
    ASSERT_TRUE(eventually([&] { return taken.load(); }));
    ASSERT_OK(so->ScannerReleaseDevice());

    EXPECT_THAT(events(), testing::ElementsAre("data A"));
    EXPECT_EQ(text(PIDXScan_ScanData), "A");
    EXPECT_EQ(text(PIDXScan_ScanDataLabel), "A");
    EXPECT_EQ(get(PIDXScan_ScanDataType), SCAN_SDT_Code128);
}

// A clear that comes while an event fills the properties follows it, and is not undone by it.
TEST_F(PropertyTest, AClearWaitsForTheEventThatIsFillingThem)
{
    const DebuggerOutput output;
    sim::Scanner& scanner = start(sim::Link::Rs232, {}, {.debugType = "DEFAULT"});
    ASSERT_OK(set(PIDXScan_DecodeData, 1));

    std::atomic<bool> filling = false;
    std::atomic<bool> cleared = false;
    const platform::Event goOn{platform::Event::Reset::Manual};
    const OnDebuggerLine whileFilling{"ScnrSO.ProcessBarcodeEventData", [&] {
                                          filling = true;
                                          goOn.wait(patienceMs);
                                      }};
    std::future<long> clearing;
    const platform::ScopeExit letGo{[&] { goOn.set(); }};
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    ASSERT_TRUE(scanner.scan("A", sim::code128));
    ASSERT_TRUE(eventually([&] { return filling.load(); }));

    clearing = std::async(std::launch::async, [&] {
        const long result = so->ScannerClearInputProperties();
        cleared = true;
        return result;
    });
    ASSERT_TRUE(eventually([&] { return contains(output.text(), "ScnrSO.ClearInputProps"); }));
    EXPECT_FALSE(eventually([&] { return cleared.load(); }, momentMs));

    goOn.set();
    EXPECT_OK(clearing.get());
    awaitEvents(1);
    EXPECT_EQ(text(PIDXScan_ScanData), "");
    EXPECT_EQ(text(PIDXScan_ScanDataLabel), "");
    EXPECT_EQ(get(PIDXScan_ScanDataType), SCAN_SDT_UNKNOWN);
}

TEST_F(PropertyTest, ABarcodeOfAnyLengthAndAnyBytesArrivesWhole)
{
    sim::Scanner& scanner = start(sim::Link::Hid);
    ASSERT_OK(set(PIDXScan_DecodeData, 1));
    for (const std::string& barcode : {std::string{"\0a\0"sv}, sim::sampleBytes(10000)}) {
        deliver(scanner, barcode, sim::qrCode);
        EXPECT_EQ(text(PIDXScan_ScanData), barcode);
        EXPECT_EQ(text(PIDXScan_ScanDataLabel), barcode);
    }
}

} // namespace
