#include "so/core/ScannerEventIF.h"

#include "so/core/ScannerMgr.h"

#include <dbt.h>

namespace {

constexpr WPARAM WM_VTL_PROGRESS_HWND_MSG = 15559;
constexpr WPARAM WM_VTL_IMAGER_FLASHING = 15560;

} // namespace

CEventIF::CEventIF(CScannerMgr& core)
    : m_Core{core}, m_Window{[this](UINT message, WPARAM wParam, LPARAM) {
          return DefWindowProc(message, wParam);
      }}
{
}

bool CEventIF::Create(const platform::WindowTraits& traits)
{
    if (!m_hWnd && m_Window.create(traits))
        m_hWnd = m_Window.get();
    return m_hWnd != nullptr;
}

void CEventIF::DestroyEventWindow()
{
    if (m_hWnd.exchange(nullptr))
        m_Window.destroy();
}

bool CScannerEventIF::CreateEventWindow()
{
    return Create({.className = L"ScannerEventIF",
                   .title = L"ScannerEventIFWindow",
                   .style = WS_CHILD,
                   .parent = GetDesktopWindow(),
                   .controlId = 1234});
}

void CScannerEventIF::OnCommand(WPARAM command)
{
    const DebugSource log{m_Core.Logger(), "ScnrEventIF.OnCommand() "};
    log(" entered");
    if (command == eventCommandId || command == m_nNoticeCommandId)
        m_Core.DeliverEvents();
    else if (command == WM_VTL_PROGRESS_HWND_MSG)
        log("WM_VTL_PROGRESS_HWND_MSG", command);
    else if (command == WM_VTL_IMAGER_FLASHING)
        log("WM_VTL_IMAGER_FLASHING", command);
    else
        log("param not processed", command);
}

// A ring gets here when a host's callback pumps messages. It can go unheeded, because the delivery that
// called the callback looks at the queue again.
std::optional<LRESULT> CScannerEventIF::DefWindowProc(UINT message, WPARAM wParam)
{
    OutputDebugStringA("ScnrEventIF.DefWindowProc() entered\n");
    if (message == WM_DEVICECHANGE && wParam == DBT_DEVNODES_CHANGED)
        OutputDebugStringA("device connect or disconnect\n");

    // The system would destroy the window, and no event would ever arrive again.
    if (message == WM_CLOSE)
        return 0;
    return std::nullopt;
}
