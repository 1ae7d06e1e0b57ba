#include "sdk/data/MenuData.h"

#include "sdk/common/Ascii.h"

namespace {

constexpr std::size_t shortestReply = 4;

ReplyTerminator terminatorOf(std::uint8_t byte)
{
    switch (byte) {
    case '.':
        return REPLY_PERIOD;
    case '@':
        return REPLY_AT;
    case '!':
        return REPLY_EXCLAMATION;
    default:
        return REPLY_NO_TERMINATOR;
    }
}

ReplyStatus statusOf(std::uint8_t byte)
{
    switch (byte) {
    case ascii::ACK:
        return REPLY_ACK;
    case ascii::NAK:
        return REPLY_NAK;
    case ascii::ENQ:
        return REPLY_ENQ;
    default:
        return REPLY_NO_STATUS;
    }
}

} // namespace

bool CMenuData::parse()
{
    if (getLength() < shortestReply)
        return false;

    const ByteSpan end = getData().last(3);
    value = end[0];
    status = statusOf(end[1]);
    terminator = terminatorOf(end[2]);
    return true;
}
