#include "sdk/firmware/FirmwareUpdaterHelper.h"

#include "platform/CodePage.h"
#include "sdk/connection/Connection.h"
#include "sdk/device/Device.h"
#include "sdk/port/SerialPort.h"
#include "sdk/port/SerialSetup.h"
#include "sdk/port/UsbHidPort.h"

namespace {

constexpr int notConfigured = -1;
constexpr int debugLevelOff = 0;
constexpr int highestDebugLevel = 3;
constexpr int debugTypeFile = 1;
constexpr int highestDebugType = 2;

// A HID POS scanner gets this long after its flash before it is spoken to.
constexpr std::uint32_t hidPosSettleMs = 500;

bool wantsLogging(const CFirmwareUpdaterTemplate& settings)
{
    return settings.debugLevel != notConfigured && settings.debugLevel != debugLevelOff &&
           settings.debugType != notConfigured;
}

FlashInterface flashInterfaceOf(InterfaceType type)
{
    switch (type) {
    case EIT_RS232:
    case EIT_SERIAL_OTHER:
        return FLASH_INTERFACE_RS232;
    case EIT_USB_SERIAL:
        return FLASH_INTERFACE_USB_SERIAL;
    default:
        return FLASH_INTERFACE_USB_HID;
    }
}

// The event has no access list, so that a flash under any other account finds it too. The thread's last error
// tells whether it existed before.
platform::Handle createBlockEvent(const std::wstring& name)
{
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE))
        return {};

    SECURITY_ATTRIBUTES attributes{.nLength = sizeof attributes, .lpSecurityDescriptor = &descriptor};
    SetLastError(ERROR_SUCCESS);
    return platform::Handle{CreateEventW(&attributes, FALSE, FALSE, name.c_str())};
}

} // namespace

FirmwareUpdaterStatus CFirmwareUpdaterHelper::initializeForUpdater(const CDevice* device,
                                                                   HANDLE* handleVariable,
                                                                   const CFirmwareUpdaterTemplate& settings)
{
    constexpr LogSource log{"CFirmwareUpdaterHelper::initializeForUpdater"};
    connection = nullptr;
    if (!preCheck(device, handleVariable))
        return FWU_FAILURE;
    flashProcess.cleanUp();

    if (wantsLogging(settings)) {
        if (!setDebugInfo(settings.debugType, settings.debugLevel, settings.debugFile))
            return FWU_FAILURE;
        flashProcess.setLoggingValue(logging);
    }
    if (!settings.protocolFile.empty()) {
        protocolFile = platform::fromAnsi(settings.protocolFile);
        flashProcess.setFlashProtocolSettingsValue(protocolFile.c_str());
    }

    if (!findDll(device->product->flashType, settings.dllFolder))
        return lastError.fail(log, FWU_LIBRARY_OR_FILE, "can't find the dll file!");
    if (!flashProcess.setVTFlashDllFile(dllPath))
        return lastError.fail(log, FWU_LIBRARY_OR_FILE, "load the dll file failed!");

    flashProcess.setCallbackValue(settings.progressCallback);
    const FlashInterface kind = flashInterfaceOf(device->interfaceType);
    const bool serial = kind != FLASH_INTERFACE_USB_HID;
    setPortName(device->portName);
    flashProcess.setInterfaceValue(kind);
    if (serial && !setWin232(*handleVariable))
        return FWU_FAILURE;
    if (!flashProcess.preInit(serial))
        return lastError.fail(log, FWU_FAILURE, flashProcessError());

    portHandle = handleVariable;
    hidPos = device->interfaceUsage == EIU_HID_POS;
    blockEventName = "Global\\VTS_DEVICE_BLOCK_" + device->product->serialNumber;
    return FWU_OK;
}

FirmwareUpdaterStatus CFirmwareUpdaterHelper::flashForUpdater(void* context, const std::string& file)
{
    constexpr LogSource log{"CFirmwareUpdaterHelper::flashForUpdater"};
    const platform::Handle block = createBlockEvent(toWide(blockEventName));
    if (!block)
        return lastError.fail(log, FWU_FAILURE, "create block event failed!");
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        return lastError.fail(log, FWU_DEVICE_BLOCKED,
                              "the same device is blocked by another SDK operation!");

    firmwareFile = platform::fromAnsi(file);
    if (firmwareFile.empty())
        return lastError.fail(log, FWU_FAILURE, "invalid firmware file specified!");

    releaseDataPort();
    if (!send254Report(true))
        return FWU_FAILURE;
    if (!flashProcess.sendInitString())
        return lastError.fail(log, FWU_FAILURE, flashProcessError());
    return runFlash(log, context);
}

bool CFirmwareUpdaterHelper::preCheck(const CDevice* device, const HANDLE* handleVariable)
{
    constexpr LogSource log{"CFirmwareUpdaterHelper::preCheck"};
    if (!device)
        return lastError.fail(log, false, "null CDevice pointer!");
    if (!device->product)
        return lastError.fail(log, false, "invalid CDevice object, it contain null CProduct pointer!");
    if (!device->connectible)
        return lastError.fail(log, false, "invalid CDevice object, the interface type not supported!");
    if (!handleVariable || !*handleVariable)
        return lastError.fail(log, false, "null handle pointer!");
    return true;
}

bool CFirmwareUpdaterHelper::setDebugInfo(int debugType, int debugLevel, const std::string& file)
{
    constexpr LogSource log{"CFirmwareUpdaterHelper::setDebugInfo"};
    if (debugType < 0 || debugType > highestDebugType)
        return lastError.fail(log, false, "Invalid debug type setting!");
    if (debugLevel < 1 || debugLevel > highestDebugLevel)
        return lastError.fail(log, false, "Invalid debug level setting!");
    if (debugType == debugTypeFile && file.empty())
        return lastError.fail(log, false, "Invalid debug file name setting!");

    debugFile = platform::fromAnsi(file);
    logging = {.debugType = static_cast<std::uint32_t>(debugType),
               .fileName = debugFile.c_str(),
               .debugLevel = static_cast<std::uint32_t>(debugLevel)};
    return true;
}

bool CFirmwareUpdaterHelper::findDll(int flashType, const std::string& folder)
{
    constexpr LogSource log{"CFirmwareUpdaterHelper::findDll"};
    dllPath = platform::fromAnsi(concat(folder, "\\VTFLASH", "0", flashType, ".DLL"));
    if (GetFileAttributesW(dllPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;

    dllPath.clear();
    log.error("can't find the dll file!");
    return false;
}

void CFirmwareUpdaterHelper::setPortName(const std::string& name)
{
    portName = portPathOf(isComName(name) ? name : toUpper(name));
    flashProcess.setPortFileNameValue(portName.c_str());
}

bool CFirmwareUpdaterHelper::setWin232(HANDLE handle)
{
    constexpr LogSource log{"CFirmwareUpdaterHelper::setWin232"};
    CSerialPort port;
    if (port.open(handle) != ERROR_SUCCESS)
        return lastError.fail(log, false, "can't open the pass in handle!");

    WIN32_232_T settings{.inputQueueSize = serialInputQueueSize, .outputQueueSize = serialOutputQueueSize};
    if (port.getDCB(settings.dcb) != ERROR_SUCCESS)
        return lastError.fail(log, false, "can't get the DCB of this port");
    if (port.getTimeout(settings.timeouts) != ERROR_SUCCESS)
        return lastError.fail(log, false, "can't get the timeout attribute of this port");

    flashProcess.setWin32Rs232SettingsValue(settings);
    port.close();
    return true;
}

FirmwareUpdaterStatus CFirmwareUpdaterHelper::runFlash(const LogSource& log, void* context)
{
    FlashResult result = CUR_SUCCESS;
    flashProcess.setFlashScannerValue(context, firmwareFile.c_str());
    const bool flashed = flashProcess.flashScanner(result);
    std::string failure = flashed ? "" : flashProcessError();

    if (hidPos)
        Sleep(hidPosSettleMs);
    const bool reported = send254Report(false);
    if (flashed)
        return reported ? FWU_OK : FWU_FAILURE;

    if (!reported)
        failure += " and failed to send 254 report!";
    const bool fileRefused = result == CUR_FILEBAD || result == CUR_FILE_INCOMPATIBLE;
    return lastError.fail(log, fileRefused ? FWU_LIBRARY_OR_FILE : FWU_FAILURE, std::move(failure));
}

// The library opens the port itself, so it must be free even if the disconnect fails.
void CFirmwareUpdaterHelper::releaseDataPort()
{
    if (!connection)
        closePortHandle();
    else if (connection->disconnect() != CONNECTION_OK)
        connection->dropPort();
}

void CFirmwareUpdaterHelper::closePortHandle()
{
    if (portHandle && *portHandle)
        CloseHandle(std::exchange(*portHandle, nullptr));
}

bool CFirmwareUpdaterHelper::send254Report(bool on)
{
    constexpr LogSource log{"CFirmwareUpdaterHelper::send254Report"};
    if (!hidPos)
        return true;

    CUsbHidPort port;
    if (port.open(portName) != ERROR_SUCCESS)
        return lastError.fail(log, false, "Failed to open the port to send 254 report!");
    const bool sent = port.setHidPosMode(on);
    port.close();
    return sent || lastError.fail(log, false, "Failure in sending 254 report.");
}

std::string CFirmwareUpdaterHelper::flashProcessError() const
{
    std::string text;
    flashProcess.getLastError(text);
    return text;
}
