#pragma once

#include "platform/Dispatch.h"
#include "so/host/ControlObjectDispatch.h"

// The automation class, which an OPOS control object creates. Its methods lead to the flat functions, and its
// events go back to the control object.
//
// All objects share the one service core, which goes with the last of them. An open service belongs to
// whoever opened it: no other object closes it, resets it or gets its events.
class CScannerSO final : public platform::DispatchObject {
public:
    static constexpr CLSID classId{
        0x2650602a, 0x1c05, 0x42b9, {0xb4, 0xd3, 0xc0, 0x3a, 0x8b, 0x02, 0x3e, 0xc3}};
    static constexpr IID interfaceId{
        0x50a7d130, 0x0560, 0x444e, {0x8a, 0x36, 0x8c, 0xda, 0xed, 0x08, 0x2c, 0x42}};
    static constexpr const wchar_t* progId = L"VT.ScannerSO";

    CScannerSO();

    // For the core's thread, which shares ownership meanwhile: a handler may release the object for good.
    void FireDataEvent(long status) { m_ControlObject.SOData(status); }
    void FireStatusEvent(long status) { m_ControlObject.SOStatusUpdate(status); }
    void FireErrorEvent(long resultCode, long resultCodeExtended, long errorLocus, long* errorResponse)
    {
        m_ControlObject.SOError(resultCode, resultCodeExtended, errorLocus, errorResponse);
    }
    void FireDirectIOEvent(long eventNumber, long* data, BSTR* string)
    {
        m_ControlObject.SODirectIO(eventNumber, data, string);
    }

private:
    static std::span<const platform::DispatchMethod> DispatchMap();

    void OnFinalRelease() override;
    long OpenService(const char* deviceClass, const char* deviceName, IDispatch* controlObject);
    long CloseService();

    CControlObjectDispatch m_ControlObject;
};
