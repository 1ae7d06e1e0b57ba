// Measures the release library against the simulator, and prints each figure beside its floor from the same
// run.
#include "bench/Floors.h"
#include "examples/ScannerLibrary.h"
#include "sim/Footprint.h"
#include "sim/Machine.h"

#include <cstdio>

namespace {

constexpr std::size_t megabyte = 1'000'000;

void require(long result, const char* call)
{
    if (result != OPOS_SUCCESS)
        throw std::runtime_error{std::string{call} + " gave " + std::to_string(result)};
}

// The library at its default log level, with the machine's one scanner claimed and enabled.
class Till {
public:
    explicit Till(sim::Machine& machine)
    {
        // Set before onScan is registered, since the handler is a plain function without a context
        // argument and finds its object only through this pointer.
        current = this;
        machine.attach(so.module());
        so.ScannerInit(VT_APP_FLAT, "", "", "", "", "", "", "", "");
        so.Set_DataEventFP(onScan);
        require(so.ScannerOpenService("Bench", "True", "", "", "30000", "1", "0"), "Open");
        require(so.ScannerClaimDevice(OPOS_FOREVER), "Claim");
        require(so.ScannerSetPropertyNumber(PIDX_DeviceEnabled, 1), "Enable");
        so.ScannerSetPropertyNumber(PIDX_DataEventEnabled, 1);
    }

    // A destructor's body runs before the members go, so the instance is released while the
    // library is still loaded.
    ~Till() { so.ScannerReleaseInstance(); }

    // How long the call took.
    double directIO(long command, std::string buffer, std::size_t room) const
    {
        buffer.resize(room);
        auto size = static_cast<long>(room);
        return durationMs([&] { require(so.ScannerDirectIO2(command, &size, buffer.data()), "DirectIO"); });
    }

    Samples captureImage(sim::Scanner& scanner, std::size_t size, int times) const
    {
        scanner.setImage(sim::sampleBytes(size));
        return {times, [&](int) { return directIO(VT_DIO_IMAGE_FORMAT_8, "", 2 * size); }};
    }

    double megabytesInUseAfter(sim::Scanner& scanner, int totalScans) const
    {
        constexpr int burst = 100;
        // The total counts from the start of this till, not of this call: after 1,000 scans, a
        // call with 100,000 sends 99,000 more.
        for (int sent = scans; sent < totalScans;) {
            for (const int end = sent + burst; sent < end; ++sent)
                scanner.scan("2012345678903", sim::ean13);
            // An Arrival holds one signal at most, so several quick scans may wake this loop only
            // once. The count therefore decides when the burst is through, and onScan raises it
            // before it notes the arrival. A scan that never comes ends in the exception from
            // await.
            while (scans < sent)
                arrival.await();
        }
        return static_cast<double>(sim::heapBytes()) / megabyte;
    }

    Arrival arrival;

private:
    static void WINAPI onScan(long /*status*/)
    {
        ++current->scans;
        current->arrival.note();
        // OPOS turns data events off as it delivers one, so the handler must ask for the next.
        current->so.ScannerSetPropertyNumber(PIDX_DataEventEnabled, 1);
    }

    static inline Till* current = nullptr;
    std::atomic<int> scans = 0;
    const ScannerLibrary so{ScannerLibrary::builtFile()};
};

// A machine with one scanner, whose port the floors may open too.
struct Rig {
    explicit Rig(sim::Link link) : scanner{machine.plug(link)} { machine.attach(); }

    sim::Machine machine;
    sim::Scanner& scanner;
};

void report(const char* figure, const char* unit, const Samples& measured, const Samples& floor, double goal)
{
    // Only the medians are judged: 5 ms over a floor of 4 ms is 1.25x and meets a goal of 1.3. The
    // 99% columns are just printed.
    const double ratio = measured.median() / floor.median();
    std::printf("%-34s %-5s %9.2f %9.2f %9.2f %9.2f %6.2fx %5.1fx  %s\n", figure, unit, measured.median(),
                measured.percentile(99), floor.median(), floor.percentile(99), ratio, goal,
                ratio <= goal ? "met" : "MISSED");
    std::fflush(stdout);
}

void measureSerial()
{
    Rig rig{sim::Link::Rs232};
    // The floors come before the till, because they open the port without sharing it and close it
    // again on return.
    const Samples bareScan = bareSerialScan(rig.scanner);
    const Samples bareCommand = bareSerialCommand(rig.scanner);
    const Samples bareIdle = bareSerialIdle(rig.scanner);

    const Till till{rig.machine};
    report("scan to data event, serial", "ms", scanLatency(rig.scanner, till.arrival), bareScan, 1.3);
    report("menu command round trip, serial", "ms",
           inEveryPhase([&] { return till.directIO(VT_DIO_MENU_COMMAND, "C39ENA?", 64); }), bareCommand, 1.5);
    report("processor time, claimed and idle", "ms/s", idleProcessorTime(), bareIdle, 1.5);

    // A cost that grows in step with the size would give 10x against this floor, so a goal of 12
    // leaves a little room. Of nine sorted samples the median is at index 9 * 50 / 100 = 4, the
    // fifth.
    const Samples small = till.captureImage(rig.scanner, megabyte, 9);
    report("10 MB image (floor: 1 MB image)", "ms", till.captureImage(rig.scanner, 10 * megabyte, 9), small,
           12);
}

void measureHid()
{
    Rig rig{sim::Link::Hid};
    const Samples bareScan = bareHidScan(rig.scanner);

    const Till till{rig.machine};
    report("scan to data event, HID", "ms", scanLatency(rig.scanner, till.arrival), bareScan, 2);

    constexpr double bytesPerReport = 56;
    // One computed sample serves as median and 99% alike: 1,000,000 / 56 is about 17,857 reports,
    // and so as many milliseconds.
    const Samples onTheWire{1, [](int) { return megabyte / bytesPerReport; }};
    rig.scanner.paceOutput(std::chrono::milliseconds{1});
    report("1 MB image, one HID report a ms", "ms", till.captureImage(rig.scanner, megabyte, 3), onTheWire,
           1.1);
}

void measureMemory()
{
    Rig rig{sim::Link::Rs232};
    const Till till{rig.machine};
    // The first reading waits for 1,000 scans, so that what is allocated at the start does not
    // count as growth.
    const double early = till.megabytesInUseAfter(rig.scanner, 1'000);
    const double late = till.megabytesInUseAfter(rig.scanner, 100'000);
    std::printf(
        "\nheap in use: %.3f MB after 1,000 scans, %.3f MB after 100,000; goal at most 1 MB more: %s\n",
        early, late, late - early <= 1 ? "met" : "MISSED");
}

} // namespace

int main()
{
    // A missed goal is only printed; the exit code is 1 for an exception alone.
    try {
        std::printf("%-34s %-5s %9s %9s %9s %9s %7s %6s\n", "", "", "median", "99%", "floor", "99%", "ratio",
                    "goal");
        measureSerial();
        measureHid();
        measureMemory();
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
