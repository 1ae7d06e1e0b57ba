/*
 * Drives a scanner through the library's C functions and turns its callbacks into blocking calls.
 * The library's thread queues each scan or status update, and the host's thread takes them out by
 * kind, waiting if need be. Callbacks are set before the open, and the claim comes after it. A
 * refused call, an unexpected status or a wait that runs out throws.
 */
#include "examples/Till.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

constexpr long claimTimeoutMs = 10000;
// Limits one wait in next(), not a whole operation: each progress report of a firmware update
// starts it afresh.
constexpr std::chrono::minutes patience{2};
// In bytes, 4194304. saveImage() doubles it, since the library wants a buffer of twice the image's
// size.
constexpr long largestImage = 4 << 20;

// The library's callbacks carry no context.
Till* current = nullptr;

void check(long result, const std::string& step)
{
    if (result != OPOS_SUCCESS)
        throw std::runtime_error{step + " failed with " + std::to_string(result)};
}

void expect(long status, long wanted)
{
    if (status != wanted)
        throw std::runtime_error{"Unexpected status update " + std::to_string(status)};
}

void print(const char* topic, const std::string& text)
{
    std::printf("%-10s%s\n", topic, text.c_str());
}

std::string symbologyName(long type)
{
    switch (type) {
    case SCAN_SDT_UPCA:
        return "UPC-A";
    case SCAN_SDT_EAN13:
        return "EAN-13";
    case SCAN_SDT_Code128:
        return "Code 128";
    case SCAN_SDT_QRCODE:
        return "QR Code";
    default:
        return "symbology " + std::to_string(type);
    }
}

} // namespace

Till::Service::Service(Till& till)
{
    // Set before the callbacks, which reach the till through this pointer alone. Till declares its
    // service last, so the queue and its lock exist by now.
    current = &till;
    till.so.ScannerInit(VT_APP_FLAT, "", "", "", "", "", "", "", "");
    till.so.Set_DataEventFP(onData);
    till.so.Set_StatusEventFP(onStatus);
}

Till::Service::~Service()
{
    // Runs before the queue and its lock are destroyed. Releasing the instance ends the library's
    // threads, so the pointer is cleared only when no callback can still use it.
    current->so.ScannerCloseService();
    current->so.ScannerReleaseInstance();
    current = nullptr;
}

Till::Till(const ScannerLibrary& so, const std::string& port) : so{so}
{
    // An empty port asks for detection; "COM3" gives "False", and the library then looks at that
    // port alone.
    check(so.ScannerOpenService("Till", port.empty() ? "True" : "False", port.c_str(), "", "", "1", "0"),
          "The search for a scanner");
    print("Found", so.text(PIDX_DeviceDescription));

    check(so.ScannerSetPropertyNumber(PIDXScan_DecodeData, 1), "Setting DecodeData");
    // Accepted only while the device is disabled, so it has to precede claim(), which enables it.
    check(so.ScannerSetPropertyNumber(PIDX_PowerNotify, OPOS_PN_ENABLED), "Setting PowerNotify");
    claim();
}

void Till::claim()
{
    check(so.ScannerClaimDevice(claimTimeoutMs), "The claim");
    check(so.ScannerSetPropertyNumber(PIDX_DeviceEnabled, 1), "Setting DeviceEnabled");
    check(so.ScannerSetPropertyNumber(PIDX_DataEventEnabled, 1), "Setting DataEventEnabled");
}

// The library connects again, after a loss or a firmware update, only when it is claimed anew.
void Till::reclaim()
{
    check(so.ScannerReleaseDevice(), "The release");
    claim();
}

void WINAPI Till::onData(long)
{
    const ScannerLibrary& so = current->so;
    current->post(Scan{so.ScannerGetPropertyNumber(PIDXScan_ScanDataType), so.text(PIDXScan_ScanDataLabel)});

    // The next scan waits in the library until this one has been read.
    so.ScannerSetPropertyNumber(PIDX_DataEventEnabled, 1);
}

void WINAPI Till::onStatus(long status)
{
    current->post(status);
}

void Till::post(Event event)
{
    const std::lock_guard guard{lock};
    events.push_back(std::move(event));
    arrived.notify_one();
}

// Takes the oldest event of one kind, and leaves the others for later.
template <typename Kind>
Kind Till::next()
{
    const auto oldest = [&] {
        return std::ranges::find_if(events,
                                    [](const Event& event) { return holds_alternative<Kind>(event); });
    };
    std::unique_lock guard{lock};
    // The test runs with the lock held. An event of the other kind wakes the thread but does not
    // end the wait, and one queued earlier ends it at once.
    if (!arrived.wait_for(guard, patience, [&] { return oldest() != events.end(); }))
        throw std::runtime_error{"Nothing came from the scanner"};

    const auto found = oldest();
    Kind event = get<Kind>(*found);
    events.erase(found);
    return event;
}

void Till::awaitScan()
{
    const auto scan = next<Scan>();
    print("Scan", scan.label + " (" + symbologyName(scan.symbology) + ")");
}

void Till::awaitLoss()
{
    expect(next<Status>(), OPOS_SUE_POWER_OFF_OFFLINE);
    print("Offline", "the scanner is gone");
}

void Till::awaitReturn()
{
    expect(next<Status>(), OPOS_SUE_POWER_ONLINE);
    reclaim();
    print("Online", "the scanner is back, and claimed again");
}

void Till::checkHealth()
{
    check(so.ScannerCheckHealth(OPOS_CH_INTERNAL), "The health check");
    print("Health", so.text(PIDX_CheckHealthText));
}

void Till::saveImage()
{
    std::string image(2 * largestImage, '\0');
    // Goes in as the buffer's size, 8388608, and comes back as the number of bytes written, which
    // is all that reaches the file.
    long size = image.size();
    check(so.ScannerDirectIO2(VT_DIO_IMAGE_FORMAT_8, &size, image.data()), "The image capture");

    const std::string file = image.starts_with("BM") ? "image.bmp" : "image.dat";
    // The flush makes a failed write show here; a file that did not open fails the same test.
    if (!std::ofstream{file, std::ios::binary}.write(image.data(), size).flush())
        throw std::runtime_error{"Cannot write " + file};
    print("Image", std::to_string(size) + " bytes saved to " + file);
}

void Till::updateFirmware(const std::string& file)
{
    check(so.ScannerUpdateFirmware(file.c_str()), "The firmware update");

    std::printf("%-10s", "Firmware");
    Status status = next<Status>();
    // 2145 prints as 45%, and 2100 to 2200 keep the loop going. Anything else ends it: 2205 is the
    // completion, while 2201, a failure, makes expect() throw.
    for (; status >= OPOS_SUE_UF_PROGRESS && status <= OPOS_SUE_UF_PROGRESS + 100; status = next<Status>())
        std::printf("%ld%% ", status - OPOS_SUE_UF_PROGRESS);
    expect(status, OPOS_SUE_UF_COMPLETE_DEV_NOT_RESTORED);
    reclaim();
    std::puts("done, and claimed again");
}
