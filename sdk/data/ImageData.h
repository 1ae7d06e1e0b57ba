#pragma once

#include "sdk/data/Data.h"

// One image. The buffer holds its bytes and nothing else.
class CImageData final : public CData {
public:
    static constexpr int noFormat = -1;

    explicit CImageData(std::uint32_t size) : CData{size, EDT_IMAGE} {}

    // The scanner's format digit, 0 to 8, or noFormat.
    int getFormat() const { return format; }
    void setFormat(int digit) { format = digit; }

private:
    int format = noFormat;
};
