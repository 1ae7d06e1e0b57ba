#include "sdk/discovery/DiscoveryTemplate.h"

#include "tests/support/Support.h"

using testing::ElementsAre;

TEST(DiscoveryTemplate, GivesDefaultsOnlyToListsThatHoldNothingButPlaceholders)
{
    CDiscoveryTemplate settings;
    settings.baudRates = {-1, 9600, -1, 9600};
    settings.usages = {EIU_UNKNOWN};
    settings.setDefaultValues();

    EXPECT_THAT(settings.baudRates, ElementsAre(9600, 9600));
    EXPECT_THAT(settings.dpsCodes, ElementsAre(2, 0));
    EXPECT_THAT(settings.interfaceTypes, ElementsAre(2, 3, 4, 1, 0));
    EXPECT_THAT(settings.usages, ElementsAre(0, 1, 2));
}
