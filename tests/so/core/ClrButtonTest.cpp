#include "so/core/ClrButton.h"

#include "tests/support/Canvas.h"
#include "tests/support/Support.h"

namespace {

constexpr COLORREF textColour = RGB(0, 0, 0);
constexpr COLORREF faceColour = RGB(224, 223, 228);
constexpr int width = 80;
constexpr int height = 30;

// A button of one caption, drawn in a given state into a bitmap of its own.
class Drawing {
public:
    Drawing(const wchar_t* caption, UINT state)
        : window{CreateWindowExW(0, L"BUTTON", caption, WS_POPUP | BS_OWNERDRAW, 0, 0, width, height, nullptr,
                                 nullptr, nullptr, nullptr)},
          canvas{width, height}
    {
        CClrButton button;
        button.Attach(window);
        button.SetColors(textColour, faceColour);
        DRAWITEMSTRUCT item{.CtlType = ODT_BUTTON,
                            .itemAction = ODA_DRAWENTIRE,
                            .itemState = state,
                            .hwndItem = window,
                            .hDC = canvas.dc(),
                            .rcItem = canvas.area()};
        button.DrawItem(item);
    }

    ~Drawing() { DestroyWindow(window); }

    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    COLORREF at(int x, int y) const { return GetPixel(canvas.dc(), x, y); }

    int count(COLORREF colour, RECT area = {0, 0, width, height}) const
    {
        int found = 0;
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x)
                found += at(x, y) == colour;
        }
        return found;
    }

private:
    HWND window;
    const Canvas canvas;
};

TEST(ClrButton, TheWholeCaptionStandsInTheTextColourOnTheFace)
{
    for (const UINT state : {0U, unsigned{ODS_SELECTED}, unsigned{ODS_FOCUS}}) {
        SCOPED_TRACE(state);
        // A caption of one letter: without its last one, nothing would be drawn.
        const Drawing drawing{L"W", state};
        EXPECT_GT(drawing.count(textColour), 20);
        EXPECT_EQ(drawing.at(width / 2, 6), faceColour);
    }
}

TEST(ClrButton, APressedButtonIsSunkenAndAFocusedOneShowsItsFocus)
{
    const Drawing pressed{L"W", ODS_SELECTED};
    EXPECT_EQ(pressed.at(0, 0), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(pressed.at(1, 1), GetSysColor(COLOR_BTNSHADOW));

    // The dotted focus rectangle lies four pixels in; a button without the focus has only its face there.
    constexpr RECT focusColumn{4, 4, 5, height - 4};
    const int column = height - 8;
    EXPECT_LT(Drawing(L"W", ODS_FOCUS).count(faceColour, focusColumn), column);
    EXPECT_EQ(Drawing(L"W", 0).count(faceColour, focusColumn), column);
}

} // namespace
