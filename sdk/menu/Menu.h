// A menu command and its reply.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

// A command begins with its tag, which a scanner echoes.
inline constexpr std::size_t menuTagLength = 6;

enum PrefixKind : std::uint32_t { PREFIX_SYN_M_CR = 0, PREFIX_SYN_Y_CR = 1, PREFIX_NONE = 2 };

enum TerminatorKind : std::uint32_t {
    TERMINATOR_EXCLAMATION = 0,
    TERMINATOR_PERIOD = 1,
    TERMINATOR_AT = 2,
    TERMINATOR_NONE = 3,
};

struct MenuRequest {
    PrefixKind prefixKind = PREFIX_SYN_M_CR;
    TerminatorKind terminatorKind = TERMINATOR_EXCLAMATION;
    std::string menu;
    std::string address; // Of a device behind a hub; empty for the device itself.

    auto operator<=>(const MenuRequest&) const = default;
};

enum MenuCode : std::int32_t {
    MENU_NO_REPLY = -1, // Nothing was sent, or at most two bytes came back.
    MENU_NO_STATUS = 0,
    MENU_ENQ = 0x05, // The command is unknown.
    MENU_ACK = 0x06,
    MENU_NAK = 0x15, // The command is refused.
    MENU_ADDRESS_TOO_LONG = 0x30,
    MENU_TEXT_TOO_LONG = 0x31,
};

struct MenuResponse {
    std::string text;
    MenuCode code = MENU_NO_REPLY;
};
