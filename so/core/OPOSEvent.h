// The events that wait for the host. The queue owns one until the core's thread takes it.
#pragma once

#include "so/core/Opos.h"

#include <cstdint>
#include <string>

// By itself, the notice that a scan was queued, on which AutoDisable acts.
class COPOSEvent {
public:
    enum class Type { Notice = 0, Data = 1, Error = 4, StatusUpdate = 6 };

    explicit COPOSEvent(Type type = Type::Notice) : m_nType{type} {}
    COPOSEvent(const COPOSEvent&) = delete;
    COPOSEvent& operator=(const COPOSEvent&) = delete;
    virtual ~COPOSEvent() = default;

    const Type m_nType;

    // The claim that it belongs to, stamped by the queue as it is taken.
    std::uint32_t m_nClaim = 0;
};

// One barcode on its way from the SDK to a data event.
struct ScannerDataBuffer {
    std::string data;
    char codeId = 0;
    char aimCharacter = 0;
    char aimModifier = 0;
};

class CDataEvent final : public COPOSEvent {
public:
    // The code id and the three characters of the AIM identifier, which lead the data.
    static constexpr std::size_t identifierLength = 4;

    explicit CDataEvent(const ScannerDataBuffer& barcode)
        : COPOSEvent{Type::Data}, m_strData{std::string{barcode.codeId, ']', barcode.aimCharacter,
                                                        barcode.aimModifier} +
                                            barcode.data}
    {
    }

    void StripCodeIds() { m_strData.erase(0, identifierLength); }

    const long m_nStatus = 0;
    std::string m_strData;

    // Scanned during the interactive health check: it goes to the dialog or nowhere.
    bool m_bForDialog = false;
};

class CErrorEvent final : public COPOSEvent {
public:
    CErrorEvent(long extendedCode, long locus, long response, std::size_t dropCount)
        : COPOSEvent{Type::Error}, m_nResultCodeExtended{extendedCode}, m_nErrorLocus{locus},
          m_nErrorResponse{response}, m_nDropCount{dropCount}
    {
    }

    const long m_nResultCode = OPOS_E_FAILURE;
    const long m_nResultCodeExtended;
    const long m_nErrorLocus;
    long m_nErrorResponse;

    // How many queued events the answer OPOS_ER_CLEAR covers; 0 for all.
    const std::size_t m_nDropCount;
};

class CStatusUpdateEvent final : public COPOSEvent {
public:
    explicit CStatusUpdateEvent(long status) : COPOSEvent{Type::StatusUpdate}, m_nStatus{status} {}

    const long m_nStatus;
};
