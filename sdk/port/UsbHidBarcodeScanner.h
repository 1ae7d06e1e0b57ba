#pragma once

#include "sdk/port/UsbHidPort.h"

#include <array>

// One input report, decoded.
struct HidPosPacket {
    static constexpr std::size_t capacity = 56;

    std::uint8_t dataLength = 0;
    std::array<std::uint8_t, 3> aimId{};
    std::array<std::uint8_t, capacity> data{}; // Zero behind dataLength.
    std::uint8_t codeId = 0;
    bool isFinal = false; // No further report belongs to this message.
};

// A scanner's HID barcode interface as an ordinary byte port: it packs and unpacks the 64-byte reports of the
// HID POS protocol.
class CUsbHidBarcodeScanner final : public CUsbHidPort {
public:
    using CUsbHidPort::CUsbHidPort;

    // One message without its zero bytes. After a failure the text holds what came before it; a message that
    // does not end is handed over in parts.
    std::uint32_t read(std::string& text) override;

    // The data of one report. What does not fit is lost.
    std::uint32_t read(std::span<std::uint8_t> buffer, std::uint32_t* count) override;

    // A failure leaves the packet alone.
    std::uint32_t read(HidPosPacket& packet);

    std::uint32_t write(ByteSpan data, std::uint32_t* count) override;

private:
    std::uint32_t readReport(const LogSource& log, HidPosPacket& packet);
};
