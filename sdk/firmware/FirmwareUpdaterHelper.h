#pragma once

#include "sdk/common/LastError.h"
#include "sdk/firmware/FirmwareUpdaterStatus.h"
#include "sdk/firmware/FirmwareUpdaterTemplate.h"
#include "sdk/firmware/FlashProcess.h"

#include <string>

class CConnection;
class CDevice;

// The work behind CFirmwareUpdater, which calls it under its lock: prepares the flashing library for one
// scanner, and takes that scanner through a flash.
class CFirmwareUpdaterHelper {
public:
    // Forgets any connection, and unloads the library of an earlier call.
    FirmwareUpdaterStatus initializeForUpdater(const CDevice* device, HANDLE* handleVariable,
                                               const CFirmwareUpdaterTemplate& settings);

    // The flash is to release the port through its owner.
    void setConnection(CConnection* owner) { connection = owner; }

    // The data port is closed for good, unless the scanner is blocked or no file is named.
    FirmwareUpdaterStatus flashForUpdater(void* context, const std::string& file);

    std::string getLastError() const { return lastError.get(); }
    CFlashProcess& getFlashProcess() { return flashProcess; }

private:
    bool preCheck(const CDevice* device, const HANDLE* handleVariable);
    bool setDebugInfo(int debugType, int debugLevel, const std::string& file);
    bool findDll(int flashType, const std::string& folder);
    void setPortName(const std::string& name);
    bool setWin232(HANDLE handle);

    FirmwareUpdaterStatus runFlash(const LogSource& log, void* context);
    void releaseDataPort();
    void closePortHandle();
    bool send254Report(bool on);
    std::string flashProcessError() const;

    CConnection* connection = nullptr;
    HANDLE* portHandle = nullptr;
    bool hidPos = false;
    std::string blockEventName;
    LastError lastError;

    // The flash process and its library point into these, and so must go first.
    FlashLoggingRecord logging{};
    std::wstring protocolFile;
    std::wstring debugFile;
    std::wstring firmwareFile;
    std::wstring dllPath;
    std::wstring portName;
    CFlashProcess flashProcess;
};
