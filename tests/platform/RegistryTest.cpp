#include "platform/Registry.h"

#include "platform/CodePage.h"

#include "tests/support/Support.h"

using platform::RegistryKey;

TEST(Registry, ReadsTextsOfAnyLengthAndWithoutATerminator)
{
    const std::string path = concat("Software\\RegistryTest", GetCurrentProcessId());
    const platform::ScopeExit remove{[&] { RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str()); }};
    const RegistryKey key = RegistryKey::create(HKEY_CURRENT_USER, path);

    const std::string text(5000, 'x');
    ASSERT_TRUE(key.writeText("long", text));
    ASSERT_EQ(RegSetValueExA(key.get(), "bare", 0, REG_BINARY, asBytes(text).data(), 256), ERROR_SUCCESS);

    EXPECT_EQ(key.readText("long"), text);
    EXPECT_EQ(key.readText("bare"), text.substr(0, 256));
    EXPECT_EQ(key.readText("missing"), std::nullopt);
    EXPECT_EQ(key.readNumber("long"), std::nullopt);
}

TEST(Registry, NumbersAreDoubleWordsThatOtherProgramsCanRead)
{
    const std::string path = concat("Software\\RegistryTest", GetCurrentProcessId());
    const platform::ScopeExit remove{[&] { RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str()); }};
    const RegistryKey key = RegistryKey::create(HKEY_CURRENT_USER, path);

    ASSERT_TRUE(key.writeNumber("count", 7));
    DWORD number = 0;
    DWORD size = sizeof number;
    EXPECT_EQ(RegGetValueA(key.get(), nullptr, "count", RRF_RT_REG_DWORD, nullptr, &number, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 7u);

    const std::uint64_t wide = 0x0000000900000008;
    ASSERT_EQ(
        RegSetValueExA(key.get(), "wide", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&wide), sizeof wide),
        ERROR_SUCCESS);
    EXPECT_EQ(key.readNumber("wide"), std::nullopt);
}

// The narrow names are in the system's code page, as a host's wide ones become.
TEST(Registry, WideNamesAndNarrowOnesMeetInTheSystemsCodePage)
{
    const std::wstring path =
        L"Software\\RegistryTest" + std::to_wstring(GetCurrentProcessId()) + L"\\Kass\u00e9";
    const platform::ScopeExit remove{
        [&] { RegDeleteTreeW(HKEY_CURRENT_USER, path.substr(0, path.rfind(L'\\')).c_str()); }};
    platform::KeyHandle made;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, made.put(),
                              nullptr),
              ERROR_SUCCESS);

    const std::string narrow = platform::toAnsi(path);
    EXPECT_TRUE(RegistryKey::open(HKEY_CURRENT_USER, narrow, KEY_READ));
    EXPECT_EQ(platform::fromAnsi(narrow), path);
}
