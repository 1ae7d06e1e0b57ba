#pragma once

#include "platform/Sync.h"
#include "sdk/common/LastError.h"
#include "sdk/firmware/FirmwareUpdaterStatus.h"
#include "sdk/firmware/FirmwareUpdaterTemplate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CConnection;
class CDevice;
class CFirmwareUpdaterHelper;

// Writes new firmware into a connected scanner through a flashing library, which stays loaded until the
// updater is deleted.
//
// One thread initializes and flashes. Any thread may call cancelFlash, shutDown and getLastError at any time
// of the updater's life; they never wait for a flash.
class CFirmwareUpdater {
public:
    CFirmwareUpdater();
    virtual ~CFirmwareUpdater();

    // The connection must be exclusive and free of any data collection, and must outlast the flash, which
    // disconnects it.
    FirmwareUpdaterStatus intialize(CConnection* connection, const CFirmwareUpdaterTemplate& settings);

    // The flash closes the handle and clears the caller's variable.
    FirmwareUpdaterStatus intialize(const CDevice* device, HANDLE* portHandle,
                                    const CFirmwareUpdaterTemplate& settings);

    // Returns when the flash has ended; the context goes to the progress callback. Connecting to the scanner
    // again is left to the caller.
    FirmwareUpdaterStatus flashFirmware(void* context, const std::string& firmwareFile);

    // Asks the library to end the flash. A library may ignore a request that comes before its flash begins.
    FirmwareUpdaterStatus cancelFlash();

    FirmwareUpdaterStatus shutDown();
    std::uint32_t getLastError(std::string& text) const;

private:
    // Held for the whole of an initialization or a flash. It comes before the cancel lock and before the
    // connection's lock.
    platform::CriticalSection lock;

    // Held by a cancel and to clear `initialized`, so that the library is never unloaded under a cancel.
    platform::CriticalSection cancelLock;

    std::atomic<bool> initialized = false;
    LastError lastError;
    std::unique_ptr<CFirmwareUpdaterHelper> worker;
};
