/*
 * Lets a test drive a simulated scanner by reading and changing the ScannerState that its ports
 * and open files work from. Apart from the plain accessors for the profile, the ports and their
 * twins, the methods do so under the one monitor. Cable changes run through setPlugged, which
 * settles the state under the lock and announces it afterwards. Output goes to each data port by
 * transmit, and the waits recheck their condition on the monitor until patience runs out.
 */
#include "sim/Scanner.h"

#include "sim/detail/World.h"

#include <dbt.h>
#include <stdexcept>

namespace sim {

using namespace detail;

namespace {

bool carriesData(const PortState& port)
{
    return port.link != Link::HidManagement;
}

// Counts commands, not occurrences: one that contains the text twice counts once, and an empty
// text matches them all. The caller holds the monitor.
std::size_t countCommands(const ScannerState& scanner, std::string_view text)
{
    return std::ranges::count_if(scanner.commands, [&](const std::string& command) {
        return command.find(text) != std::string::npos;
    });
}

// Needs the monitor. Handles on a fixed port survive and only lose what had not arrived yet; those
// on other ports end with ERROR_DEVICE_NOT_CONNECTED.
void pullCable(ScannerState& scanner)
{
    for (const auto& [handle, file] : scanner.world.files) {
        if (&file->port.scanner != &scanner)
            continue;
        if (!file->port.isFixed())
            endFile(*file, ERROR_DEVICE_NOT_CONNECTED);
        // A chunk that is already due had arrived before the cable came out, so it stays readable.
        std::erase_if(file->input, [now = Clock::now()](const Chunk& chunk) { return chunk.due > now; });
    }
    for (PortState* port : scanner.ports) {
        port->wireFreeAt = {};
        port->onTheWire.clear();
    }
}

void setPlugged(ScannerState& scanner, bool plugged)
{
    {
        const Lock lock{monitor};
        // A second unplug or replug in a row stops here, without a restart or an announcement. The
        // flag has to change first, because updateSerialComm goes by whether the port is present
        // now.
        if (std::exchange(scanner.plugged, plugged) == plugged)
            return;
        if (plugged)
            restart(scanner);
        else
            pullCable(scanner);
        for (const PortState* port : scanner.ports)
            updateSerialComm(*port);
    }
    // Announced after the lock is released, since a window that is told may well call into the
    // simulator before this returns.
    announceDeviceChange(scanner.world, scanner, plugged ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE);
}

void addRule(ScannerState& scanner, ScannerState::Rule rule)
{
    const Lock lock{monitor};
    // A new rule for "DECHDR" removes an earlier one for "DECHDR1", which it covers, and ""
    // removes them all. A new "DECHDR1" leaves "DECHDR" in place and goes behind it as the later
    // rule.
    std::erase_if(scanner.rules, [&](const auto& earlier) { return earlier.start.starts_with(rule.start); });
    scanner.rules.push_back(std::move(rule));
}

} // namespace

const Profile& Scanner::profile() const
{
    return state.profile;
}

Port& Scanner::port(std::size_t interfaceIndex)
{
    return state.interfaces.at(interfaceIndex)->face;
}

Port& Scanner::twin(std::size_t interfaceIndex)
{
    // An index beyond the interfaces throws std::out_of_range from at(); an interface without the
    // filter driver holds null here.
    PortState* twin = state.twins.at(interfaceIndex);
    if (!twin)
        throw std::logic_error{"only a port under the filter driver has a twin"};
    return twin->face;
}

void Scanner::unplug()
{
    setPlugged(state, false);
}

void Scanner::replug()
{
    setPlugged(state, true);
}

bool Scanner::scan(std::string_view data, Symbology symbology)
{
    const Lock lock{monitor};
    if (!state.enabled)
        return false;

    const auto header = state.settings.find("DECHDR");
    const bool framed = header != state.settings.end() && header->second == "1";
    // Noise goes in front of the whole frame, so the length in the frame's header does not count
    // it.
    const std::string message =
        state.noise + (framed ? barcodeFrame(data, symbology) : std::string{data} + '\r');
    bool sent = false;
    for (PortState* port : state.interfaces) {
        // The |= still calls transmit after an earlier port has taken the message, so every
        // eligible port gets it.
        if (carriesData(*port) && (port->link != Link::HidPos || port->hidPosMode))
            sent |= transmit(*port, message, symbology);
    }
    return sent;
}

void Scanner::send(std::string_view bytes)
{
    const Lock lock{monitor};
    // Unlike scan, this adds no noise and checks neither the enabled state nor HID POS mode.
    for (PortState* port : state.interfaces) {
        if (carriesData(*port))
            transmit(*port, bytes);
    }
}

void Scanner::setImage(std::optional<std::string> image, ImageOrder order)
{
    const Lock lock{monitor};
    state.image = std::move(image);
    state.imageOrder = order;
}

bool Scanner::waitUntilRead() const
{
    Lock lock{monitor};
    // Chunks that are not due yet sit in the input too and count as unread. A port that nobody has
    // open has no files and holds nothing up.
    return lock.wait(Clock::now() + patience, [&] {
        return std::ranges::all_of(state.ports, [](const PortState* port) {
            return std::ranges::all_of(port->files, [](const File* file) { return file->input.empty(); });
        });
    });
}

std::string Scanner::setting(std::string_view tag) const
{
    const Lock lock{monitor};
    const auto found = state.settings.find(tag);
    return found == state.settings.end() ? std::string{} : found->second;
}

void Scanner::setSetting(std::string_view tag, std::string_view value)
{
    const Lock lock{monitor};
    // Written to both maps, so that the value outlasts a replug, which forgets whatever was not
    // stored.
    state.settings[std::string{tag}] = state.storedSettings[std::string{tag}] = value;
}

bool Scanner::isEnabled() const
{
    return locked(state.enabled);
}

bool Scanner::inHidPosMode() const
{
    const Lock lock{monitor};
    return std::ranges::any_of(state.ports, &PortState::hidPosMode);
}

void Scanner::answer(std::string_view start, Answer answer)
{
    addRule(state, {std::string{start}, answer});
}

void Scanner::answerWith(std::string_view start, std::string_view bytes)
{
    addRule(state, {std::string{start}, Answer::Normal, std::string{bytes}});
}

void Scanner::silence(bool silent)
{
    const Lock lock{monitor};
    state.silent = silent;
    // Drops a count left by silenceAfter, which could otherwise silence the scanner again after
    // silence(false).
    state.bytesUntilSilence.reset();
}

void Scanner::wakeSlowly(std::chrono::milliseconds time)
{
    assign(state.wakeTime, time);
}

void Scanner::babble(bool babbling)
{
    const Lock lock{monitor};
    state.babbling = babbling;
    // Transfers may already be pending on open files. Each file is fed first, so that serving its
    // transfers finds the new bytes, and the notify then wakes the waiting threads.
    for (const PortState* port : state.ports) {
        for (File* file : port->files) {
            feedBabble(*file);
            serveTransfers(*file);
        }
    }
    monitor.notify();
}

void Scanner::addNoise(std::string_view noise)
{
    assign(state.noise, noise);
}

void Scanner::splitOutput(std::vector<std::size_t> sizes)
{
    const Lock lock{monitor};
    state.pieceSizes = std::move(sizes);
    // The rotation starts over, as the old position could lie beyond the end of a shorter list.
    state.nextPiece = 0;
}

void Scanner::silenceAfter(std::size_t bytes)
{
    assign(state.bytesUntilSilence, bytes);
}

void Scanner::delayOutput(std::chrono::milliseconds delay)
{
    assign(state.delay, delay);
}

void Scanner::holdReads(unsigned reads)
{
    const Lock lock{monitor};
    // Only files that are open now are held; one opened later starts without held reads.
    for (PortState* port : state.ports) {
        for (File* file : port->files)
            file->heldReads = reads;
    }
}

void Scanner::paceOutput(std::chrono::microseconds interval)
{
    assign(state.pace, interval);
}

void Scanner::keepLineRate(bool keeping)
{
    assign(state.keepsLineRate, keeping);
}

void Scanner::whenHeard(std::string_view text, std::function<void()> action)
{
    const Lock lock{monitor};
    state.triggers.push_back({std::string{text}, std::move(action)});
}

std::string Scanner::heard() const
{
    return locked(state.heard);
}

std::vector<std::string> Scanner::commands() const
{
    const Lock lock{monitor};
    return {state.commands.begin(), state.commands.end()};
}

std::size_t Scanner::timesHeard(std::string_view text) const
{
    const Lock lock{monitor};
    return countCommands(state, text);
}

bool Scanner::waitUntilHeard(std::string_view text, std::size_t times) const
{
    Lock lock{monitor};
    // Commands recorded before the call count as well, so a test that waits for a new one calls
    // clearRecord first. With `times` at 0 it returns true at once.
    return lock.wait(Clock::now() + patience, [&] { return countCommands(state, text) >= times; });
}

void Scanner::clearRecord()
{
    const Lock lock{monitor};
    state.heard.clear();
    state.commands.clear();
    for (PortState* port : state.ports) {
        port->writes.clear();
        port->controls.clear();
    }
}

} // namespace sim
