#pragma once

#include "sdk/device/DeviceInfoFetcher.h"
#include "sdk/device/HubProduct.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

// A feature, and the query whose acceptance or refusal shows that a scanner has it.
struct FeatureMenuRow {
    std::string_view menu;
    ProductFeature feature;
};

// Questions a scanner and attaches the product to its device record. It serves one record on its caller's
// thread.
class CProductFactory : public CStopper, public CDeviceStatusChecker {
public:
    // What the pointers name must outlive the factory. The cache is optional.
    CProductFactory(CDevice* device, PORTINFO* portInfo, CMenuMemory* menuMemory, int infoLevel);

    // True when the product is attached and the scanner is still there. After a failure the record may hold
    // an incomplete product.
    bool generateProduct();

private:
    bool createQuickVekProduct();
    bool creatNormalProduct();
    bool creatHubProduct();
    bool creatHubProductPINFO();
    bool creatHubProductRPTSCN();
    bool describeHub(CHubProduct& hub);
    bool fillArchitectureAndFeatures(CProduct& product);

    bool isHubProduct();
    bool isHubProductViaPINFO(const KeyValues& keys);
    bool isHubProductViaRPTSCN();
    bool isHubProductViaBASLDA();
    std::optional<std::string> askHub(const std::string& menu, const char* refusal, const LogSource& log);

    bool isSupportCOMPID(const CProduct& product);
    bool isSupportPINFO(CProduct& product);
    bool isSupportLSRDF2(const CProduct& product);
    bool knowsCommand(const std::string& menu, const CProduct& product);
    bool fillProductArchitecture(CProduct& product);
    void setFeatureViaArchitecture(CProduct* product);

    bool fillProductInfo(CProduct& product);
    bool askForMissingInfo(CProduct& product, const LogSource& log);

    void fillProductFeatureSet(CProduct& product);
    void fillProductFeatureSetCustom(CProduct& product, std::span<const FeatureMenuRow> rows);
    bool takeCachedFeature(CProduct& product, const FeatureMenuRow& row) const;

    bool isPortUsable() const { return isPortPresent(portInfo) && !isStopped(); }
    bool isStillThere(const LogSource& log) const;

    CDevice* device;
    PORTINFO* portInfo;
    CMenuMemory* menuMemory;
    int infoLevel;
    CDeviceInfoFetcher fetcher;
    std::string rptscnReply;
    bool hubInPinfo = false;
    bool hubByRptscn = false;
};
