// The simulator's front door.
//
//     sim::Machine machine;
//     machine.attach(library);
//     sim::Scanner& scanner = machine.plug(sim::Link::Rs232, {.baudRate = 9600});
//     ...
//     scanner.scan("2012345678903", sim::ean13);
#pragma once

#include "platform/Registry.h"
#include "sim/Scanner.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

namespace detail {
struct World;
}

inline constexpr unsigned forever = std::numeric_limits<unsigned>::max();

// Device calls that are to fail. A device call is a hooked call on a simulated port or on the device
// database, except those that close, free, cancel or collect a result, which never fail.
struct Fault {
    std::string call;   // Its Win32 name, such as "SetCommState"; empty for any.
    unsigned nth = 1;   // The first to fail, counting the calls that fit from now.
    unsigned times = 1; // How many fail in a row; may be `forever`.
    std::uint32_t error = ERROR_GEN_FAILURE;
    std::uint32_t controlCode = 0; // When set, only DeviceIoControl with this code fits.
    // A HID transfer starts well and then completes with the error; a filter-driver request takes effect and
    // then reports it.
    bool late = false;
};

// A computer with nothing plugged in: the real ports are hidden from every attached module, and the process
// has a private, empty HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT. One exists at a time; any thread may call
// it.
class Machine {
public:
    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    // Redirects a module's imports to the simulator; null is the program itself. A library is attached
    // after each load. There is nothing to undo: without a machine, every call passes through.
    void attach(HMODULE module = nullptr);

    // Devices. An empty COM port is a scanner on Link::Rs232, unplugged.

    Scanner& plug(Link link, Profile profile = {});
    Scanner& plug(const Interface& connection, Profile profile = {});
    Scanner& plugComposite(const std::vector<Interface>& connections, Profile profile = {});

    // Another maker's keyboard.
    Scanner& plugForeignHid();

    // The registry.

    // A key under the private HKEY_LOCAL_MACHINE, made if it is missing.
    platform::RegistryKey key(const std::string& path) const;
    platform::RegistryKey serialCommKey() const;

    // Shows the real HKEY_CLASSES_ROOT again, which is the one that COM and other processes consult.
    void useRealClasses();

    // Power. Broadcasts go to this process's top-level windows, in order, and do not wait for them.

    // The scanners lose power, and start afresh as after a replug. Handles and modem lines stay as they are.
    void suspend();

    // PBT_APMRESUMEAUTOMATIC, then PBT_APMRESUMESUSPEND.
    void resume();

    void broadcastPower(std::uint32_t event);

    // Waits until every window has handled the broadcasts so far; false after 30 s.
    bool waitUntilBroadcastsHandled() const;

    // Waits until `count` windows of this class exist and take messages; false after 30 s. A window misses
    // whatever happens before that.
    bool waitForWindow(std::string_view className, std::size_t count = 1) const;

    // GetTickCount, as attached modules see it. It runs on from the new value.

    void setTickCount(std::uint32_t ticks);
    void advanceTicks(std::uint32_t ms);
    // It stands still for that long, as Wine's does while its server is held up, and then catches up. Held
    // `forever`, it stands still until the next call.
    void holdTicks(std::uint32_t ms);
    // How often one thread, if not 0, has read the tick count since this call.
    void countTickReads(std::uint32_t threadId);
    std::size_t tickReads() const;

    // Failures.

    void fail(Fault fault);
    void clearFaults();

    // The system has no more event objects for the attached modules, or has them again.
    void exhaustEvents(bool exhausted = true);
    // They may create so many more first; exhaustEvents(false) gives them all again.
    void exhaustEventsAfter(unsigned created);

    // The next allocations through malloc that one thread makes in an attached module fail.
    void failAllocations(std::uint32_t threadId, unsigned count = 1);

    // How many calls the faults have failed.
    std::size_t failedCalls() const;

    // How many device calls were made, of one name or in all.
    std::size_t deviceCalls(std::string_view call = {}) const;

    // One line for each device handle, device-information set, preparsed-data block and device notification
    // that is still open.
    std::vector<std::string> leftOpen() const;

private:
    std::unique_ptr<detail::World> world;
};

} // namespace sim
