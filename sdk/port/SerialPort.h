#pragma once

#include "sdk/port/HandlePort.h"

#include <array>
#include <optional>
#include <string_view>

// Data bits, parity and stop bits in one code.
enum DpsCode : std::uint32_t {
    DPS_7N1,
    DPS_7N2,
    DPS_8N1,
    DPS_7E1,
    DPS_7E2,
    DPS_8E1,
    DPS_7O1,
    DPS_7O2,
    DPS_8O1,
    DPS_7S1,
    DPS_7S2,
    DPS_8S1,
    DPS_7M1,
    DPS_7M2,
    DPS_8M1,
    DPS_COUNT,
};

struct DataFormat {
    std::uint8_t byteSize;
    std::uint8_t parity;
    std::uint8_t stopBits;
};

// Indexed by DpsCode.
inline constexpr std::array<DataFormat, DPS_COUNT> dataFormats{{
    {7, NOPARITY, ONESTOPBIT},
    {7, NOPARITY, TWOSTOPBITS},
    {8, NOPARITY, ONESTOPBIT},
    {7, EVENPARITY, ONESTOPBIT},
    {7, EVENPARITY, TWOSTOPBITS},
    {8, EVENPARITY, ONESTOPBIT},
    {7, ODDPARITY, ONESTOPBIT},
    {7, ODDPARITY, TWOSTOPBITS},
    {8, ODDPARITY, ONESTOPBIT},
    {7, SPACEPARITY, ONESTOPBIT},
    {7, SPACEPARITY, TWOSTOPBITS},
    {8, SPACEPARITY, ONESTOPBIT},
    {7, MARKPARITY, ONESTOPBIT},
    {7, MARKPARITY, TWOSTOPBITS},
    {8, MARKPARITY, ONESTOPBIT},
}};

enum HandshakingMode : std::int32_t {
    HANDSHAKING_UNKNOWN = -1, // The settings could not be read.
    HANDSHAKING_NONE = 0,
    HANDSHAKING_HARDWARE = 1,
    HANDSHAKING_SOFTWARE = 2,
    HANDSHAKING_LINES_RAISED = 3, // No flow control, DTR and RTS on. It reads back as HANDSHAKING_NONE.
};

enum ReadTimeoutMode : std::uint32_t {
    READ_NONBLOCKING = 0, // A read brings what has already arrived.
    READ_BLOCKING = 1,    // A read waits until its buffer is full.
};

// The name by which a COM port is opened: "COM3" gives "\\.\COM3".
std::wstring comPortPath(std::string_view comName);

// A COM port, with synchronous transfers. The driver keeps the line settings; the object keeps none.
class CSerialPort final : public CHandlePort {
public:
    ~CSerialPort() override;

    std::uint32_t open(HANDLE handle) override;

    // Applies the driver's default line settings and READ_NONBLOCKING, and limits the time of a write if the
    // driver does not. When only the time-outs cannot be set, the open fails but the port is open.
    std::uint32_t open(const std::wstring& name) override;
    std::uint32_t close() override;

    // At most 255 bytes, from the first byte that is not zero up to the next that is.
    std::uint32_t read(std::string& text) override;
    std::uint32_t read(std::span<std::uint8_t> buffer, std::uint32_t* count) override;
    std::uint32_t write(ByteSpan data, std::uint32_t* count) override;
    std::uint32_t flush() override;

    bool isOpened() const override;
    std::uint32_t getLastError() const override;
    HANDLE getHandle() const override;

    // Always false: only the modem lines tell of a serial device.
    bool isDisconnected() override;

    // Line settings. An unknown DpsCode gives ERROR_INVALID_HANDLE, an unknown mode E_INVALIDARG.
    std::uint32_t setup(std::uint32_t baud, std::uint32_t dps);
    std::uint32_t setup(std::uint32_t baud, std::uint8_t byteSize, std::uint8_t parity,
                        std::uint8_t stopBits);
    std::uint32_t setupDTR(std::uint32_t mode);
    std::uint32_t setupRTS(std::uint32_t mode);
    std::uint32_t setupHandshaking(HandshakingMode mode);
    std::uint32_t setupReadTimeouts(std::uint32_t interval, std::uint32_t totalConstant,
                                    std::uint32_t totalMultiplier);
    std::uint32_t setupReadTimeouts(ReadTimeoutMode mode);

    // A failure closes the port.
    std::uint32_t setupQueueSize(std::uint32_t inQueue, std::uint32_t outQueue);

    std::uint32_t getTimeout(COMMTIMEOUTS& timeouts);
    std::uint32_t setTimeout(COMMTIMEOUTS timeouts);
    std::uint32_t getDCB(DCB& dcb);
    std::uint32_t setDCB(const DCB& dcb);

    // Each gives -1 on failure.
    std::int32_t getBaudrate();
    std::int32_t getDataBits();
    std::int32_t getParity();
    std::int32_t getStopBits();
    HandshakingMode getHandshaking();

    // Events. The queries give 0 on failure.
    std::uint32_t setEventChar(std::uint8_t eventChar, bool alsoMask);
    std::uint32_t setMask(std::uint32_t mask);
    std::uint32_t waitEvent();
    std::uint32_t getEventMask();
    std::uint8_t getEventChar();

    // Modem lines; false on failure. The mask holds MS_ bits, of which any one suffices.
    bool getCTS();
    bool getDSR();
    bool getRing();
    bool getRLSD();
    bool isSignalOn(std::uint32_t mask);

    std::uint32_t purge();
    bool cancelCommIo();

private:
    // What an operation logs when the port is closed, and when the DCB cannot be read or written.
    struct DcbTexts {
        std::string_view closed = notOpenText;
        std::string_view unreadable = "Unable to obtain DCB information.";
        std::string_view unwritable = "Unable to set DCB information.";
    };

    std::uint32_t limitWriteTime();
    void applyDefaultConfiguration(const LogSource& log, const std::wstring& name);

    std::uint32_t conclude(const LogSource& log, BOOL succeeded, std::string_view failureText);
    std::uint32_t readDcb(const LogSource& log, DCB& dcb, const DcbTexts& texts);
    std::uint32_t writeDcb(const LogSource& log, DCB dcb, const DcbTexts& texts);
    std::uint32_t changeDcb(const LogSource& log, const DcbTexts& texts, auto change);
    std::optional<DCB> queryDcb(const LogSource& log, const DcbTexts& texts);
    std::uint32_t readTimeouts(const LogSource& log, COMMTIMEOUTS& timeouts);
    std::uint32_t writeTimeouts(const LogSource& log, COMMTIMEOUTS timeouts);
    bool queryLines(const LogSource& log, std::uint32_t mask, std::string_view failureText);

    std::atomic<std::uint32_t> lastEvent{0};
    std::atomic<std::uint32_t> eventMask{0};
};
