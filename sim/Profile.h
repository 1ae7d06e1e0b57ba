// What a simulated scanner is, and how it is connected: plain data, meant for designated initialisers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The simulator knows only the default values of the build options.
inline constexpr std::uint16_t firstVendorId = 0xF1A7;
inline constexpr std::uint16_t secondVendorId = 0xF1A8;
inline constexpr std::uint16_t foreignVendorId = 0xF0F0;

enum class Link {
    Rs232,         // The machine's own COM port. It stays when the scanner is unplugged.
    UsbSerial,     // The maker's USB serial driver. Line settings do not matter, and the port comes and goes.
    OtherSerial,   // As Rs232, on the adapter "\Device\PortAdapter<n>".
    Hid,           // The HID barcode interface: usage 2 on page 0x8C, terminal ID 131.
    HidPos,        // The same with the second vendor ID, "HID POS" in its name and terminal ID 124.
    HidManagement, // Remote management: usage 2 on page 0xFF8C. It takes commands and carries no scans.
    HidKeyboard,   // Usage 6. It can be listed, but not opened for transfers.
    HidSurePos,    // Usage 0x4B00. It answers nothing.
};

// One way into a scanner. What is left out follows from the link and the profile.
struct Interface {
    Link link = Link::Rs232;

    // The filter driver lies over the port and adds a remote-management twin. Over an OtherSerial port, the
    // port beneath is listed too, 100 numbers higher, and is always busy.
    bool filterDriver = false;

    // Serial links: the n of "COM<n>". The default is the first free one from 3 upward.
    unsigned comNumber = 0;

    // HID links.
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    std::optional<std::uint16_t> usage;
    std::optional<std::uint16_t> usagePage;
    std::optional<std::string>
        product; // The profile's name, then " HID POS" or " BOOT-VEK" where they apply.
    bool hasSerialNumber = true;
    std::uint16_t reportLength = 64;
    std::uint16_t outputReportLength = 0; // 0: as long as an input report.
    std::optional<std::string> instance;  // What follows the bus in the instance ID: "VID_...&PID_...&<n>".
};

// Firmware generations, told apart by the commands that they know.
enum class Architecture {
    Lumeno,  // None of those below.
    TorviR1, // COMPID.
    TorviR2, // COMPID and P_INFO.
    Kavu,    // P_INFO.
    Qpd,     // LSRDF2 and P_INFO.
};

// How a hub tells of its devices. The first two know P_INFO whatever their architecture; the last never does.
enum class Hub {
    None,
    Single,   // P_INFO's "hub-connections".
    Multiple, // P_INFO's "hubs".
    Listed,   // RPTSCN and BASLDA.
};

struct HubDevice {
    std::string address;
    std::string name;
    std::string type = "external";
    unsigned hub = 1; // For Hub::Multiple.
};

struct FirmwareVersion {
    std::string partNumber;
    std::string version;
    std::string date;
    std::string time;
};

// Differs from call to call and between processes: a flash blocks its serial number on the whole machine.
std::string uniqueSerialNumber();

// Besides its identity and its line settings, a scanner that runs its application knows these commands:
//   always     DECHDR and OPSADM (0 at first), UPACKX, UPECKX, E13CKX, EA8CKX, TRM, CBLTBL, ACTSTA, PLGENA,
//              C39ENA, CPCENA, NETCKX, and MSGTXT, which holds any text
//   an imager  IMGSNP, IMGSHP, IDMENA, PDFENA, OCRENA
//   a hub      CURTBL
// It answers any other with ENQ.
struct Profile {
    Architecture architecture = Architecture::TorviR2;
    bool bootMode = false;
    bool imager = true;

    std::string name = "Quorl";
    std::string description = "Vantorell Quorl Imager";
    std::string serialNumber = uniqueSerialNumber();
    FirmwareVersion application{"VA000410", "4.2.17", "Mar 14 2024", "09:26:53"};
    FirmwareVersion boot{"VB000410", "1.0.3", "Jun 21 2022", "16:05:41"};
    int flashType = 3; // Told through P_INFO only.

    Hub hub = Hub::None;
    std::vector<HubDevice> hubDevices{{"01", "Nembi"}, {"02", "Ostuv"}};

    // On Rs232 and OtherSerial nothing intelligible passes at other settings. A port starts at 9600 8N1.
    std::uint32_t baudRate = 115200;
    std::string dataFormat = "8N1"; // Data bits, parity (N, O, E, M or S) and stop bits.

    // Reported by 232CTS, 232XON, 232ACK, USBCTS and USBACK. The scanner waits for a handshake byte only with
    // awaitsAck: then on a COM port, each reply or scan after the first waits for an ACK after the last.
    bool cts = false;
    bool xon = false;
    bool ack = false;
    bool awaitsAck = false;

    // Adds or overrides settings, by tag: {{"DECHDR", "1"}, {"TERMID", "124"}}.
    std::map<std::string, std::string> settings;

    // Adds or overrides P_INFO's keys; one without a value is left out.
    std::map<std::string, std::optional<std::string>> info;
};

} // namespace sim
