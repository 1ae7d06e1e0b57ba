// demo [PORT [FIRMWARE-FILE]]
//
// Takes the example till through a short day. Without arguments the scanner is simulated. With a port, such
// as COM3 or HID1, it is a real imager, and its firmware is updated only if a file is named.
#include "examples/StageHand.h"
#include "examples/Till.h"

#include <cstdlib>

namespace {

void serve(const ScannerLibrary& so, Cashier& cashier, const std::string& port, const std::string& firmware)
{
    Till till{so, port};
    const auto ringUp = [&](int items) {
        for (int item = 0; item < items; ++item) {
            cashier.scan();
            till.awaitScan();
        }
    };

    till.checkHealth();
    ringUp(3);
    till.saveImage();

    cashier.unplug();
    till.awaitLoss();
    cashier.replug();
    till.awaitReturn();
    ringUp(1);

    if (!firmware.empty()) {
        till.updateFirmware(firmware);
        ringUp(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    try {
        const ScannerLibrary so{ScannerLibrary::builtFile()};
        if (argc > 1) {
            Cashier person;
            serve(so, person, argv[1], argc > 2 ? argv[2] : "");
        } else {
            StageHand stageHand{so.module()};
            serve(so, stageHand, "", StageHand::firmwareFile());
        }
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return EXIT_FAILURE;
    }
}
