// The service object's side of the scanner's command language.
#pragma once

#include <array>
#include <string>
#include <string_view>

inline constexpr std::string_view menuPrefix = "\x16M\r";

// These two go out as they are, without the menu prefix.
inline constexpr std::string_view enableSequence = "\0261\r.;\0261\r.";
inline constexpr std::string_view disableSequence = "\0260\r.;\0260\r.";

// Their answers: for each of the two frames, its digit and ACK, ENQ or NAK.
inline constexpr std::string_view enableAccepted = "1\0061\006";
inline constexpr std::string_view disableAccepted = "0\0060\006";
inline constexpr std::array<std::string_view, 6> sequenceReplies{
    enableAccepted, disableAccepted, "1\0051\005", "0\0050\005", "0\0250\025", "1\0251\025",
};

inline constexpr std::string_view autoDisableOn = "OPSADM1!";
inline constexpr std::string_view autoDisableOff = "OPSADM0!";

inline bool IsSequence(std::string_view command)
{
    return command == enableSequence || command == disableSequence;
}

// Without the ":address:" that leads a command for a scanner behind a hub.
std::string_view WithoutAddress(std::string_view command);

// Whether the command asks for the last image.
bool IsImageShipCommand(std::string_view command);

// What the reply to a command is recognised by; for a sequence, the sequence itself.
std::string RequestOf(std::string_view command);

// Whether the reply holds the request, letter case and status bytes aside.
bool EchoesRequest(std::string_view reply, std::string_view request);

// Whether the reply holds a NAK or an ENQ.
bool IsRefusal(std::string_view reply);
