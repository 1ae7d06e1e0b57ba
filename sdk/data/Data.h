#pragma once

#include "sdk/common/Text.h"

#include <cstdint>
#include <memory>
#include <vector>

enum DataType : std::uint32_t {
    EDT_RAW = 0,           // A chunk as read, or a frame that is neither a barcode nor an image.
    EDT_BARCODE = 1,       // A CBarcodeData.
    EDT_IMAGE = 2,         // A CImageData.
    EDT_MENU_RESPONSE = 3, // A CMenuData, or a plain CData of bytes that could not be identified.
};

// Something received from a scanner. A record has one owner at a time, and no lock.
class CData {
public:
    // The buffer starts as zeros.
    explicit CData(std::uint32_t size = 0, DataType type = EDT_RAW) : type{type}, buffer(size) {}
    CData(const CData&) = delete;
    CData& operator=(const CData&) = delete;
    virtual ~CData() = default;

    DataType getType() const { return type; }
    ByteSpan getData() const { return buffer; }
    std::uint32_t getLength() const { return buffer.size(); }

    // Copies nothing unless all of the source fits.
    void setData(ByteSpan source, std::uint32_t offset = 0);

private:
    const DataType type;
    std::vector<std::uint8_t> buffer;
};

// A record that holds a copy of the bytes. Further arguments go to its constructor, after the size.
template <std::derived_from<CData> Record>
std::unique_ptr<Record> makeRecord(ByteSpan bytes, auto... arguments)
{
    auto record = std::make_unique<Record>(bytes.size(), arguments...);
    record->setData(bytes);
    return record;
}

// Runs on the data processor's worker thread, with no lock held.
using DataCallback = void (*)(void* context, std::unique_ptr<CData> record);
