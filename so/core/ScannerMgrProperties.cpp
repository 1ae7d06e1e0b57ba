// The service core: properties, input and statistics.
#include "so/core/ScannerMgr.h"

long CScannerMgr::GetPropertyNumber(long index) const
{
    if (const auto common = m_CommonSO.GetPropertyNumber(index))
        return *common;

    const auto queue = IsOpen() ? m_pScannerQ.get() : nullptr;
    switch (index) {
    case PIDX_DataEventEnabled:
        return queue ? queue->GetDataEventEnabled() : 0;
    case PIDX_FreezeEvents:
        return queue ? queue->GetFreezeEvents() : 0;
    case PIDX_DataCount:
        return queue ? queue->GetDataCount() : 0;
    case PIDX_State:
        return queue ? queue->GetState() : OPOS_S_CLOSED;
    case PIDX_PowerState: {
        const bool reported = m_bDeviceEnabled && m_CommonSO.m_nCapPowerReporting &&
                              m_CommonSO.m_nPowerNotify == OPOS_PN_ENABLED;
        return queue && reported ? queue->GetPowerState() : OPOS_PS_UNKNOWN;
    }
    case PIDX_DeviceEnabled:
        return m_bDeviceEnabled;
    case PIDX_AutoDisable:
        return m_bAutoDisable;
    case PIDXScan_DecodeData:
        return m_bDecodeData;
    case PIDXScan_ScanDataType: {
        const CCritSecGuard guard{m_csData};
        return m_nScanDataType;
    }
    default:
        return 0;
    }
}

long CScannerMgr::SetPropertyNumber(long index, long value)
{
    if (m_CommonSO.SetPropertyNumber(index, value))
        return SetResult(OPOS_SUCCESS);

    switch (index) {
    case PIDX_DeviceEnabled:
    case PIDX_AutoDisable:
        return InTurn([&] { return SetResult(SetScannerProperty(index, value)); });
    case PIDX_DataEventEnabled:
    case PIDX_FreezeEvents: {
        const auto queue = IsOpen() ? m_pScannerQ.get() : nullptr;
        if (!queue)
            return SetResult(OPOS_E_CLOSED);
        if (index == PIDX_FreezeEvents)
            queue->SetFreezeEvents(value);
        else
            queue->SetDataEventEnabled(value);
        break;
    }
    case PIDX_PowerNotify:
        if (!m_CommonSO.m_nCapPowerReporting || m_bDeviceEnabled)
            return SetResult(OPOS_E_ILLEGAL);
        m_CommonSO.m_nPowerNotify = value;
        break;
    case PIDXScan_DecodeData:
        m_bDecodeData = value;
        break;
    case PIDXScan_ScanDataType: {
        const CCritSecGuard guard{m_csData};
        m_nScanDataType = value;
        break;
    }
    default:
        return SetResult(OPOS_E_ILLEGAL);
    }
    return SetResult(OPOS_SUCCESS);
}

long CScannerMgr::SetScannerProperty(long index, long value)
{
    if (const long refusal = CheckOnline({Logger(), "ScnrSO.SetPropertyNumber; "}))
        return refusal;
    if (index == PIDX_AutoDisable)
        return SetAutoDisable(value);
    return m_CommonSO.m_bClaimed ? SetDeviceEnabled(value) : OPOS_E_NOTCLAIMED;
}

std::string CScannerMgr::GetPropertyString(long index) const
{
    switch (index) {
    case PIDX_CheckHealthText:
        return m_CommonSO.m_strCheckHealthText.get();
    case PIDX_DeviceDescription:
        return m_CommonSO.m_DeviceInfo.get().m_strDeviceDescription;
    case PIDX_DeviceName:
        return m_CommonSO.m_DeviceInfo.get().m_strDeviceName;
    case PIDX_ServiceObjectDescription:
        return m_CommonSO.m_strServiceObjectDescription.get();
    case PIDXScan_ScanData:
    case PIDXScan_ScanDataLabel: {
        const CCritSecGuard guard{m_csData};
        return index == PIDXScan_ScanData ? m_strScanData : m_strScanDataLabel;
    }
    default:
        return "[Error: Automation?]";
    }
}

long CScannerMgr::SetPropertyString(long /*index*/, std::string_view /*value*/)
{
    return SetResult(OPOS_E_ILLEGAL);
}

long CScannerMgr::ClearInput()
{
    const auto queue = m_pScannerQ.get();
    if (const long refusal = queue ? CheckClaimed() : OPOS_E_CLOSED)
        return SetResult(refusal);
    queue->ClearInput();
    return SetResult(OPOS_SUCCESS);
}

long CScannerMgr::ClearInputProps()
{
    Logger().Log("ScnrSO.ClearInputProps; ", "entered ");
    if (const long refusal = CheckClaimed())
        return SetResult(refusal);
    ClearDataProperties("");
    return SetResult(OPOS_SUCCESS);
}

void CScannerMgr::ClearDataProperties(const char* text)
{
    const CCritSecGuard guard{m_csData};
    m_nScanDataType = SCAN_SDT_UNKNOWN;
    m_strScanData = text;
    m_strScanDataLabel = text;
}

long CScannerMgr::ClearOutput()
{
    return SetResult(OPOS_E_ILLEGAL);
}

long CScannerMgr::COFreezeEvents(long freeze)
{
    Logger().Log("ScnrSO.COFreezeEvents ", "entered ");
    return SetPropertyNumber(PIDX_FreezeEvents, freeze);
}

long CScannerMgr::RetrieveStatistics(BSTR& namesThenDocument)
{
    const long refusal = CheckEnabled();
    return refusal ? SetResult(refusal) : m_CommonSO.RetrieveStatistics(namesThenDocument);
}

long CScannerMgr::ResetStatistics(std::string_view names)
{
    const long refusal = CheckEnabled();
    return refusal ? m_CommonSO.SetResultCode(refusal) : m_CommonSO.ResetStatistics(names);
}

long CScannerMgr::UpdateStatistics(std::string_view assignments)
{
    const long refusal = CheckEnabled();
    return refusal ? m_CommonSO.SetResultCode(refusal) : m_CommonSO.UpdateStatistics(assignments);
}
