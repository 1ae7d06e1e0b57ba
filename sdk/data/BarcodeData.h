#pragma once

#include "sdk/data/Data.h"

#include <string>

// One barcode. The buffer holds the code id, two AIM characters, a byte without meaning and then the data.
class CBarcodeData final : public CData {
public:
    static constexpr std::uint32_t headerLength = 4;

    explicit CBarcodeData(std::uint32_t size = 0) : CData{size, EDT_BARCODE} {}

    // Fills the fields from the buffer; false, with nothing changed, when that is too short.
    bool parse();

    std::string aimId;
    std::uint8_t codeId = 0; // The scanner's own symbology code.
    std::string data;
};
