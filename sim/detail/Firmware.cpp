// The scanner's side of the protocol: what it makes of the bytes that it hears, and what it answers.
#include "sim/detail/World.h"

#include <array>

namespace sim::detail {
namespace {

using namespace std::string_view_literals;

constexpr char syn = '\x16';
constexpr char ack = '\x06';
constexpr std::size_t prefixSize = 3;
constexpr std::size_t tagSize = 6;
constexpr std::size_t heardBytesKept = 64 * 1024;

struct FixedRequest {
    std::string_view bytes;
    const char* name;
};

// Octal escapes, because a hexadecimal one would swallow the character that follows it.
constexpr FixedRequest fixedRequests[] = {
    {"\026C\r\0"sv, syncCommand},
    {"\026n,DEVICETYPE\r", modeCommand},
    {"\0261\r.;\0261\r.", enableCommand},
    {"\0260\r.;\0260\r.", disableCommand},
};
constexpr std::string_view menuPrefixes[] = {"\026M\r", "\026Y\r"};

// By their 232WRD code.
constexpr std::array dataFormats{"7N1"sv, "7N2"sv, "8N1"sv, "7E1"sv, "7E2"sv, "8E1"sv, "7O1"sv, "7O2"sv,
                                 "8O1"sv, "7S1"sv, "7S2"sv, "8S1"sv, "7M1"sv, "7M2"sv, "8M1"sv};

struct Request {
    std::string text;
    char menuPrefix = 0; // 'M' or 'Y'; 0 for a fixed request.
};

// Takes the first whole request off the input, with whatever meaningless bytes stand before it.
std::optional<Request> takeRequest(std::string& input)
{
    for (;; input.erase(0, 1)) {
        input.erase(0, input.find(syn));
        bool mayGrow = false;
        for (const auto& [bytes, name] : fixedRequests) {
            if (input.starts_with(bytes)) {
                input.erase(0, bytes.size());
                return Request{name};
            }
            mayGrow |= bytes.starts_with(input);
        }
        for (const std::string_view prefix : menuPrefixes) {
            mayGrow |= prefix.starts_with(input);
            if (!input.starts_with(prefix))
                continue;
            const std::size_t end = input.find_first_of(".!@\026", prefixSize);
            if (end == std::string::npos)
                return std::nullopt;
            if (input[end] != syn) {
                Request request{input.substr(prefixSize, end + 1 - prefixSize), prefix[1]};
                input.erase(0, end + 1);
                return request;
            }
        }
        if (mayGrow)
            return std::nullopt;
    }
}

void describe(std::map<std::string, std::string>& keys, const std::string& part,
              const FirmwareVersion& firmware, const Profile& profile)
{
    keys[part + "-p_name"] = profile.name;
    keys[part + "-m_name"] = profile.description;
    keys[part + "-sw-rev"] = firmware.partNumber;
    keys[part + "-svn-tag"] = firmware.version;
    keys[part + "-date"] = firmware.date;
    keys[part + "-time"] = firmware.time;
}

void describeHub(std::map<std::string, std::string>& keys, const Profile& profile)
{
    const bool multiple = profile.hub == Hub::Multiple;
    std::map<unsigned, unsigned> connections{{1, 0}};
    for (const HubDevice& device : profile.hubDevices) {
        const std::string hub = multiple ? "hub-" + std::to_string(device.hub) + "-" : "";
        const std::string key = hub + "dev-" + std::to_string(++connections[multiple ? device.hub : 1]);
        keys[key + "-addr"] = device.address;
        keys[key + "-name"] = device.name;
        keys[key + "-type"] = device.type;
    }
    for (const auto& [hub, count] : connections)
        keys[multiple ? "hub-" + std::to_string(hub) + "-connections" : "hub-connections"] =
            std::to_string(count);
    if (multiple)
        keys["hubs"] = std::to_string(connections.rbegin()->first);
}

std::string productInfo(const Profile& profile)
{
    std::map<std::string, std::string> keys{{"mode", profile.bootMode ? "boot" : "app"},
                                            {"hw-sn", profile.serialNumber},
                                            {"flash", std::to_string(profile.flashType)}};
    describe(keys, "boot", profile.boot, profile);
    if (!profile.bootMode)
        describe(keys, "app", profile.application, profile);
    if (profile.hub != Hub::None)
        describeHub(keys, profile);
    for (const auto& [key, value] : profile.info) {
        if (value)
            keys[key] = *value;
        else
            keys.erase(key);
    }

    std::string text = "\r\n";
    for (const auto& [key, value] : keys)
        text.append(key).append(": ").append(value).append("\r\n");
    return text;
}

std::string hubListing(const Profile& profile)
{
    std::string text = "\r\nPort  Group  Name  Address\r\n";
    unsigned port = 0;
    for (const HubDevice& device : profile.hubDevices)
        text += std::to_string(++port) + "  0  " + device.name + "  " + device.address + "\r\n";
    return text;
}

bool knowsProductInfo(const Profile& profile)
{
    if (profile.hub != Hub::None)
        return profile.hub != Hub::Listed;
    return profile.architecture != Architecture::Lumeno && profile.architecture != Architecture::TorviR1;
}

void addApplicationSettings(ScannerState::Settings& settings, const Profile& profile)
{
    const auto add = [&](std::initializer_list<const char*> tags, const std::string& value) {
        for (const char* tag : tags)
            settings[tag] = value;
    };
    add({"REV_WA"}, profile.application.partNumber);
    add({"REV_SW"}, profile.application.version);
    add({"REV_TD"}, profile.application.time + " " + profile.application.date);
    add({"232WRD"}, std::to_string(std::ranges::find(dataFormats, profile.dataFormat) - dataFormats.begin()));
    add({"232CTS", "USBCTS"}, profile.cts ? "1" : "0");
    add({"232ACK", "USBACK"}, profile.ack ? "1" : "0");
    add({"232XON"}, profile.xon ? "1" : "0");
    add({"DLYCHR", "DLYMSG", "DLYFNC", "DECHDR", "OPSADM", "UPACKX", "UPECKX", "E13CKX", "EA8CKX"}, "0");
    add({"TRM", "CBLTBL", "ACTSTA", "PLGENA", "C39ENA", "CPCENA", "NETCKX"}, "1");
    add({"MSGTXT"}, "");
    if (profile.imager) {
        add({"IMGSNP", "IMGSHP"}, "");
        add({"IDMENA", "PDFENA", "OCRENA"}, "1");
    }
    if (profile.hub != Hub::None)
        add({"CURTBL"}, "0");
    if (profile.hub == Hub::Listed) {
        add({"RPTSCN"}, hubListing(profile));
        add({"BASLDA"}, "1");
    }
}

const ScannerState::Rule* ruleFor(const ScannerState& scanner, std::string_view command)
{
    const auto rule = std::find_if(scanner.rules.rbegin(), scanner.rules.rend(), [&](const auto& candidate) {
        return command.starts_with(candidate.start);
    });
    return rule == scanner.rules.rend() ? nullptr : &*rule;
}

Answer answerFor(const ScannerState& scanner, std::string_view command)
{
    const auto* rule = ruleFor(scanner, command);
    return rule ? rule->answer : Answer::Normal;
}

char statusByte(Answer answer)
{
    return answer == Answer::Normal ? '\x06' : answer == Answer::Nak ? '\x15' : '\x05';
}

// Lets through the message that waited for it, if any.
void takeAck(PortState& port)
{
    port.ackOwed = false;
    if (port.heldForAck.empty())
        return;
    const std::string message = std::move(port.heldForAck.front());
    port.heldForAck.pop_front();
    transmit(port, message);
}

void reply(PortState& port, const std::string& bytes)
{
    transmit(port, port.scanner.noise + bytes);
}

// The work on one menu request: an optional address, commands joined by ';', and a terminator.
class MenuExchange {
public:
    MenuExchange(PortState& port, const Request& request)
        : port{port}, scanner{port.scanner}, prefix{request.menuPrefix}, terminator{request.text.back()},
          commands{std::string_view{request.text}.substr(0, request.text.size() - 1)}
    {
        if (commands.starts_with(':')) {
            address = commands.substr(0, commands.find(':', 1) + 1);
            commands.remove_prefix(address.size());
        }
    }

    void run()
    {
        std::string answers;
        for (std::size_t start = 0; start <= commands.size();) {
            const std::size_t end = std::min(commands.find(';', start), commands.size());
            if (const auto answer = execute(commands.substr(start, end - start)))
                answers += (answers.empty() ? "" : ";") + *answer;
            start = end + 1;
        }

        if (scanner.imageOrder == ImageOrder::BeforeReply)
            shipImage();
        if (!answers.empty())
            reply(port, std::string{address} + answers + terminator);
        if (scanner.imageOrder == ImageOrder::AfterReply)
            shipImage();
    }

private:
    std::optional<std::string> execute(std::string_view command)
    {
        const std::string_view echo = command.substr(0, std::min(command.find_first_of("?*^"), tagSize));
        const std::string_view argument = command.substr(echo.size());
        const std::string tag = upperCase(echo);
        // A query for the default is answered from the factory's settings, whatever has been set since.
        const std::optional<std::string> value =
            argument == "^" ? valueOf(tag, factorySettings(scanner.profile)) : valueOf(tag, scanner.settings);

        Answer answer = answerFor(scanner, command);
        if (answer == Answer::Nothing)
            return std::nullopt;
        if (answer == Answer::Normal && !value)
            answer = Answer::Enq;
        if (answer != Answer::Normal || !value)
            return std::string{command} + statusByte(answer);

        const bool asks = argument == "?" || argument == "*" || argument == "^";
        if (tag == "IMGSHP" && !asks)
            imageFormat =
                argument.size() >= 2 && argument.ends_with('F') ? argument[argument.size() - 2] : '6';
        if (asks || argument.empty())
            return std::string{echo} + *value + statusByte(answer);
        if (!tag.starts_with("IMG"))
            change(tag, argument);
        return std::string{command} + statusByte(answer);
    }

    std::optional<std::string> valueOf(const std::string& tag, const ScannerState::Settings& settings) const
    {
        if (tag == "P_NAME") {
            for (const HubDevice& device : scanner.profile.hubDevices) {
                if (address == ":" + device.address + ":" || address == ":#" + device.address + ":")
                    return device.name;
            }
            if (prefix == 'M')
                return scanner.profile.description;
        }
        if (const auto found = settings.find(tag); found != settings.end())
            return found->second;
        if (tag != "TERMID")
            return std::nullopt;
        if (port.isSerial())
            return port.isFixed() ? "000" : "130";
        return port.link == Link::HidPos ? "124" : "131";
    }

    void change(const std::string& tag, std::string_view value)
    {
        scanner.settings[tag] = value;
        if (terminator == '.')
            scanner.storedSettings[tag] = value;
    }

    void shipImage()
    {
        if (imageFormat && scanner.image)
            transmit(port, imageFrame(*scanner.image, *imageFormat));
    }

    PortState& port;
    ScannerState& scanner;
    const char prefix;
    const char terminator;
    std::string_view commands;
    std::string_view address;
    std::optional<char> imageFormat;
};

void answerFixedRequest(PortState& port, const std::string& name)
{
    ScannerState& scanner = port.scanner;
    const Answer answer = answerFor(scanner, name);
    if (answer == Answer::Nothing)
        return;

    if (name == syncCommand) {
        reply(port, scanner.profile.dataFormat.starts_with('7') ? "\x06\x15\x5E\x5F" : "\x06\x15\xDE\xDF");
    } else if (name == modeCommand) {
        reply(port, scanner.profile.bootMode ? "BOOT\r" : "APP\r");
    } else {
        const bool enable = name == enableCommand;
        if (answer == Answer::Normal)
            scanner.enabled = enable;
        const std::string half{enable ? '1' : '0', statusByte(answer)};
        reply(port, half + half);
    }
}

void answerRequest(PortState& port, const Request& request)
{
    if (const auto* rule = ruleFor(port.scanner, request.text); rule && rule->bytes)
        transmit(port, *rule->bytes);
    else if (request.menuPrefix)
        MenuExchange{port, request}.run();
    else
        answerFixedRequest(port, request.text);
}

} // namespace

ScannerState::Settings factorySettings(const Profile& profile)
{
    ScannerState::Settings settings{
        {"P_NAME", profile.name}, {"SERNUM", profile.serialNumber}, {"FLSRDY", ""}};
    if (profile.architecture == Architecture::TorviR1 || profile.architecture == Architecture::TorviR2)
        settings["COMPID"] = "1";
    if (profile.architecture == Architecture::Qpd)
        settings["LSRDF2"] = "1";
    if (knowsProductInfo(profile))
        settings["P_INFO"] = productInfo(profile);
    if (!profile.bootMode)
        addApplicationSettings(settings, profile);
    for (const auto& [tag, value] : profile.settings)
        settings[tag] = value;
    return settings;
}

void restart(ScannerState& scanner)
{
    scanner.settings = scanner.storedSettings;
    scanner.enabled = true;
    for (PortState* port : scanner.ports) {
        port->unparsed.clear();
        port->hidPosMode = false;
        port->ackOwed = false;
        port->heldForAck.clear();
    }
}

void recordCommand(ScannerState& scanner, Lock& lock, const std::string& command)
{
    remember(scanner.commands, command);
    monitor.notify();

    const auto waiting =
        std::stable_partition(scanner.triggers.begin(), scanner.triggers.end(),
                              [&](auto& trigger) { return command.find(trigger.text) != std::string::npos; });
    const std::vector<ScannerState::Trigger> fired(scanner.triggers.begin(), waiting);
    scanner.triggers.erase(scanner.triggers.begin(), waiting);
    for (const auto& trigger : fired)
        lock.runUnlocked(trigger.action);
}

void hear(PortState& port, Lock& lock, std::string_view bytes)
{
    if (!isConnected(port) || !isIntelligible(port))
        return;
    ScannerState& scanner = port.scanner;
    scanner.heard += bytes;
    if (scanner.heard.size() > 2 * heardBytesKept)
        scanner.heard.erase(0, scanner.heard.size() - heardBytesKept);

    // An answer starts once its request has arrived.
    if (const Clock::duration arrival = lineTime(port, bytes.size()); arrival != Clock::duration{})
        port.wireFreeAt = std::max(port.wireFreeAt, Clock::now() + arrival);
    for (std::size_t count = std::ranges::count(bytes, ack); count > 0; --count)
        takeAck(port);
    port.unparsed += bytes;
    while (const auto request = takeRequest(port.unparsed)) {
        recordCommand(scanner, lock, request->text);
        if (scanner.plugged && !scanner.silent && !scanner.babbling && Clock::now() >= scanner.awakeAt)
            answerRequest(port, *request);
    }
}

} // namespace sim::detail
