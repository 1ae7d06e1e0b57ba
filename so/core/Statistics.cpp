// The statistics operations of CCommonSO.
#include "so/core/Statistics.h"

#include "platform/Bstr.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "sdk/common/Format.h"
#include "so/core/CommonSO.h"
#include "so/core/Resource.h"
#include "so/host/ScannerWrapper.h"

#include <array>
#include <charconv>

using platform::RegistryKey;

namespace {

constexpr std::string_view schemaNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view uposNamespace = "http://www.nrf-arts.org/UnifiedPOS/namespace/";

// The statistics that UnifiedPOS defines, and the maker's own. Each group has one.
struct Group {
    StatisticKind kind;
    std::string_view prefix;
    std::string (*build)(std::string_view name, std::uint32_t value);

    bool IsNamedBy(std::string_view name) const
    {
        return equalsNoCase(name, prefix) || equalsNoCase(name, concat(prefix, CounterName(kind)));
    }
};

constexpr std::array<Group, 2> groups{{
    {StatisticKind::GoodScan, "U_", CCommonSO::BuildUposParameter},
    {StatisticKind::NoRead, "M_", CCommonSO::BuildMakerParameter},
}};

// A value for each group that a list names.
using Selection = std::array<std::optional<std::uint32_t>, groups.size()>;

bool KeepsCounters()
{
    return CScannerWrapper::ScannerGetAppType() == VT_APP_AUTOMATION;
}

std::vector<std::string> ItemsOf(std::string_view list)
{
    std::vector<std::string> items;
    if (splitString(list, ",", items, true) == 0 && !list.empty())
        items.emplace_back(list);
    return items;
}

bool Select(Selection& selection, std::string_view name, std::uint32_t value)
{
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].IsNamedBy(name)) {
            selection[i] = value;
            return true;
        }
    }
    return false;
}

// Zero for each group named, or for all when none is. Nothing when a name is unknown.
std::optional<Selection> SelectByNames(const std::vector<std::string>& names)
{
    Selection selection;
    if (names.empty())
        selection.fill(0);
    for (const std::string& name : names) {
        if (!Select(selection, name, 0))
            return std::nullopt;
    }
    return selection;
}

std::optional<std::uint32_t> ParseCount(std::string_view digits)
{
    constexpr std::size_t mostDigits = 10;
    std::uint32_t count = 0;
    const char* const end = digits.data() + digits.size();
    const auto parsed = std::from_chars(digits.data(), end, count);
    if (digits.size() > mostDigits || parsed.ec != std::errc{} || parsed.ptr != end)
        return std::nullopt;
    return count;
}

// From items of the form name=count, where no name stands for all.
std::optional<Selection> SelectByAssignments(const std::vector<std::string>& items)
{
    Selection selection;
    for (const std::string_view item : items) {
        const std::size_t equals = item.find('=');
        const auto count =
            equals == std::string_view::npos ? std::nullopt : ParseCount(item.substr(equals + 1));
        if (!count)
            return std::nullopt;
        if (equals == 0)
            selection.fill(count);
        else if (!Select(selection, item.substr(0, equals), *count))
            return std::nullopt;
    }
    return selection;
}

// OPOS_E_EXTENDED stands for an unknown item in a list of several.
long WriteCounters(const std::string& deviceKey, const std::optional<Selection>& selection,
                   std::size_t itemCount, const DebugSource& log)
{
    if (!selection)
        return itemCount > 1 ? OPOS_E_EXTENDED : OPOS_E_ILLEGAL;
    if (!KeepsCounters())
        return OPOS_E_ILLEGAL;

    const RegistryKey key = RegistryKey::open(HKEY_LOCAL_MACHINE, deviceKey, KEY_ALL_ACCESS);
    if (!key) {
        log.Error(key.error());
        return OPOS_E_FAILURE;
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& count = (*selection)[i];
        if (count && !key.writeNumber(CounterName(groups[i].kind).c_str(), *count))
            return OPOS_E_FAILURE;
    }
    return OPOS_SUCCESS;
}

// XML has no way to write most control characters at all.
std::string Escaped(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c >= 0 && c < ' ' && c != '\t' && c != '\r' && c != '\n' ? '?' : c;
    }
    return escaped;
}

std::string Line(std::size_t depth, const auto&... pieces)
{
    return concat("\r\n", std::string(depth, '\t'), pieces...);
}

std::string Element(std::size_t depth, std::string_view name, std::string_view text)
{
    return Line(depth, '<', name, '>', Escaped(text), "</", name, '>');
}

std::string Parameter(std::string_view element, std::string_view name, std::uint32_t value)
{
    return Line(2, '<', element, '>') + Element(3, "Name", name) + Element(3, "Value", concat(value)) +
           Line(2, "</", element, '>');
}

std::string Document(std::string_view parameters, const CDeviceInfo& device)
{
    std::string text = R"(<?xml version="1.0" ?>)";
    text += Line(0, R"(<UPOSStat version="1.13.0" xmlns:xsi=")", schemaNamespace, '"');
    text +=
        Line(0, R"(xmlns=")", uposNamespace, R"(" xsi:schemaLocation=")", uposNamespace, R"(UPOSStat.xsd">)");
    text += Line(1, "<Event>", parameters);
    text += Line(1, "</Event>");
    text += Line(1, "<Equipment>");
    text += Element(2, "UnifiedPOSVersion", "1.13");
    text += Line(2, R"(<DeviceCategory UPOS="Scanner"/>)");
    text += Element(2, "ManufacturerName", "Vantorell");
    text += Element(2, "ModelName", device.m_strModelName);
    text += Element(2, "SerialNumber", device.m_strSerialNumber);
    text += Element(2, "FirmwareRevision", device.m_strFirmwareRevision);
    text += Element(2, "Interface", device.m_strInterface);
    text += Element(2, "InstallationDate", device.m_strInstallationDate);
    text += Line(1, "</Equipment>");
    return text + Line(0, "</UPOSStat>");
}

} // namespace

std::string CounterName(StatisticKind kind)
{
    return platform::loadString(kind == StatisticKind::GoodScan ? IDS_GOOD_SCAN_COUNT
                                : kind == StatisticKind::NoRead ? IDS_NO_READ_COUNT
                                                                : IDS_COMM_ERROR_COUNT);
}

std::string CCommonSO::BuildUposParameter(std::string_view name, std::uint32_t value)
{
    return Parameter("Parameter", concat("U_", name), value);
}

std::string CCommonSO::BuildMakerParameter(std::string_view name, std::uint32_t value)
{
    return Parameter("ManufacturerSpecific", concat("M_", name), value);
}

long CCommonSO::RetrieveStatistics(BSTR& namesThenDocument)
{
    const DebugSource log{Logger(), "CmnSO.RetrieveStatistics, "};
    log("entered");
    const auto selection = SelectByNames(ItemsOf(platform::ansiTextOf(namesThenDocument)));
    if (!m_bCapStatisticsReporting || !selection)
        return SetResult(OPOS_E_ILLEGAL);

    RegistryKey key;
    if (KeepsCounters()) {
        key = RegistryKey::open(HKEY_LOCAL_MACHINE, m_strDeviceKey.get(), KEY_READ);
        if (!key) {
            log.Error(key.error());
            return SetResult(OPOS_E_FAILURE);
        }
    }

    std::string parameters;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!(*selection)[i])
            continue;
        const std::string name = CounterName(groups[i].kind);
        const auto count = key ? key.readNumber(name.c_str()) : 0;
        if (!count)
            log("Could not find the value in registry");
        parameters += groups[i].build(name, count.value_or(0));
    }
    platform::replaceBstr(namesThenDocument, platform::fromAnsi(Document(parameters, m_DeviceInfo.get())));
    return SetResult(OPOS_SUCCESS);
}

long CCommonSO::ResetStatistics(std::string_view names)
{
    const DebugSource log{Logger(), "CmnSO.ResetStatistics, "};
    log("entered");
    if (!m_bCapStatisticsReporting || !m_bCapUpdateStatistics)
        return SetResult(OPOS_E_ILLEGAL);

    const auto items = ItemsOf(names);
    return SetResult(WriteCounters(m_strDeviceKey.get(), SelectByNames(items), items.size(), log),
                     OPOS_ESTATS_ERROR);
}

long CCommonSO::UpdateStatistics(std::string_view assignments)
{
    const DebugSource log{Logger(), "CmnSO.UpdateStatistics, "};
    log("entered");
    if (!m_bCapStatisticsReporting || !m_bCapUpdateStatistics || assignments.empty())
        return SetResult(OPOS_E_ILLEGAL);

    const auto items = ItemsOf(assignments);
    return SetResult(WriteCounters(m_strDeviceKey.get(), SelectByAssignments(items), items.size(), log),
                     OPOS_ESTATS_ERROR);
}
