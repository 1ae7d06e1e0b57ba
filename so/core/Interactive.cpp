#include "so/core/Interactive.h"

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "so/core/Resource.h"

#include <array>
#include <richedit.h>
#include <string_view>

namespace {

constexpr COLORREF dialogColour = RGB(224, 223, 228);
constexpr COLORREF textColour = RGB(0, 0, 0);
constexpr UINT dataArrivedMessage = WM_APP;

// A tab has no name: it is shown as it is.
constexpr std::array<std::string_view, 32> controlNames{
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "",    "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLF", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

std::string SpellOutControls(std::string_view data)
{
    std::string text;
    bool lineEndBegun = false;
    for (const unsigned char byte : data) {
        if (byte >= controlNames.size() || controlNames[byte].empty()) {
            text.push_back(static_cast<char>(byte));
            continue;
        }
        text.append("[").append(controlNames[byte]).append("]");
        if (byte == '\r')
            lineEndBegun = true;
        else if (byte == '\n' && std::exchange(lineEndBegun, false))
            text.push_back('\n');
    }
    return text;
}

DWORD CALLBACK ReadFromView(DWORD_PTR view, BYTE* buffer, LONG capacity, LONG* count)
{
    auto& rest = *reinterpret_cast<std::string_view*>(view);
    *count = static_cast<LONG>(rest.copy(reinterpret_cast<char*>(buffer), capacity));
    rest.remove_prefix(*count);
    return 0;
}

// SetWindowText would let a barcode that begins with "{\rtf" be run as a rich-text document.
void SetPlainText(HWND richEdit, std::string_view text)
{
    EDITSTREAM stream{.dwCookie = reinterpret_cast<DWORD_PTR>(&text), .pfnCallback = ReadFromView};
    SendMessageW(richEdit, EM_STREAMIN, SF_TEXT, reinterpret_cast<LPARAM>(&stream));
}

// By its full path, so that no file of that name in the host's folders is run in its place.
platform::Library LoadRichEdit()
{
    std::wstring path(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(path.data(), path.size());
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    path += L"\\riched32.dll";
    return platform::Library{LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)};
}

} // namespace

CInteractive::CInteractive(HWND parent)
    : m_hParent{parent}, m_Dialog{[this](UINT message, WPARAM wParam, LPARAM lParam) {
                                      return OnMessage(message, wParam, lParam);
                                  },
                                  [this](const MSG& message) { return PreTranslateMessage(message); }}
{
}

long CInteractive::DoModal()
{
    const platform::Library richEdit = LoadRichEdit();
    m_nResult = OPOS_E_FAILURE;
    m_hBrush.reset(CreateSolidBrush(dialogColour));
    m_Dialog.runModal(IDD_INTERACTIVE, m_hParent);
    m_hBrush.reset();
    return m_nResult;
}

void CInteractive::ShowData(std::string data)
{
    data = SpellOutControls(data);
    m_Mailbox.with([&](Mailbox& mailbox) {
        if (!mailbox.dialog)
            return;
        mailbox.text = std::move(data);
        PostMessageW(mailbox.dialog, dataArrivedMessage, 0, 0);
    });
}

std::optional<INT_PTR> CInteractive::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        if (wParam == MAKEWPARAM(IDC_PASS, BN_CLICKED))
            OnBnClickedPass();
        else if (wParam == MAKEWPARAM(IDC_FAIL, BN_CLICKED))
            OnBnClickedFail();
        else
            return std::nullopt;
        return TRUE;
    case WM_CLOSE:
        OnClose();
        return TRUE;
    case WM_DRAWITEM:
        (wParam == IDC_PASS ? m_PassButton : m_FailButton)
            .DrawItem(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<INT_PTR>(
            OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), message));
    case dataArrivedMessage:
        OnDataArrived();
        return TRUE;
    case WM_DESTROY:
        m_Mailbox.set({});
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Both keys are settled here. The default handling takes Enter on an owner-drawn button for IDOK, and what
// the data box does with either key depends on the version of its library.
bool CInteractive::PreTranslateMessage(const MSG& message)
{
    if (message.message != WM_KEYDOWN || (message.wParam != VK_RETURN && message.wParam != VK_ESCAPE))
        return false;

    const HWND focused = message.hwnd;
    const int id = GetDlgCtrlID(focused);
    if (message.wParam == VK_RETURN && (id == IDC_PASS || id == IDC_FAIL))
        PostMessageW(m_Dialog.get(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(focused));
    else
        Finish(OPOS_E_FAILURE);
    return true;
}

void CInteractive::DoDataExchange()
{
    m_PassButton.Attach(m_Dialog.control(IDC_PASS));
    m_FailButton.Attach(m_Dialog.control(IDC_FAIL));
    m_hDataBox = m_Dialog.control(IDC_DATA);
    m_hPrompt = m_Dialog.control(IDC_PROMPT);
}

BOOL CInteractive::OnInitDialog()
{
    DoDataExchange();
    SetWindowTextW(m_hPrompt, platform::fromAnsi(platform::loadString(IDS_INTERACTIVE_PROMPT)).c_str());
    m_PassButton.SetColors(textColour, dialogColour);
    m_FailButton.SetColors(textColour, dialogColour);
    m_Mailbox.set({.dialog = m_Dialog.get()});
    return TRUE;
}

void CInteractive::OnBnClickedPass()
{
    Finish(OPOS_SUCCESS);
}

void CInteractive::OnBnClickedFail()
{
    Finish(OPOS_E_FAILURE);
}

void CInteractive::OnClose()
{
    Finish(OPOS_E_FAILURE);
}

HBRUSH CInteractive::OnCtlColor(HDC dc, HWND control, UINT kind) const
{
    if (kind == WM_CTLCOLORSTATIC && control == m_hPrompt) {
        SetBkColor(dc, dialogColour);
        SetTextColor(dc, textColour);
    }
    return m_hBrush.get();
}

void CInteractive::OnDataArrived()
{
    if (const auto text = m_Mailbox.with([](Mailbox& mailbox) { return std::exchange(mailbox.text, {}); }))
        SetPlainText(m_hDataBox, *text);
}

void CInteractive::Finish(long result)
{
    m_nResult = result;
    m_Dialog.end();
}
