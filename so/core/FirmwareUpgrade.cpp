#include "so/core/FirmwareUpgrade.h"

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "sdk/firmware/FirmwareUpdater.h"
#include "so/core/OPOSZorva.h"
#include "so/core/ScannerDataQ.h"

#include <algorithm>

namespace {

constexpr std::uint32_t cancelRepeatMs = 50;
constexpr long noFinalStatus = 0;

std::string FlashLibraryFolder()
{
    const std::wstring program = platform::modulePath(nullptr);
    return platform::toAnsi(program.substr(0, program.rfind(L'\\'))) + "\\FlashDLLs";
}

} // namespace

void CStatusWord::Give(long result)
{
    long expected = pending;
    if (m_nResult.compare_exchange_strong(expected, result))
        m_Given.set();
}

long CStatusWord::Await() const
{
    m_Given.wait(INFINITE);
    return m_nResult;
}

CFirmwareUpgrade::CFirmwareUpgrade() = default;
CFirmwareUpgrade::~CFirmwareUpgrade() = default;

void CFirmwareUpgrade::Init(COPOSZorva& bridge, CScannerDataQ& queue)
{
    m_pZorva = &bridge;
    m_pQueue = &queue;
}

std::shared_ptr<const CStatusWord> CFirmwareUpgrade::StartThread(std::string fileName,
                                                                 std::uint32_t reconnectTimeoutMs)
{
    // The last run's thread has made State idle, but may not be quite gone.
    m_Thread.waitFor(INFINITE);
    m_strFileName = std::move(fileName);
    m_nReconnectTimeoutMs = std::max(reconnectTimeoutMs, leastRecoveryTimeoutMs);
    m_pStatusWord = std::make_shared<CStatusWord>();
    m_bCancelled = false;

    m_pQueue->BeginFirmwareUpdate();
    m_Thread = {};
    platform::attempt([this] { m_Thread = CThread{[this] { ThreadRoutine(); }}; });
    if (!m_Thread) {
        m_pQueue->EndFirmwareUpdate(noFinalStatus);
        m_pStatusWord->Give(OPOS_E_FAILURE);
    }
    return m_pStatusWord;
}

void CFirmwareUpgrade::ThreadRoutine()
{
    const DebugSource log{m_pZorva->Logger(), "CFirmwareUpgrade.ThreadRoutine(): "};
    log("entered");
    const CCritSecGuard guard{m_pZorva->ConnectionLock()};
    const platform::ScopeExit answer{[this] { m_pStatusWord->Give(OPOS_E_FAILURE); }};
    if (!m_pZorva->Connection()) {
        m_pQueue->EndFirmwareUpdate(noFinalStatus);
        return;
    }

    std::optional<FirmwareUpdaterStatus> result;
    if (!platform::attempt([&] { result = Flash(log); }))
        log("Exception in Update firmware");
    log("exiting");
    ShutdownFirmwareModule();
    Conclude(result);
}

FirmwareUpdaterStatus CFirmwareUpgrade::Flash(const DebugSource& log)
{
    const DebugSettings debug = m_pZorva->GetDebugSettings();
    CFirmwareUpdaterTemplate settings;
    settings.debugLevel = leadingInt(debug.FWDebugLevel);
    settings.debugType = leadingInt(debug.FWDebugType);
    settings.debugFile = debug.FWDebugFile;
    settings.protocolFile = debug.FWProtocolFile;
    settings.dllFolder = FlashLibraryFolder();
    settings.progressCallback = ProgressCallBack;
    log("FlashDLLs path", settings.dllFolder);
    {
        const CCritSecGuard guard{m_csUpdater};
        m_pUpdater = std::make_unique<CFirmwareUpdater>();
    }

    FirmwareUpdaterStatus status = FWU_FAILURE;
    if (m_pZorva->ShutDownDataCollection() == 0)
        status = m_pUpdater->intialize(m_pZorva->Connection(), settings);
    if (status != FWU_OK) {
        log("Error in Firmware initialization", LastErrorOf(m_pUpdater, "Error in Firmware initialization"));
        return status;
    }

    log("FW initialize successful");
    if (m_bCancelled)
        return FWU_FAILURE;
    status = m_pUpdater->flashFirmware(this, m_strFileName);
    log(LastErrorOf(m_pUpdater, {}));
    return status;
}

// Without a result the flash ended in an exception. The scanner is usable again and State idle before the
// host hears anything, so that it can act on what it hears.
void CFirmwareUpgrade::Conclude(std::optional<FirmwareUpdaterStatus> result)
{
    long answer = OPOS_SUCCESS;
    long finalStatus = noFinalStatus;
    if (result == FWU_OK || m_bCancelled) {
        // No new connection outdates the report of a scanner that only restarted for its flash.
        m_pZorva->OutdateReports();
        if (result == FWU_OK)
            finalStatus = OPOS_SUE_UF_COMPLETE_DEV_NOT_RESTORED;
        else
            answer = OPOS_E_FAILURE;
    } else {
        const bool connected = platform::resultOr(false, [this] { return reConnect(); });
        if (!m_pStatusWord->IsGiven() && result.value_or(FWU_LIBRARY_OR_FILE) == FWU_LIBRARY_OR_FILE)
            answer = result ? OPOS_E_EXTENDED : OPOS_E_FAILURE;
        else
            finalStatus = connected ? OPOS_SUE_UF_FAILED_DEV_OK : OPOS_SUE_UF_FAILED_DEV_UNKNOWN;
    }
    m_pQueue->EndFirmwareUpdate(finalStatus);
    m_pStatusWord->Give(answer);
}

bool CFirmwareUpgrade::reConnect()
{
    const DebugSource log{m_pZorva->Logger(), "CFirmwareUpgrade.reConnect() "};
    m_pZorva->SetInUse(false);
    if (m_pZorva->DisConnect() != BRIDGE_OK)
        log("failed to disconnect the device");
    if (m_pZorva->Connect(m_nReconnectTimeoutMs) != BRIDGE_OK) {
        log("failed to connect the device");
        return false;
    }
    m_pZorva->SetInUse(true);
    return true;
}

FirmwareUpdaterStatus CFirmwareUpgrade::cancelFirmwareUpgrade()
{
    m_bCancelled = true;
    // The library may overlook a request that comes before its flash begins.
    FirmwareUpdaterStatus status = FWU_OK;
    for (std::uint32_t waitMs = 0; !m_Thread.waitFor(waitMs); waitMs = cancelRepeatMs)
        status = RequestCancel();
    m_Thread = {};
    return status;
}

FirmwareUpdaterStatus CFirmwareUpgrade::RequestCancel()
{
    const DebugSource log{m_pZorva->Logger(), "CFirmwareUpgrade.cancelFirmwareUpgrade() "};
    const CCritSecGuard guard{m_csUpdater};
    if (!m_pUpdater)
        return FWU_OK;

    // Only a C++ exception is caught: a library built by another compiler raises structured ones.
    FirmwareUpdaterStatus status = FWU_FAILURE;
    const bool returned = platform::attempt([&] { status = m_pUpdater->cancelFlash(); });
    if (status == FWU_OK)
        log("successful");
    else
        log("Error in cancelFlash", returned ? LastErrorOf(m_pUpdater, {}) : "Exception in cancelFlash");
    return status;
}

void CFirmwareUpgrade::ShutdownFirmwareModule()
{
    const CCritSecGuard guard{m_csUpdater};
    if (!m_pUpdater)
        return;
    m_pZorva->LogMessage(m_pUpdater->shutDown() == FWU_OK ? "firmware module shutdown successful"
                                                          : "failed to shudown firmware module");
    m_pUpdater.reset();
}

void CFirmwareUpgrade::ProgressCallBack(void* context, std::uint32_t /*unused*/, std::uint32_t progress,
                                        std::uint32_t total)
{
    platform::attempt([=] { static_cast<CFirmwareUpgrade*>(context)->SendProgress(progress, total); });
}

void CFirmwareUpgrade::SendProgress(std::uint32_t progress, std::uint32_t total)
{
    const DebugSource log{m_pZorva->Logger(), "CFirmwareUpgrade.SendProgress() "};
    log("Progress", progress);
    log("TotalSize", total);
    if (progress != 0)
        m_pStatusWord->Give(OPOS_SUCCESS);

    const std::uint64_t percent =
        total == 0 ? 0 : std::min<std::uint64_t>(std::uint64_t{progress} * 100 / total, 100);
    m_pQueue->ProcessSUE(OPOS_SUE_UF_PROGRESS + static_cast<long>(percent));
}
