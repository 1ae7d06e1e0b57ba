#pragma once

#include <cstdio>

// Whoever handles the scanner during the demo. This one is a person, and is told what to do.
class Cashier {
public:
    virtual ~Cashier() = default;

    virtual void scan() { ask("Scan a barcode."); }
    virtual void unplug() { ask("Unplug the scanner."); }
    virtual void replug() { ask("Plug it in again."); }

private:
    static void ask(const char* request) { std::printf("> %s\n", request); }
};
