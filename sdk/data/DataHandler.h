#pragma once

#include "sdk/data/Data.h"

// Tells by its tag what the payload of a frame is.
class CDataHandler {
public:
    // A barcode, an image or a plain record.
    static std::unique_ptr<CData> identifyData(ByteSpan payload);
};
