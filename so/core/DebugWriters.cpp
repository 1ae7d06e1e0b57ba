#include "so/core/DebugWriters.h"

#include "sdk/common/CritSecGuard.h"
#include "sdk/common/Format.h"

#include <algorithm>

namespace {

// MM/DD/YY HH:MM:SS, or the same with other separators.
std::string LocalTime(char inDate, char between, char inTime)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const auto two = [](int number) { return concat(number / 10 % 10, number % 10); };
    return concat(two(now.wMonth), inDate, two(now.wDay), inDate, two(now.wYear), between, two(now.wHour),
                  inTime, two(now.wMinute), inTime, two(now.wSecond));
}

} // namespace

void DebugStd::WriteLine(std::string_view text)
{
    Output(concat(Stamp(), ", ", text, " \r\n"));
}

void DebugStd::WriteLine(std::string_view prefix, std::string_view text)
{
    Output(concat(Stamp(), ", ", prefix, ' ', text, " \r\n"));
}

void DebugStd::WriteLine(std::string_view prefix, std::string_view text, std::string_view detail)
{
    Output(concat(Stamp(), ", ", prefix, ' ', text, ", ", detail, " \r\n"));
}

std::string DebugStd::Stamp() const
{
    return LocalTime('/', ' ', ':');
}

void DebugStd::Output(const std::string& line)
{
    OutputDebugStringA(line.c_str());
}

void DebugStd_TID::WriteLine(std::string_view text)
{
    Output(concat(Stamp(), ", ", text, ", \r\n"));
}

void DebugStd_TID::WriteLine(std::string_view prefix, std::string_view text, std::string_view detail)
{
    Output(concat(Stamp(), ", ", prefix, ' ', text, ' ', detail, "\r\n"));
}

std::string DebugStd_TID::Stamp() const
{
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return concat("TID:", GetCurrentThreadId(), ", ", now.wHour, ':', now.wMinute, ':', now.wSecond, ':',
                  now.wMilliseconds);
}

void DebugLog::SetFileName(std::string_view configuredName)
{
    const std::size_t folderEnd = configuredName.find_last_of("\\/");
    const std::size_t ownName = folderEnd == std::string_view::npos ? 0 : folderEnd + 1;
    const std::size_t dot = std::min(configuredName.find('.', ownName), configuredName.size());
    m_strFileName =
        concat(configuredName.substr(0, dot), 'D', LocalTime('_', 'T', '_'), configuredName.substr(dot));
}

bool DebugLog::OpenFile()
{
    const CCritSecGuard guard{m_csFile};
    return !m_strFileName.empty() && m_File.open(m_strFileName, platform::TextFile::Mode::Append);
}

void DebugLog::WriteLine(std::string_view text)
{
    Output(concat(Stamp(), ", ", text, ", \r\n"));
}

void DebugLog::Output(const std::string& line)
{
    const CCritSecGuard guard{m_csFile};
    m_File.write(line);
}
