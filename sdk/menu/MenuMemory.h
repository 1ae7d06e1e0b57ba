#pragma once

#include "sdk/menu/Menu.h"

#include <map>
#include <string_view>

// Remembers the replies of one scanner, so that no query need be sent twice. One thread uses it.
//
// A menu text or an address of 64 characters or more is neither stored nor found.
class CMenuMemory {
public:
    virtual ~CMenuMemory() = default;

    // The first reply to a request is the one that stays.
    bool store(std::string_view menu, MenuResponse response, std::string_view address, PrefixKind prefixKind,
               TerminatorKind terminatorKind);

    // Leaves the response alone when it finds none.
    bool find(std::string_view menu, MenuResponse& response, std::string_view address, PrefixKind prefixKind,
              TerminatorKind terminatorKind) const;

private:
    std::map<MenuRequest, MenuResponse> replies;
};
