#include "tests/system/SystemTest.h"

namespace {

using testing::ElementsAre;

class CallbackTest : public SystemTest {
protected:
    void TearDown() override
    {
        letGo.set();
        SystemTest::TearDown();
    }

    // Leaves the event thread inside the callback of scan "A" until `letGo` is set. Meanwhile it watches its
    // own queue for the message that has it take the next event.
    void blockEventThread(sim::Scanner& scanner)
    {
        onData.set([&] {
            EXPECT_TRUE(eventually([&] {
                if (MSG message; PeekMessageW(&message, nullptr, WM_COMMAND, WM_COMMAND, PM_NOREMOVE) &&
                                 message.wParam == takeEventCommand)
                    rung = true;
                return letGo.wait(0);
            }));
        });
        ASSERT_OK(set(PIDX_DataEventEnabled, 1));
        scan(scanner, "A");
        ASSERT_TRUE(heard("data A"));
    }

    // Sends a scan as far as it gets while the event thread is blocked: queued, with the event thread told to
    // take it.
    void putOnItsWay(sim::Scanner& scanner, std::string_view data)
    {
        ASSERT_OK(set(PIDX_DataEventEnabled, 1));
        scan(scanner, data);
        ASSERT_TRUE(eventually([&] { return rung.load(); })) << "The event thread was not told to take it";
    }

    // What the event window is sent for each event that may go.
    static constexpr WPARAM takeEventCommand = 0x401;

    const platform::Event letGo{platform::Event::Reset::Manual};
    std::atomic<bool> rung = false;
};

TEST_F(CallbackTest, FreezingCoversAnEventOnItsWay)
{
    sim::Scanner& scanner = start();
    blockEventThread(scanner);
    putOnItsWay(scanner, "B");

    ASSERT_OK(set(PIDX_FreezeEvents, 1));
    letGo.set();
    EXPECT_THAT(settledEvents(1), ElementsAre("data A"));
    EXPECT_TRUE(becomes(PIDX_DataCount, 1));

    ASSERT_OK(set(PIDX_FreezeEvents, 0));
    EXPECT_THAT(awaitEvents(2), ElementsAre("data A", "data B"));
}

TEST_F(CallbackTest, ClearInputCoversAnEventOnItsWay)
{
    sim::Scanner& scanner = start();
    blockEventThread(scanner);
    putOnItsWay(scanner, "B");

    ASSERT_OK(so->ScannerClearInput());
    letGo.set();
    scan(scanner, "C");
    EXPECT_THAT(awaitEvents(2), ElementsAre("data A", "data C"));
}

// A control object does this: its handler runs on the application's thread while the event thread waits.
// Whatever the last claim had queued, a scan's AutoDisable included, is gone with it, whether the service was
// closed and opened again or only the device released and claimed.
enum class Renewal { Reopen, Reclaim };

class RenewalDuringACallbackTest : public CallbackTest, public testing::WithParamInterface<Renewal> {};

TEST_P(RenewalDuringACallbackTest, LeavesNothingOldToActAfterwards)
{
    sim::Scanner& scanner = start();
    blockEventThread(scanner);
    ASSERT_OK(set(PIDX_AutoDisable, 1));
    putOnItsWay(scanner, "B");

    if (GetParam() == Renewal::Reopen) {
        ASSERT_OK(so->ScannerCloseService());
        ASSERT_OK(open());
        ASSERT_OK(set(PIDX_AutoDisable, 1));
        claimAndEnable();
    } else {
        reclaim();
    }
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    provokeError();

    letGo.set();
    EXPECT_THAT(awaitEvents(2), ElementsAre("data A", "error 111 2 2 12"));
    EXPECT_EQ(get(PIDX_DeviceEnabled), 1);
}

INSTANTIATE_TEST_SUITE_P(AnotherThread, RenewalDuringACallbackTest,
                         testing::Values(Renewal::Reopen, Renewal::Reclaim), [](const auto& info) {
                             return info.param == Renewal::Reopen ? "Reopen" : "Reclaim";
                         });

TEST_F(CallbackTest, AnotherThreadMayUnloadTheLibraryDuringACallback)
{
    blockEventThread(start());
    so->ScannerReleaseInstance();
    so.reset();
    EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
    EXPECT_TRUE(isLoaded()) << "The callback has nowhere to return to";
}

struct Ending : NamedCase {
    std::function<void(ScannerLibrary&)> call;
};

using EndingDuringACallbackTest = SystemTestWith<Ending>;

// The waits give up after half a second or more. The callback stays for a part of that, in which an ending
// that does not wait returns.
TEST_P(EndingDuringACallbackTest, FromAnotherThreadWaitsAWhileForTheCallbackInProgress)
{
    constexpr std::uint32_t stayMs = 250;
    sim::Scanner& scanner = start();
    std::atomic<bool> calling = false;
    std::atomic<bool> returned = false;
    std::atomic<bool> ended = false;
    onData.set([&] {
        EXPECT_TRUE(eventually([&] { return calling && get(PIDX_Claimed) == 0; }));
        (void)eventually([&] { return returned.load(); }, stayMs);
        ended = true;
    });
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(scanner, "A");
    ASSERT_TRUE(heard("data A"));
    calling = true;
    GetParam().call(*so);
    const bool callEnded = ended;
    returned = true;
    EXPECT_TRUE(callEnded) << "The call returned while the callback went on";
}

INSTANTIATE_TEST_SUITE_P(
    , EndingDuringACallbackTest,
    testing::Values(Ending{{"ReleaseOfTheClaim"}, [](ScannerLibrary& so) { so.ScannerReleaseDevice(); }},
                    Ending{{"CloseOfTheClaim"}, [](ScannerLibrary& so) { so.ScannerCloseService(); }},
                    Ending{{"ReleaseOfTheInstance"},
                           [](ScannerLibrary& so) { so.ScannerReleaseInstance(); }}),
    testing::PrintToStringParamName());

TEST_F(CallbackTest, EventsStayInOrderAndApartWhenACallbackPumpsMessages)
{
    const auto pump = [] {
        for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);)
            DispatchMessageW(&message);
    };
    const auto enableAndPump = [this, pump](auto&&...) {
        const std::size_t before = events().size();
        set(PIDX_DataEventEnabled, 1);
        std::ignore = eventually([&] { return pump(), events().size() > before; }, momentMs);
    };
    onData.set(enableAndPump);
    onError.set(enableAndPump);

    sim::Scanner& scanner = start();
    for (const char* data : {"A", "B", "C"})
        scan(scanner, data);
    provokeError();
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    EXPECT_THAT(awaitEvents(5),
                ElementsAre("error 111 2 3 13", "data A", "data B", "data C", "error 111 2 2 12"));
}

std::atomic<bool> windowServed = false;

LRESULT WINAPI servedWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP)
        windowServed = true;
    return DefWindowProcW(window, message, wParam, lParam);
}

// A flat host's callback runs on the event thread, so a window that it makes there is served by that thread.
TEST_F(CallbackTest, AWindowThatACallbackMakesGetsItsMessages)
{
    const WNDCLASSW windowClass{.lpfnWndProc = servedWindow,
                                .hInstance = GetModuleHandleW(nullptr),
                                .lpszClassName = L"CallbackTest"};
    ASSERT_TRUE(RegisterClassW(&windowClass));

    sim::Scanner& scanner = start();
    std::atomic<HWND> made = nullptr;
    onData.set([&] {
        if (const HWND window = made.exchange(nullptr)) {
            DestroyWindow(window);
            return;
        }
        made = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               windowClass.hInstance, nullptr);
        EXPECT_TRUE(PostMessageW(made, WM_APP, 0, 0));
    });
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(scanner, "A");
    EXPECT_TRUE(eventually([] { return windowServed.load(); })) << "The window's message went elsewhere";

    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(scanner, "B");
    EXPECT_THAT(awaitEvents(2), ElementsAre("data A", "data B"));
}

// Other test programs have windows of the same name.
std::vector<HWND> eventWindows()
{
    std::vector<HWND> found;
    const auto note = [](HWND window, LPARAM list) WINAPI {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t title[32]{};
        if (process == GetCurrentProcessId() && InternalGetWindowText(window, title, std::size(title)) &&
            std::wstring_view{title} == L"ScannerEventIFWindow")
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
    };
    EnumChildWindows(GetDesktopWindow(), note, reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST_F(CallbackTest, OneWindowServesEveryOpenAndIgnoresMessagesThatAreNotItsOwn)
{
    sim::Scanner& scanner = start();
    const std::vector<HWND> windows = eventWindows();
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_OK(so->ScannerCloseService());
    ASSERT_OK(open());
    claimAndEnable();
    ASSERT_EQ(eventWindows(), windows);

    ASSERT_OK(set(PIDX_AutoDisable, 1));
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    for (const UINT command : {0x401u, RegisterWindowMessageW(L"DEVICE_ENABLE"), 15559u, 15560u, 7u}) {
        for (const LPARAM junk : {0, 0x0BADF00D}) {
            ASSERT_TRUE(PostMessageW(windows[0], WM_COMMAND, command, junk));
            ASSERT_TRUE(PostMessageW(windows[0], WM_USER, command, junk));
        }
    }
    ASSERT_TRUE(PostMessageW(windows[0], WM_CLOSE, 0, 0));
    SendMessageW(windows[0], WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(windows[0]));
    provokeError();
    ASSERT_TRUE(becomes(PIDX_State, OPOS_S_IDLE));
    scan(scanner, "A");
    EXPECT_THAT(awaitEvents(2), ElementsAre("error 111 2 2 12", "data A"));
}

TEST_F(CallbackTest, TheStatisticsCallbackIsRefusedWhatWouldWaitForItsOwnThread)
{
    sim::Scanner& scanner = start();
    onStatistics.set([&](int) {
        EXPECT_EQ(set(PIDX_DeviceEnabled, 0), OPOS_E_BUSY);
        EXPECT_EQ(set(PIDX_AutoDisable, 1), OPOS_E_BUSY);
        EXPECT_EQ(so->ScannerCheckHealth(OPOS_CH_INTERNAL), OPOS_E_BUSY);
        EXPECT_EQ(directIo(VT_DIO_MENU_COMMAND, "C39ENA?").result, OPOS_E_BUSY);
        EXPECT_EQ(directIo(VT_DIO_IMAGE_FORMAT_8).result, OPOS_E_BUSY);
        EXPECT_EQ(so->ScannerUpdateFirmware("a.bin"), OPOS_E_BUSY);
        EXPECT_EQ(so->ScannerReleaseDevice(), OPOS_E_BUSY);
        EXPECT_EQ(so->ScannerCloseService(), OPOS_E_BUSY);

        EXPECT_OK(so->ScannerCOFreezeEvents(FALSE));
        so->ScannerReleaseInstance();
        EXPECT_EQ(get(PIDX_ResultCode), OPOS_E_BUSY);
        EXPECT_OK(set(PIDX_DataEventEnabled, 1));
    });
    scan(scanner, "A");
    EXPECT_THAT(awaitEvents(1), ElementsAre("data A"));
    EXPECT_OK(so->ScannerCheckHealth(OPOS_CH_INTERNAL));
}

enum class Kind { Data, Error, Status };

struct Caller : NamedCase {
    Kind kind;
};

using EventCallbackTest = SystemTestWith<Caller>;

TEST_P(EventCallbackTest, MayReleaseCloseAndReleaseTheInstance)
{
    const std::function<void()> endings[]{
        [&] { EXPECT_OK(so->ScannerReleaseDevice()); },
        [&] { EXPECT_OK(so->ScannerCloseService()); },
        [&] { so->ScannerReleaseInstance(); },
    };
    sim::Scanner& scanner = start();
    std::size_t fired = 0;
    for (const auto& ending : endings) {
        const auto body = [this, ending](auto&&...) {
            EXPECT_EQ(so->ScannerCheckHealth(OPOS_CH_INTERNAL),
                      GetParam().kind == Kind::Status ? OPOS_E_NOHARDWARE : OPOS_SUCCESS);
            ending();
        };
        onData.set(body);
        onError.set(body);
        onStatus.set(body);

        ASSERT_OK(set(PIDX_DataEventEnabled, 1));
        if (GetParam().kind == Kind::Data)
            ASSERT_TRUE(scanner.scan("A"));
        else if (GetParam().kind == Kind::Error)
            provokeError();
        else
            scanner.unplug();
        ++fired;
        ASSERT_EQ(awaitEvents(fired).size(), fired);
        EXPECT_EQ(get(PIDX_Claimed), 0);
        EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());

        scanner.replug();
        ASSERT_OK(so->ScannerCloseService());
        ASSERT_OK(open());
        ASSERT_OK(set(PIDX_PowerNotify, OPOS_PN_ENABLED));
        claimAndEnable();
    }
}

INSTANTIATE_TEST_SUITE_P(, EventCallbackTest,
                         testing::Values(Caller{{"Data"}, Kind::Data}, Caller{{"Error"}, Kind::Error},
                                         Caller{{"Status"}, Kind::Status}),
                         testing::PrintToStringParamName());

} // namespace
