#include "examples/ControlObject.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "sim/FlashLibrary.h"
#include "tests/support/ImportSwap.h"
#include "tests/system/LiveBlocks.h"
#include "tests/system/SystemTest.h"
#include "tests/system/Turn.h"

#include <fstream>
#include <process.h>
#include <set>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using testing::Contains;
using testing::HasSubstr;

constexpr CLSID scannerClass{0x2650602a, 0x1c05, 0x42b9, {0xb4, 0xd3, 0xc0, 0x3a, 0x8b, 0x02, 0x3e, 0xc3}};
constexpr IID scannerInterface{0x50a7d130, 0x0560, 0x444e, {0x8a, 0x36, 0x8c, 0xda, 0xed, 0x08, 0x2c, 0x42}};
constexpr const char* classKey = R"(CLSID\{2650602A-1C05-42B9-B4D3-C03A8B023EC3})";

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor" // No COM interface has one.

// A control object that records its events, and fails the test if the service touches its reference count.
class StandIn final : public ControlObject {
public:
    StandIn()
    {
        onData = [this](long status) {
            EXPECT_EQ(status, 0);
            events.push_back("data " + platform::toAnsi(text(PIDXScan_ScanData)));
        };
        onError = [this](long result, long extendedResult, long locus, long& response) {
            events.push_back(concat("error ", result, ' ', extendedResult, ' ', locus, ' ', response));
            response = errorResponse;
        };
        onStatusUpdate = [this](long status) { events.push_back(concat("status ", status)); };
    }

    ULONG WINAPI AddRef() override { return countReference(); }
    ULONG WINAPI Release() override { return countReference(); }

    HRESULT WINAPI GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT count, LCID locale,
                                 DISPID* id) override
    {
        if (const auto asked = std::exchange(whenAsked, {}))
            asked();
        return unknownName == *names ? DISP_E_UNKNOWNNAME
                                     : ControlObject::GetIDsOfNames(reserved, names, count, locale, id);
    }

    HRESULT WINAPI Invoke(DISPID id, REFIID reserved, LCID locale, WORD flags, DISPPARAMS* arguments,
                          VARIANT* result, EXCEPINFO* exception, UINT* wrongArgument) override
    {
        if (const auto run = onceOnServiceThread.with([](auto& once) { return std::exchange(once, {}); }))
            return run();
        return ControlObject::Invoke(id, reserved, locale, flags, arguments, result, exception,
                                     wrongArgument);
    }

    std::vector<std::string> events;
    long errorResponse = OPOS_ER_CLEAR;
    std::wstring unknownName;
    // Runs when the service first asks for a method's identifier.
    std::function<void()> whenAsked;

    // Takes the place of the next event's handling.
    platform::Guarded<std::function<HRESULT()>> onceOnServiceThread;

private:
    static ULONG countReference()
    {
        ADD_FAILURE() << "The control object's reference count was touched";
        return 1;
    }
};

// Each key below the root and each of its values, as "key" and "key\\[name]=text".
std::vector<std::string> contentsOf(HKEY root, const std::string& path = {})
{
    std::vector<std::string> lines;
    const auto key = platform::RegistryKey::open(root, path, KEY_READ);
    std::array<char, 256> name{};
    for (DWORD index = 0;; ++index) {
        DWORD size = name.size();
        if (RegEnumValueA(key.get(), index, name.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        lines.push_back(concat(path, "\\[", name.data(), "]=", key.readText(name.data()).value_or("")));
    }
    for (DWORD index = 0; RegEnumKeyA(key.get(), index, name.data(), name.size()) == ERROR_SUCCESS; ++index) {
        const std::string below = path.empty() ? name.data() : concat(path, '\\', name.data());
        lines.push_back(below);
        std::ranges::move(contentsOf(root, below), std::back_inserter(lines));
    }
    return lines;
}

// The registry keys that the library has made and not yet closed. Only the test's thread calls into it.
struct MadeKeys {
    static LSTATUS WINAPI create(HKEY root, LPCWSTR path, DWORD reserved, LPWSTR keyClass, DWORD options,
                                 REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY key,
                                 LPDWORD disposition)
    {
        const LSTATUS status =
            creation->original(root, path, reserved, keyClass, options, access, security, key, disposition);
        if (status == ERROR_SUCCESS)
            open.insert(*key);
        return status;
    }

    static LSTATUS WINAPI close(HKEY key)
    {
        open.erase(key);
        return closing->original(key);
    }

    static inline const ImportSwap<decltype(RegCreateKeyExW)>* creation = nullptr;
    static inline const ImportSwap<decltype(RegCloseKey)>* closing = nullptr;
    static inline std::set<HKEY> open;
};

[[nodiscard]] bool pumpUntil(const std::function<bool()>& condition)
{
    return eventually([&] {
        for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);)
            DispatchMessageW(&message);
        return condition();
    });
}

[[nodiscard]] bool receives(const StandIn& control, const std::string& event)
{
    return pumpUntil([&] { return std::ranges::count(control.events, event) > 0; });
}

class AutomationTest : public SystemTest {
protected:
    AutomationTest()
    {
        deviceKey.writeText(nullptr, "VT.ScannerSO");
        deviceKey.writeNumber("SCANDATAOPTION_01", 1);
    }

    void TearDown() override
    {
        control.releaseService();
        other.releaseService();
        EXPECT_TRUE(pumpUntil([&] { return callEntry("DllCanUnloadNow") == S_OK; }));

        // Unlike a flat host, COM frees the library without another call.
        so.reset();
        SystemTest::TearDown();
    }

    template <typename... Arguments>
    HRESULT callEntry(const char* name, Arguments... arguments) const
    {
        const auto address = reinterpret_cast<void (*)()>(GetProcAddress(so->module(), name));
        return reinterpret_cast<HRESULT(WINAPI*)(Arguments...)>(address)(arguments...);
    }

    // Straight from the factory, which needs no registration.
    template <typename Interface = IUnknown>
    Interface* newObject(const IID& wanted = IID_IUnknown) const
    {
        IClassFactory* factory = nullptr;
        Interface* object = nullptr;
        EXPECT_EQ(callEntry("DllGetClassObject", &scannerClass, &IID_IClassFactory, &factory), S_OK);
        EXPECT_EQ(factory->CreateInstance(nullptr, wanted, reinterpret_cast<void**>(&object)), S_OK);
        factory->Release();
        return object;
    }

    static void openAndEnable(StandIn& user)
    {
        ASSERT_OK(user.open(L"Till", L"Any class"));
        ASSERT_OK(user.call(L"ClaimDevice", long{patienceMs}));
        ASSERT_OK(user.set(PIDX_PowerNotify, OPOS_PN_ENABLED));
        ASSERT_OK(user.set(PIDX_DeviceEnabled, 1));
        ASSERT_OK(user.set(PIDX_DataEventEnabled, 1));
    }

    sim::Scanner& startControl()
    {
        sim::Scanner& scanner = machine.plug(sim::Link::Rs232);
        control.adopt(newObject());
        openAndEnable(control);
        return scanner;
    }

    const platform::RegistryKey deviceKey = machine.key(R"(SOFTWARE\OLEforRetail\ServiceOPOS\Scanner\Till)");
    StandIn control;
    StandIn other;
};

// With the class in the real registry, where COM and other programs look.
class RegisteredTest : public AutomationTest {
protected:
    RegisteredTest()
    {
        machine.useRealClasses();
        EXPECT_EQ(callEntry("DllRegisterServer"), S_OK);
        CoInitialize(nullptr);
    }

    void TearDown() override
    {
        control.releaseService();
        CoUninitialize();
        EXPECT_EQ(callEntry("DllUnregisterServer"), S_OK);
        AutomationTest::TearDown();
    }

    const Turn registration{L"VTScannerSO tests: registration"};
};

TEST_F(RegisteredTest, AControlObjectTakesAScannerFromOpenToClose)
{
    sim::Scanner& scanner = machine.plug(sim::Link::Hid);
    deviceKey.writeNumber("DECODE_GS1_LTD", 1);
    control.create(L"VT.ScannerSO");
    ASSERT_NO_FATAL_FAILURE(openAndEnable(control));

    ASSERT_OK(control.set(PIDXScan_DecodeData, 1));
    ASSERT_TRUE(scanner.scanNoRead());
    ASSERT_TRUE(scanner.scan("0115012345678907", {'{', "e0"}));
    ASSERT_TRUE(receives(control, "data 0115012345678907"));
    EXPECT_EQ(control.get(PIDXScan_ScanDataType), VT_SDT_GS1DATABAR_LIMITED);

    platform::Bstr text;
    ASSERT_TRUE(eventually([&] { return deviceKey.readNumber("GOODSCANCOUNT") == 1u; }));
    EXPECT_EQ(deviceKey.readNumber("NOREADCOUNT"), 1u);
    EXPECT_OK(control.call(L"UpdateStatistics", L"U_GOODSCANCOUNT=41"));
    EXPECT_OK(control.call(L"ResetStatistics", L"M_"));
    EXPECT_OK(control.call(L"RetrieveStatistics", text.put()));
    EXPECT_THAT(text.get(), testing::AllOf(HasSubstr(L"<Value>41<"), HasSubstr(L"<Value>0<")));

    // The string is shorter than the room that the caller announces, and zeros follow the command in it.
    long length = 100;
    BSTR exchanged = SysAllocStringLen(L"DECHDR?\0\0\0", 10);
    EXPECT_OK(control.call(L"DirectIO", VT_DIO_MENU_COMMAND, &length, &exchanged));
    EXPECT_THAT(std::wstring(exchanged, length), testing::StartsWith(L"DECHDR1\x06"));
    // Between the image formats and the menu command there is no command, whatever the string says.
    SysFreeString(exchanged);
    exchanged = SysAllocString(L"C39ENA?");
    EXPECT_EQ(control.call(L"DirectIO", VT_DIO_MENU_COMMAND - 1, &length, &exchanged), OPOS_E_ILLEGAL);
    // Nor is there room in a string whose room is said to be negative.
    length = -1;
    EXPECT_EQ(control.call(L"DirectIO", VT_DIO_MENU_COMMAND, &length, &exchanged), OPOS_E_ILLEGAL);
    EXPECT_STREQ(exchanged, L"C39ENA?");

    control.errorResponse = OPOS_ER_CONTINUEINPUT;
    ASSERT_OK(control.set(PIDX_DataEventEnabled, 1));
    control.call(L"DirectIO", VT_DIO_SIMULATE_ERROR, &length, &exchanged);
    SysFreeString(exchanged);
    ASSERT_TRUE(receives(control, "error 111 2 2 12"));
    ASSERT_TRUE(scanner.scan("after\0the error"sv));
    ASSERT_TRUE(receives(control, "data after\0the error"s));
    EXPECT_EQ(control.get(PIDX_State), OPOS_S_ERROR) << "The handler's response was not heard";

    scanner.unplug();
    ASSERT_TRUE(receives(control, "status 2004"));
    EXPECT_OK(control.call(L"CloseService"));
    EXPECT_EQ(control.events.size(), 4u);
    EXPECT_EQ(callEntry("DllCanUnloadNow"), S_FALSE);
}

TEST_F(RegisteredTest, AScriptHostCreatesTheObjectAndCallsIt)
{
    std::ofstream{"till.vbs"} << R"(
        Class NoControl
        End Class
        Set so = CreateObject("VT.ScannerSO")
        Set out = CreateObject("Scripting.FileSystemObject").CreateTextFile("said.txt")
        index = 8
        out.WriteLine so.getpropertynumber(index)
        out.WriteLine so.GetPropertyString(1000004.0)
        out.WriteLine so.OpenService("Scanner", "Till", New NoControl)
        out.WriteLine so.COFreezeEvents(True)
        out.WriteLine so.RetrieveStatistics(names) & " " & TypeName(names)
        On Error Resume Next
        so.CheckHealth "not a number"
        out.WriteLine Err.Number
        out.Close
    )";

    EXPECT_EQ(_wspawnlp(_P_WAIT, L"cscript.exe", L"cscript", L"//nologo", L"till.vbs", nullptr), 0);
    EXPECT_EQ(readFile("said.txt"), "1013211\r\nVantorell OPOS Scanner (Barcode) Service Object\r\n"
                                    "104\r\n101\r\n101 String\r\n13\r\n");
}

TEST_F(AutomationTest, OnlyRegistrationWritesTheClassAndUnregistrationRemovesIt)
{
    const auto key = [](const std::string& path) {
        return platform::RegistryKey::open(HKEY_CLASSES_ROOT, path, KEY_READ);
    };
    EXPECT_FALSE(key(classKey));

    {
        const ImportSwap<decltype(RegCreateKeyExW)> creation{"RegCreateKeyExW", &MadeKeys::create,
                                                             so->module()};
        const ImportSwap<decltype(RegCloseKey)> closing{"RegCloseKey", &MadeKeys::close, so->module()};
        MadeKeys::creation = &creation;
        MadeKeys::closing = &closing;
        ASSERT_EQ(callEntry("DllRegisterServer"), S_OK);
        EXPECT_THAT(MadeKeys::open, testing::IsEmpty()) << "Keys that the registration left open";
    }
    const std::string library = ScannerLibrary::builtFile().string();
    const std::string serverKey = concat(classKey, R"(\InprocServer32)");
    const std::string progIdKey = "VT.ScannerSO";
    EXPECT_THAT(contentsOf(HKEY_CLASSES_ROOT),
                testing::UnorderedElementsAre(
                    "CLSID", classKey, concat(classKey, R"(\[]=VT.ScannerSO)"), serverKey,
                    concat(serverKey, R"(\[]=)", library),
                    concat(serverKey, R"(\[ThreadingModel]=Apartment)"), concat(classKey, R"(\ProgID)"),
                    concat(classKey, R"(\ProgID\[]=VT.ScannerSO)"), progIdKey,
                    concat(progIdKey, R"(\[]=VT.ScannerSO)"), concat(progIdKey, R"(\CLSID)"),
                    concat(progIdKey, R"(\CLSID\[]={2650602A-1C05-42B9-B4D3-C03A8B023EC3})")));

    EXPECT_EQ(callEntry("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(key(classKey));
    EXPECT_FALSE(key("VT.ScannerSO"));
    EXPECT_EQ(callEntry("DllUnregisterServer"), S_OK);
}

// A folder deeper than the room that a path is first given.
TEST_F(AutomationTest, ALibraryInADeepFolderRegistersItsWholePath)
{
    const std::filesystem::path folder =
        std::filesystem::current_path() / std::string(150, 'd') / std::string(150, 'e');
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "VTScannerSO.dll";
    std::filesystem::copy_file(ScannerLibrary::builtFile(), copy);
    so.reset();
    so.emplace(copy);

    ASSERT_EQ(callEntry("DllRegisterServer"), S_OK);
    EXPECT_EQ(platform::RegistryKey::open(HKEY_CLASSES_ROOT, concat(classKey, R"(\InprocServer32)"), KEY_READ)
                  .readText(nullptr),
              copy.string());
    EXPECT_EQ(callEntry("DllUnregisterServer"), S_OK);
}

TEST_F(AutomationTest, ARegistrationThatFailsHalfWayLeavesTheClassesAsTheyWere)
{
    struct Value {
        std::string key;
        const char* name;
        std::string text;
    };
    // Under a key that lasts only until the system restarts, the registration can make no key of its own.
    struct Classes {
        std::string lastsUntilRestart;
        std::vector<Value> values;
    };
    const std::string serverKey = concat(classKey, R"(\InprocServer32)");
    const Classes before[]{
        {"VT.ScannerSO", {{"VT.ScannerSO", nullptr, "VT.ScannerSO"}}},
        // Another copy of the library, registered at another path and without a threading model, which keeps
        // working.
        {classKey,
         {{classKey, nullptr, "VT.ScannerSO"},
          {serverKey, nullptr, R"(C:\Till\VTScannerSO.dll)"},
          {"VT.ScannerSO", nullptr, "VT.ScannerSO"},
          {R"(VT.ScannerSO\CLSID)", nullptr, "{2650602A-1C05-42B9-B4D3-C03A8B023EC3}"}}},
    };
    for (const auto& [lastsUntilRestart, values] : before) {
        SCOPED_TRACE(lastsUntilRestart);
        for (const auto& [key, name, text] : values) {
            platform::KeyHandle made;
            ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr,
                                      key.starts_with(lastsUntilRestart) ? REG_OPTION_VOLATILE
                                                                         : REG_OPTION_NON_VOLATILE,
                                      KEY_WRITE, nullptr, made.put(), nullptr),
                      ERROR_SUCCESS);
            EXPECT_TRUE(platform::RegistryKey::open(HKEY_CLASSES_ROOT, key, KEY_WRITE).writeText(name, text));
        }
        const std::vector<std::string> classes = contentsOf(HKEY_CLASSES_ROOT);

        EXPECT_EQ(callEntry("DllRegisterServer"), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
        EXPECT_EQ(contentsOf(HKEY_CLASSES_ROOT), classes);
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID");
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "VT.ScannerSO");
    }
}

TEST_F(AutomationTest, TheFactoryServesItsOwnClassAndALockKeepsTheLibrary)
{
    auto* factory = reinterpret_cast<IClassFactory*>(&control);
    EXPECT_EQ(callEntry("DllGetClassObject", &scannerInterface, &IID_IClassFactory, &factory),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    ASSERT_EQ(callEntry("DllGetClassObject", &scannerClass, &IID_IClassFactory, &factory), S_OK);

    void* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(&control, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IStream, &object), E_NOINTERFACE);
    factory->LockServer(TRUE);
    EXPECT_EQ(callEntry("DllCanUnloadNow"), S_FALSE);
    factory->Release();
    EXPECT_EQ(callEntry("DllCanUnloadNow"), S_FALSE);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(callEntry("DllGetClassObject", &scannerClass, &IID_IUnknown, &unknown), S_OK);
    unknown->Release();
    ASSERT_EQ(callEntry("DllGetClassObject", &scannerClass, &IID_IClassFactory, &factory), S_OK);
    factory->LockServer(FALSE);
    factory->Release();
}

TEST_F(AutomationTest, TheMethodsHaveTheIdentifiersOneToTwentyThree)
{
    auto* object = newObject<IDispatch>(scannerInterface);
    DISPID expected = 0;
    for (std::wstring method : {L"CheckHealth",
                                L"ClaimDevice",
                                L"Claim",
                                L"ClearInput",
                                L"ClearInputProperties",
                                L"ClearOutput",
                                L"CloseService",
                                L"Close",
                                L"COFreezeEvents",
                                L"CompareFirmwareVersion",
                                L"DirectIO",
                                L"GetOpenResult",
                                L"OpenService",
                                L"Release",
                                L"ReleaseDevice",
                                L"ResetStatistics",
                                L"RetrieveStatistics",
                                L"UpdateFirmware",
                                L"UpdateStatistics",
                                L"GetPropertyNumber",
                                L"GetPropertyString",
                                L"SetPropertyNumber",
                                L"SetPropertyString"}) {
        LPOLESTR name = method.data();
        DISPID id = 0;
        object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id);
        EXPECT_EQ(id, ++expected);
    }
    object->Release();
}

TEST_F(AutomationTest, AStringThatTheCallerDoesNotTakeIsFreed)
{
    auto* object = newObject<IDispatch>(scannerInterface);
    std::wstring method = L"GetPropertyString";
    LPOLESTR name = method.data();
    DISPID id = 0;
    ASSERT_EQ(object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id), S_OK);
    VARIANT index = platform::toVariant(long{PIDX_ServiceObjectDescription});
    DISPPARAMS arguments{.rgvarg = &index, .cArgs = 1};

    const LiveBlocks& blocks = LiveBlocks::registered();
    const long before = blocks.count();
    constexpr long calls = 100;
    for (long call = 0; call < calls; ++call)
        ASSERT_EQ(object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &arguments, nullptr,
                                 nullptr, nullptr),
                  S_OK);
    // A few may stay in a cache of freed strings.
    EXPECT_LT(blocks.count() - before, calls / 2);
    object->Release();
}

TEST_F(AutomationTest, FrozenEventsWaitAndCanBeCleared)
{
    sim::Scanner& scanner = startControl();
    ASSERT_OK(control.call(L"COFreezeEvents", true));
    EXPECT_EQ(control.get(PIDX_FreezeEvents), 1);
    ASSERT_TRUE(scanner.scan("cleared"));
    ASSERT_TRUE(pumpUntil([&] { return control.get(PIDX_DataCount) == 1; }));
    EXPECT_OK(control.call(L"ClearInput"));

    ASSERT_TRUE(scanner.scan("kept"));
    ASSERT_OK(control.call(L"COFreezeEvents", false));
    ASSERT_TRUE(receives(control, "data kept"));
    EXPECT_EQ(control.events.size(), 1u);
    EXPECT_OK(control.call(L"ClearInputProperties"));
    EXPECT_EQ(control.text(PIDXScan_ScanData), L"");
}

TEST_F(AutomationTest, AfterAFirmwareUpdateTheScannerIsClaimedAgain)
{
    const sim::FlashLibrary flashing;
    sim::FlashLibrary::install();
    sim::Scanner& scanner = startControl();
    ASSERT_OK(control.set(PIDXScan_DecodeData, 1));
    ASSERT_TRUE(scanner.scan("old firmware"));
    ASSERT_TRUE(receives(control, "data old firmware"));
    ASSERT_OK(control.set(PIDX_BinaryConversion, OPOS_BC_NIBBLE));
    ASSERT_OK(control.set(PIDX_DataEventEnabled, 1));

    ASSERT_OK(control.call(L"UpdateFirmware", sim::FlashLibrary::writeFirmware().c_str()));
    ASSERT_TRUE(receives(control, "status 2205"));
    EXPECT_THAT(control.events, Contains("status 2150"));
    EXPECT_EQ(control.get(PIDX_Claimed), 1);
    EXPECT_EQ(control.get(PIDX_DeviceEnabled), 0);
    EXPECT_EQ(control.get(PIDX_DataEventEnabled), 0);
    // As after an open, and the data of the old firmware are gone.
    EXPECT_EQ(control.get(PIDXScan_DecodeData), 0);
    EXPECT_EQ(control.get(PIDX_BinaryConversion), OPOS_BC_NONE);
    EXPECT_EQ(control.get(PIDX_PowerNotify), OPOS_PN_DISABLED);
    EXPECT_EQ(control.text(PIDXScan_ScanData), L"");

    ASSERT_OK(control.set(PIDX_DeviceEnabled, 1));
    ASSERT_OK(control.set(PIDX_DataEventEnabled, 1));
    ASSERT_TRUE(scanner.scan("new firmware"));
    EXPECT_TRUE(receives(control, "data new firmware"));
}

// The host hears the final status even when the new claim fails, and finds the scanner released.
TEST_F(AutomationTest, AClaimThatFailsAfterAFirmwareUpdateStillLetsTheFinalStatusThrough)
{
    const sim::FlashLibrary flashing;
    sim::FlashLibrary::install();
    sim::Scanner& scanner = startControl();
    scanner.answer("UPACK", sim::Answer::Nak);

    ASSERT_OK(control.call(L"UpdateFirmware", sim::FlashLibrary::writeFirmware().c_str()));
    ASSERT_TRUE(receives(control, "status 2205"));
    EXPECT_EQ(control.get(PIDX_Claimed), 0);
}

// The objects share one service: a new one starts it from the closed values again.
TEST_F(AutomationTest, ANewObjectFindsTheServiceClosedAndAnObjectThatGoesLeavesItToTheOthers)
{
    other.adopt(newObject());
    ASSERT_OK(other.set(PIDXScan_DecodeData, 1));
    ASSERT_EQ(other.get(PIDXScan_DecodeData), 1);
    control.adopt(newObject());
    EXPECT_EQ(control.get(PIDXScan_DecodeData), 0);

    // While another lives, an object that goes takes none of them with it.
    ASSERT_OK(other.set(PIDXScan_DecodeData, 1));
    control.releaseService();
    EXPECT_EQ(other.get(PIDXScan_DecodeData), 1);
}

// The flat host's form of the call would take the object's string for a buffer.
TEST_F(AutomationTest, AnObjectGetsNoStatisticsWhileAFlatHostHasTheService)
{
    machine.plug(sim::Link::Rs232);
    control.adopt(newObject());
    init();
    ASSERT_OK(open());
    platform::Bstr text;
    EXPECT_EQ(control.call(L"RetrieveStatistics", text.put()), OPOS_E_CLOSED);
    EXPECT_EQ(text.get(), nullptr);
    EXPECT_OK(so->ScannerCloseService());
}

TEST_F(AutomationTest, AFailedOpenLeavesTheServiceFree)
{
    sim::Scanner& scanner = machine.plug(sim::Link::Rs232);
    other.adopt(newObject());
    EXPECT_EQ(other.call(L"OpenService", L"Scanner", L"Till", static_cast<IDispatch*>(nullptr)),
              OPOS_E_NOSERVICE);
    for (const wchar_t* name : {L"SOData", L"SODirectIO", L"SOError", L"SOStatusUpdate", L""}) {
        other.unknownName = name;
        if (other.unknownName.empty()) {
            deviceKey.writeText("AUTODETECT", "False");
            deviceKey.writeText("PORT", "COM9");
        }
        EXPECT_EQ(other.open(L"Till"), OPOS_E_NOSERVICE);
    }
    EXPECT_EQ(other.call(L"GetOpenResult"), OPOS_ORS_CONFIG);

    deviceKey.writeText("PORT", scanner.port().name());
    control.adopt(newObject());
    openAndEnable(control);
    ASSERT_TRUE(scanner.scan("item"));
    EXPECT_TRUE(receives(control, "data item"));
}

TEST_F(AutomationTest, TheDeviceKeyLimitsTheSearchAndTheClaim)
{
    struct Row {
        const char* maximumTimeout;
        const char* commandTimeout;
        std::uint32_t searchMs; // How far the ticks move in the open's search,
        long opened;
        std::uint32_t claimMs; // and in ClaimDevice(OPOS_FOREVER).
        long claimed;
    };
    // The search has the command time-out, by default 10 s and at most 30 s, and the claim the maximum, by
    // default 300 s and at least 60 s.
    constexpr Row rows[]{
        {"", "", 15000, OPOS_E_NOSERVICE, 0, 0},
        {"", "20000", 15000, OPOS_SUCCESS, 250000, OPOS_SUCCESS},
        {"120000", "", 0, OPOS_SUCCESS, 130000, OPOS_E_TIMEOUT},
        {"", "60000", 35000, OPOS_E_NOSERVICE, 0, 0},
        {"1000", "", 0, OPOS_SUCCESS, 50000, OPOS_SUCCESS},
    };
    sim::Scanner& scanner = machine.plug(sim::Link::Rs232);
    control.adopt(newObject());
    for (const auto& [maximumTimeout, commandTimeout, searchMs, opened, claimMs, claimed] : rows) {
        SCOPED_TRACE(concat(maximumTimeout, " and ", commandTimeout));
        deviceKey.writeText("MAXIMUMTIMEOUT", maximumTimeout);
        deviceKey.writeText("COMMANDTIMEOUT", commandTimeout);
        scanner.port().whenOpened([this, ms = searchMs] { machine.advanceTicks(ms); });
        const long result = control.open(L"Till");
        EXPECT_EQ(result, opened);
        if (result != OPOS_SUCCESS)
            continue;
        scanner.whenHeard(sim::syncCommand, [this, ms = claimMs] { machine.advanceTicks(ms); });
        EXPECT_EQ(control.call(L"ClaimDevice", long{OPOS_FOREVER}), claimed);
        EXPECT_OK(control.call(L"Close"));
    }
}

TEST_F(AutomationTest, EventsGoToTheControlObjectOfTheOpenThatSucceeded)
{
    sim::Scanner& scanner = startControl();
    IDispatch* const second = &other;
    EXPECT_EQ(control.call(L"OpenService", L"Scanner", L"Till", second), OPOS_E_ILLEGAL);
    ASSERT_TRUE(scanner.scan("first"));
    ASSERT_TRUE(receives(control, "data first"));

    bool arrived = false;
    other.onData = [&](long) { arrived = true; };
    ASSERT_OK(control.call(L"Close"));
    ASSERT_OK(control.call(L"OpenService", L"Scanner", L"Till", second));
    ASSERT_OK(control.call(L"Claim", long{patienceMs}));
    ASSERT_OK(control.set(PIDX_DeviceEnabled, 1));
    ASSERT_OK(control.set(PIDX_DataEventEnabled, 1));
    ASSERT_TRUE(scanner.scan("second"));
    EXPECT_TRUE(pumpUntil([&] { return arrived; }));
    EXPECT_EQ(control.events.size(), 1u);
    other.onData = nullptr;
}

TEST_F(AutomationTest, ASecondObjectLeavesAnOpenServiceAlone)
{
    sim::Scanner& scanner = startControl();
    other.adopt(newObject());
    EXPECT_EQ(other.open(L"Till"), OPOS_E_ILLEGAL);
    EXPECT_EQ(other.call(L"GetOpenResult"), OPOS_OR_ALREADYOPEN);
    EXPECT_EQ(other.call(L"OpenService", L"Scanner", L"Till", static_cast<IDispatch*>(nullptr)),
              OPOS_E_ILLEGAL);
    EXPECT_OK(other.call(L"CloseService"));
    EXPECT_OK(other.call(L"Close"));
    other.releaseService();

    EXPECT_EQ(control.get(PIDX_DeviceEnabled), 1);
    ASSERT_TRUE(scanner.scan("item"));
    EXPECT_TRUE(receives(control, "data item"));
}

TEST_F(AutomationTest, AnObjectLeavesAFlatHostsServiceAlone)
{
    sim::Scanner& scanner = start();
    control.adopt(newObject());
    EXPECT_EQ(control.open(L"Till"), OPOS_E_ILLEGAL);
    EXPECT_OK(control.call(L"CloseService"));
    control.releaseService();
    other.adopt(newObject());

    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(scanner, "flat");
    EXPECT_EQ(awaitEvents(1), Events{"data flat"});

    ASSERT_OK(so->ScannerCloseService());
    openAndEnable(other);
    ASSERT_TRUE(scanner.scan("automation"));
    EXPECT_TRUE(receives(other, "data automation"));
}

// An object owns the service only from an open that succeeded to its close: neither a later open that failed
// nor one that a flat host overtook while the control object was being asked makes it the owner again.
TEST_F(AutomationTest, AFlatHostThatOpensBesideAnObjectThatHadTheServiceKeepsIt)
{
    sim::Scanner& scanner = startControl();
    ASSERT_OK(control.call(L"Close"));
    deviceKey.writeText("AUTODETECT", "False");
    deviceKey.writeText("PORT", "COM9");
    EXPECT_EQ(control.open(L"Till"), OPOS_E_NOSERVICE);

    control.whenAsked = [this] {
        init();
        ASSERT_OK(open());
        claimAndEnable();
    };
    EXPECT_EQ(control.open(L"Till"), OPOS_E_ILLEGAL);
    EXPECT_OK(control.call(L"CloseService"));

    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(scanner, "flat");
    EXPECT_EQ(awaitEvents(1), Events{"data flat"});
    EXPECT_OK(so->ScannerCloseService());
}

TEST_F(AutomationTest, AnObjectReleasedWhileOpenLeavesTheScannerToTheNext)
{
    other.adopt(newObject());
    sim::Scanner& scanner = startControl();
    control.releaseService();
    EXPECT_FALSE(scanner.port().isOpen());

    openAndEnable(other);
    ASSERT_TRUE(scanner.scan("item"));
    EXPECT_TRUE(receives(other, "data item"));
}

TEST_F(AutomationTest, AHandlerMayCloseAndReleaseWhileTheServiceThreadWaitsForIt)
{
    sim::Scanner& scanner = startControl();
    int calls = 0;
    control.onData = [&](long) {
        ++calls;
        EXPECT_TRUE(scanner.scan("too late"));
        EXPECT_OK(control.set(PIDX_DataEventEnabled, 1));
        const platform::Stopwatch closing;
        EXPECT_OK(control.call(L"CloseService"));
        EXPECT_GE(closing.elapsedMs(), 400u) << "The call in progress was not waited for";
        control.releaseService();
    };
    ASSERT_TRUE(scanner.scan("last"));
    ASSERT_TRUE(pumpUntil([&] { return calls > 0 && callEntry("DllCanUnloadNow") == S_OK; }));
    EXPECT_EQ(calls, 1);
}

TEST_F(AutomationTest, TheFinalReleaseMayComeOnTheServiceThread)
{
    sim::Scanner& scanner = startControl();
    control.onceOnServiceThread.set([&] {
        control.releaseService();
        return S_OK;
    });
    ASSERT_TRUE(scanner.scan("last"));
    ASSERT_TRUE(eventually([&] { return callEntry("DllCanUnloadNow") == S_OK; }));
    EXPECT_FALSE(scanner.port().isOpen());
}

// A call from the host's thread that ends a claim, and whether a release gave up on the event call before it.
struct EndOfClaim : NamedCase {
    const wchar_t* method;
    bool releasedBefore;
};

class EndOfClaimTest : public AutomationTest, public testing::WithParamInterface<EndOfClaim> {};

TEST_P(EndOfClaimTest, FromTheHostsThreadWaitsForTheEventCallInProgress)
{
    const EndOfClaim& call = GetParam();
    sim::Scanner& scanner = startControl();
    std::atomic<bool> entered = false;
    std::atomic<bool> calling = false;
    std::atomic<bool> returned = false;
    std::atomic<bool> ended = false;
    control.onceOnServiceThread.set([&] {
        entered = true;
        // By then the call has released the device, and has only the wait for this call left.
        EXPECT_TRUE(eventually([&] { return calling && get(PIDX_Claimed) == 0; }));
        // It stays a moment, in which a call that does not wait returns.
        (void)eventually([&] { return returned.load(); }, momentMs);
        ended = true;
        return S_OK;
    });
    ASSERT_TRUE(scanner.scan("last"));
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    // This release gives up on the call in progress, so that only the close's own wait is left.
    if (call.releasedBefore) {
        ASSERT_OK(control.call(L"ReleaseDevice"));
    }
    // While the ticks stand still, that wait lasts until the call ends.
    machine.holdTicks(2 * patienceMs);
    calling = true;
    EXPECT_OK(control.call(call.method));
    const bool callEnded = ended;
    returned = true;
    machine.holdTicks(0);
    EXPECT_TRUE(callEnded) << "The call returned while the event call went on";
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

INSTANTIATE_TEST_SUITE_P(, EndOfClaimTest,
                         testing::Values(EndOfClaim{{"Release"}, L"ReleaseDevice", false},
                                         EndOfClaim{{"CloseAfterARelease"}, L"CloseService", true}),
                         testing::PrintToStringParamName());

TEST_F(AutomationTest, ACloseInsideTheEventCallDoesNotWaitForThatCall)
{
    sim::Scanner& scanner = startControl();
    std::atomic<bool> closed = false;
    control.onceOnServiceThread.set([&] {
        EXPECT_OK(control.call(L"ReleaseDevice"));
        // While the ticks stand still, a wait with a time-out lasts until they move again.
        machine.holdTicks(2 * patienceMs);
        EXPECT_OK(control.call(L"CloseService"));
        machine.holdTicks(0);
        closed = true;
        return S_OK;
    });
    ASSERT_TRUE(scanner.scan("last"));
    const bool closedAtOnce = eventually([&] { return closed.load(); });
    machine.holdTicks(0);
    EXPECT_TRUE(closedAtOnce) << "The close waited for the call that it was made in";
    ASSERT_TRUE(eventually([&] { return closed.load(); }));
}

TEST_F(AutomationTest, AFailedEventCallIsLoggedAndDeliveryGoesOn)
{
    const auto debugger = machine.key(R"(SOFTWARE\OLEforRetail\ServiceInfo\Vantorell\Debugger)");
    debugger.writeText("DebugType", "LOG FILE");
    debugger.writeText("LogFile", R"(logs\so.log)");
    std::filesystem::create_directory("logs");
    sim::Scanner& scanner = startControl();

    control.onceOnServiceThread.set([&] {
        control.set(PIDX_DataEventEnabled, 1);
        return E_UNEXPECTED;
    });
    ASSERT_TRUE(scanner.scan("refused"));
    ASSERT_TRUE(scanner.scan("taken"));
    ASSERT_TRUE(receives(control, "data taken"));

    so->ScannerLogMessage("This flushes the log");
    EXPECT_THAT(readFile(*std::filesystem::directory_iterator{"logs"}), HasSubstr("SOData failed"));
}

} // namespace
