#pragma once

#include "examples/Cashier.h"
#include "sim/FlashLibrary.h"
#include "sim/Machine.h"

// Stands in for the cashier and the hardware: it gives a loaded library a simulated scanner and a flashing
// library, for as long as it lives.
class StageHand : public Cashier {
public:
    explicit StageHand(HMODULE library);

    void scan() override;
    void unplug() override { scanner.unplug(); }
    void replug() override { scanner.replug(); }

    // Writes a file that the flashing library accepts, and gives its name.
    static std::string firmwareFile();

private:
    sim::Machine machine;
    sim::FlashLibrary flashLibrary;
    sim::Scanner& scanner;
    std::size_t scanned = 0;
};
