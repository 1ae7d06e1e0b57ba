/*
 * Composes scanner output as plain strings: the barcode and image builders put their payload
 * together and leave the header to frame, while hidReport fills a fixed layout by offset.
 */
#include "sim/Wire.h"

#include "sim/detail/World.h"

#include <cstdio>
#include <random>

namespace sim {
namespace {

constexpr char groupSeparator = '\x1D';

} // namespace

std::string frame(std::string_view payload)
{
    std::string bytes = "\x16\xFE";
    // The length goes out in four bytes, lowest first: a payload of 300 bytes gives 2C 01 00 00.
    for (unsigned shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>(payload.size() >> shift);
    bytes += '\r';
    bytes += payload;
    return bytes;
}

std::string barcodeFrame(std::string_view data, Symbology symbology)
{
    char head[16];
    // The remainder keeps the number at four digits, so 10005 bytes read "0005" and the text fits
    // `head`.
    std::snprintf(head, sizeof head, "MSGGET%04u", static_cast<unsigned>(data.size() % 10000));
    std::string payload = head;
    payload.append(1, symbology.codeId).append(symbology.aimId).append(1, groupSeparator).append(data);
    return frame(payload);
}

std::string imageFrame(std::string_view image, char format)
{
    std::string payload = "IMGSHP2P";
    payload.append({format, 'F', groupSeparator}).append(image);
    return frame(payload);
}

std::string hidReport(std::string_view data, bool moreData, Symbology symbology)
{
    // Longer data is cut, not split, so that it ends before the code id at offset 61.
    data = data.substr(0, detail::hidReportData);
    std::string report(64, '\0');
    report[0] = 2;
    report[1] = static_cast<char>(data.size());
    report[2] = ']';
    symbology.aimId.copy(&report[3], 2);
    data.copy(&report[5], data.size());
    report[61] = symbology.codeId;
    report[63] = moreData ? 1 : 0;
    return report;
}

std::string sampleBytes(std::size_t count, unsigned seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes everywhere.
    std::mt19937 random{seed};
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

} // namespace sim
