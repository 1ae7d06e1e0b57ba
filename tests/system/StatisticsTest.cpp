#include "tests/system/SystemTest.h"

#include "tests/support/ImportSwap.h"

#include "platform/Bstr.h"
#include "platform/CodePage.h"

#include <cstring>

namespace {

using testing::HasSubstr;

constexpr const char* deviceKey = R"(SOFTWARE\OLEforRetail\ServiceOPOS\Scanner\Till)";

class FlatStatisticsTest : public SystemTest {
protected:
    // The document has no terminator, so it ends where the buffer is as it was.
    Reply retrieve(const std::string& names) const
    {
        constexpr wchar_t untouched = 0xFFFF;
        std::wstring buffer(8192, untouched);
        std::memcpy(buffer.data(), names.c_str(), names.size() + 1);
        const long result = so->ScannerRetrieveStatistics(buffer.data());
        return {result, platform::toAnsi(buffer.substr(0, buffer.find(untouched)))};
    }
};

// Counts the library's strings that are made and not yet freed.
struct LiveStrings {
    static BSTR WINAPI allocate(const OLECHAR* text, UINT length)
    {
        BSTR made = allocation->original(text, length);
        if (made)
            ++count;
        return made;
    }

    static void WINAPI free(BSTR string)
    {
        if (string)
            --count;
        release->original(string);
    }

    static inline const ImportSwap<decltype(SysAllocStringLen)>* allocation = nullptr;
    static inline const ImportSwap<decltype(SysFreeString)>* release = nullptr;
    static inline std::atomic<int> count = 0;
};

// A till may ask for them all day.
TEST_F(FlatStatisticsTest, TheDocumentLeavesNoStringBehind)
{
    start(sim::Link::Hid);
    const ImportSwap<decltype(SysAllocStringLen)> allocation{"SysAllocStringLen", &LiveStrings::allocate,
                                                             so->module()};
    const ImportSwap<decltype(SysFreeString)> release{"SysFreeString", &LiveStrings::free, so->module()};
    LiveStrings::allocation = &allocation;
    LiveStrings::release = &release;
    EXPECT_OK(retrieve("").result);
    EXPECT_EQ(LiveStrings::count, 0);
}

TEST_F(FlatStatisticsTest, TheHostCountsAndTheDocumentDescribesTheScanner)
{
    sim::Scanner& scanner = start(sim::Link::Hid, {.description = "Bits & <Bars>", .serialNumber = "S&7"});
    ASSERT_TRUE(scanner.scanNoRead());
    scan(scanner, "A");
    scan(scanner, "B");
    EXPECT_EQ(goodScans, 2u);
    EXPECT_EQ(noReads, 1u);

    const Reply reply = retrieve("");
    EXPECT_OK(reply.result);
    EXPECT_EQ(reply.bytes,
              "<?xml version=\"1.0\" ?>\r\n"
              "<UPOSStat version=\"1.13.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
              "xmlns=\"http://www.nrf-arts.org/UnifiedPOS/namespace/\""
              " xsi:schemaLocation=\"http://www.nrf-arts.org/UnifiedPOS/namespace/UPOSStat.xsd\">\r\n"
              "\t<Event>\r\n"
              "\t\t<Parameter>\r\n"
              "\t\t\t<Name>U_GOODSCANCOUNT</Name>\r\n"
              "\t\t\t<Value>0</Value>\r\n"
              "\t\t</Parameter>\r\n"
              "\t\t<ManufacturerSpecific>\r\n"
              "\t\t\t<Name>M_NOREADCOUNT</Name>\r\n"
              "\t\t\t<Value>0</Value>\r\n"
              "\t\t</ManufacturerSpecific>\r\n"
              "\t</Event>\r\n"
              "\t<Equipment>\r\n"
              "\t\t<UnifiedPOSVersion>1.13</UnifiedPOSVersion>\r\n"
              "\t\t<DeviceCategory UPOS=\"Scanner\"/>\r\n"
              "\t\t<ManufacturerName>Vantorell</ManufacturerName>\r\n"
              "\t\t<ModelName>Bits &amp; &lt;Bars&gt;</ModelName>\r\n"
              "\t\t<SerialNumber>S&amp;7</SerialNumber>\r\n"
              "\t\t<FirmwareRevision>VA000410</FirmwareRevision>\r\n"
              "\t\t<Interface>USBHID</Interface>\r\n"
              "\t\t<InstallationDate>Mar 14 2024</InstallationDate>\r\n"
              "\t</Equipment>\r\n"
              "</UPOSStat>");
}

TEST_F(FlatStatisticsTest, NamesChooseTheElements)
{
    struct Case {
        const char* names;
        bool goodScans;
        bool noReads;
    };
    start(sim::Link::UsbSerial, {.description = "Bell\aRinger\t\xE9"});
    for (const Case& row : {Case{"U_", true, false}, Case{"m_noreadcount", false, true},
                            Case{"M_,U_GOODSCANCOUNT", true, true}}) {
        SCOPED_TRACE(row.names);
        const std::string document = retrieve(row.names).bytes;
        EXPECT_EQ(contains(document, "<Parameter>"), row.goodScans);
        EXPECT_EQ(contains(document, "<ManufacturerSpecific>"), row.noReads);
        EXPECT_THAT(document, HasSubstr("<Interface>USBSER</Interface>"));
        EXPECT_THAT(document, AllOf(HasSubstr("Ringer\t\xE9"), Not(HasSubstr("\a"))))
            << "XML allows the tab and letters beyond ASCII, and no other control character";
    }
    EXPECT_EQ(retrieve("U_,XYZ"), (Reply{OPOS_E_ILLEGAL, "U_,XYZ"}));
}

class RegistryStatisticsTest : public SystemTest {
protected:
    using Counts = std::pair<std::uint32_t, std::uint32_t>;

    sim::Scanner& startAutomation() { return start(sim::Link::Rs232, {}, {.appType = VT_APP_AUTOMATION}); }

    Reply retrieve() const
    {
        BSTR argument = platform::makeBstr(L"").release();
        const long result = so->ScannerRetrieveStatistics(&argument);
        const platform::Bstr document{argument};
        return {result, platform::toAnsi(platform::viewOf(document.get()))};
    }

    Counts counts() const
    {
        const platform::RegistryKey key = machine.key(deviceKey);
        return {key.readNumber("GOODSCANCOUNT").value_or(0), key.readNumber("NOREADCOUNT").value_or(0)};
    }
};

TEST_F(RegistryStatisticsTest, ScansAreCountedInTheDeviceKey)
{
    sim::Scanner& scanner = startAutomation();
    EXPECT_EQ(retrieve().result, OPOS_E_FAILURE) << "The key does not exist yet";
    EXPECT_EQ(so->ScannerResetStatistics(""), OPOS_E_FAILURE);
    EXPECT_EQ(so->ScannerUpdateStatistics("=1"), OPOS_E_FAILURE);

    ASSERT_TRUE(machine.key(deviceKey).writeNumber("GOODSCANCOUNT", 4294967294));
    ASSERT_TRUE(scanner.scanNoRead());
    ASSERT_TRUE(scanner.scan("A"));
    ASSERT_TRUE(eventually([&] { return counts() == Counts{4294967295, 1}; }));
    EXPECT_THAT(retrieve().bytes, HasSubstr("<Value>4294967295</Value>"));
    EXPECT_THAT(retrieve().bytes, HasSubstr("M_NOREADCOUNT</Name>\r\n\t\t\t<Value>1</Value>"));

    ASSERT_TRUE(scanner.scan("B"));
    EXPECT_TRUE(eventually([&] { return counts() == Counts{1, 1}; }));

    // The flat host's callbacks and its form of DirectIO are not for this host.
    EXPECT_EQ(goodScans, 0u);
    EXPECT_EQ(directIo(VT_DIO_MENU_COMMAND, "C39ENA?", 7), (Reply{-1, "C39ENA?"}));
}

TEST_F(RegistryStatisticsTest, AListIsAppliedWholeOrNotAtAll)
{
    struct Case {
        long (*call)(const char*);
        const char* list;
        long result;
        Counts after;
    };
    constexpr Counts before{70, 7};
    const auto reset = so->ScannerResetStatistics;
    const auto update = so->ScannerUpdateStatistics;
    const Case cases[]{
        {reset, "", 0, {0, 0}},
        {reset, "u_", 0, {0, 7}},
        {reset, "M_NOREADCOUNT", 0, {70, 0}},
        {reset, "XYZ", 106, before},
        {reset, "U_,XYZ", 114, before},
        {update, "u_goodscancount=12", 0, {12, 7}},
        {update, "=5", 0, {5, 5}},
        {update, "U_=1,M_=4294967295,U_=2", 0, {2, 4294967295}},
        {update, "", 106, before},
        {update, "U_", 106, before},
        {update, "U_=", 106, before},
        {update, "U_=1a", 106, before},
        {update, "U_=4294967296", 106, before},
        {update, "U_=00000000001", 106, before},
        {update, "U_=1,M_=-1", 114, before},
        {update, "U_=1,XYZ=2", 114, before},
    };
    startAutomation();
    const platform::RegistryKey key = machine.key(deviceKey);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.list);
        key.writeNumber("GOODSCANCOUNT", before.first);
        key.writeNumber("NOREADCOUNT", before.second);
        EXPECT_EQ(row.call(row.list), row.result);
        EXPECT_EQ(get(PIDX_ResultCodeExtended), row.result == 114 ? OPOS_ESTATS_ERROR : row.result);
        EXPECT_EQ(counts(), row.after);
    }

    // A counter that the registry refuses to write is a failure.
    const auto refuse = [](HKEY, LPCSTR, DWORD, DWORD, const BYTE*, DWORD)
                            WINAPI -> LSTATUS { return ERROR_ACCESS_DENIED; };
    const ImportSwap<decltype(RegSetValueExA)> refusal{"RegSetValueExA", refuse, so->module()};
    EXPECT_EQ(reset("M_"), OPOS_E_FAILURE);
    EXPECT_EQ(update("M_=1"), OPOS_E_FAILURE);
}

} // namespace
