#include "so/core/Commands.h"

#include "tests/support/Support.h"

TEST(Commands, AReplyIsRecognisedByItsCommandWithoutPunctuationAddressOrFirstItem)
{
    const struct {
        const char* command;
        const char* reply;
        bool recognised;
    } cases[] = {
        {"REVINF.", "Rev\006Inf 4.2\006.", true},
        {"REVINF.", "Rev\005Inf\005.", true},
        {"c39ena?.", "C39ENA1\006.", true},
        {"C39ENA^.", "C39ENA1\006.", true},
        {"C39ENA*.", "C39ENA1\006.", true},
        {":02:DECHDR1!", "DECHDR1\025!", true},
        {":02:DECHDR1!", "DECHDR0\006!", false},
        {":DECHDR1!", "DECHDR1\006!", false},
        {"IMGSNP1L;IMGSHP2P8F.", "IMGSHP2P8F\006.", true},
        {"IMGSNP1L;IMGSHP2P8F.", "IMGSNP1L\006.", false},
    };
    for (const auto& [command, reply, recognised] : cases)
        EXPECT_EQ(EchoesRequest(reply, RequestOf(command)), recognised) << command;
}
