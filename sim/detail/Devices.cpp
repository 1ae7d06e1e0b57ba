// What plugging a scanner in adds to the machine: ports with their names, identities and registry entries.
#include "platform/CodePage.h"
#include "sim/detail/World.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace sim::detail {
namespace {

constexpr const char* busPrefix =
    R"({B9843D5F-0A63-471E-AA6C-D656CB836475}\{AA14C4E2-69EE-4B39-AD0F-862DA2A23862}\)";
constexpr const char* twinPathHead = R"(\\.\{f0229e78-e67e-418b-a742-0b630de5af60}:)";
constexpr const char* hidPathTail = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr const char* uniquifier = "0007";

constexpr unsigned firstComNumber = 3;
constexpr unsigned underlyingComOffset = 100;
constexpr std::uint16_t scannerUsage = 2;
constexpr std::uint16_t managementPage = 0xFF8C;

std::string comName(unsigned number)
{
    return "COM" + std::to_string(number);
}

unsigned freeComNumber(const World& world)
{
    // Ports of every scanner count, unplugged ones included, so a scanner finds its number free
    // when it returns. With COM3 and COM5 taken, the result is 4.
    unsigned number = firstComNumber;
    while (std::ranges::any_of(world.ports, [&](const auto& port) { return port->name == comName(number); }))
        ++number;
    return number;
}

// The world owns the port and the scanner only points to it. References stay valid while more
// ports are added, because the list moves the pointers and not the ports.
PortState& addPort(ScannerState& scanner, Link link, Role role)
{
    scanner.world.ports.push_back(std::make_unique<PortState>(scanner, link, role));
    return *scanner.ports.emplace_back(scanner.world.ports.back().get());
}

// `instance` is the part of the instance ID that follows the bus.
void install(PortState& port, const char* bus, const std::string& instance)
{
    // A serial port needs its name and device object before this runs, as both go into the
    // registry here. The instance ID is set first because the key's path is built from it.
    const bool filtered = port.role == Role::Filtered;
    port.instanceId = (filtered ? busPrefix : bus) + instance;

    const auto key =
        platform::RegistryKey::create(port.scanner.world.localMachine.get(), hardwareKeyPath(port));
    if (port.isSerial())
        key.writeText("PortName", port.name);
    if (filtered)
        key.writeText("Uniquifier", uniquifier);
    // Does nothing for a HID port, which has no device object.
    updateSerialComm(port);
}

PortState& addComPort(ScannerState& scanner, Link link, Role role, unsigned number)
{
    PortState& port = addPort(scanner, link, role);
    // Taken after the port was added, so the machine's first port gets 1 and no two share a
    // number. As the second port, an OtherSerial link becomes "\Device\PortAdapter2" with the
    // instance "UART_2".
    const std::string index = std::to_string(scanner.world.ports.size());
    const char* driver = role == Role::Filtered      ? "Serial_ptvd"
                         : link == Link::UsbSerial   ? "Vantorell_CDC_ACMSerial"
                         : link == Link::OtherSerial ? "PortAdapter"
                                                     : "Serial";
    port.name = comName(number);
    port.deviceObject = R"(\Device\)" + (driver + index);
    // Shared, because addTwin hands the same line to the twin: both then work on one set of line
    // settings.
    port.line = std::make_shared<Line>(Line{defaultLineSettings()});
    install(port, R"(ROOT\PORTS\)", (link == Link::UsbSerial ? "USBCDC_" : "UART_") + index);
    return port;
}

PortState& addSerialInterface(ScannerState& scanner, const Interface& connection, Role role)
{
    // 0 asks for the first free number; any other is taken as given.
    const unsigned number = connection.comNumber ? connection.comNumber : freeComNumber(scanner.world);
    PortState& port = addComPort(scanner, connection.link, role, number);
    // For COM3 this names "\\.\COM103". A port of that name is listed only in the case below.
    port.underlyingName = platform::fromAnsi(R"(\\.\)" + comName(number + underlyingComOffset));
    // The port beneath joins the scanner's ports but not its interfaces, so scan and send pass it
    // by.
    if (role == Role::Filtered && connection.link == Link::OtherSerial)
        addComPort(scanner, connection.link, Role::Plain, number + underlyingComOffset).heldElsewhere = true;
    return port;
}

HidIdentity identityOf(const Interface& connection, const Profile& profile)
{
    // Built in layers, each overriding the one before: common defaults, then what the link
    // implies, then boot mode, and last whatever the Interface sets itself.
    HidIdentity hid{firstVendorId,
                    0x0101,
                    scannerUsage,
                    0x8C,
                    connection.reportLength,
                    connection.outputReportLength ? connection.outputReportLength : connection.reportLength,
                    profile.name};
    if (connection.link == Link::HidPos) {
        hid.vendorId = secondVendorId;
        hid.product += " HID POS";
    } else if (connection.link == Link::HidManagement) {
        hid.usagePage = managementPage;
    } else if (connection.link == Link::HidKeyboard) {
        hid.usage = 6;
        hid.usagePage = 1;
    } else if (connection.link == Link::HidSurePos) {
        hid.usage = 0x4B00;
        hid.usagePage = 0xFF45;
    }
    // Starts from the bare name again, so in boot mode a HidPos link shows " BOOT-VEK" without "
    // HID POS".
    if (profile.bootMode)
        hid.product = profile.name + " BOOT-VEK";

    hid.vendorId = connection.vendorId.value_or(hid.vendorId);
    hid.productId = connection.productId.value_or(hid.productId);
    hid.usage = connection.usage.value_or(hid.usage);
    hid.usagePage = connection.usagePage.value_or(hid.usagePage);
    hid.product = connection.product.value_or(hid.product);
    // Otherwise the serial number stays empty.
    if (connection.hasSerialNumber)
        hid.serialNumber = profile.serialNumber;
    return hid;
}

PortState& addHidInterface(ScannerState& scanner, const Interface& connection, Role role)
{
    PortState& port = addPort(scanner, connection.link, role);
    port.hid = identityOf(connection, scanner.profile);

    char instance[40];
    // The machine-wide port count at the end keeps two equal scanners apart: "VID_F1A7&PID_0101&3"
    // is the third port.
    std::snprintf(instance, sizeof instance, "VID_%04X&PID_%04X&%u", port.hid.vendorId, port.hid.productId,
                  static_cast<unsigned>(scanner.world.ports.size()));
    install(port, R"(HID\)", connection.instance.value_or(instance));

    // Has to follow install, which sets the instance ID. "HID\VID_F1A7&PID_0101&3" turns into
    // "\\?\hid#vid_f1a7&pid_0101&3" plus the class suffix, since a device path uses '#' where the
    // ID has backslashes.
    std::string device = lowerCase(port.instanceId);
    std::ranges::replace(device, '\\', '#');
    port.name = R"(\\?\)" + device + hidPathTail;
    return port;
}

// Takes a Filtered port that is already installed. The twin itself is not installed: it gets no
// registry key, instance ID or device object, and is reached by its name alone.
PortState& addTwin(const PortState& port)
{
    PortState& twin = addPort(port.scanner, port.link, Role::Twin);
    // Cuts off the bus part, which install gives to Filtered ports alone; the ID of any other port
    // would be cut in the wrong place.
    const std::string instance = port.instanceId.substr(std::string_view{busPrefix}.size());
    twin.name = twinPathHead + (port.isSerial() ? lowerCase(instance) : instance) + uniquifier;
    twin.line = port.line;
    twin.underlyingName = port.underlyingName;
    // Vendor, product and serial number stay those of the port, so the two can be matched; only
    // the usage and its page change to remote management.
    twin.hid = port.hid;
    twin.hid.usage = scannerUsage;
    twin.hid.usagePage = managementPage;
    return twin;
}

} // namespace

std::string upperCase(std::string_view text)
{
    std::string upper{text};
    // Taken as unsigned char because toupper is undefined for negative values, which a plain char
    // above 0x7F may have.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
}

std::string lowerCase(std::string_view text)
{
    std::string lower{text};
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

ScannerState& addScanner(World& world, const std::vector<Interface>& connections, Profile profile)
{
    // Must come before the profile is moved into the scanner, which leaves the parameter without
    // its contents.
    ScannerState::Settings settings = factorySettings(profile);
    ScannerState& scanner =
        *world.scanners.emplace_back(std::make_unique<ScannerState>(world, std::move(profile)));
    scanner.settings = scanner.storedSettings = std::move(settings);
    scanner.image = sampleBytes(1000);

    for (const Interface& connection : connections) {
        const Link link = connection.link;
        const Role role = connection.filterDriver ? Role::Filtered : Role::Plain;
        const bool serial = link == Link::Rs232 || link == Link::UsbSerial || link == Link::OtherSerial;
        PortState& port = serial ? addSerialInterface(scanner, connection, role)
                                 : addHidInterface(scanner, connection, role);
        // Both lists grow by one per connection, so one index serves port and twin, with null
        // where there is no filter driver. A filtered OtherSerial link adds three entries to the
        // scanner's ports but one here.
        scanner.interfaces.push_back(&port);
        scanner.twins.push_back(connection.filterDriver ? &addTwin(port) : nullptr);
    }
    return scanner;
}

std::string hardwareKeyPath(const PortState& port)
{
    return R"(SYSTEM\CurrentControlSet\Enum\)" + port.instanceId + R"(\Device Parameters)";
}

platform::RegistryKey serialCommKey(const World& world)
{
    return platform::RegistryKey::create(world.localMachine.get(), R"(HARDWARE\DEVICEMAP\SERIALCOMM)");
}

void updateSerialComm(const PortState& port)
{
    // Only addComPort sets a device object, so HID ports and twins end here.
    if (port.deviceObject.empty())
        return;
    const auto key = serialCommKey(port.scanner.world);
    // The entry follows the port's presence, so a USB serial port drops out of the list on
    // unplugging. Deleting an entry that is already gone fails without effect.
    if (port.isPresent())
        key.writeText(port.deviceObject.c_str(), port.name);
    else
        RegDeleteValueA(key.get(), port.deviceObject.c_str());
}

DCB lineSettingsOf(std::uint32_t baudRate, std::string_view dataFormat)
{
    // The order matters: a letter's position is its Win32 parity value, so 'N' gives NOPARITY, 0,
    // and 'E' gives EVENPARITY, 2.
    constexpr std::string_view parities = "NOEMS";
    if (dataFormat.size() != 3 || parities.find(dataFormat[1]) == std::string_view::npos)
        throw std::invalid_argument{"a data format reads like 8N1"};

    // Sets DCBlength and BaudRate; all fields that are not assigned below stay zero, which leaves
    // flow control off.
    DCB settings{sizeof settings, baudRate};
    settings.fBinary = TRUE;
    settings.XonLim = 2048;
    settings.XoffLim = 512;
    settings.XonChar = 0x11;
    settings.XoffChar = 0x13;
    settings.ByteSize = dataFormat[0] - '0';
    settings.Parity = parities.find(dataFormat[1]);
    settings.fParity = settings.Parity != NOPARITY;
    settings.StopBits = dataFormat[2] == '2' ? TWOSTOPBITS : ONESTOPBIT;
    return settings;
}

DCB defaultLineSettings()
{
    return lineSettingsOf(9600, "8N1");
}

} // namespace sim::detail
