// Registry keys, with narrow names and texts as the service object and the SDK keep them.
#pragma once

#include "platform/Handle.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyHandle = Unique<HKEY, KeyCloser>;

class RegistryKey {
public:
    static RegistryKey open(HKEY root, const std::string& path, REGSAM access);
    static RegistryKey create(HKEY root, const std::string& path);

    explicit operator bool() const { return static_cast<bool>(key); }
    HKEY get() const { return key.get(); }

    // The system's reason why the key did not open.
    std::uint32_t error() const { return openError; }

    // A value of any type and length as text: up to its first zero byte, or whole when it has none.
    std::optional<std::string> readText(const char* name) const;

    // A value of any type and of at most four bytes.
    std::optional<std::uint32_t> readNumber(const char* name) const;

    // A null name stands for the key's default value.
    bool writeText(const char* name, const std::string& text) const;
    bool writeNumber(const char* name, std::uint32_t number) const;

private:
    KeyHandle key;
    std::uint32_t openError = ERROR_SUCCESS;
};

} // namespace platform
