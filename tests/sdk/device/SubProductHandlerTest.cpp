#include "sdk/device/SubProductHandler.h"

#include "tests/support/Support.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

std::vector<std::string> listed(const CHubProduct& hub)
{
    std::vector<std::string> lines;
    for (const CProduct& product : hub.subProducts)
        lines.push_back(concat(product.deviceAddress, ' ', product.productName, ' ', product.productType));
    return lines;
}

KeyValues withDevices(KeyValues keys, std::initializer_list<std::string> heads)
{
    for (const std::string& head : heads)
        keys.insert({{head + "-addr", " 01"}, {head + "-name", head}, {head + "-type", " External"}});
    return keys;
}

} // namespace

TEST(SubProductHandler, ReadsTheCompleteDevicesOfAHubInNumericOrderUpToItsCount)
{
    KeyValues keys = withDevices({{"hub-connections", "10"}}, {"dev-0", "dev-1", "dev-2", "dev-3", "dev-04",
                                                               "dev-5", "dev-6", "dev-10", "dev-11"});
    keys["dev-2-type"] = "internal-virtual";
    keys.erase("dev-3-name");
    keys.erase("dev-6-type");
    keys["dev-5-type"] = "wired";
    keys["dev-10-type"] = "INTERNAL";

    CHubProduct hub;
    EXPECT_TRUE(CSubProductHandler::fillAttrViaPinfoSingleHub(&hub, keys));
    EXPECT_THAT(listed(hub), ElementsAre("01 dev-1 4", "01 dev-2 6", "01 dev-5 3", "01 dev-10 5"));
}

TEST(SubProductHandler, TakesNoLongerForAbsurdCountsAndCountsAMissingOneAsZero)
{
    const KeyValues keys =
        withDevices({{"hubs", "2000000000"},
                     {"hub-1-connections", "2000000000"},
                     {"hub-3-connections", "many"},
                     {"hub-1999999999-connections", "1"}},
                    {"hub-1-dev-7", "hub-2-dev-1", "hub-3-dev-1", "hub-1999999999-dev-1", "dev-1"});

    const LogCapture log;
    CHubProduct hubs;
    EXPECT_TRUE(CSubProductHandler::fillAttrViaPinfoMultipleHubs(&hubs, keys));
    EXPECT_THAT(listed(hubs), ElementsAre("01 hub-1-dev-7 4", "01 hub-1999999999-dev-1 4"));
    EXPECT_THAT(log.text(), HasSubstr(", Wahoo,no more than 1 devices connected - hub-connection=\n"));

    CHubProduct uncounted;
    EXPECT_TRUE(CSubProductHandler::fillAttrViaPinfoSingleHub(&uncounted, keys));
    EXPECT_THAT(uncounted.subProducts, IsEmpty());
}

TEST(SubProductHandler, ReadsAListingPastItsHeadingsAndShortLines)
{
    CHubProduct hub;
    EXPECT_TRUE(CSubProductHandler::fillAttrViaRptscn(
        &hub, "the first line goes\r\nPORT x y z\r\n1  x ScanA 12 more\r\n\r\n2 too short\r\n3 y ScanB #13"));
    EXPECT_THAT(listed(hub), ElementsAre("#12 ScanA 4", "#13 ScanB 4"));
    EXPECT_THAT(hub.features, ElementsAre(EFS_RPTSCN));
}

TEST(SubProductHandler, TakesTheArchitectureFromTheCommandsThatTheScannerKnows)
{
    const struct {
        bool pinfo;
        bool compid;
        bool lsrdf2;
        FirmwareArchitecture architecture;
    } cases[] = {
        {false, false, false, ARCH_LUMENO}, {false, true, false, ARCH_TORVI_R1},
        {true, true, false, ARCH_TORVI_R2}, {true, false, false, ARCH_KAVU},
        {false, true, true, ARCH_QPD},      {true, true, true, ARCH_QPD},
    };
    for (const auto& [pinfo, compid, lsrdf2, architecture] : cases) {
        CProduct product;
        EXPECT_TRUE(CSubProductHandler::fillArchitecture(&product, pinfo, compid, lsrdf2));
        EXPECT_EQ(product.architecture, architecture) << pinfo << compid << lsrdf2;
    }
}

TEST(SubProductHandler, RefusesANullProduct)
{
    CSubProductHandler::putFeatureViaStrucure(nullptr);
    EXPECT_FALSE(CSubProductHandler::fillArchitecture(nullptr, true, true, true));
    EXPECT_FALSE(CSubProductHandler::fillAttrViaPinfoSingleHub(nullptr, {}));
    EXPECT_FALSE(CSubProductHandler::fillAttrViaPinfoMultipleHubs(nullptr, {}));
    EXPECT_FALSE(CSubProductHandler::fillAttrViaRptscn(nullptr, ""));
}
