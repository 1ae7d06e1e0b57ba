// Text utilities. Any thread may call them; none logs or depends on the process's locale.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using ByteSpan = std::span<const std::uint8_t>;
using KeyValues = std::map<std::string, std::string, std::less<>>;

inline ByteSpan asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view asText(ByteSpan bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string intToString(int value);

// The signed decimal number at the start of a text, after any white space; 0 when there is none. A number
// too large for an int gives the nearest one that fits.
int leadingInt(std::string_view text);

// The system's message for an error code, without its line end.
std::wstring errorText(std::uint32_t code);

// One character per byte and back, without a code page: right for port names and device paths only.
std::wstring toWide(std::string_view text);
std::string toNarrow(std::wstring_view text);

// Letter case is that of ASCII.
std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);
bool equalsNoCase(std::string_view left, std::string_view right);
bool startsWithNoCase(std::string_view text, std::string_view start);

bool contains(std::string_view text, std::string_view piece);
std::string_view withoutLeadingBlanks(std::string_view text);

// A name for a kernel object that no other thread or process comes up with.
std::wstring makeUniqueName();

// Appends the pieces between the delimiters and returns the number of delimiters. A text without the
// delimiter has no pieces at all.
int splitString(std::string_view text, std::string_view delimiter, std::vector<std::string>& pieces,
                bool keepEmpty);

// Reads lines of key, separator, an optional blank and value. The first value of a key holds.
KeyValues parseKeyValues(const std::vector<std::string>& lines, std::string_view separator);

// The "key: value" lines of a scanner's reply.
KeyValues parseReply(std::string_view reply);
