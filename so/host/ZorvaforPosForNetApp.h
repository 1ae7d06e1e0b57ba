#pragma once

// What the library does as it is loaded and unloaded. Both run under the loader's lock, so neither may start,
// or wait for, a thread.
class CZorvaforPosForNetApp {
public:
    static bool InitInstance() noexcept;

    // Every thread of the library keeps it loaded, so by now none is left, and no service is open.
    static void ExitInstance() noexcept;
};
