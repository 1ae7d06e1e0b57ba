#pragma once

#include "sdk/data/Data.h"
#include "so/core/DataQ.h"
#include "so/core/Exchange.h"
#include "so/core/Statistics.h"

#include <string>

// The scanner's queue: it turns barcode records into events, counts them, and holds the replies to commands.
class CScannerDataQ final : public CDataQ {
public:
    CScannerDataQ(long pendingWakeLimit, VTLDbgBase& logger, std::string deviceKey)
        : CDataQ{pendingWakeLimit, logger}, m_strDeviceKey{std::move(deviceKey)}
    {
    }

    using CDataQ::AddToQ;
    bool AddToQ(const ScannerDataBuffer& barcode, MessageKind kind);

    // Runs on the SDK's data thread, and there calls a flat host's statistics callback.
    void receiveCallBack(std::unique_ptr<CData> record) noexcept;

    // Adds one to a counter in the device's key.
    bool updateStatistics(StatisticKind kind);

    CExchange& Exchange() { return m_Exchange; }

private:
    void Receive(const CData& record, const DebugSource& log);
    void Count(StatisticKind kind);

    const std::string m_strDeviceKey;
    CExchange m_Exchange;
};
