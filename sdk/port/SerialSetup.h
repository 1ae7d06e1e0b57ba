// What everyone who opens a scanner's serial port does alike.
#pragma once

#include "platform/Win32.h"

#include <cstdint>
#include <string>
#include <string_view>

class CSerialPort;

inline constexpr std::uint32_t serialInputQueueSize = 65536;
inline constexpr std::uint32_t serialOutputQueueSize = 4096;
inline constexpr std::uint32_t serialWriteTimeoutMs = 5000;
inline constexpr WORD serialFlowLimit = 100; // For both XON and XOFF.

// Any of these shows that something is plugged in.
inline constexpr std::uint32_t allModemLines = MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON;

inline constexpr std::string_view comPrefix = "COM";
inline constexpr std::string_view devicePrefix = R"(\\.\)";

// A device's port name is either a COM name or a whole device path.
bool isComName(std::string_view portName);
std::wstring portPathOf(std::string_view portName);

// Whether nobody holds the port, which is opened for a moment to find out.
bool isComPortFree(std::string_view comName);

// Sets the driver's XON and XOFF limits, if it lets them be set.
void setFlowLimits(CSerialPort& port);
