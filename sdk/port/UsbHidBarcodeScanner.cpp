#include "sdk/port/UsbHidBarcodeScanner.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace {

using ReportBytes = std::array<std::uint8_t, 64>;

struct HidPosInputReport {
    std::uint8_t reportId;
    std::uint8_t dataLength;
    std::array<std::uint8_t, 3> aimId;
    std::array<std::uint8_t, HidPosPacket::capacity> data;
    std::uint8_t codeId;
    std::uint8_t reserved;
    std::uint8_t moreData;
};

struct HidPosOutputReport {
    static constexpr std::size_t capacity = 62;

    std::uint8_t reportId = 0xFD;
    std::uint8_t chunkLength = 0;
    std::array<std::uint8_t, capacity> data{};
};

constexpr std::uint32_t pauseBetweenReportsMs = 30;

// An interface may announce more data for ever. The caller must get the chance to give up.
constexpr int maximumReportsPerText = 1024;

ByteSpan dataOf(const HidPosPacket& packet)
{
    return std::span{packet.data}.first(packet.dataLength);
}

ReportBytes outputReport(ByteSpan chunk)
{
    HidPosOutputReport report{.chunkLength = static_cast<std::uint8_t>(chunk.size())};
    std::ranges::copy(chunk, report.data.begin());
    return std::bit_cast<ReportBytes>(report);
}

} // namespace

std::uint32_t CUsbHidBarcodeScanner::readReport(const LogSource& log, HidPosPacket& packet)
{
    ReportBytes bytes{};
    if (const std::uint32_t result = CUsbHidPort::read(bytes, nullptr))
        return result;

    auto report = std::bit_cast<HidPosInputReport>(bytes);
    if (report.dataLength > report.data.size()) {
        log.error("packet data error! the last byte non zero, reset to zero!");
        report.dataLength = report.data.size();
    }
    packet = {.dataLength = report.dataLength,
              .aimId = report.aimId,
              .codeId = report.codeId,
              .isFinal = report.moreData == 0};
    std::copy_n(report.data.begin(), report.dataLength, packet.data.begin());
    return ERROR_SUCCESS;
}

std::uint32_t CUsbHidBarcodeScanner::read(HidPosPacket& packet)
{
    const CLogHelper log{"CUsbHidBarcodeScanner::read"};
    log.detail("start to read a packet.");
    if (const std::uint32_t result = readReport(log, packet)) {
        log.detail("Error read data.", result);
        return result;
    }

    log.detail("packet information:");
    log.detail("  Code id:", static_cast<char>(packet.codeId));
    log.detail("  data length:", static_cast<char>(packet.dataLength));
    log.detail("  AIM Symoblogy ID:", HexDump{packet.aimId});
    log.detail("  data:", HexDump{dataOf(packet)});
    log.detail(packet.isFinal ? "   final packet." : "   isn't the final packet.");
    return ERROR_SUCCESS;
}

std::uint32_t CUsbHidBarcodeScanner::read(std::span<std::uint8_t> buffer, std::uint32_t* count)
{
    const CLogHelper log{"CUsbHidBarcodeScanner::read"};
    setCount(count, 0);
    if (!requireOpen(log, "Device isn't opened yet."))
        return ERROR_INVALID_HANDLE;

    log.detail("Read one packet.");
    HidPosPacket packet;
    if (const std::uint32_t result = readReport(log, packet))
        return result;

    const ByteSpan delivered = dataOf(packet).first(std::min<std::size_t>(packet.dataLength, buffer.size()));
    std::ranges::copy(delivered, buffer.begin());
    log.dump("data:", HexDump{delivered});
    setCount(count, delivered.size());
    return ERROR_SUCCESS;
}

std::uint32_t CUsbHidBarcodeScanner::read(std::string& text)
{
    const CLogHelper log{"CUsbHidBarcodeScanner::read"};
    text.clear();
    if (!ioHandle) {
        log.detail("STRING, Device not opened.");
        return record(ERROR_INVALID_HANDLE);
    }

    HidPosPacket packet;
    const auto readNext = [&] {
        const std::uint32_t result = read(packet);
        if (result != ERROR_SUCCESS)
            log.detail("Not succeed in read action.");
        return result;
    };

    for (int reports = 0; reports < maximumReportsPerText && !packet.isFinal; ++reports) {
        std::uint32_t result = readNext();
        if (result != ERROR_SUCCESS)
            result = readNext();
        if (result != ERROR_SUCCESS)
            return result;
        std::ranges::remove_copy(asText(dataOf(packet)), std::back_inserter(text), '\0');
    }
    log.detail("Data String:", text);
    return ERROR_SUCCESS;
}

std::uint32_t CUsbHidBarcodeScanner::write(ByteSpan data, std::uint32_t* count)
{
    const CLogHelper log{"CUsbHidBarcodeScanner::write"};
    setCount(count, 0);
    if (!requireOpen(log, "Device isn't opened yet."))
        return ERROR_INVALID_HANDLE;

    log.dump("write the following data to scanner:", HexDump{data});
    for (ByteSpan rest = data; !rest.empty();) {
        const ByteSpan chunk = rest.first(std::min(rest.size(), HidPosOutputReport::capacity));
        if (const std::uint32_t result = CUsbHidPort::write(outputReport(chunk), nullptr))
            return result;
        rest = rest.subspan(chunk.size());
        setCount(count, data.size() - rest.size());
        if (!rest.empty())
            Sleep(pauseBetweenReportsMs);
    }
    return record(ERROR_SUCCESS);
}
