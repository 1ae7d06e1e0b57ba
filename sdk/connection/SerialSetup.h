// What everyone who opens a found scanner's port does alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CSerialPort;

inline constexpr std::uint32_t serialInputQueueSize = 65536;
inline constexpr std::uint32_t serialOutputQueueSize = 4096;

// A device's port name is either a COM name or a whole device path.
bool isComName(std::string_view portName);
std::wstring portPathOf(std::string_view portName);

// Sets the driver's XON and XOFF limits, if it lets them be set.
void setFlowLimits(CSerialPort& port);
