#include "platform/TextFile.h"

namespace platform {

bool TextFile::open(const std::string& path, Mode mode)
{
    const bool append = mode == Mode::Append;
    file.reset(CreateFileA(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    return isOpen();
}

bool TextFile::write(std::string_view text) const
{
    DWORD written = 0;
    return isOpen() && WriteFile(file.get(), text.data(), text.size(), &written, nullptr) &&
           written == text.size();
}

} // namespace platform
