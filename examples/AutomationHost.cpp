// A till that reaches the scanner as most do: through a control object, COM and the registry.
//
//     regsvr32 VTScannerSO.dll
//     reg import Scanner.reg /reg:32
//     automation_host [DEVICE-NAME [NUMBER-OF-SCANS]]
#include "examples/ControlObject.h"
#include "include/VTScannerSO.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// The default value of a device's key names the service object that drives it.
std::wstring progIdOf(const std::string& device)
{
    const auto key = platform::RegistryKey::open(
        HKEY_LOCAL_MACHINE, R"(SOFTWARE\OLEforRetail\ServiceOPOS\Scanner\)" + device, KEY_QUERY_VALUE);
    const auto progId = key.readText(nullptr);
    if (!progId)
        throw std::runtime_error{"No scanner named " + device + " is in the registry; see Scanner.reg"};
    return platform::fromAnsi(*progId);
}

void require(long result, const std::string& step)
{
    if (result != OPOS_SUCCESS)
        throw std::runtime_error{step + " failed with " + std::to_string(result)};
}

// The window that brings an event swallows whatever its handler throws, so a handler reports its own failure
// and ends the day.
template <typename Handler>
auto reporting(Handler handler)
{
    return [handler](auto&&... arguments) {
        try {
            handler(std::forward<decltype(arguments)>(arguments)...);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s\n", failure.what());
            PostQuitMessage(EXIT_FAILURE);
        }
    };
}

void startScanning(ControlObject& scanner)
{
    require(scanner.call(L"ClaimDevice", OPOS_FOREVER), "The claim");
    scanner.set(PIDX_PowerNotify, OPOS_PN_ENABLED);
    scanner.set(PIDXScan_DecodeData, 1);
    require(scanner.set(PIDX_DeviceEnabled, 1), "Enabling");
    scanner.set(PIDX_DataEventEnabled, 1);
}

// Gives the exit code.
int runTill(const std::string& device, int scansLeft)
{
    ControlObject scanner;
    scanner.onData = reporting([&](long) {
        std::printf("Scanned %s (symbology %ld)\n",
                    platform::toAnsi(scanner.text(PIDXScan_ScanDataLabel)).c_str(),
                    scanner.get(PIDXScan_ScanDataType));
        if (--scansLeft > 0)
            scanner.set(PIDX_DataEventEnabled, 1);
        else
            PostQuitMessage(EXIT_SUCCESS);
    });
    scanner.onError = [](long result, long extendedResult, long, long&) {
        std::printf("Input error %ld (%ld)\n", result, extendedResult);
    };
    scanner.onStatusUpdate = reporting([&](long status) {
        std::printf("Status %ld\n", status);
        if (status == OPOS_SUE_POWER_ONLINE) {
            scanner.call(L"ReleaseDevice");
            startScanning(scanner);
        }
    });

    scanner.create(progIdOf(device));
    require(scanner.open(platform::fromAnsi(device).c_str()), "The open");
    startScanning(scanner);
    std::printf("%s is ready for %d scans\n", platform::toAnsi(scanner.text(PIDX_DeviceDescription)).c_str(),
                scansLeft);

    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    require(scanner.call(L"CloseService"), "The close");
    return static_cast<int>(message.wParam);
}

} // namespace

int main(int argc, char** argv)
{
    if (FAILED(CoInitialize(nullptr)))
        return EXIT_FAILURE;
    const platform::ScopeExit leaveCom{[] { CoUninitialize(); }};
    try {
        return runTill(argc > 1 ? argv[1] : "Till", argc > 2 ? std::atoi(argv[2]) : 3);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return EXIT_FAILURE;
    }
}
