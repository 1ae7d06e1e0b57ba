#include "sdk/common/Format.h"

#include <array>
#include <charconv>

void appendPiece(std::string& text, std::string_view piece)
{
    text += piece;
}

void appendPiece(std::string& text, std::wstring_view piece)
{
    text += toNarrow(piece);
}

void appendPiece(std::string& text, Hex piece)
{
    std::array<char, 8> digits{};
    text.append(digits.data(),
                std::to_chars(digits.data(), digits.data() + digits.size(), piece.value, 16).ptr);
}

void appendPiece(std::string& text, HexDump piece)
{
    constexpr std::string_view digits = "0123456789abcdef";
    text.reserve(text.size() + 3 * piece.bytes.size());
    for (const std::uint8_t byte : piece.bytes) {
        text += byte < 0x10 ? ' ' : digits[byte >> 4];
        text += digits[byte & 0x0F];
        text += ' ';
    }
}

void appendPiece(std::string& text, SystemMessage piece)
{
    appendPiece(text, errorText(piece.code));
}
