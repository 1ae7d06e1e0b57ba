#pragma once

#include "sdk/data/Data.h"

enum ReplyTerminator : int {
    REPLY_NO_TERMINATOR = -1,
    REPLY_PERIOD = 0,
    REPLY_AT = 1,
    REPLY_EXCLAMATION = 2
};
enum ReplyStatus : int { REPLY_NO_STATUS = -1, REPLY_ACK = 0, REPLY_NAK = 1, REPLY_ENQ = 2 };

// A scanner's reply to a command. The buffer holds all of it, status and terminator included.
class CMenuData final : public CData {
public:
    explicit CMenuData(std::uint32_t size) : CData{size, EDT_MENU_RESPONSE} {}

    // Fills the fields from the last three bytes; false, with nothing changed, for fewer than four.
    bool parse();

    ReplyTerminator terminator = REPLY_NO_TERMINATOR;
    ReplyStatus status = REPLY_NO_STATUS;
    int value = -1; // The byte before the status, which is the value of a one-character setting.
};
