#pragma once

#include "sdk/common/Stopper.h"
#include "sdk/port/InterfacePort.h"

// Empties a serial port before it is probed. A scanner may be holding data back until it gets XON or ACK.
class CHandshakingHandler : public CStopper {
public:
    explicit CHandshakingHandler(InterfacePort* port) : port{port} {}

    // True once the port is quiet; false without a port or when stopped. Only the stopper ends the wait for a
    // device that never falls quiet.
    bool clearPortData();

private:
    void send(char byte, std::uint32_t pauseMs);
    bool readSome(std::string& text);

    InterfacePort* const port;
};
