#include "platform/Registry.h"

#include <cstring>

namespace platform {

RegistryKey RegistryKey::open(HKEY root, const std::string& path, REGSAM access)
{
    RegistryKey opened;
    opened.openError = RegOpenKeyExA(root, path.c_str(), 0, access, opened.key.put());
    return opened;
}

RegistryKey RegistryKey::create(HKEY root, const std::string& path)
{
    RegistryKey created;
    created.openError = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_READ | KEY_WRITE, nullptr, created.key.put(), nullptr);
    return created;
}

std::optional<std::string> RegistryKey::readText(const char* name) const
{
    std::string text;
    DWORD size = 256;
    LSTATUS status = ERROR_MORE_DATA;
    while (status == ERROR_MORE_DATA) {
        text.assign(size, '\0');
        status = RegQueryValueExA(get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &size);
    }
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(strnlen(text.data(), size));
    return text;
}

std::optional<std::uint32_t> RegistryKey::readNumber(const char* name) const
{
    std::uint32_t number = 0;
    DWORD size = sizeof number;
    if (RegQueryValueExA(get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return number;
}

bool RegistryKey::writeText(const char* name, const std::string& text) const
{
    return RegSetValueExA(get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          text.size() + 1) == ERROR_SUCCESS;
}

bool RegistryKey::writeNumber(const char* name, std::uint32_t number) const
{
    return RegSetValueExA(get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number) ==
           ERROR_SUCCESS;
}

} // namespace platform
