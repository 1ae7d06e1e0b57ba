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
    // How long a line gets to fall quiet when nothing shorter bounds the wait: time enough for a scan of some
    // 1900 characters on its way at 9600 baud, while a device that never falls quiet leaves most of a
    // search's usual ten seconds to the ports after it.
    static constexpr std::uint32_t quietLineWaitMs = 2000;

    explicit CBreaker(PORTINFO* portInfo) : portInfo{portInfo} {}

    // Detection by a break signal is not supported: it finds nothing, and leaves nothing to restore.
    virtual bool detect();

    // Also writes the read timing that suits the baud rate into the port context. `fdVek` marks a
    // remote-management port in transaction mode. Before it pings, the probe waits for the line to fall quiet
    // for as long as its own limit allows, quietLineWaitMs when it has none, and never longer than
    // limitDrain.
    virtual bool ping(bool usbSerial, bool fdVek);

    // A search waits no longer than this for each line, so that a device which never falls quiet leaves time
    // for the ports after it. 0 takes the bound away.
    void limitDrain(std::uint32_t limitMs) { drainLimitMs = limitMs; }

    // Whether the latest ping gave up because the line did not fall quiet in time. That may be a device
    // which streams for good, or a scanner still sending a long scan.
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
    std::uint32_t drainLimitMs = 0;
    bool busyLine = false;
};
