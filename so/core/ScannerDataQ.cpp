#include "so/core/ScannerDataQ.h"

#include "platform/Registry.h"
#include "sdk/data/BarcodeData.h"
#include "so/host/ScannerWrapper.h"

namespace {

constexpr std::uint8_t noReadCodeId = 0x9C;

} // namespace

bool CScannerDataQ::AddToQ(const ScannerDataBuffer& barcode, MessageKind kind)
{
    const DebugSource log{m_Logger, "ScnrDataQ.AddToQ(): "};
    if (kind != MessageKind::Barcode) {
        log("a non barcode event type has been recieved");
        return false;
    }
    return AddBarcode(std::make_unique<CDataEvent>(barcode), log);
}

void CScannerDataQ::receiveCallBack(std::unique_ptr<CData> record) noexcept
{
    const DebugSource log{m_Logger, "receiveCallBack(); "};
    if (!platform::attempt([&] { Receive(*record, log); }))
        log("Exception in barcode event processing");
}

void CScannerDataQ::Receive(const CData& record, const DebugSource& log)
{
    const auto* barcode = dynamic_cast<const CBarcodeData*>(&record);
    if (barcode && barcode->codeId == noReadCodeId) {
        log("Received NoRead barcode");
        Count(StatisticKind::NoRead);
    } else if (!barcode || barcode->data.empty()) {
        AddToQ(VT_EINPUT_NO_DATA);
        log("Barcode event received with no data");
    } else {
        log("Barcode data", barcode->data);
        AddToQ(
            {barcode->data, static_cast<char>(barcode->codeId), barcode->aimId.at(0), barcode->aimId.at(1)},
            MessageKind::Barcode);
        Count(StatisticKind::GoodScan);
    }
}

void CScannerDataQ::Count(StatisticKind kind)
{
    if (CScannerWrapper::ScannerGetAppType() == VT_APP_AUTOMATION)
        updateStatistics(kind);
    else
        CScannerWrapper::ScannerFireUpdateStatistics(static_cast<int>(kind));
}

bool CScannerDataQ::updateStatistics(StatisticKind kind)
{
    const auto key = platform::RegistryKey::open(HKEY_LOCAL_MACHINE, m_strDeviceKey, KEY_ALL_ACCESS);
    if (!key) {
        m_Logger.Log("ScannerQ_updateStatistics(); ", "Registry could not be opened");
        return false;
    }

    const std::string name = CounterName(kind);
    const std::uint32_t count = key.readNumber(name.c_str()).value_or(0);
    return key.writeNumber(name.c_str(), count == UINT32_MAX ? 1 : count + 1);
}
