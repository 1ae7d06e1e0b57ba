#include "so/core/Settings.h"

#include "platform/Registry.h"
#include "sdk/common/Format.h"
#include "so/core/DebugWriters.h"

#include <algorithm>
#include <array>
#include <span>

using platform::RegistryKey;

namespace {

constexpr std::string_view fileWriterName = "LOG FILE";

struct Setting {
    const char* name;
    std::string DebugSettings::*text;
    const char* replacement =
        nullptr; // For a number outside its range; null for a setting that is no number.
    int lowest = 0;
    int highest = 0;

    void KeepInRange(DebugSettings& settings) const
    {
        const int number = leadingInt(settings.*text);
        if (replacement && (number < lowest || number > highest))
            settings.*text = replacement;
    }
};

constexpr std::array<Setting, 5> debugSettings{{
    {"FWDebugLevel", &DebugSettings::FWDebugLevel, "1", 0, 3},
    {"FWDebugType", &DebugSettings::FWDebugType, "0", -1, 2},
    {"FWDebugFile", &DebugSettings::FWDebugFile},
    {"FWProtocolFile", &DebugSettings::FWProtocolFile},
    {"SDKDebugLevel", &DebugSettings::SDKDebugLevel, "0", 0, 6},
}};

bool ReadValue(const std::string& keyPath, const char* name, std::span<const std::string_view> numericNames,
               std::string& text)
{
    const RegistryKey key = RegistryKey::open(HKEY_LOCAL_MACHINE, keyPath, KEY_QUERY_VALUE);
    if (!key)
        return false;

    std::optional<std::string> value;
    if (std::ranges::none_of(numericNames,
                             [name](std::string_view numeric) { return equalsNoCase(numeric, name); }))
        value = key.readText(name);
    else if (const auto number = key.readNumber(name))
        value = intToString(static_cast<int>(*number));

    if (value)
        text = *value;
    return value.has_value();
}

std::optional<std::string> ReadDebugValue(const RegistryKey& key, const char* name)
{
    auto text = key.readText(name);
    if (!text) {
        for (const char* piece : {"SO.InitDebugger: can't find ", name, "\r\n"})
            OutputDebugStringA(piece);
    }
    return text;
}

std::unique_ptr<VTLDbgBase> MakeWriter(std::string_view debugType, std::string_view logFile)
{
    if (equalsNoCase(debugType, "DEFAULT"))
        return std::make_unique<DebugStd>();
    if (equalsNoCase(debugType, "THREAD ID"))
        return std::make_unique<DebugStd_TID>();
    if (!equalsNoCase(debugType, fileWriterName))
        return std::make_unique<VTLDbgBase>();

    auto writer = std::make_unique<DebugLog>();
    writer->SetFileName(logFile);
    writer->OpenFile();
    return writer;
}

} // namespace

std::string DeviceKeyPath(std::string_view deviceClass, std::string_view deviceName)
{
    return concat(R"(SOFTWARE\OLEforRetail\ServiceOPOS)", '\\', deviceClass, '\\', deviceName);
}

bool ReadServiceOposValue(std::string_view deviceClass, std::string_view deviceName, const char* valueName,
                          std::string& text)
{
    constexpr std::array<std::string_view, 4> numbers{"SCANDATAOPTION_01", "GOODSCANCOUNT", "NOREADCOUNT",
                                                      "DECODE_GS1_LTD"};
    return ReadValue(DeviceKeyPath(deviceClass, deviceName), valueName, numbers, text);
}

bool ReadServiceInfoValue(const char* valueName, std::string& text)
{
    constexpr std::array<std::string_view, 1> numbers{"DEVICE_POLL_FREQUENCY"};
    return ReadValue(R"(SOFTWARE\OLEforRetail\ServiceInfo\Vantorell)", valueName, numbers, text);
}

DebugChoice ChooseDebugging(const std::string& keyPath)
{
    const RegistryKey key = RegistryKey::open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ);
    if (!key)
        return {std::make_unique<VTLDbgBase>()};

    std::string debugType = ReadDebugValue(key, "DebugType").value_or("");
    const std::string logFile = ReadDebugValue(key, "LogFile").value_or("");
    if (logFile.empty() && equalsNoCase(debugType, fileWriterName))
        debugType.clear();

    DebugSettings settings;
    for (const Setting& setting : debugSettings) {
        if (const auto text = ReadDebugValue(key, setting.name)) {
            settings.*setting.text = text->empty() && setting.replacement ? setting.replacement : *text;
            setting.KeepInRange(settings);
        }
    }
    return {MakeWriter(debugType, logFile), std::move(settings)};
}

DebugChoice ChooseDebugging(std::string_view debugType, std::string_view logFile, DebugSettings settings)
{
    if (debugType.empty() && logFile.empty())
        return {std::make_unique<VTLDbgBase>()};

    for (const Setting& setting : debugSettings)
        setting.KeepInRange(settings);
    return {MakeWriter(debugType, logFile), std::move(settings)};
}
