#pragma once

#include "sdk/device/DeviceInfoFetcher.h"

#include <string>

// Completes a new device record: learns which firmware runs, and has the product built. It serves one record
// on its caller's thread.
class CDeviceInfoFiller : public CStopper, public CDeviceStatusChecker {
public:
    // What the pointers name must outlive the filler. The cache is optional.
    CDeviceInfoFiller(CDevice* device, PORTINFO* portInfo, CMenuMemory* menuMemory, int infoLevel);

    // False when the filler is stopped or the scanner has gone. A mode that stays unknown is no failure.
    bool fillDeviceInfo();

    bool setupFiller();

    // A scanner that refuses the command still knows it, but leaves `keys` as they were.
    bool isSupportPINFO(KeyValues& keys);

    // Sets the record's mode.
    bool fillDeviceStatus();

private:
    void readModeFromPinfo(const LogSource& log);
    void probeMode(const LogSource& log);
    bool isMuteHidDevice(const LogSource& log);
    bool generateProduct(const LogSource& log);
    bool isPortUsable() const { return isPortPresent(portInfo) && !isStopped(); }

    CDevice* device;
    PORTINFO* portInfo;
    CMenuMemory* menuMemory;
    int infoLevel;
    CDeviceInfoFetcher fetcher;
    CMenuHandler menuHandler;
    std::string pinfoText;
    bool pinfoSupported = false;
    KeyValues pinfoKeys;
};
