#pragma once

#include "sdk/common/Text.h"
#include "sdk/device/HubProduct.h"

#include <string_view>

// Draws a product's conclusions from replies that are already in. A null product is refused; a listing that
// makes no sense only yields fewer devices.
class CSubProductHandler {
public:
    CSubProductHandler() = delete;

    // The flags say which of the three commands the scanner knows.
    static bool fillArchitecture(CProduct* product, bool pinfo, bool compid, bool lsrdf2);

    // Appends the features that the architecture implies.
    static void putFeatureViaStrucure(CProduct* product);

    // Each appends the devices that a hub lists.
    static bool fillAttrViaPinfoSingleHub(CHubProduct* hub, const KeyValues& keys);
    static bool fillAttrViaPinfoMultipleHubs(CHubProduct* hub, const KeyValues& keys);
    static bool fillAttrViaRptscn(CHubProduct* hub, std::string_view reply);
};
