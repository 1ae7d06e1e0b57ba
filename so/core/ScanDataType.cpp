#include "so/core/ScanDataType.h"

#include "so/core/Opos.h"

#include <algorithm>
#include <array>

namespace {

struct Symbology {
    char codeId;
    long type;

    // With this AIM identifier it is the variant instead.
    std::string_view variantAimId = {};
    long variant = 0;
};

constexpr std::string_view withSupplement = "]E3";
constexpr char gs1LimitedCodeId = '{';

constexpr auto symbologies = std::to_array<Symbology>({
    {'a', SCAN_SDT_Codabar},
    {'b', SCAN_SDT_Code39},
    {'i', SCAN_SDT_Code93},
    {'j', SCAN_SDT_Code128},
    {'d', SCAN_SDT_EAN13, withSupplement, SCAN_SDT_EAN13_S},
    {'D', SCAN_SDT_EAN8, withSupplement, SCAN_SDT_EAN8_S},
    {'c', SCAN_SDT_UPCA, withSupplement, SCAN_SDT_UPCA_S},
    {'E', SCAN_SDT_UPCE, withSupplement, SCAN_SDT_UPCE_S},
    {'f', SCAN_SDT_TF},
    {'e', SCAN_SDT_ITF},
    {'x', SCAN_SDT_MAXICODE},
    {'O', SCAN_SDT_OCRA, "]o2", SCAN_SDT_OCRB},
    {'r', SCAN_SDT_PDF417},
    {'I', SCAN_SDT_EAN128},
    {'s', SCAN_SDT_QRCODE, "]Q1", SCAN_SDT_UQRCODE},
    {'z', SCAN_SDT_AZTEC},
    {'R', SCAN_SDT_UPDF417},
    {'w', SCAN_SDT_DATAMATRIX},
    {'y', SCAN_SDT_GS1DATABAR},
    {gs1LimitedCodeId, SCAN_SDT_GS1DATABAR},
    {'}', SCAN_SDT_GS1DATABAR_E},
});

} // namespace

long ScanDataTypeOf(char codeId, std::string_view aimId, bool tellGs1Limited)
{
    if (codeId == gs1LimitedCodeId && tellGs1Limited)
        return VT_SDT_GS1DATABAR_LIMITED;

    const auto known = std::ranges::find(symbologies, codeId, &Symbology::codeId);
    if (known == symbologies.end())
        return SCAN_SDT_OTHER;
    return aimId == known->variantAimId ? known->variant : known->type;
}
