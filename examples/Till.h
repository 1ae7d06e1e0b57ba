#pragma once

#include "examples/ScannerLibrary.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <variant>

// A flat host: what a point-of-sale program does with the library. It prints what it sees, and throws when
// something fails. One exists at a time, and one thread calls it.
class Till {
public:
    // Finds the scanner on a port such as "COM3" or "HID1", or anywhere for an empty one, and enables it.
    Till(const ScannerLibrary& so, const std::string& port);
    Till(const Till&) = delete;
    Till& operator=(const Till&) = delete;

    void awaitScan();
    void awaitLoss();
    void awaitReturn();
    void checkHealth();
    void saveImage();
    void updateFirmware(const std::string& file);

private:
    struct Scan {
        long symbology;
        std::string label;
    };
    using Status = long;
    using Event = std::variant<Scan, Status>;

    // Directs the library's events to a till, and ends the service with it, also if its constructor throws.
    class Service {
    public:
        explicit Service(Till& till);
        ~Service();
    };

    // These run on a thread of the library, and hand each event over to the till's own.
    static void WINAPI onData(long status);
    static void WINAPI onStatus(long status);
    void post(Event event);

    template <typename Kind>
    Kind next();

    void claim();
    void reclaim();

    const ScannerLibrary& so;
    std::mutex lock; // Guards `events`.
    std::condition_variable arrived;
    std::deque<Event> events;
    Service service{*this};
};
