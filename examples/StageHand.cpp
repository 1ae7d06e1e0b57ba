/*
 * Stands in for the cashier with a simulated imager, so that the demo runs without a person or a
 * device. The constructor plugs the scanner in, attaches the library to the simulated machine and
 * gives the scanner a drawn picture of the first label in the basket. Each scan then takes the
 * next item, going round when the basket is through.
 */
#include "examples/StageHand.h"

#include <array>
#include <stdexcept>

namespace {

struct Item {
    std::string_view data;
    sim::Symbology symbology;
};

// The EAN-13 and the UPC-A are from the ranges that a shop may number for itself.
constexpr std::array<Item, 5> basket{{
    {"2012345678903", sim::ean13},
    {"LOT-0042-7", sim::code128},
    {"COUPON 10% OFF", {'s', "Q2"}},
    {"412345678903", {'c', "E0"}},
    {"2098765432103", sim::ean13},
}};

// The 95 modules of an EAN-13 that begins with 2, with '1' for a dark one.
std::string ean13Modules(std::string_view digits)
{
    constexpr std::array<unsigned, 10> oddCodes{0x0D, 0x19, 0x13, 0x3D, 0x23, 0x31, 0x2F, 0x3B, 0x37, 0x0B};
    // Set A draws the code as it stands, C inverts it, and B inverts it and reads it backwards:
    // for the digit 0, 0001101, 1110010 and 0100111. This row of sets belongs to a leading 2,
    // which is itself not drawn, so the digits start at index 1.
    constexpr std::string_view sets = "AABBABCCCCCC";

    std::string modules = "101";
    for (std::size_t place = 0; place < sets.size(); ++place) {
        const unsigned odd = oddCodes.at(digits.at(place + 1) - '0');
        const unsigned code = sets[place] == 'A' ? odd : ~odd;
        for (int bit = 0; bit < 7; ++bit)
            modules += (code >> (sets[place] == 'B' ? bit : 6 - bit) & 1) ? '1' : '0';
        if (place == 5)
            modules += "01010";
    }
    return modules + "101";
}

template <typename Record>
void append(std::string& bytes, const Record& record)
{
    bytes.append(reinterpret_cast<const char*>(&record), sizeof record);
}

// What the imager sees: a label under its lamp, as a grey-scale bitmap file.
std::string photograph(std::string_view digits)
{
    // A multiple of four, as the rows of a bitmap must be; no padding is written.
    constexpr int width = 376;
    constexpr int height = 240;
    constexpr int moduleWidth = 3;
    constexpr int barHeight = 140;
    constexpr DWORD greys = 256;
    constexpr DWORD pixelsAt = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + greys * sizeof(RGBQUAD);

    std::string file;
    append(file, BITMAPFILEHEADER{'B' | 'M' << 8, pixelsAt + width * height, 0, 0, pixelsAt});
    append(file, BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, height, 1, 8, BI_RGB});
    // Repeats the grey in blue, green and red and leaves the fourth byte zero: 0x80 becomes
    // 0x00808080.
    for (DWORD grey = 0; grey < greys; ++grey)
        append(file, grey * 0x010101);

    const std::string modules = ean13Modules(digits);
    const int barsWidth = moduleWidth * static_cast<int>(modules.size());
    for (int y = -height / 2; y < height / 2; ++y) {
        for (int x = -width / 2; x < width / 2; ++x) {
            // The bars are 3 * 95 = 285 pixels wide, so x from -142 to 142 gives 0 to 284, and the
            // module index stays within 94.
            const int along = x + barsWidth / 2;
            const bool onBars = std::abs(y) < barHeight / 2 && along >= 0 && along < barsWidth;
            // Falls from 245 in the middle to 146 in the far corner, so it fits a byte. A dark
            // module has an eighth of it, 30 in the middle.
            const int light = 245 - (x * x + y * y) / 500;
            file += static_cast<char>(onBars && modules[along / moduleWidth] == '1' ? light / 8 : light);
        }
    }
    return file;
}

} // namespace

StageHand::StageHand(HMODULE library)
    : scanner{machine.plug(sim::Link::UsbSerial, {.serialNumber = "DEMO-0001"})}
{
    machine.attach(library);
    scanner.setImage(photograph(basket.front().data));
    sim::FlashLibrary::install(scanner.profile().flashType);
}

void StageHand::scan()
{
    // With five items, the sixth scan starts again at the first.
    const Item& item = basket.at(scanned++ % basket.size());
    if (!scanner.scan(item.data, item.symbology))
        throw std::runtime_error{"The scanner is not ready to scan"};
}

std::string StageHand::firmwareFile()
{
    return sim::FlashLibrary::writeFirmware().filename().string();
}
