#include "sdk/data/BarcodeData.h"

bool CBarcodeData::parse()
{
    const ByteSpan bytes = getData();
    if (bytes.size() < headerLength)
        return false;

    codeId = bytes[0];
    aimId = asText(bytes.subspan(1, 2));
    data = asText(bytes.subspan(headerLength));
    return true;
}
