#pragma once

#include "sdk/device/Device.h"

// A scanner on a COM port, or on the filter driver's remote-management twin of one.
class CSerialDevice : public CDevice {
public:
    // The scanner's own delays; -1 for one that it was asked for and did not give.
    int interCharDelay = 0;
    int functionDelay = 0;
    int interMessageDelay = 0;

    // The line settings at which it answered, coded as in a DCB. They mean nothing on USB.
    int baudRate = -1;
    int parity = -1;
    int dataBits = -1;
    int stopBits = -1;

    // The handshaking that it expects: 1 for on, and never negative.
    int cts = 0;
    int xon = 0;
    int ack = 0;
};
