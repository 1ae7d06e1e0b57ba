#include "platform/Window.h"

#include "sdk/common/Thread.h"
#include "tests/support/Support.h"

#include <stdexcept>

namespace {

constexpr const wchar_t* className = L"testWindow";

bool isRegistered()
{
    WNDCLASSEXW known{.cbSize = sizeof known};
    return GetClassInfoExW(platform::thisModule(), className, &known);
}

std::optional<LRESULT> doubler(UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_USER)
        return std::nullopt;
    if (wParam == 0)
        throw std::runtime_error{"nothing to double"};
    return 2 * wParam;
}

} // namespace

TEST(Window, AnswersThroughItsHandlerAndContainsAnException)
{
    platform::Window window{doubler};
    ASSERT_TRUE(window.create({.className = className,
                               .title = L"title",
                               .style = WS_CHILD,
                               .parent = GetDesktopWindow(),
                               .controlId = 7}));

    EXPECT_EQ(SendMessageW(window.get(), WM_USER, 21, 0), 42);
    EXPECT_EQ(SendMessageW(window.get(), WM_USER, 0, 0), 0);
    EXPECT_EQ(SendMessageW(window.get(), WM_GETTEXTLENGTH, 0, 0), 5);
    EXPECT_EQ(GetDlgCtrlID(window.get()), 7);
}

TEST(Window, TheClassGoesWithItsLastWindowHoweverThatEnds)
{
    platform::Window first{doubler};
    platform::Window second{doubler};
    EXPECT_FALSE(first.create({.className = className, .style = WS_CHILD}));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_TLW_WITH_WSCHILD});
    EXPECT_FALSE(isRegistered());

    ASSERT_TRUE(first.create({.className = className}));
    ASSERT_TRUE(second.create({.className = className}));
    EXPECT_FALSE(first.destroy());
    EXPECT_EQ(SendMessageW(second.get(), WM_USER, 1, 0), 2);

    SendMessageW(second.get(), WM_CLOSE, 0, 0);
    EXPECT_EQ(second.get(), nullptr);
    EXPECT_TRUE(second.destroy());
    EXPECT_FALSE(isRegistered());
}

TEST(Window, ThreadsThatShareAClassNeverTakeItFromEachOther)
{
    std::atomic<int> failures = 0;
    const auto churn = [&] {
        for (int round = 0; round < 100; ++round)
            failures += !platform::Window{doubler}.create({.className = className});
    };
    CThread other{churn};
    churn();
    other.join(LogSource{"test"});

    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(isRegistered());
}

// The handler often belongs to an owner that is going, whose destructor ends the window.
TEST(Window, HearsNothingOfItsOwnDestructionAndAnswersZeroForAnException)
{
    std::vector<UINT> heard;
    platform::Window window{[&](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_GETTEXTLENGTH)
            throw std::runtime_error{"no length"};
        heard.push_back(message);
        return std::nullopt;
    }};
    ASSERT_TRUE(window.create({.className = className, .title = L"title"}));
    EXPECT_EQ(SendMessageW(window.get(), WM_GETTEXTLENGTH, 0, 0), 0);
    heard.clear();
    EXPECT_TRUE(window.destroy());
    EXPECT_THAT(heard, testing::IsEmpty());
}
