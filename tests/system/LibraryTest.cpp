#include "tests/system/SystemTest.h"

#include <span>
#include <thread>

namespace {

using testing::ElementsAre;

// Reads the tables of a loaded module.
class Image {
public:
    explicit Image(HMODULE module) : base{reinterpret_cast<const char*>(module)} {}

    std::vector<std::string> exports() const
    {
        const auto* table = directory<IMAGE_EXPORT_DIRECTORY>(IMAGE_DIRECTORY_ENTRY_EXPORT);
        std::vector<std::string> names;
        for (const DWORD name : std::span{at<DWORD>(table->AddressOfNames), table->NumberOfNames})
            names.emplace_back(at<char>(name));
        return names;
    }

    std::vector<std::string> imports() const
    {
        std::vector<std::string> names;
        for (auto* entry = directory<IMAGE_IMPORT_DESCRIPTOR>(IMAGE_DIRECTORY_ENTRY_IMPORT); entry->Name;
             ++entry)
            names.emplace_back(at<char>(entry->Name));
        return names;
    }

private:
    template <typename T>
    const T* at(DWORD offset) const
    {
        return reinterpret_cast<const T*>(base + offset);
    }

    template <typename T>
    const T* directory(int index) const
    {
        const auto* headers = at<IMAGE_NT_HEADERS>(at<IMAGE_DOS_HEADER>(0)->e_lfanew);
        return at<T>(headers->OptionalHeader.DataDirectory[index].VirtualAddress);
    }

    const char* base;
};

using LibraryTest = SystemTest;

// The plain names are COM's four entries and the flat functions. The class's members go by the names of this
// compiler, which gives each constructor and destructor two.
TEST_F(LibraryTest, ExportsTheFlatFunctionsAndTheWrapperClassAndNothingElse)
{
    constexpr const char* functions[]{
        "DllCanUnloadNow",
        "DllGetClassObject",
        "DllRegisterServer",
        "DllUnregisterServer",
        "ScannerCOFreezeEvents",
        "ScannerCheckHealth",
        "ScannerClaim",
        "ScannerClaimDevice",
        "ScannerClearInput",
        "ScannerClearInputProperties",
        "ScannerClearOutput",
        "ScannerClose",
        "ScannerCloseService",
        "ScannerCompareFirmwareVersion",
        "ScannerDirectIO2",
        "ScannerGetDeviceOpenStatus",
        "ScannerGetOpenResult",
        "ScannerGetPropertyNumber",
        "ScannerGetPropertyString",
        "ScannerInit",
        "ScannerInitClosedVars",
        "ScannerLogMessage",
        "ScannerOpenService",
        "ScannerRelease",
        "ScannerReleaseDevice",
        "ScannerReleaseInstance",
        "ScannerResetStatistics",
        "ScannerRetrieveStatistics",
        "ScannerSetPropertyNumber",
        "ScannerSetPropertyString",
        "ScannerUpdateFirmware",
        "ScannerUpdateStatistics",
        "Set_DataEventFP",
        "Set_DirectIOFP",
        "Set_ErrorEventFP",
        "Set_StatusEventFP",
        "Set_UpdateStatisticsFP",
    };
    constexpr const char* members[]{
        "_ZN15CScannerWrapperC1Ev",
        "_ZN15CScannerWrapperC2Ev",
        "_ZN15CScannerWrapperD1Ev",
        "_ZN15CScannerWrapperD2Ev",
        "_ZN15CScannerWrapperaSERKS_",
        "_ZN15CScannerWrapper10m_nAppTypeE",
        "_ZN15CScannerWrapper8m_nCountE",
        "_ZN15CScannerWrapper14m_pCScannerMgrE",
        "_ZN15CScannerWrapper12m_pScannerSOE",
        "_ZN15CScannerWrapper14Fire_DataEventE",
        "_ZN15CScannerWrapper15Fire_ErrorEventE",
        "_ZN15CScannerWrapper16Fire_StatusEventE",
        "_ZN15CScannerWrapper13Fire_DirectIoE",
        "_ZN15CScannerWrapper21Fire_UpdateStatisticsE",
        "_ZN15CScannerWrapper11GetInstanceEv",
        "_ZN15CScannerWrapper12InitCallbackEP10CScannerSO",
        "_ZN15CScannerWrapper17ScannerGetAppTypeEv",
        "_ZN15CScannerWrapper15ScannerDirectIOElPlPPw",
        "_ZN15CScannerWrapper26ScannerFireUpdateDataEventEl",
        "_ZN15CScannerWrapper21ScannerFireErrorEventElllPl",
        "_ZN15CScannerWrapper22ScannerFireStatusEventEl",
        "_ZN15CScannerWrapper24ScannerFireDirectIOEventElPlPPw",
        "_ZN15CScannerWrapper27ScannerFireUpdateStatisticsEi",
    };
    std::vector<std::string> ofTheClass;
    std::vector<std::string> others;
    std::ranges::partition_copy(
        Image{so->module()}.exports(), std::back_inserter(ofTheClass), std::back_inserter(others),
        [](const std::string& name) { return name.starts_with("_ZN15CScannerWrapper"); });
    EXPECT_THAT(ofTheClass, testing::UnorderedElementsAreArray(members));
    EXPECT_THAT(others, testing::UnorderedElementsAreArray(functions));
}

TEST_F(LibraryTest, ImportsOnlyWhatComesWithWindows)
{
    std::vector<testing::Matcher<std::string>> windows;
    for (const char* name :
         {"advapi32", "gdi32", "hid", "kernel32", "msvcrt", "ole32", "oleaut32", "setupapi", "user32"})
        windows.push_back(testing::StrCaseEq(concat(name, ".dll")));
    EXPECT_THAT(Image{so->module()}.imports(), testing::Each(AnyOfArray(windows)));
}

TEST_F(LibraryTest, NullArgumentsAndCallsOutOfOrderAreHarmless)
{
    so->ScannerLogMessage("before anything else");
    so->ScannerLogMessage(nullptr);
    EXPECT_EQ(so->ScannerReleaseDevice(), OPOS_E_ILLEGAL);
    EXPECT_EQ(open(), OPOS_E_NOSERVICE);

    machine.plug(sim::Link::Hid);
    init({VT_APP_FLAT, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    ASSERT_OK(open({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
    claimAndEnable();

    // A host may read the result code of each refusal afterwards.
    EXPECT_OK(so->ScannerClearInput());
    const auto refused = [this](long result) {
        EXPECT_EQ(result, OPOS_E_ILLEGAL);
        EXPECT_EQ(get(PIDX_ResultCode), OPOS_E_ILLEGAL);
        EXPECT_OK(so->ScannerClearInput());
    };
    refused(so->ScannerSetPropertyString(PIDXScan_ScanData, nullptr));
    refused(so->ScannerCompareFirmwareVersion(nullptr, nullptr));
    EXPECT_EQ(so->ScannerUpdateFirmware(nullptr), OPOS_E_NOEXIST);
    refused(so->ScannerResetStatistics(nullptr));
    refused(so->ScannerUpdateStatistics(nullptr));
    refused(so->ScannerRetrieveStatistics(nullptr));
    for (const long command : {VT_DIO_IMAGE_FORMAT_8, VT_DIO_MENU_COMMAND, VT_DIO_COMMAND_TIMEOUT}) {
        char buffer[] = "1000000";
        long size = sizeof buffer;
        long negative = -1;
        refused(so->ScannerDirectIO2(command, nullptr, buffer));
        refused(so->ScannerDirectIO2(command, &size, nullptr));
        refused(so->ScannerDirectIO2(command, &negative, buffer));
    }
}

TEST_F(LibraryTest, RunningOutOfMemoryIsAFailureAndNoCrash)
{
    start(sim::Link::Hid);
    std::string command(32 << 20, ';');
    long size = command.size();

    // No gap is left in the address space that a copy of the command would fit.
    std::vector<void*> taken;
    while (void* block = VirtualAlloc(nullptr, command.size() / 2, MEM_RESERVE, PAGE_NOACCESS))
        taken.push_back(block);
    EXPECT_EQ(so->ScannerDirectIO2(VT_DIO_MENU_COMMAND, &size, command.data()), OPOS_E_FAILURE);
    for (void* block : taken)
        VirtualFree(block, 0, MEM_RELEASE);
    EXPECT_EQ(get(PIDX_ResultCode), OPOS_E_FAILURE);

    EXPECT_OK(so->ScannerCheckHealth(OPOS_CH_INTERNAL));
}

TEST_F(LibraryTest, UnloadingWhileClaimedLeavesItsThreadsTheirCode)
{
    sim::Scanner& scanner = start();
    so.reset();
    scan(scanner, "A");

    load();
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    EXPECT_THAT(awaitEvents(1), ElementsAre("data A"));
}

class LibraryDeathTest : public SystemTest {
protected:
    static constexpr UINT exitCode = 42;

    void exitWhileScanning(sim::Link link, bool fromCallback)
    {
        sim::Scanner& scanner = start(link);
        onData.set([&] { fromCallback ? ExitProcess(exitCode) : void(set(PIDX_DataEventEnabled, 1)); });
        for (int item = 0; item < 200; ++item)
            scanner.scan("A");
        set(PIDX_DataEventEnabled, 1);
        awaitEvents(1);
        ExitProcess(fromCallback ? 0 : exitCode);
    }

    // The host's other thread is killed in the middle of a menu command, and so keeps whatever the command
    // holds.
    void exitDuringACommand()
    {
        sim::Scanner& scanner = start(sim::Link::Hid);
        const platform::Event inside{platform::Event::Reset::Manual};
        scanner.whenHeard("C39ENA", [&inside] {
            inside.set();
            Sleep(INFINITE);
        });
        std::thread{[this] { directIo(VT_DIO_MENU_COMMAND, "C39ENA?"); }}.detach();
        inside.wait(INFINITE);
        ExitProcess(exitCode);
    }
};

TEST_F(LibraryDeathTest, AProcessMayEndWhileClaimed)
{
    EXPECT_EXIT(exitWhileScanning(sim::Link::Rs232, false), testing::ExitedWithCode(exitCode), "");
    EXPECT_EXIT(exitWhileScanning(sim::Link::Hid, true), testing::ExitedWithCode(exitCode), "");
    EXPECT_EXIT(exitDuringACommand(), testing::ExitedWithCode(exitCode), "");
}

} // namespace
