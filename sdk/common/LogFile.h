#pragma once

#include "platform/TextFile.h"
#include "sdk/common/LogOutput.h"

#include <cstdint>
#include <string>

// A log file that starts empty, and starts again when it reaches its maximum size.
class CLogFile : public CLogOutput {
public:
    // With a backup count, the full files are kept as <name>.1 (the newest) to <name>.<count>.
    explicit CLogFile(std::string name, std::uint32_t maximumKilobytes = 10240,
                      std::uint32_t backupCount = 0);

    bool isOpen() const;
    bool write(std::string_view line) override;

private:
    void rotate();

    const std::string fileName;
    const std::uint32_t maximumKilobytes;
    const std::uint32_t backupCount;
    platform::TextFile file;
    std::uint32_t bytesWritten = 0;
};
