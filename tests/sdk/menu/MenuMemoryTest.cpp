/*
 * Stores menu replies and looks them up again by the whole request: text, address, prefix and
 * terminator must all match.
 */
#include "sdk/menu/MenuMemory.h"

#include "tests/support/Support.h"

using testing::FieldsAre;

TEST(MenuMemory, TheFirstReplyIsFoundUnderExactlyItsRequest)
{
    CMenuMemory memory;
    EXPECT_TRUE(memory.store("P_INFO", {"first", MENU_ACK}, "0123456789", PREFIX_NONE, TERMINATOR_AT));
    // Storing the same request again reports success but does not replace the reply already kept.
    EXPECT_TRUE(memory.store("P_INFO", {"second", MENU_NAK}, "0123456789", PREFIX_NONE, TERMINATOR_AT));

    // A lookup that fails must leave the caller's response as it was, which the preset text shows.
    MenuResponse response{"untouched"};
    EXPECT_FALSE(memory.find("P_NAME", response, "0123456789", PREFIX_NONE, TERMINATOR_AT));
    EXPECT_FALSE(memory.find("P_INFO", response, "012345678", PREFIX_NONE, TERMINATOR_AT));
    EXPECT_FALSE(memory.find("P_INFO", response, "0123456789", PREFIX_SYN_M_CR, TERMINATOR_AT));
    EXPECT_FALSE(memory.find("P_INFO", response, "0123456789", PREFIX_NONE, TERMINATOR_NONE));
    EXPECT_EQ(response.text, "untouched");

    EXPECT_TRUE(memory.find("P_INFO", response, "0123456789", PREFIX_NONE, TERMINATOR_AT));
    EXPECT_THAT(response, FieldsAre("first", MENU_ACK));
}

TEST(MenuMemory, TextsOf64CharactersAreNotKept)
{
    CMenuMemory memory;
    MenuResponse response;
    // Both texts may have 63 characters at once. With 64 in either one, store() refuses the
    // request and find() does not know it, so no shortened text is kept in its place.
    for (const auto& [menuLength, addressLength] : {std::pair{63, 63}, {64, 0}, {1, 64}}) {
        const std::string menu(menuLength, 'm');
        const std::string address(addressLength, 'a');
        EXPECT_EQ(memory.store(menu, {}, address, PREFIX_NONE, TERMINATOR_AT), menuLength == 63);
        EXPECT_EQ(memory.find(menu, response, address, PREFIX_NONE, TERMINATOR_AT), menuLength == 63);
    }
}
