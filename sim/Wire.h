// The bytes that a scanner sends, for tests that compose a stream themselves.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// A symbology: the scanner's code id and the two AIM characters that follow ']'.
struct Symbology {
    char codeId;
    std::string_view aimId;
};

inline constexpr Symbology ean13{'d', "E0"};
inline constexpr Symbology code128{'j', "C0"};
inline constexpr Symbology qrCode{'s', "Q1"};
inline constexpr Symbology noRead{'\x9C', "X0"};

// Any payload behind a decode header.
std::string frame(std::string_view payload);

std::string barcodeFrame(std::string_view data, Symbology symbology = code128);
std::string imageFrame(std::string_view image, char format = '8');

// One 64-byte HID POS input report with at most 56 bytes of data.
std::string hidReport(std::string_view data, bool moreData = false, Symbology symbology = code128);

// Reproducible bytes of every value, such as an image's.
std::string sampleBytes(std::size_t count, unsigned seed = 1);

} // namespace sim
