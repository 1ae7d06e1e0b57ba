#include "platform/Registry.h"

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
