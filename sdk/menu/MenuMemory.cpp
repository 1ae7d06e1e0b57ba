#include "sdk/menu/MenuMemory.h"

#include "sdk/common/Logger.h"

#include <optional>

namespace {

constexpr std::size_t longestText = 63;

std::optional<MenuRequest> makeKey(const LogSource& log, std::string_view menu, std::string_view address,
                                   PrefixKind prefixKind, TerminatorKind terminatorKind)
{
    if (menu.size() > longestText || address.size() > longestText) {
        log.trace("menu or its addr >64, menu =", menu);
        log.trace("menu or its addr >64, addr =", address);
        return std::nullopt;
    }
    return MenuRequest{prefixKind, terminatorKind, std::string{menu}, std::string{address}};
}

} // namespace

bool CMenuMemory::store(std::string_view menu, MenuResponse response, std::string_view address,
                        PrefixKind prefixKind, TerminatorKind terminatorKind)
{
    const CLogHelper log{"CMenuMemory::store"};
    const auto key = makeKey(log, menu, address, prefixKind, terminatorKind);
    if (key)
        replies.try_emplace(*key, std::move(response));
    return key.has_value();
}

bool CMenuMemory::find(std::string_view menu, MenuResponse& response, std::string_view address,
                       PrefixKind prefixKind, TerminatorKind terminatorKind) const
{
    const CLogHelper log{"CMenuMemory::find"};
    const auto key = makeKey(log, menu, address, prefixKind, terminatorKind);
    const auto entry = key ? replies.find(*key) : replies.end();
    if (entry == replies.end())
        return false;
    response = entry->second;
    return true;
}
