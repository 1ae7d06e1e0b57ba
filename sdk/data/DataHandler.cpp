#include "sdk/data/DataHandler.h"

#include "sdk/common/Ascii.h"
#include "sdk/common/Logger.h"
#include "sdk/data/BarcodeData.h"
#include "sdk/data/ImageData.h"

#include <algorithm>

namespace {

constexpr std::string_view barcodeTag = "MSGGET";
constexpr std::string_view imageTag = "IMGSHP";

// The tag is followed by four bytes that mean nothing to us.
constexpr std::size_t barcodeOffset = barcodeTag.size() + 4;

std::unique_ptr<CData> makeBarcode(const LogSource& log, ByteSpan payload)
{
    auto barcode = makeRecord<CBarcodeData>(payload.subspan(std::min(barcodeOffset, payload.size())));
    if (!barcode->parse())
        log.error("can't fill in the attribute for this barcode!");
    return barcode;
}

// GS ends the header, and the format digit stands two bytes before it.
std::unique_ptr<CData> makeImage(const LogSource& log, ByteSpan payload)
{
    const std::size_t headerEnd = asText(payload).find(ascii::GS);
    if (headerEnd == std::string_view::npos) {
        log.error("this image data can't identify the length!");
        return makeRecord<CData>(payload, EDT_MENU_RESPONSE);
    }

    auto image = makeRecord<CImageData>(payload.subspan(headerEnd + 1));
    const std::uint8_t digit = payload[headerEnd - 2];
    image->setFormat(digit >= '0' && digit <= '8' ? digit - '0' : CImageData::noFormat);
    return image;
}

} // namespace

std::unique_ptr<CData> CDataHandler::identifyData(ByteSpan payload)
{
    const CLogHelper log{"CDataHandler::identifyData"};
    if (startsWithNoCase(asText(payload), barcodeTag))
        return makeBarcode(log, payload);
    if (startsWithNoCase(asText(payload), imageTag))
        return makeImage(log, payload);
    return makeRecord<CData>(payload);
}
