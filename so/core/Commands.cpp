#include "so/core/Commands.h"

#include "sdk/common/Ascii.h"
#include "sdk/common/Text.h"

namespace {

std::string UpperCaseWithout(std::string_view text, std::string_view dropped)
{
    std::string result = toUpper(text);
    std::erase_if(result, [dropped](char c) { return dropped.find(c) != std::string_view::npos; });
    return result;
}

std::string_view After(char separator, std::string_view text, std::size_t searchFrom)
{
    const std::size_t found = text.find(separator, searchFrom);
    return found == std::string_view::npos ? text : text.substr(found + 1);
}

} // namespace

std::string_view WithoutAddress(std::string_view command)
{
    return command.starts_with(':') ? After(':', command, 1) : command;
}

bool IsImageShipCommand(std::string_view command)
{
    return startsWithNoCase(WithoutAddress(command), "IMGSHP");
}

std::string RequestOf(std::string_view command)
{
    if (IsSequence(command))
        return std::string{command};
    const std::string bare = UpperCaseWithout(command, "?.!*^$#@");
    return std::string{After(';', WithoutAddress(bare), 0)};
}

bool EchoesRequest(std::string_view reply, std::string_view request)
{
    constexpr std::array statusBytes{ascii::ACK, ascii::NAK, ascii::ENQ};
    return contains(UpperCaseWithout(reply, {statusBytes.data(), statusBytes.size()}), request);
}

bool IsRefusal(std::string_view reply)
{
    return reply.find(ascii::NAK) != std::string_view::npos ||
           reply.find(ascii::ENQ) != std::string_view::npos;
}
