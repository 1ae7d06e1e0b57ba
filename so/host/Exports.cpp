// The flat functions, which include/VTScannerSO.h describes.
#include "platform/Bstr.h"
#include "platform/CodePage.h"
#include "so/core/Commands.h"
#include "so/host/CoreAccess.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

constexpr long notAFlatHost = -1;

// Hands the arguments to one of the core's operations.
template <typename Operation, typename... Arguments>
long Forward(Operation operation, Arguments... arguments) noexcept
{
    return CoreAccess::Call([&](CScannerMgr& core) { return (core.*operation)(arguments...); });
}

const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

// The core gives an image to a flat host as two characters a byte.
std::string FromNibbles(std::string_view text)
{
    std::string bytes(text.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((text[2 * i] & 0x0F) << 4 | (text[2 * i + 1] & 0x0F));
    return bytes;
}

long DirectIOWithBuffer(CScannerMgr& core, long command, long& data, std::span<char> buffer)
{
    const bool takesText = command == VT_DIO_MENU_COMMAND || command == VT_DIO_COMMAND_TIMEOUT;
    const std::string text{buffer.begin(), takesText ? std::ranges::find(buffer, '\0') : buffer.begin()};

    BSTR string = platform::makeBstr(platform::fromAnsi(text)).release();
    const platform::ScopeExit freeString{[&string] { SysFreeString(string); }};
    long length = data;
    const long result = core.DirectIO(command, &length, &string);
    if (result != OPOS_SUCCESS || command == VT_DIO_COMMAND_TIMEOUT)
        return result;

    // The core widened the scanner's bytes one by one, so no code page comes into the way back.
    std::string reply = toNarrow({string, static_cast<std::size_t>(length)});
    if (command != VT_DIO_MENU_COMMAND)
        reply = FromNibbles(reply);
    else if (!IsImageShipCommand(text))
        std::ranges::fill(buffer, '\0');
    std::ranges::copy(reply, buffer.begin());
    data = static_cast<long>(reply.size());
    return result;
}

long RetrieveStatisticsIntoBuffer(CScannerMgr& core, char* buffer)
{
    BSTR string = platform::makeBstr(platform::fromAnsi(buffer)).release();
    const platform::ScopeExit freeString{[&string] { SysFreeString(string); }};
    const long result = core.RetrieveStatistics(string);
    std::memcpy(buffer, string, SysStringByteLen(string));
    return result;
}

} // namespace

void ScannerInit(int appType, const char* debugType, const char* logFile, const char* fwDebugLevel,
                 const char* fwDebugType, const char* fwDebugFile, const char* fwProtocolFile,
                 const char* sdkDebugLevel, const char* devicePollFrequency)
{
    CScannerWrapper::m_nAppType = appType;
    CoreAccess::Call([&](CScannerMgr&) {
        COPOSZorva& bridge = COPOSZorva::GetInstance();
        if (appType == VT_APP_FLAT) {
            bridge.InitDebugger(OrEmpty(debugType), OrEmpty(logFile),
                                {OrEmpty(fwDebugLevel), OrEmpty(fwDebugType), OrEmpty(fwDebugFile),
                                 OrEmpty(fwProtocolFile), OrEmpty(sdkDebugLevel)});
            bridge.SetPollFrequency(leadingInt(OrEmpty(devicePollFrequency)));
        } else {
            bridge.InitDebugger(debuggerKeyPath);
            bridge.ReadPollFrequency();
        }
        return OPOS_SUCCESS;
    });
}

void ScannerReleaseInstance()
{
    CoreAccess::Release();
}

void Set_DataEventFP(DataEventFP callback)
{
    CScannerWrapper::Fire_DataEvent = callback;
}

void Set_ErrorEventFP(ErrorEventFP callback)
{
    CScannerWrapper::Fire_ErrorEvent = callback;
}

void Set_StatusEventFP(StatusEventFP callback)
{
    CScannerWrapper::Fire_StatusEvent = callback;
}

void Set_DirectIOFP(DirectIOFP callback)
{
    CScannerWrapper::Fire_DirectIo = callback;
}

void Set_UpdateStatisticsFP(UpdateStatisticsFP callback)
{
    CScannerWrapper::Fire_UpdateStatistics = callback;
}

long ScannerOpenService(const char* deviceName, const char* autoDetect, const char* port,
                        const char* maximumTimeout, const char* commandTimeout, const char* scanDataOption01,
                        const char* decodeGs1Ltd)
{
    return CoreAccess::Call([&](CScannerMgr& core) {
        return core.OpenService({OrEmpty(deviceName), OrEmpty(autoDetect), OrEmpty(port),
                                 OrEmpty(maximumTimeout), OrEmpty(commandTimeout), OrEmpty(scanDataOption01),
                                 OrEmpty(decodeGs1Ltd)});
    });
}

long ScannerGetOpenResult()
{
    return Forward(&CScannerMgr::GetOpenResult);
}

long ScannerGetDeviceOpenStatus()
{
    return Forward(&CScannerMgr::GetDeviceOpenStatus);
}

long ScannerClaimDevice(long timeout)
{
    return Forward(&CScannerMgr::ClaimDevice, timeout);
}

long ScannerClaim(long timeout)
{
    return ScannerClaimDevice(timeout);
}

long ScannerReleaseDevice()
{
    return Forward(&CScannerMgr::ReleaseDevice);
}

long ScannerRelease()
{
    return ScannerReleaseDevice();
}

long ScannerCloseService()
{
    return Forward(&CScannerMgr::CloseService);
}

long ScannerClose()
{
    return ScannerCloseService();
}

void ScannerInitClosedVars()
{
    CoreAccess::Call([](CScannerMgr& core) {
        core.InitClosedVars();
        return OPOS_SUCCESS;
    });
}

long ScannerGetPropertyNumber(long index)
{
    return Forward(&CScannerMgr::GetPropertyNumber, index);
}

long ScannerSetPropertyNumber(long index, long value)
{
    return Forward(&CScannerMgr::SetPropertyNumber, index, value);
}

BSTR ScannerGetPropertyString(long index)
{
    platform::Bstr value;
    CoreAccess::Call([&](const CScannerMgr& core) {
        value = platform::makeBstr(platform::fromAnsi(core.GetPropertyString(index)));
        return OPOS_SUCCESS;
    });
    return value.release();
}

long ScannerSetPropertyString(long index, const char* value)
{
    return Forward(&CScannerMgr::SetPropertyString, index, OrEmpty(value));
}

long ScannerCOFreezeEvents(BOOL freeze)
{
    return Forward(&CScannerMgr::COFreezeEvents, freeze);
}

long ScannerClearInput()
{
    return Forward(&CScannerMgr::ClearInput);
}

long ScannerClearInputProperties()
{
    return Forward(&CScannerMgr::ClearInputProps);
}

long ScannerClearOutput()
{
    return Forward(&CScannerMgr::ClearOutput);
}

long ScannerCheckHealth(long level)
{
    return Forward(&CScannerMgr::CheckHealth, level);
}

long ScannerDirectIO2(long command, long* data, char* buffer)
{
    if (CScannerWrapper::ScannerGetAppType() == VT_APP_AUTOMATION)
        return notAFlatHost;
    return CoreAccess::Call([&](CScannerMgr& core) {
        if (!data || *data < 0 || !buffer)
            return core.SetResult(OPOS_E_ILLEGAL);
        return DirectIOWithBuffer(core, command, *data, {buffer, static_cast<std::size_t>(*data)});
    });
}

long ScannerRetrieveStatistics(void* buffer)
{
    return CoreAccess::Call([buffer](CScannerMgr& core) {
        if (!buffer)
            return core.SetResult(OPOS_E_ILLEGAL);
        if (CScannerWrapper::ScannerGetAppType() == VT_APP_AUTOMATION)
            return core.RetrieveStatistics(*static_cast<BSTR*>(buffer));
        return RetrieveStatisticsIntoBuffer(core, static_cast<char*>(buffer));
    });
}

long ScannerResetStatistics(const char* names)
{
    return Forward(&CScannerMgr::ResetStatistics, OrEmpty(names));
}

long ScannerUpdateStatistics(const char* items)
{
    return Forward(&CScannerMgr::UpdateStatistics, OrEmpty(items));
}

long ScannerUpdateFirmware(const char* firmwareFile)
{
    return Forward(&CScannerMgr::UpdateFirmware, OrEmpty(firmwareFile));
}

long ScannerCompareFirmwareVersion(const char* /*firmwareFile*/, long* /*result*/)
{
    return Forward(&CScannerMgr::CompareFirmwareVersion);
}

void ScannerLogMessage(const char* text)
{
    platform::attempt([text] { COPOSZorva::GetInstance().LogMessage(OrEmpty(text)); });
}
