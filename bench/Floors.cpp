/*
 * Drives a simulated scanner's port with bare Win32 calls and returns the timings as Samples. The
 * serial measurements share a polled port, whose reader thread notes each chunk; the HID one reads
 * overlapped and hands each report through three more threads before it is noted. Ports, events
 * and arrivals are declared before the threads that use them, so the threads are joined first.
 */
#include "bench/Floors.h"

#include <array>
#include <string_view>
#include <thread>

namespace {

constexpr DWORD pollMs = 5;
constexpr DWORD writePauseMs = 2;
constexpr DWORD hidReadTimeoutMs = 100;

// Repeats a step on a thread of its own for as long as it lives.
std::jthread repeat(auto step)
{
    // The stop request is seen only between steps, and the destructor of the jthread waits for
    // that, so a step must end in bounded time.
    return std::jthread{[step](const std::stop_token& stop) {
        while (!stop.stop_requested())
            step();
    }};
}

platform::Handle openPort(sim::Scanner& scanner, DWORD flags)
{
    scanner.setSetting("DECHDR", "1");
    platform::Handle port{CreateFileW(scanner.port().path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, flags, nullptr)};
    if (!port)
        throw std::runtime_error{"Cannot open " + scanner.port().name()};
    return port;
}

// An open COM port, and a thread that polls it and notes each chunk.
struct PolledPort {
    explicit PolledPort(sim::Scanner& scanner) : port{openPort(scanner, 0)}
    {
        DCB line = scanner.port().lineSettings();
        line.BaudRate = scanner.profile().baudRate;
        // With this value and the other timeouts zero, ReadFile returns at once with whatever has
        // arrived, even nothing. The reader's Sleep then sets the pace of the poll.
        COMMTIMEOUTS atOnce{.ReadIntervalTimeout = MAXDWORD};
        SetCommState(port.get(), &line);
        SetCommTimeouts(port.get(), &atOnce);

        reader = repeat([this] {
            std::array<char, 4096> buffer;
            DWORD count = 0;
            if (ReadFile(port.get(), buffer.data(), buffer.size(), &count, nullptr) && count > 0)
                arrival.note();
            else
                Sleep(pollMs);
        });
    }

    platform::Handle port;
    Arrival arrival;
    std::jthread reader;
};

} // namespace

Samples bareSerialScan(sim::Scanner& scanner)
{
    const PolledPort polled{scanner};
    return scanLatency(scanner, polled.arrival);
}

Samples bareSerialCommand(sim::Scanner& scanner)
{
    const PolledPort polled{scanner};
    return inEveryPhase([&] {
        return durationMs([&] {
            constexpr std::string_view command = "\x16M\rC39ENA?.";
            DWORD written = 0;
            WriteFile(polled.port.get(), command.data(), command.size(), &written, nullptr);
            // This pause lies inside the timed work. A reply that comes during it stays signalled,
            // and await then returns at once.
            Sleep(writePauseMs);
            polled.arrival.await();
        });
    });
}

Samples bareSerialIdle(sim::Scanner& scanner)
{
    const PolledPort polled{scanner};
    const std::jthread lineWatcher = repeat([&polled] {
        DWORD lines = 0;
        GetCommModemStatus(polled.port.get(), &lines);
        Sleep(pollMs);
    });
    return idleProcessorTime();
}

Samples bareHidScan(sim::Scanner& scanner)
{
    using platform::Event;
    const platform::Handle port = openPort(scanner, FILE_FLAG_OVERLAPPED);
    // Two waits look at this event, the timed one and the one inside GetOverlappedResult. An event
    // that reset itself could be used up by the first and leave the second waiting.
    const Event completed{Event::Reset::Manual};
    const std::array handOvers{Event{Event::Reset::Automatic}, Event{Event::Reset::Automatic},
                               Event{Event::Reset::Automatic}};
    Arrival arrival;

    const auto relay = [](const Event& from, auto passOn) {
        return repeat([&from, passOn] {
            if (from.wait(hidReadTimeoutMs))
                passOn();
        });
    };
    const std::array threads{
        repeat([&] {
            std::array<char, 64> report;
            OVERLAPPED transfer{.hEvent = completed.get()};
            DWORD count = 0;
            ReadFile(port.get(), report.data(), report.size(), nullptr, &transfer);
            if (!completed.wait(hidReadTimeoutMs))
                CancelIo(port.get());
            // Waits even after a cancel, because the system may write to the buffer and the
            // OVERLAPPED on this stack until the transfer is over. A cancelled read gives FALSE
            // and is not handed on; one that finished just before the cancel still is.
            if (GetOverlappedResult(port.get(), &transfer, &count, TRUE))
                handOvers[0].set();
        }),
        relay(handOvers[0], [&] { handOvers[1].set(); }),
        relay(handOvers[1], [&] { handOvers[2].set(); }),
        relay(handOvers[2], [&] { arrival.note(); }),
    };
    return scanLatency(scanner, arrival);
}
