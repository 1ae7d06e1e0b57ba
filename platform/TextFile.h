#pragma once

#include "platform/Handle.h"

#include <string>
#include <string_view>

namespace platform {

// A file that is only written, and that other programs may read and write meanwhile. Nothing is buffered:
// what write() took survives a crash of the process.
class TextFile {
public:
    enum class Mode { Truncate, Append };

    bool open(const std::string& path, Mode mode);
    void close() { file.reset(); }
    bool isOpen() const { return static_cast<bool>(file); }

    bool write(std::string_view text) const;

private:
    Handle file;
};

} // namespace platform
