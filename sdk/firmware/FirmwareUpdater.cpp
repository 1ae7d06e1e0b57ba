#include "sdk/firmware/FirmwareUpdater.h"

#include "sdk/common/CritSecGuard.h"
#include "sdk/connection/Connection.h"
#include "sdk/firmware/FirmwareUpdaterHelper.h"

namespace {

constexpr const char* notInitializedText = "FirmwareUpdater not initialized!";

} // namespace

CFirmwareUpdater::CFirmwareUpdater()
{
    const CLogHelper log{"CFirmwareUpdater::CFirmwareUpdater"};
    worker = std::make_unique<CFirmwareUpdaterHelper>();
}

CFirmwareUpdater::~CFirmwareUpdater()
{
    const CLogHelper log{"CFirmwareUpdater::~CFirmwareUpdater"};
    shutDown();

    // Unloading runs the library's code. A C++ exception from it would end the process if it left a member's
    // destructor, so it is caught here; a structured exception, which a library built by another compiler
    // raises, is not.
    if (!platform::attempt([this] { worker->getFlashProcess().cleanUp(); }))
        log.fatal("unknown error when de construct firmware updater!");
}

FirmwareUpdaterStatus CFirmwareUpdater::intialize(CConnection* connection,
                                                  const CFirmwareUpdaterTemplate& settings)
{
    constexpr LogSource log{"CFirmwareUpdater::intialize"};
    if (!connection || !connection->isConnected() || !connection->isExclusive())
        return lastError.fail(log, FWU_FAILURE, "invalid CConnection paramter!");

    const CCritSecGuard guard{lock};
    const FirmwareUpdaterStatus status =
        intialize(connection->getDevice(), connection->getHandleAddress(), settings);
    worker->setConnection(connection);
    return status;
}

FirmwareUpdaterStatus CFirmwareUpdater::intialize(const CDevice* device, HANDLE* portHandle,
                                                  const CFirmwareUpdaterTemplate& settings)
{
    const CLogHelper log{"CFirmwareUpdater::intialize"};
    const CCritSecGuard guard{lock};
    shutDown();

    const FirmwareUpdaterStatus status = worker->initializeForUpdater(device, portHandle, settings);
    initialized = status == FWU_OK;
    lastError.set(status == FWU_OK ? "intialize successful!" : worker->getLastError());
    return status;
}

FirmwareUpdaterStatus CFirmwareUpdater::flashFirmware(void* context, const std::string& firmwareFile)
{
    constexpr LogSource log{"CFirmwareUpdater::flashFirmware"};
    const CCritSecGuard guard{lock};
    lastError.set("flashFirmware successful!");
    if (!initialized)
        return lastError.fail(log, FWU_NOT_INITIALIZED, notInitializedText);

    const FirmwareUpdaterStatus status = worker->flashForUpdater(context, firmwareFile);
    if (status != FWU_OK)
        lastError.set(worker->getLastError());
    return status;
}

FirmwareUpdaterStatus CFirmwareUpdater::cancelFlash()
{
    constexpr LogSource log{"CFirmwareUpdater::cancelFlash"};
    const CCritSecGuard guard{cancelLock};
    lastError.set("cancelFlash successful!");
    if (!initialized)
        return lastError.fail(log, FWU_NOT_INITIALIZED, notInitializedText);

    CFlashProcess& flashProcess = worker->getFlashProcess();
    if (flashProcess.setCancelIO(true))
        return FWU_OK;
    std::string text;
    flashProcess.getLastError(text);
    return lastError.fail(log, FWU_FAILURE, std::move(text));
}

FirmwareUpdaterStatus CFirmwareUpdater::shutDown()
{
    const CCritSecGuard guard{cancelLock};
    initialized = false;
    return FWU_OK;
}

std::uint32_t CFirmwareUpdater::getLastError(std::string& text) const
{
    text = lastError.get();
    return FWU_OK;
}
