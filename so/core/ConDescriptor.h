#pragma once

#include <string_view>

// Where the scanner is, and where to look for it again when it is lost.
struct CConDescriptor {
    static constexpr std::string_view rs232 = "RS232";
    static constexpr std::string_view usbSerial = "USBSER";
    static constexpr std::string_view usbHid = "USBHID";
    static constexpr int hidPort = 256;

    std::string_view m_strInterface; // One of the three above, or empty.
    int m_nPort = 0;                 // The COM port's number less one, or hidPort.
};
