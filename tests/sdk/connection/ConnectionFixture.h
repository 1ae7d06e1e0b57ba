/*
 * Gives connection tests a simulated scanner, a device record that matches it and an initialized
 * connection. A test calls plug first, which fills both scanner and device from the same interface
 * and profile, then may change the record, and then calls connect, which passes that record on and
 * stores the port's handle in the fixture.
 */
#pragma once

#include "sdk/connection/Connection.h"
#include "sdk/device/SerialDevice.h"
#include "sdk/device/UsbHidDevice.h"
#include "tests/support/SimTest.h"

#include <memory>
#include <string>

template <typename SdkObject>
std::string lastErrorOf(const SdkObject& object)
{
    std::string text;
    object.getLastError(text);
    return text;
}

// One scanner, the record that discovery would make of it, and an initialized connection.
class ConnectionFixture : public SimTest {
protected:
    // The member initializers have already run when this body does, so the connection exists
    // although it is declared further down.
    ConnectionFixture() { connection->initialize(); }

    // Takes the place of any scanner plugged before, which stays on the machine.
    void plug(const sim::Interface& way, const sim::Profile& profile = {})
    {
        // Not owned here: the machine keeps the scanner, and a later plug merely points this at
        // another one.
        scanner = &machine.plug(way, profile);
        device = emptyRecord(way.link, profile);
        device->viaFilterDriver = way.filterDriver;
        // Links other than the two special HID ones, serial lines included, are recorded as
        // EIU_LOB. A test that wants the management side of a serial scanner changes this
        // afterwards.
        device->interfaceUsage = way.link == sim::Link::HidPos          ? EIU_HID_POS
                                 : way.link == sim::Link::HidManagement ? EIU_VEK
                                                                        : EIU_LOB;
        device->portName = scanner->port().name();
        device->connectible = true;
        device->product = std::make_unique<CProduct>();
        device->product->serialNumber = profile.serialNumber;
        device->product->flashType = profile.flashType;
    }

    ConnectionStatus connect(bool exclusive = true, std::uint32_t timeoutMs = 0)
    {
        // The fourth argument, the break flag, stays false here, since a request with it set is
        // refused. A limit of 0 is the default.
        return connection->connect(device.get(), handle, exclusive, false, timeoutMs);
    }

    sim::Scanner* scanner = nullptr;
    std::unique_ptr<CDevice> device;
    std::unique_ptr<CConnection> connection = std::make_unique<CConnection>();
    HANDLE handle = nullptr;

private:
    // Makes the record's dynamic type fit the link: the three serial links get a CSerialDevice,
    // the rest a CUsbHidDevice.
    static std::unique_ptr<CDevice> emptyRecord(sim::Link link, const sim::Profile& profile)
    {
        if (link != sim::Link::Rs232 && link != sim::Link::UsbSerial && link != sim::Link::OtherSerial) {
            auto hid = std::make_unique<CUsbHidDevice>();
            hid->interfaceType = EIT_USB_HID_BARCODE_SCANNER;
            return hid;
        }
        auto serial = std::make_unique<CSerialDevice>();
        serial->interfaceType = link == sim::Link::Rs232       ? EIT_RS232
                                : link == sim::Link::UsbSerial ? EIT_USB_SERIAL
                                                               : EIT_SERIAL_OTHER;
        // Speed and handshaking come from the scanner's own profile, so the line that is opened
        // from this record suits the scanner at its other end.
        serial->baudRate = profile.baudRate;
        serial->dataBits = 8;
        serial->parity = NOPARITY;
        serial->stopBits = ONESTOPBIT;
        serial->cts = profile.cts;
        serial->xon = profile.xon;
        serial->ack = profile.ack;
        return serial;
    }
};
