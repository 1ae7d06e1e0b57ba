#pragma once

#include "sdk/menu/PortInfo.h"
#include "sdk/port/SerialPort.h"
#include "tests/support/SimTest.h"

// A test that talks to a scanner on an open RS-232 port.
class SerialScannerTest : public SimTest {
protected:
    // Moves the port on to a new scanner, at its baud rate.
    sim::Scanner& open(const sim::Profile& profile = {})
    {
        sim::Scanner& scanner = machine.plug(sim::Link::Rs232, profile);
        port.close();
        EXPECT_EQ(port.open(scanner.port().path()), ERROR_SUCCESS);
        EXPECT_EQ(port.setup(profile.baudRate, DPS_8N1), ERROR_SUCCESS);
        portInfo = {.port = &port, .pollIntervalMs = 1, .readRetries = 2};
        return scanner;
    }

    CSerialPort port;
    PORTINFO portInfo;
};
