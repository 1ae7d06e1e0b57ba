#include "sdk/common/Text.h"

#include "platform/Handle.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>

namespace {

struct LocalCloser {
    void operator()(wchar_t* memory) const { LocalFree(memory); }
};

char upperCase(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char lowerCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

template <typename Result, typename Text, typename Conversion>
Result convertEach(Text text, Conversion conversion)
{
    Result result(text.size(), 0);
    std::ranges::transform(text, result.begin(), conversion);
    return result;
}

std::string_view withoutLeading(std::string_view text, std::string_view characters)
{
    return text.substr(std::min(text.find_first_not_of(characters), text.size()));
}

} // namespace

std::string intToString(int value)
{
    return std::to_string(value);
}

int leadingInt(std::string_view text)
{
    text = withoutLeading(text, " \t\n\v\f\r");
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+'))
        text.remove_prefix(1);

    const std::int64_t largest = std::int64_t{std::numeric_limits<int>::max()} + negative;
    std::int64_t value = 0;
    for (const char digit : text.substr(0, text.find_first_not_of("0123456789")))
        value = std::min(10 * value + (digit - '0'), largest);
    return static_cast<int>(negative ? -value : value);
}

std::wstring errorText(std::uint32_t code)
{
    platform::Unique<wchar_t*, LocalCloser> buffer;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(buffer.put()), 0, nullptr);
    if (length == 0)
        return L"Unknown Error!";
    const std::wstring_view text{buffer.get(), length};
    return std::wstring{text.substr(0, text.find(L'\r'))};
}

std::wstring toWide(std::string_view text)
{
    return convertEach<std::wstring>(text,
                                     [](char c) { return static_cast<wchar_t>(static_cast<short>(c)); });
}

std::string toNarrow(std::wstring_view text)
{
    return convertEach<std::string>(text, [](wchar_t c) { return static_cast<char>(c); });
}

std::string toUpper(std::string_view text)
{
    return convertEach<std::string>(text, upperCase);
}

std::string toLower(std::string_view text)
{
    return convertEach<std::string>(text, lowerCase);
}

bool equalsNoCase(std::string_view left, std::string_view right)
{
    return std::ranges::equal(left, right, {}, upperCase, upperCase);
}

bool startsWithNoCase(std::string_view text, std::string_view start)
{
    return equalsNoCase(text.substr(0, start.size()), start);
}

bool contains(std::string_view text, std::string_view piece)
{
    return text.find(piece) != std::string_view::npos;
}

std::string_view withoutLeadingBlanks(std::string_view text)
{
    return withoutLeading(text, " ");
}

std::wstring makeUniqueName()
{
    // A generator of our own: rand() would reseed the host's, and would repeat itself within one second.
    static constinit std::atomic<std::uint32_t> calls{0};
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    const std::uint32_t random = (now + calls++) * 2654435761U >> 1;

    std::string name;
    for (const std::uint32_t number :
         {std::uint32_t{GetCurrentThreadId()}, now, random, std::uint32_t{GetTickCount()}})
        name += intToString(static_cast<int>(number));
    return toWide(name);
}

int splitString(std::string_view text, std::string_view delimiter, std::vector<std::string>& pieces,
                bool keepEmpty)
{
    if (delimiter.empty() || !contains(text, delimiter))
        return 0;

    for (int found = 0;; ++found) {
        const std::size_t end = text.find(delimiter);
        if (const std::string_view piece = text.substr(0, end); keepEmpty || !piece.empty())
            pieces.emplace_back(piece);
        if (end == std::string_view::npos)
            return found;
        text.remove_prefix(end + delimiter.size());
    }
}

KeyValues parseKeyValues(const std::vector<std::string>& lines, std::string_view separator)
{
    KeyValues values;
    for (const std::string_view line : lines) {
        const std::size_t end = line.find(separator);
        if (end == std::string_view::npos)
            continue;
        std::string_view value = line.substr(end + separator.size());
        if (value.starts_with(' '))
            value.remove_prefix(1);
        values.emplace(line.substr(0, end), value);
    }
    return values;
}

KeyValues parseReply(std::string_view reply)
{
    std::vector<std::string> lines;
    splitString(reply, "\r\n", lines, false);
    return parseKeyValues(lines, ":");
}
