#pragma once

#include "sdk/common/LastError.h"
#include "sdk/firmware/DllWrapper.h"
#include "sdk/firmware/FlashTool.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The step at which preInit failed.
enum PreInitError : int {
    PRE_INIT_NO_ERROR = -1,
    PRE_INIT_LOGGING = 1,
    PRE_INIT_INTERFACE = 2,
    PRE_INIT_FILE_NAME = 3, // The protocol file's or the port's.
    PRE_INIT_CALLBACK = 4,
    PRE_INIT_INIT_STRING = 6,
    PRE_INIT_RS232_SETTINGS = 7,
};

// Drives a flashing library: collects the values of its options, hands them over, sends the scanner the
// library's init string and runs the flash.
//
// One thread uses it, but another may call setCancelIO while the library stays loaded. Wide texts are
// borrowed, and must stay as they are until cleanUp: the library may keep pointers to them.
class CFlashProcess {
public:
    CFlashProcess();
    virtual ~CFlashProcess() = default;

    // Forgets every value; cleanUp unloads the library first.
    void initialize();
    bool cleanUp();

    bool setVTFlashDllFile(const std::wstring& path);

    void setLoggingValue(const FlashLoggingRecord& record);
    void setInterfaceValue(FlashInterface value);
    void setPortFileNameValue(const wchar_t* name);
    void setCallbackValue(FlashProgressCallback function);
    void setFlashProtocolSettingsValue(const wchar_t* file);
    void setWin32Rs232SettingsValue(const WIN32_232_T& settings);
    void setFlashScannerValue(void* context, const wchar_t* file);

    // Hands the values to the library and fetches its init string.
    bool preInit(bool serial);

    // Opens the port itself, so nobody else may hold it. A scanner that does not answer is no failure.
    bool sendInitString();

    // Returns when the flash has ended, with the library's answer in `result` if it was asked.
    bool flashScanner(FlashResult& result);

    bool setCancelIO(bool cancel);

    PreInitError getLastError(std::string& text) const;

    static std::string getGetSetReturnString(SetGetResult result);
    static std::string getUpgradeReturnString(FlashResult result);
    static std::string getWin32Rs232SettingString(const WIN32_232_T& settings);
    static std::string getApiGetSetErrMsgString(std::string_view api, std::string_view input,
                                                SetGetResult result);
    static std::string getApiUpgradeErrMsgString(std::string_view api, std::string_view input,
                                                 FlashResult result);

private:
    struct Values {
        std::optional<FlashLoggingRecord> logging;
        FlashInterface interfaceValue = FLASH_INTERFACE_RS232;
        const wchar_t* portFileName = nullptr;
        FlashProgressCallback callback = nullptr;
        const wchar_t* protocolFile = nullptr;
        WIN32_232_T win32Rs232{};
        void* flashContext = nullptr;
        const wchar_t* firmwareFile = nullptr;

        // The library keeps the address, and may read it while it flashes.
        std::uint32_t cancelIO = 0;
    };

    // One option each.
    bool setLogging();
    bool setCallback();
    bool setFlashProtocolSettings();
    bool setPortFileName();
    bool setInterface();
    bool setWin32Rs232Settings();
    bool getFlashInitstring();

    // An option's data, and how a refusal names the call and the data.
    struct OptionCall {
        FlashToolOption option;
        const void* data;
        std::uint32_t size;
        std::string_view api;
        std::string input;
    };
    bool setOption(const LogSource& log, const OptionCall& call);
    bool checkAnswer(const LogSource& log, std::string_view api, std::string_view input, SetGetResult answer);
    bool requirePortName(const LogSource& log);

    // Null, and a failure, without a library.
    FlashTool* loadedTool();
    void takeWrapperError();

    CDllWrapper wrapper;
    Values values;
    std::string initString;
    PreInitError lastErrorCode = PRE_INIT_NO_ERROR;
    LastError lastError;
};
