#include "sdk/common/LogFile.h"

#include "sdk/common/CritSecGuard.h"
#include "sdk/common/Format.h"

namespace {

// The line as a text-mode stream writes it: ended, and with CR LF for every line feed.
std::string withLineEnds(std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 2);
    for (const char c : line) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    text += "\r\n";
    return text;
}

} // namespace

CLogFile::CLogFile(std::string name, std::uint32_t maximumKilobytes, std::uint32_t backupCount)
    : fileName{name.empty() ? "Vantorell_QKS_Log.txt" : std::move(name)}, maximumKilobytes{maximumKilobytes},
      backupCount{backupCount}
{
    file.open(fileName, platform::TextFile::Mode::Truncate);
}

bool CLogFile::isOpen() const
{
    const CCritSecGuard guard{lock};
    return file.isOpen();
}

bool CLogFile::write(std::string_view line)
{
    const std::string text = withLineEnds(line);
    const CCritSecGuard guard{lock};
    if (!file.isOpen())
        return false;

    bytesWritten += line.size();
    if (bytesWritten / 1024 >= maximumKilobytes) {
        rotate();
        bytesWritten = line.size();
    }
    return file.write(text);
}

void CLogFile::rotate()
{
    file.close();
    const auto backupName = [this](std::uint32_t age) {
        return age == 0 ? fileName : concat(fileName, '.', age);
    };
    for (std::uint32_t age = backupCount; age > 0; --age)
        MoveFileExA(backupName(age - 1).c_str(), backupName(age).c_str(), MOVEFILE_REPLACE_EXISTING);
    file.open(fileName, platform::TextFile::Mode::Truncate);
}
