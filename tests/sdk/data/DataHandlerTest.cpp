#include "sdk/data/DataHandler.h"

#include "sdk/data/MenuData.h"
#include "tests/sdk/data/Recorder.h"

using namespace std::literals;

TEST(DataHandler, APayloadBecomesTheRecordThatItsTagNames)
{
    const std::pair<std::string, std::string> cases[] = {
        {"MSGGET0003dE0\035a\0c"s, "barcode 100 E0 a\0c"s},
        {"msgget0000dE0\035", "barcode 100 E0 "},
        {"MSGGET0000dE0", "barcode 0  "},
        {"MSGGET", "barcode 0  "},
        {"IMGSHP2P3F\035a\035b", "image 3 a\035b"},
        {"imgshp9F\035a", "image -1 a"},
        {"IMGSHP0F\035a", "image 0 a"},
        {"IMGSHP\035", "image -1 "},
        {"IMGSHP2P3F", "unidentified IMGSHP2P3F"},
        {"MSGGE", "raw MSGGE"},
        {"", "raw "},
    };
    for (const auto& [payload, expected] : cases) {
        // What lies behind the payload must not count.
        const std::string buffer = payload + "T0000dE0\035";
        EXPECT_EQ(describe(*CDataHandler::identifyData(asBytes(buffer).first(payload.size()))), expected);
    }
}

TEST(MenuData, TheLastThreeBytesAreValueStatusAndTerminator)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"X1\x06.", "49 0 0"},     {"X\xFF\x15@", "255 1 1"}, {"X0\x05!", "48 2 2"},
        {"1\0061\006", "6 -1 -1"}, {"1\x06!", "-1 -1 -1"},
    };
    for (const auto& [bytes, expected] : cases) {
        const auto reply = makeRecord<CMenuData>(asBytes(bytes));
        EXPECT_EQ(reply->parse(), bytes.size() >= 4);
        EXPECT_EQ(concat(reply->value, ' ', reply->status, ' ', reply->terminator), expected);
    }
}
