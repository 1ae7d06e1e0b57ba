#include "sdk/discovery/VekPath.h"

#include "sdk/common/Format.h"
#include "sdk/common/HardwareIds.h"
#include "sdk/port/SerialSetup.h"

#include <array>
#include <cstdio>

namespace {

std::string inBraces(const GUID& guid)
{
    std::array<char, sizeof "{00000000-0000-0000-0000-000000000000}"> text{};
    const auto& bytes = guid.Data4;
    std::snprintf(text.data(), text.size(), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    return text.data();
}

std::string busPrefix()
{
    return concat(inBraces(filterBusGuid), '\\', inBraces(filterPortGuid), '\\');
}

std::string vekPathHead()
{
    return concat(devicePrefix, inBraces(filterVekGuid), ':');
}

} // namespace

bool isFilterDriverInstance(std::string_view instanceId)
{
    const std::string prefix = busPrefix();
    return instanceId.size() > prefix.size() && startsWithNoCase(instanceId, prefix);
}

KeyText readUniquifier(const platform::KeyHandle& hardwareKey)
{
    constexpr DWORD maxBytes = 12;
    return readKeyText(hardwareKey, L"Uniquifier", maxBytes);
}

std::string makeVekPath(std::string_view instanceId, std::wstring_view uniquifier)
{
    const std::string combined = concat(instanceId, uniquifier);
    const std::size_t prefixLength = busPrefix().size();
    return combined.size() < prefixLength ? std::string{} : vekPathHead() + combined.substr(prefixLength);
}

bool isVekPath(std::string_view portName)
{
    return startsWithNoCase(portName, vekPathHead());
}
