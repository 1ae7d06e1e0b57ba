// Builds a text from pieces: `concat("Port ", name, " failed with 0x", Hex{code})`. Logging takes the same
// pieces, and formats them only if the line is written.
#pragma once

#include "sdk/common/Text.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// Lower-case hexadecimal without leading zeros.
struct Hex {
    std::uint32_t value;
};

// Each byte as "%2x ".
struct HexDump {
    ByteSpan bytes;
};

// The system's message for an error code.
struct SystemMessage {
    std::uint32_t code;
};

void appendPiece(std::string& text, std::string_view piece);
void appendPiece(std::string& text, std::wstring_view piece);
void appendPiece(std::string& text, Hex piece);
void appendPiece(std::string& text, HexDump piece);
void appendPiece(std::string& text, SystemMessage piece);

// A char stands for itself; every other integer, a bool and an enumerator are written in decimal.
template <typename Number>
requires std::integral<Number> || std::is_enum_v<Number>
void appendPiece(std::string& text, Number piece)
{
    if constexpr (std::same_as<Number, char>)
        text += piece;
    else if constexpr (std::is_enum_v<Number>)
        text += std::to_string(static_cast<std::underlying_type_t<Number>>(piece));
    else
        text += std::to_string(piece);
}

template <typename... Pieces>
std::string concat(const Pieces&... pieces)
{
    std::string text;
    (appendPiece(text, pieces), ...);
    return text;
}
