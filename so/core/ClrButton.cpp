#include "so/core/ClrButton.h"

#include <array>

namespace {

constexpr COLORREF black = RGB(0, 0, 0);
constexpr COLORREF grey = RGB(128, 128, 128);
constexpr COLORREF white = RGB(255, 255, 255);
constexpr int focusInset = 4;
constexpr int longestCaption = 512;

void Fill(HDC dc, const RECT& area, COLORREF colour)
{
    SetDCBrushColor(dc, colour);
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// Draws the outermost pixels of the area, and shrinks the area to what lies inside them.
void DrawRing(HDC dc, RECT& area, COLORREF topLeft, COLORREF bottomRight)
{
    Fill(dc, {area.left, area.top, area.right, area.top + 1}, topLeft);
    Fill(dc, {area.left, area.top, area.left + 1, area.bottom}, topLeft);
    Fill(dc, {area.left, area.bottom - 1, area.right, area.bottom}, bottomRight);
    Fill(dc, {area.right - 1, area.top, area.right, area.bottom}, bottomRight);
    InflateRect(&area, -1, -1);
}

} // namespace

void CClrButton::SetColors(COLORREF text, COLORREF face)
{
    m_crText = text;
    m_crFace = face;
    m_crDisabledFace = GetSysColor(COLOR_BTNFACE);
    if (m_hWnd)
        InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CClrButton::DrawItem(const DRAWITEMSTRUCT& item) const
{
    const int saved = SaveDC(item.hDC);
    Fill(item.hDC, item.rcItem, item.itemState & ODS_DISABLED ? m_crDisabledFace : m_crFace);
    DrawFrame(item.hDC, item.rcItem, item.itemState);
    DrawCaption(item);
    RestoreDC(item.hDC, saved);

    if (item.itemState & ODS_FOCUS) {
        RECT focus = item.rcItem;
        InflateRect(&focus, -focusInset, -focusInset);
        DrawFocusRect(item.hDC, &focus);
    }
}

void CClrButton::DrawFrame(HDC dc, RECT area, UINT state) const
{
    if (state & ODS_SELECTED) {
        DrawRing(dc, area, m_crDarkShadow, m_crDarkShadow);
        DrawRing(dc, area, m_crShadow, m_crShadow);
        return;
    }
    if (state & (ODS_FOCUS | ODS_DEFAULT))
        DrawRing(dc, area, black, black);
    DrawRing(dc, area, m_crHighlight, m_crDarkShadow);
    DrawRing(dc, area, m_crLight, m_crShadow);
}

void CClrButton::DrawCaption(const DRAWITEMSTRUCT& item) const
{
    std::array<wchar_t, longestCaption + 1> caption{};
    const int length = GetWindowTextW(m_hWnd, caption.data(), caption.size());

    enum Position { Raised = -1, Sunken = 0 };
    const auto draw = [&](Position position, COLORREF colour) {
        RECT area = item.rcItem;
        OffsetRect(&area, position, position);
        SetTextColor(item.hDC, colour);
        DrawTextW(item.hDC, caption.data(), length, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    };

    SetBkMode(item.hDC, TRANSPARENT);
    if (item.itemState & ODS_DISABLED) {
        draw(Sunken, white);
        draw(Raised, grey);
    } else {
        draw(item.itemState & ODS_SELECTED ? Sunken : Raised, m_crText);
    }
}
