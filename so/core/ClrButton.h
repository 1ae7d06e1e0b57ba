#pragma once

#include "platform/Win32.h"

// An owner-drawn push button in colours of its own. It belongs to its dialog's thread.
class CClrButton {
public:
    // The dialog owns the window.
    void Attach(HWND button) { m_hWnd = button; }

    void SetColors(COLORREF text, COLORREF face);
    void DrawItem(const DRAWITEMSTRUCT& item) const;

private:
    void DrawFrame(HDC dc, RECT area, UINT state) const;
    void DrawCaption(const DRAWITEMSTRUCT& item) const;

    HWND m_hWnd = nullptr;
    COLORREF m_crText = GetSysColor(COLOR_BTNTEXT);
    COLORREF m_crFace = GetSysColor(COLOR_BTNFACE);
    COLORREF m_crDisabledFace = GetSysColor(COLOR_BTNFACE);
    COLORREF m_crLight = GetSysColor(COLOR_3DLIGHT);
    COLORREF m_crHighlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    COLORREF m_crShadow = GetSysColor(COLOR_BTNSHADOW);
    COLORREF m_crDarkShadow = GetSysColor(COLOR_3DDKSHADOW);
};
