#include "sdk/firmware/FlashProcess.h"

#include "platform/CodePage.h"
#include "sdk/port/SerialPort.h"
#include "sdk/port/SerialSetup.h"
#include "sdk/port/UsbHidBarcodeScanner.h"

#include <array>
#include <memory>
#include <span>

namespace {

constexpr std::array setGetResultNames{"CGSRET_SUCCESS", "CGSRET_INVALID", "CGSRET_FAILURE", "CGSRET_NOTSET",
                                       "CGSRET_UNSUPPORTED"};
constexpr std::array flashResultNames{"CUR_SUCCESS",
                                      "CUR_FAILURE",
                                      "CUR_CANCELED",
                                      "CUR_FILEBAD",
                                      "CUR_FILE_INCOMPATIBLE",
                                      "CUR_FAILURE_BRICK",
                                      "CUR_SUCCESS_RECOVERY",
                                      "CUR_SCANNER_NOT_IN_BASE",
                                      "CUR_SCANNER_LOW_BATTERY"};
constexpr std::array parityNames{"N", "O", "E", "M", "S"};
constexpr std::array stopBitsNames{"1", "1.5", "2"};

constexpr std::uint32_t initStringBytes = 4000;
constexpr int initReplyReads = 100;
constexpr std::uint32_t initReplyPauseMs = 30;

const char* nameOf(std::uint32_t value, std::span<const char* const> names)
{
    return value < names.size() ? names[value] : "";
}

std::string apiMessage(std::string_view api, std::string_view input, std::string_view answer)
{
    return concat("API ", api, ": Input[", input, "] Return [", answer, "]");
}

std::uint32_t byteCount(std::wstring_view text)
{
    return text.size() * sizeof(wchar_t);
}

std::unique_ptr<InterfacePort> makePort(FlashInterface kind)
{
    switch (kind) {
    case FLASH_INTERFACE_RS232:
    case FLASH_INTERFACE_USB_SERIAL:
        return std::make_unique<CSerialPort>();
    case FLASH_INTERFACE_USB_HID:
        return std::make_unique<CUsbHidBarcodeScanner>();
    }
    return nullptr;
}

std::string readInitReply(InterfacePort& port)
{
    std::string reply;
    for (int read = 0; read < initReplyReads; ++read) {
        std::string piece;
        port.read(piece);
        reply += piece;
        if (reply.ends_with('.'))
            break;
        Sleep(initReplyPauseMs);
    }
    return reply;
}

} // namespace

CFlashProcess::CFlashProcess()
{
    const CLogHelper log{"CFlashProcess::CFlashProcess"};
    initialize();
}

void CFlashProcess::initialize()
{
    const CLogHelper log{"CFlashProcess::initialize"};
    values = {};
    initString.clear();
    lastErrorCode = PRE_INIT_NO_ERROR;
    lastError.set({});
}

bool CFlashProcess::cleanUp()
{
    const CLogHelper log{"CFlashProcess::cleanUp"};
    wrapper.unload();
    initialize();
    return true;
}

bool CFlashProcess::setVTFlashDllFile(const std::wstring& path)
{
    const CLogHelper log{"CFlashProcess::setVTFlashDllFile"};
    if (wrapper.setVtFlashDllFile(path))
        return true;
    takeWrapperError();
    return false;
}

void CFlashProcess::setLoggingValue(const FlashLoggingRecord& record)
{
    const CLogHelper log{"CFlashProcess::setLoggingValue"};
    values.logging = record;
}

void CFlashProcess::setInterfaceValue(FlashInterface value)
{
    const CLogHelper log{"CFlashProcess::setInterfaceValue"};
    values.interfaceValue = value;
}

void CFlashProcess::setPortFileNameValue(const wchar_t* name)
{
    const CLogHelper log{"CFlashProcess::setPortFileNameValue"};
    values.portFileName = name;
}

void CFlashProcess::setCallbackValue(FlashProgressCallback function)
{
    const CLogHelper log{"CFlashProcess::setCallbackValue"};
    values.callback = function;
}

void CFlashProcess::setFlashProtocolSettingsValue(const wchar_t* file)
{
    const CLogHelper log{"CFlashProcess::setFlashProtocolSettingsValue"};
    values.protocolFile = file;
}

void CFlashProcess::setWin32Rs232SettingsValue(const WIN32_232_T& settings)
{
    const CLogHelper log{"CFlashProcess::setWin32Rs232SettingsValue"};
    values.win32Rs232 = settings;
}

void CFlashProcess::setFlashScannerValue(void* context, const wchar_t* file)
{
    const CLogHelper log{"CFlashProcess::setFlashScannerValue"};
    values.flashContext = context;
    values.firmwareFile = file;
}

bool CFlashProcess::preInit(bool serial)
{
    const CLogHelper log{"CFlashProcess::preInit"};
    const auto step = [this](bool succeeded, PreInitError code) {
        if (!succeeded)
            lastErrorCode = code;
        return succeeded;
    };
    return step(setLogging(), PRE_INIT_LOGGING) && step(setCallback(), PRE_INIT_CALLBACK) &&
           step(setFlashProtocolSettings(), PRE_INIT_FILE_NAME) &&
           step(setPortFileName(), PRE_INIT_FILE_NAME) && step(setInterface(), PRE_INIT_INTERFACE) &&
           step(!serial || setWin32Rs232Settings(), PRE_INIT_RS232_SETTINGS) &&
           step(getFlashInitstring(), PRE_INIT_INIT_STRING);
}

bool CFlashProcess::sendInitString()
{
    const CLogHelper log{"CFlashProcess::sendInitString"};
    if (initString.empty()) {
        log.trace("Initial String is empty!!");
        return true;
    }

    const std::unique_ptr<InterfacePort> port = makePort(values.interfaceValue);
    if (!port)
        return lastError.fail(log, false, "not supported interface");
    if (!requirePortName(log))
        return false;

    const std::wstring portName = values.portFileName;
    if (port->open(portName) != ERROR_SUCCESS)
        return lastError.fail(log, false, concat("Open port failure: ", portName));
    log.trace("Open port success: ", portName);

    if (auto* const serialPort = dynamic_cast<CSerialPort*>(port.get())) {
        const DCB& line = values.win32Rs232.dcb;
        serialPort->setup(line.BaudRate, line.ByteSize, line.Parity, line.StopBits);
        serialPort->setupHandshaking(HANDSHAKING_LINES_RAISED);
        setFlowLimits(*serialPort);
    }

    port->flush();
    port->write(asBytes(initString), nullptr);
    const std::string reply = readInitReply(*port);
    port->close();
    log.trace("Send init string success: ", reply);
    return true;
}

bool CFlashProcess::flashScanner(FlashResult& result)
{
    const CLogHelper log{"CFlashProcess::flashScanner"};
    if (!values.firmwareFile)
        return lastError.fail(log, false, "Firmware file name is NULL.");
    FlashTool* const tool = loadedTool();
    if (!tool)
        return false;

    result = tool->FlashScanner(values.flashContext, values.firmwareFile);
    if (result == CUR_SUCCESS || result == CUR_SUCCESS_RECOVERY)
        return true;
    const std::string input = "firmwareFileName " + platform::toAnsi(values.firmwareFile);
    return lastError.fail(log, false, getApiUpgradeErrMsgString("FlashScanner", input, result));
}

bool CFlashProcess::setCancelIO(bool cancel)
{
    const CLogHelper log{"CFlashProcess::setCancelIO"};
    values.cancelIO = cancel ? 1 : 0;
    return setOption(log,
                     {FlashToolOption::CancelIO, &values.cancelIO, sizeof values.cancelIO, "setCancelIO"});
}

PreInitError CFlashProcess::getLastError(std::string& text) const
{
    const CLogHelper log{"CFlashProcess::getLastError"};
    text = lastError.get();
    return lastErrorCode;
}

std::string CFlashProcess::getGetSetReturnString(SetGetResult result)
{
    const CLogHelper log{"CFlashProcess::getGetSetReturnString"};
    return nameOf(result, setGetResultNames);
}

std::string CFlashProcess::getUpgradeReturnString(FlashResult result)
{
    const CLogHelper log{"CFlashProcess::getUpgradeReturnString"};
    return nameOf(result, flashResultNames);
}

std::string CFlashProcess::getWin32Rs232SettingString(const WIN32_232_T& settings)
{
    const CLogHelper log{"CFlashProcess::getWin32Rs232SettingString"};
    const DCB& line = settings.dcb;
    return concat(line.BaudRate, line.ByteSize, nameOf(line.Parity, parityNames),
                  nameOf(line.StopBits, stopBitsNames));
}

std::string CFlashProcess::getApiGetSetErrMsgString(std::string_view api, std::string_view input,
                                                    SetGetResult result)
{
    const CLogHelper log{"CFlashProcess::getApiGetSetErrMsgString"};
    return apiMessage(api, input, getGetSetReturnString(result));
}

std::string CFlashProcess::getApiUpgradeErrMsgString(std::string_view api, std::string_view input,
                                                     FlashResult result)
{
    const CLogHelper log{"CFlashProcess::getApiUpgradeErrMsgString"};
    return apiMessage(api, input, getUpgradeReturnString(result));
}

bool CFlashProcess::setLogging()
{
    const CLogHelper log{"CFlashProcess::setLogging"};
    if (!values.logging)
        return true;

    const FlashLoggingRecord& record = *values.logging;
    return setOption(log, {FlashToolOption::Logging, &record, sizeof record, "setLogging",
                           concat("DebugLevel ", record.debugLevel, " DebugType", record.debugType,
                                  " fileName ", platform::toAnsi(record.fileName))});
}

bool CFlashProcess::setCallback()
{
    const CLogHelper log{"CFlashProcess::setCallback"};
    if (!values.callback)
        return true;

    const void* const address = reinterpret_cast<const void*>(values.callback);
    return setOption(log, {FlashToolOption::Callback, address, sizeof address, "setCallback"});
}

bool CFlashProcess::setFlashProtocolSettings()
{
    const CLogHelper log{"CFlashProcess::setFlashProtocolSettings"};
    const wchar_t* const file = values.protocolFile;
    return !file || setOption(log, {FlashToolOption::FlashProtocolSettings, file, byteCount(file),
                                    "setFlashProtocolSettings", "ProtocolFile " + platform::toAnsi(file)});
}

bool CFlashProcess::setPortFileName()
{
    const CLogHelper log{"CFlashProcess::setPortFileName"};
    const wchar_t* const name = values.portFileName;
    return requirePortName(log) && setOption(log, {FlashToolOption::PortFileName, name, byteCount(name),
                                                   "setPortFileName", concat("PortName ", name)});
}

bool CFlashProcess::setInterface()
{
    const CLogHelper log{"CFlashProcess::setInterface"};
    const FlashInterface& value = values.interfaceValue;
    return setOption(
        log, {FlashToolOption::Interface, &value, sizeof value, "setInterface", concat("Interface ", value)});
}

bool CFlashProcess::setWin32Rs232Settings()
{
    const CLogHelper log{"CFlashProcess::setWin32Rs232Settings"};
    const WIN32_232_T& settings = values.win32Rs232;
    return setOption(log, {FlashToolOption::Win32Rs232Settings, &settings, sizeof settings,
                           "setWin32Rs232Settings", "WIN32_232_T " + getWin32Rs232SettingString(settings)});
}

bool CFlashProcess::getFlashInitstring()
{
    const CLogHelper log{"CFlashProcess::getFlashInitstring"};
    FlashTool* const tool = loadedTool();
    if (!tool)
        return false;

    // The last character is out of the library's reach, so the text ends even if that fills its buffer.
    std::array<wchar_t, initStringBytes / sizeof(wchar_t) + 1> buffer{};
    const SetGetResult answer = tool->Get(FlashToolOption::FlashInitstring, buffer.data(), initStringBytes);
    if (!checkAnswer(log, "getFlashInitstring", "", answer))
        return false;
    initString = toNarrow(buffer.data());
    return true;
}

bool CFlashProcess::setOption(const LogSource& log, const OptionCall& call)
{
    FlashTool* const tool = loadedTool();
    return tool && checkAnswer(log, call.api, call.input, tool->Set(call.option, call.data, call.size));
}

bool CFlashProcess::checkAnswer(const LogSource& log, std::string_view api, std::string_view input,
                                SetGetResult answer)
{
    return answer == CGSRET_SUCCESS ||
           lastError.fail(log, false, getApiGetSetErrMsgString(api, input, answer));
}

bool CFlashProcess::requirePortName(const LogSource& log)
{
    return values.portFileName || lastError.fail(log, false, "Port file name is NULL");
}

FlashTool* CFlashProcess::loadedTool()
{
    if (wrapper.isDllLoaded())
        return wrapper.getDllFunction()->tool;
    takeWrapperError();
    return nullptr;
}

void CFlashProcess::takeWrapperError()
{
    std::string text;
    wrapper.getLastError(text);
    lastError.set(std::move(text));
}
