#include "platform/Handle.h"
#include "platform/Window.h"
#include "tests/support/Canvas.h"
#include "tests/system/DebuggerOutput.h"
#include "tests/system/SystemTest.h"
#include "tests/system/Turn.h"

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

enum Control { Pass = 14000, Fail = 14001, Prompt = 14003, DataBox = 14004 };

// The person in front of the dialog, who has a thread of their own.
class Operator {
public:
    explicit Operator(DWORD dialogThread) : thread{dialogThread}
    {
        EXPECT_TRUE(eventually([&] { return (dialog = dialogOf(thread)) != nullptr; }));
    }

    // The dialog that this thread shows, if any.
    static HWND dialogOf(DWORD thread)
    {
        HWND found = nullptr;
        EnumThreadWindows(thread, noteDialog, reinterpret_cast<LPARAM>(&found));
        return found;
    }

    HWND window() const { return dialog; }
    int focused() const
    {
        GUITHREADINFO info{.cbSize = sizeof info};
        return GetGUIThreadInfo(thread, &info) ? GetDlgCtrlID(info.hwndFocus) : 0;
    }
    void click(Control button) const { PostMessageW(GetDlgItem(dialog, button), BM_CLICK, 0, 0); }
    void close() const { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

    void press(WPARAM key, Control on) const
    {
        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, on)), TRUE);
        PostMessageW(GetDlgItem(dialog, on), WM_KEYDOWN, key, 1);
    }

    // Line breaks read as line feeds, however the control keeps them.
    std::string read(Control control) const
    {
        std::string text(10000, '\0');
        text.resize(GetDlgItemTextA(dialog, control, text.data(), text.size()));
        std::erase(text, '\r');
        return text;
    }

    // The pixels that the dialog draws for the button, at a size of the test's.
    std::vector<std::uint32_t> drawing(Control button) const
    {
        const Canvas canvas{80, 30};
        DRAWITEMSTRUCT item{.CtlType = ODT_BUTTON,
                            .CtlID = static_cast<UINT>(button),
                            .itemAction = ODA_DRAWENTIRE,
                            .hwndItem = GetDlgItem(dialog, button),
                            .hDC = canvas.dc(),
                            .rcItem = canvas.area()};
        SendMessageW(dialog, WM_DRAWITEM, button, reinterpret_cast<LPARAM>(&item));
        return canvas.pixels();
    }

    void expectToSee(const std::string& text) const
    {
        EXPECT_TRUE(eventually([&] { return read(DataBox) == text; })) << read(DataBox) << " is not " << text;
    }

private:
    static BOOL CALLBACK noteDialog(HWND window, LPARAM found)
    {
        std::string title(100, '\0');
        title.resize(GetWindowTextA(window, title.data(), title.size()));
        if (title != "Interactive Check Health " || !IsWindowVisible(window))
            return TRUE;
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }

    const DWORD thread;
    HWND dialog = nullptr;
};

class InteractiveTest : public SystemTest {
protected:
    using Actions = std::function<void(const Operator&)>;

    long checkHealth(const Actions& actions)
    {
        const std::jthread person{[&, thread = GetCurrentThreadId()] { actions(Operator{thread}); }};
        return so->ScannerCheckHealth(OPOS_CH_INTERACTIVE);
    }

    // Another test's dialog would take the focus in mid-click.
    const Turn display{L"VTScannerSO tests: display"};
};

TEST_F(InteractiveTest, OnlyPassPasses)
{
    const sim::Scanner& scanner = start();
    const std::tuple<const char*, Actions, bool> ends[]{
        {"Pass", [](auto& person) { person.click(Pass); }, true},
        {"Enter in the box", [](auto& person) { person.press(VK_RETURN, DataBox); }, false},
        {"Enter on Pass", [](auto& person) { person.press(VK_RETURN, Pass); }, true},
        {"Esc on Pass", [](auto& person) { person.press(VK_ESCAPE, Pass); }, false},
        {"Esc in the box", [](auto& person) { person.press(VK_ESCAPE, DataBox); }, false},
        {"Enter on Fail", [](auto& person) { person.press(VK_RETURN, Fail); }, false},
        {"Fail", [](auto& person) { person.click(Fail); }, false},
        {"the close box", [](auto& person) { person.close(); }, false},
        {"Tab from Pass, then Enter",
         [](auto& person) {
             person.press(VK_TAB, Pass);
             EXPECT_TRUE(eventually([&] { return person.focused() == Fail; }));
             person.press(VK_RETURN, Fail);
         },
         false},
    };
    for (const auto& [name, actions, passes] : ends) {
        SCOPED_TRACE(name);
        EXPECT_EQ(checkHealth(actions), passes ? OPOS_SUCCESS : OPOS_E_FAILURE);
        EXPECT_EQ(text(PIDX_CheckHealthText),
                  passes ? "Interactive HCheck; Successful" : "Interactive HChech; Failed");
    }
    EXPECT_EQ(scanner.setting("OPSADM"), "0") << "The check turned on the scanner's own disabling";
}

TEST_F(InteractiveTest, EachButtonIsDrawnWithItsOwnCaption)
{
    start();
    EXPECT_OK(checkHealth([](const Operator& person) {
        const auto pass = person.drawing(Pass);
        const auto fail = person.drawing(Fail);
        SetDlgItemTextW(person.window(), Pass, L"");
        EXPECT_NE(person.drawing(Pass), pass);
        EXPECT_EQ(person.drawing(Fail), fail);
        person.click(Pass);
    }));
}

TEST_F(InteractiveTest, ACheckWhileTheDialogIsUpIsBusyAndLeavesItUp)
{
    start();
    EXPECT_OK(checkHealth([&](const Operator& person) {
        std::atomic<DWORD> thread = 0;
        std::atomic<long> second = -1;
        const std::jthread other{[&] {
            thread = GetCurrentThreadId();
            second = so->ScannerCheckHealth(OPOS_CH_INTERACTIVE);
        }};
        // A second dialog is closed, so that the check ends.
        EXPECT_TRUE(eventually([&] {
            if (const HWND again = thread ? Operator::dialogOf(thread) : nullptr)
                PostMessageW(again, WM_SYSCOMMAND, SC_CLOSE, 0);
            return second != -1;
        }));
        EXPECT_EQ(second, OPOS_E_BUSY);
        EXPECT_EQ(get(PIDX_ResultCode), OPOS_E_BUSY);
        EXPECT_TRUE(IsWindowVisible(person.window()));
        person.click(Pass);
    }));
}

// The host's folders are searched before the system's for a library named without its folder.
TEST_F(InteractiveTest, TheDataBoxIsTheSystemsOwnWhateverTheHostsFoldersHold)
{
    start();
    std::wstring folder(MAX_PATH, L'\0');
    folder.resize(GetModuleFileNameW(nullptr, folder.data(), folder.size()));
    folder.replace(folder.find_last_of(L'\\') + 1, std::wstring::npos, L"standin");
    ASSERT_NE(GetFileAttributesW((folder + L"\\riched32.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(SetDllDirectoryW(folder.c_str()));
    const platform::ScopeExit searchAsBefore{[] { SetDllDirectoryW(nullptr); }};

    EXPECT_OK(checkHealth([](const Operator& person) { person.click(Pass); }));
    EXPECT_EQ(GetEnvironmentVariableW(L"VT_STAND_IN_LOADED", nullptr, 0), 0u);
}

TEST_F(InteractiveTest, ScansGoToTheDialogSpelledOutAndNotToTheHost)
{
    sim::Scanner& scanner = start();
    ASSERT_OK(set(PIDX_AutoDisable, 1));
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    ASSERT_OK(set(PIDXScan_DecodeData, 1));

    const std::pair<std::string, std::string> scans[]{
        {"AB\r\nCD", "AB[CR][LF]\nCD"},           {"a\nb\tc\x10\0\x1f\xe9"s, "a[LF]b\tc[DLF][NUL][US]\xe9"},
        {"\rx\n\ny", "[CR]x[LF]\n[LF]y"},         {"[Error]", "[Error]"},
        {R"({\rtf1 plain})", R"({\rtf1 plain})"}, {std::string(5000, 'w'), std::string(5000, 'w')},
    };
    EXPECT_OK(checkHealth([&](const Operator& person) {
        EXPECT_THAT(person.read(Prompt), testing::StartsWith("Please read a valid barcode. \nClick Pass"));
        EXPECT_EQ(scanner.setting("OPSADM"), "0");
        for (const auto& [data, shown] : scans) {
            EXPECT_TRUE(scanner.scan(data));
            person.expectToSee(shown);
        }
        person.click(Pass);
    }));
    EXPECT_EQ(scanner.setting("OPSADM"), "1");
    EXPECT_EQ(get(PIDX_DeviceEnabled), 1);
    EXPECT_EQ(text(PIDXScan_ScanData), "");
    EXPECT_EQ(get(PIDXScan_ScanDataType), SCAN_SDT_UNKNOWN);

    scan(scanner, "sale");
    EXPECT_EQ(awaitEvents(1), Events{"data sale"});
}

// The event thread shows the dialog, so it cannot be the one that brings the scans to it.
TEST_F(InteractiveTest, AnEventHandlerMayShowTheDialog)
{
    sim::Scanner& scanner = start();
    std::atomic<long> checked = -1;
    onData.set([&] {
        checked = checkHealth([&](const Operator& person) {
            EXPECT_TRUE(scanner.scan("shown"));
            person.expectToSee("shown");
            person.click(Pass);
        });
    });
    ASSERT_OK(set(PIDX_DataEventEnabled, 1));
    scan(scanner, "sale");
    EXPECT_THAT(awaitEvents(1), testing::ElementsAre("data sale"));
    EXPECT_EQ(checked, OPOS_SUCCESS);
}

TEST_F(InteractiveTest, AScanThatWaitedBeforeTheDialogGoesToTheHostWhenItEnds)
{
    const DebuggerOutput output;
    sim::Scanner& scanner = start(sim::Link::Rs232, {}, {.debugType = "DEFAULT"});
    scan(scanner, "sale");
    EXPECT_OK(checkHealth([&](const Operator& person) {
        EXPECT_OK(set(PIDX_DataEventEnabled, 1));
        // The delivery thread has looked at the queue, so that only the dialog's end can let the scan go.
        EXPECT_TRUE(eventually([&] { return contains(output.text(), "DataEventsEnabled changed to T"); }));
        EXPECT_THAT(settledEvents(0), testing::IsEmpty());
        person.click(Pass);
    }));
    EXPECT_EQ(awaitEvents(1), Events{"data sale"});
}

TEST_F(InteractiveTest, ScansAroundTheOpeningAndClosingNeverReachAFrozenHost)
{
    sim::Scanner& scanner = start();
    ASSERT_OK(set(PIDX_FreezeEvents, 1));
    {
        const std::jthread cashier{[&](const std::stop_token& stop) {
            while (!stop.stop_requested())
                scan(scanner, "item");
        }};
        for (int showing = 0; showing < 10 && !HasFailure(); ++showing) {
            EXPECT_OK(checkHealth([](const Operator& person) {
                person.expectToSee("item");
                person.press(VK_RETURN, Pass);
            }));
            EXPECT_OK(so->ScannerClearInput());
        }
    }
    EXPECT_THAT(settledEvents(0), testing::IsEmpty());
}

TEST_F(InteractiveTest, TheDialogIsModalAndLeavesAQuitForTheHost)
{
    start();
    // A showing that passed must not pass the next one, which the quit ends without a verdict.
    ASSERT_OK(checkHealth([](const Operator& person) { person.click(Pass); }));
    platform::Window till{[](UINT, WPARAM, LPARAM) { return std::nullopt; }};
    ASSERT_TRUE(
        till.create({.className = L"Till", .style = WS_POPUP | WS_VISIBLE, .width = 50, .height = 50}));
    SetActiveWindow(till.get());

    const long result = checkHealth([&](const Operator& person) {
        EXPECT_FALSE(IsWindowEnabled(till.get()));
        PostThreadMessageW(GetWindowThreadProcessId(person.window(), nullptr), WM_QUIT, 7, 0);
    });
    EXPECT_EQ(result, OPOS_E_FAILURE);
    EXPECT_TRUE(IsWindowEnabled(till.get()));

    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) && message.message != WM_QUIT)
        DispatchMessageW(&message);
    EXPECT_EQ(message.message, UINT{WM_QUIT});
    EXPECT_EQ(message.wParam, 7u);
}

// The till's window gets its own keys meanwhile, and the activation and its enabled state back afterwards.
TEST_F(InteractiveTest, TheOwnerIsLeftAsItWas)
{
    start();
    std::atomic<int> escapes = 0;
    platform::Window till{[&](UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_KEYDOWN && wParam == VK_ESCAPE)
            ++escapes;
        return std::nullopt;
    }};
    ASSERT_TRUE(
        till.create({.className = L"Till", .style = WS_POPUP | WS_VISIBLE, .width = 50, .height = 50}));
    SetActiveWindow(till.get());

    EXPECT_OK(checkHealth([&](const Operator& person) {
        PostMessageW(till.get(), WM_KEYDOWN, VK_ESCAPE, 1);
        EXPECT_TRUE(eventually([&] { return escapes == 1; }));
        person.click(Pass);
    }));
    EXPECT_EQ(GetActiveWindow(), till.get());

    EnableWindow(till.get(), FALSE);
    ASSERT_EQ(GetActiveWindow(), till.get());
    EXPECT_OK(checkHealth([](const Operator& person) { person.click(Pass); }));
    EXPECT_FALSE(IsWindowEnabled(till.get()));
    EnableWindow(till.get(), TRUE);
    SetActiveWindow(till.get());

    // The dialog goes with its owner.
    EXPECT_EQ(checkHealth([&](const Operator&) { PostMessageW(till.get(), WM_CLOSE, 0, 0); }),
              OPOS_E_FAILURE);
    EXPECT_FALSE(IsWindow(till.get()));
}

} // namespace
