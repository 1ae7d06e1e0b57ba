// Where the service object's configuration comes from. All keys lie under HKEY_LOCAL_MACHINE.
#pragma once

#include "so/core/VTLDbgBase.h"

#include <memory>
#include <string>

inline constexpr const char* debuggerKeyPath = R"(SOFTWARE\OLEforRetail\ServiceInfo\Vantorell\Debugger)";
inline constexpr const char* scannerDeviceClass = "Scanner";

std::string DeviceKeyPath(std::string_view deviceClass, std::string_view deviceName);

// Each gives a value as text, a numeric one in decimal, and leaves `text` alone when it cannot be read.
bool ReadServiceOposValue(std::string_view deviceClass, std::string_view deviceName, const char* valueName,
                          std::string& text);
bool ReadServiceInfoValue(const char* valueName, std::string& text);

// What a host gives at an open: the name of the device and the values of its key.
struct DeviceSettings {
    std::string deviceName;
    std::string autoDetect;
    std::string port;
    std::string maximumTimeout;
    std::string commandTimeout;
    std::string scanDataOption01;
    std::string decodeGs1Ltd;
};

// How the flashing library and the SDK are to log.
struct DebugSettings {
    std::string FWDebugLevel = "1";
    std::string FWDebugType = "0";
    std::string FWDebugFile;
    std::string FWProtocolFile;
    std::string SDKDebugLevel = "2";
};

// A writer, and the settings that came with the choice of it.
struct DebugChoice {
    std::unique_ptr<VTLDbgBase> writer;
    DebugSettings settings;
};

DebugChoice ChooseDebugging(const std::string& keyPath);
DebugChoice ChooseDebugging(std::string_view debugType, std::string_view logFile, DebugSettings settings);
