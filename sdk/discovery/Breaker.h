#pragma once

#include "sdk/common/Stopper.h"
#include "sdk/common/Text.h"
#include "sdk/menu/PortInfo.h"

#include <cstdint>
#include <span>

class CSerialPort;

// The presence probe: tells whether a scanner answers on an open serial port at its current line settings. It
// runs on its caller's thread, and the port context must outlive it.
class CBreaker : public CStopper {
public:
    explicit CBreaker(PORTINFO* portInfo) : portInfo{portInfo} {}

    // Detection by a break signal is not supported: it finds nothing, and leaves nothing to restore.
    virtual bool detect();

    // Also writes the read timing that suits the baud rate into the port context. `fdVek` marks a
    // remote-management port in transaction mode. The probe gives a line at most two seconds to fall quiet.
    virtual bool ping(bool usbSerial, bool fdVek);

    // Whether the latest ping gave up on a line that did not fall quiet in time. No scanner is on such a
    // line, at any settings.
    bool foundBusyLine() const { return busyLine; }

    virtual void restore();

    // Reads until `expected` bytes (unless 0) are in, the buffer is full or the port stays empty, and returns
    // their number.
    std::size_t readRaw(std::span<std::uint8_t> buffer, std::size_t expected);

    static bool verifyPing(ByteSpan reply);

private:
    bool setReadTiming(CSerialPort& port, bool usbSerial, bool fdVek);
    bool clearLine(CSerialPort& port);

    PORTINFO* portInfo;
    bool busyLine = false;
};
