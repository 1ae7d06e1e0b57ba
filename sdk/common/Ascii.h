// The control characters of the scanners' protocol.
#pragma once

namespace ascii {

inline constexpr char ENQ = 0x05;
inline constexpr char ACK = 0x06;
inline constexpr char CR = 0x0D;
inline constexpr char XON = 0x11;
inline constexpr char NAK = 0x15;
inline constexpr char SYN = 0x16;
inline constexpr char GS = 0x1D;

} // namespace ascii
