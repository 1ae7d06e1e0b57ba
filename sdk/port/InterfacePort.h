#pragma once

#include "platform/Win32.h"
#include "sdk/common/Text.h"

#include <cstdint>
#include <span>
#include <string>

// A byte port to a scanner, whatever the transport.
//
// Results are Windows error codes: 0 is success, ERROR_INVALID_HANDLE a closed port and
// ERROR_DEVICE_NOT_CONNECTED a device that has gone. A count pointer may be null.
//
// One thread may read while another writes and others ask questions. Two reads or two writes must not
// overlap, and nothing may overlap an open or a close.
class InterfacePort {
public:
    InterfacePort() = default;
    InterfacePort(const InterfacePort&) = delete;
    InterfacePort& operator=(const InterfacePort&) = delete;
    virtual ~InterfacePort() = default;

    // Uses a handle that stays the caller's and must stay open until the port is closed.
    virtual std::uint32_t open(HANDLE handle) = 0;
    virtual std::uint32_t open(const std::wstring& name) = 0;
    virtual std::uint32_t close() = 0;

    // When nothing has come in time, a read brings nothing and gives 0, ERROR_IO_PENDING or ERROR_TIMEOUT.
    virtual std::uint32_t read(std::string& text) = 0;
    virtual std::uint32_t read(std::span<std::uint8_t> buffer, std::uint32_t* count) = 0;

    // Can succeed with only a part written: a caller that must know looks at the count.
    virtual std::uint32_t write(ByteSpan data, std::uint32_t* count) = 0;

    // Discards what the driver holds.
    virtual std::uint32_t flush() = 0;

    virtual bool isOpened() const = 0;

    // The result of the latest operation on any thread. Threads that share a port go by the returned results.
    virtual std::uint32_t getLastError() const = 0;

    // True only when the port knows that its device is gone.
    virtual bool isDisconnected() { return false; }

    // Null while the port is closed.
    virtual HANDLE getHandle() const = 0;
};
