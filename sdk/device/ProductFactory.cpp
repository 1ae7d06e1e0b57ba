#include "sdk/device/ProductFactory.h"

#include "sdk/common/Ascii.h"
#include "sdk/device/ReadRetries.h"
#include "sdk/device/SubProductHandler.h"

#include <algorithm>
#include <array>

namespace {

// How much longer than usual the slow queries may take.
constexpr int slowReplyFactor = 3;

// Each table goes out as one request.
constexpr std::array<FeatureMenuRow, 8> featureTableA{{
    {"TRM?", EFS_TRM},
    {"CBLTBL?", EFS_CBLTBL},
    {"ACTSTA?", EFS_ACTSTA},
    {"PLGENA?", EFS_PLGENA},
    {"IMGSNP?", EFS_IMGSNP},
    {"C39ENA?", EFS_C39ENA},
    {"IDMENA?", EFS_IDMENA},
    {"PDFENA?", EFS_PDFENA},
}};
constexpr std::array<FeatureMenuRow, 8> featureTableB{{
    {"OCRENA?", EFS_OCRENA},
    {"CPCENA?", EFS_CPCENA},
    {"NETCKX?", EFS_NETCKX},
    {"BASLDA", EFS_BASLDA},
    {"RPTSCN?", EFS_RPTSCN},
    {"P_INFO?", EFS_FLASH_DLL_SUPPORT},
    {"COMPID?", EFS_COMPID},
    {"CURTBL?", EFS_WORKGROUP},
}};

void readPinfoKeys(CProduct& product, const LogSource& log)
{
    const KeyValues keys = parseReply(product.productInfo);
    const auto read = [&](std::string_view key, std::string& field, std::string_view label) {
        const auto entry = keys.find(key);
        if (entry == keys.end()) {
            log.trace("In P_INFO, can't Find ", '"', label, '"');
            return false;
        }
        field = withoutLeadingBlanks(entry->second);
        log.trace(label, field);
        return true;
    };

    read("hw-sn", product.serialNumber, "serial num:");
    if (std::string flash; read("flash", flash, "flash type:"))
        product.flashType = leadingInt(flash);
    read("app-p_name", product.productName, "Device Module:");
    if (product.productName.empty())
        read("boot-p_name", product.productName, "Device Module:");
    read("app-m_name", product.description, "Device description:");
    if (product.description.empty())
        read("boot-m_name", product.description, "Device description:");
    read("app-sw-rev", product.appSoftwarePartNumber, "app software part number");
    read("app-svn-tag", product.appVersion, "app version");
    read("app-date", product.appDate, "app date");
    read("app-time", product.appTime, "app time");
    read("boot-sw-rev", product.bootSoftwarePartNumber, "boot software part number");
    read("boot-svn-tag", product.bootVersion, "boot version");
    read("boot-date", product.bootDate, "boot date");
    read("boot-time", product.bootTime, "boot time");
}

// What the reply to a query begins with.
std::string_view tagOf(std::string_view menu)
{
    if (menu.size() <= menuTagLength && (menu.ends_with('?') || menu.ends_with('*')))
        menu.remove_suffix(1);
    return menu.substr(0, menuTagLength);
}

// One part for each command, ending in its status.
std::vector<std::string> splitBatchReply(std::string_view reply)
{
    if (reply.ends_with('@') || reply.ends_with('!') || reply.ends_with('.'))
        reply.remove_suffix(1);
    std::vector<std::string> parts;
    if (splitString(reply, ";", parts, /*keepEmpty=*/false) == 0)
        parts.emplace_back(reply);
    return parts;
}

void addAnsweredFeatures(CProduct& product, std::span<const FeatureMenuRow> rows, std::string_view reply)
{
    std::vector<std::string> parts = splitBatchReply(reply);
    for (const FeatureMenuRow& row : rows) {
        const auto answer = std::ranges::find_if(parts, [&](std::string_view part) {
            return part.starts_with(tagOf(row.menu)) &&
                   (part.ends_with(ascii::ACK) || part.ends_with(ascii::NAK));
        });
        if (answer != parts.end()) {
            product.features.push_back(row.feature);
            parts.erase(answer);
        }
    }
}

} // namespace

CProductFactory::CProductFactory(CDevice* device, PORTINFO* portInfo, CMenuMemory* menuMemory, int infoLevel)
    : device{device}, portInfo{portInfo}, menuMemory{menuMemory}, infoLevel{infoLevel}, fetcher{portInfo,
                                                                                                menuMemory}
{
}

bool CProductFactory::generateProduct()
{
    const CLogHelper log{"CProductFactory::generateProduct"};
    if (!device)
        return false;
    fetcher.stopWith(*this);
    device->product.reset();

    if (infoLevel == quickInfoLevel)
        return createQuickVekProduct();
    if (!isPortUsable())
        return false;

    const bool hub = isHubProduct();
    if (!isStillThere(log))
        return false;
    const bool created = hub ? creatHubProduct() : creatNormalProduct();
    return isStillThere(log) && created;
}

bool CProductFactory::isStillThere(const LogSource& log) const
{
    return isPortUsable() && !fetcher.hasLostDevice(device->interfaceType, log);
}

bool CProductFactory::createQuickVekProduct()
{
    const CLogHelper log{"CProductFactory::createQuickVekProduct"};
    auto product = std::make_unique<CProduct>();
    product->productName = fetcher.getProductName({});
    log.trace("Device module:", product->productName);
    if (!isPortUsable())
        return false;

    product->serialNumber = fetcher.getSerialNum({});
    log.trace("Serial Number:", product->serialNumber);
    device->product = std::move(product);
    return true;
}

bool CProductFactory::creatNormalProduct()
{
    const CLogHelper log{"CProductFactory::creatNormalProduct"};
    if (!isPortUsable())
        return false;

    auto product = std::make_unique<CProduct>();
    product->productType = PT_NORMAL;
    if (!fillArchitectureAndFeatures(*product))
        return false;
    fillProductInfo(*product);
    device->product = std::move(product);
    return isPortUsable();
}

bool CProductFactory::creatHubProduct()
{
    const CLogHelper log{"CProductFactory::creatHubProduct"};
    return hubInPinfo ? creatHubProductPINFO() : creatHubProductRPTSCN();
}

bool CProductFactory::creatHubProductPINFO()
{
    const CLogHelper log{"CProductFactory::creatHubProductPINFO"};
    if (!hubInPinfo || !isPortUsable())
        return false;

    auto hub = std::make_unique<CHubProduct>();
    hub->productInfo = fetcher.getProductInfo({});
    if (!describeHub(*hub))
        return false;

    const KeyValues keys = parseReply(hub->productInfo);
    const bool listed = keys.contains("hubs")
                            ? CSubProductHandler::fillAttrViaPinfoMultipleHubs(hub.get(), keys)
                            : CSubProductHandler::fillAttrViaPinfoSingleHub(hub.get(), keys);
    device->product = std::move(hub);
    return listed;
}

bool CProductFactory::creatHubProductRPTSCN()
{
    const CLogHelper log{"CProductFactory::creatHubProductRPTSCN"};
    if (!hubByRptscn || !isPortUsable())
        return false;

    auto hub = std::make_unique<CHubProduct>();
    CSubProductHandler::fillAttrViaRptscn(hub.get(), rptscnReply);
    if (isStopped() || !describeHub(*hub))
        return false;
    device->product = std::move(hub);
    return true;
}

// False when the factory was stopped on the way.
bool CProductFactory::describeHub(CHubProduct& hub)
{
    hub.productType = PT_HUB;
    if (!fillArchitectureAndFeatures(hub))
        return false;
    fillProductInfo(hub);
    return !isStopped();
}

// False when the factory was stopped on the way.
bool CProductFactory::fillArchitectureAndFeatures(CProduct& product)
{
    fillProductArchitecture(product);
    if (isStopped())
        return false;
    setFeatureViaArchitecture(&product);
    return !isStopped();
}

bool CProductFactory::isHubProduct()
{
    const CLogHelper log{"CProductFactory::isHubProduct"};
    if (!isPortUsable() || device->mode == DM_BOOT)
        return false;

    if (CProduct scratch; isSupportPINFO(scratch))
        return isHubProductViaPINFO(parseReply(scratch.productInfo));
    return isHubProductViaRPTSCN() && isHubProductViaBASLDA();
}

bool CProductFactory::isHubProductViaPINFO(const KeyValues& keys)
{
    const CLogHelper log{"CProductFactory::isHubProductViaPINFO"};
    hubInPinfo = isPortUsable() && (keys.contains("hubs") || keys.contains("hub-connections"));
    return hubInPinfo;
}

bool CProductFactory::isHubProductViaRPTSCN()
{
    const CLogHelper log{"CProductFactory::isHubProductViaRPTSCN"};
    const std::optional<std::string> reply = askHub("RPTSCN", "Doesn't support RPTSCN", log);
    hubByRptscn = reply.has_value();
    rptscnReply = reply.value_or("");
    return hubByRptscn;
}

bool CProductFactory::isHubProductViaBASLDA()
{
    const CLogHelper log{"CProductFactory::isHubProductViaBASLDA"};
    return askHub("BASLDA", "Doesn't support BASLDA", log).has_value();
}

// The text of an acknowledged reply. A hub may send its listing in front of the echo, so that part is kept.
std::optional<std::string> CProductFactory::askHub(const std::string& menu, const char* refusal,
                                                   const LogSource& log)
{
    if (!isPortUsable())
        return std::nullopt;
    const MenuResponse response = fetcher.ask(menu, {}, PREFIX_SYN_M_CR, /*dropLeading=*/false);
    if (response.code == MENU_ACK)
        return response.text;
    if (response.code != MENU_NO_REPLY)
        log.trace(refusal);
    return std::nullopt;
}

bool CProductFactory::isSupportCOMPID(const CProduct& product)
{
    const CLogHelper log{"CProductFactory::isSupportCOMPID"};
    const auto patience = withReadRetries(*portInfo, portInfo->readRetries * slowReplyFactor);
    return knowsCommand("COMPID?", product);
}

bool CProductFactory::isSupportPINFO(CProduct& product)
{
    const CLogHelper log{"CProductFactory::isSupportPINFO"};
    return fetcher.supportsProductInfo(*device, product.deviceAddress, product.productInfo, log);
}

bool CProductFactory::isSupportLSRDF2(const CProduct& product)
{
    const CLogHelper log{"CProductFactory::isSupportLSRDF2"};
    return knowsCommand("LSRDF2?", product);
}

bool CProductFactory::knowsCommand(const std::string& menu, const CProduct& product)
{
    const MenuResponse response = fetcher.ask(menu, product.deviceAddress);
    return response.code != MENU_NO_REPLY && response.code != MENU_ENQ;
}

bool CProductFactory::fillProductArchitecture(CProduct& product)
{
    const CLogHelper log{"CProductFactory::fillProductArchitecture"};
    const bool compid = isSupportCOMPID(product);
    log.trace(compid ? "Support COMPID." : "Not Support COMPID.");
    if (!compid && fetcher.hasLostDevice(device->interfaceType, log))
        return false;

    const bool pinfo = isSupportPINFO(product);
    log.trace(pinfo ? "Support P_INFO." : "Not support P_INFO.");
    const bool lsrdf2 = isSupportLSRDF2(product);
    log.trace(lsrdf2 ? "Support LSRDF2." : "Not support LSRDF2.");
    return CSubProductHandler::fillArchitecture(&product, pinfo, compid, lsrdf2);
}

void CProductFactory::setFeatureViaArchitecture(CProduct* product)
{
    const CLogHelper log{"CProductFactory::setFeatureViaArchitecture"};
    if (!device || !product)
        log.error("Device or product is NULL.");
    else if (device->mode != DM_BOOT && isPortUsable())
        CSubProductHandler::putFeatureViaStrucure(product);
}

bool CProductFactory::fillProductInfo(CProduct& product)
{
    const CLogHelper log{"CProductFactory::fillProductInfo"};
    if (!isPortUsable())
        return false;

    product.productInfo = fetcher.getProductInfo(product.deviceAddress);
    if (!product.productInfo.empty())
        readPinfoKeys(product, log);
    if (!askForMissingInfo(product, log))
        return false;
    fillProductFeatureSet(product);
    return true;
}

bool CProductFactory::askForMissingInfo(CProduct& product, const LogSource& log)
{
    using Question = std::string (CDeviceInfoFetcher::*)(const std::string&);
    const auto complete = [&](std::string& field, Question question, const char* label = nullptr) {
        if (!field.empty())
            return;
        field = (fetcher.*question)(product.deviceAddress);
        if (label)
            log.trace(label, field);
    };

    if (!isPortUsable())
        return false;
    complete(product.productName, &CDeviceInfoFetcher::getProductName, "Device module:");
    complete(product.description, &CDeviceInfoFetcher::getProductDescription, "Device description:");
    if (!isPortUsable())
        return false;
    complete(product.serialNumber, &CDeviceInfoFetcher::getSerialNum, "Serial Number:");
    if (!isPortUsable())
        return false;
    product.terminalId = fetcher.getTerminalID(product.deviceAddress);
    if (!isPortUsable())
        return false;
    complete(product.appSoftwarePartNumber, &CDeviceInfoFetcher::getAppSoftwarePartNumberREVWA);
    complete(product.appVersion, &CDeviceInfoFetcher::getAppVersionREVSW);
    complete(product.appDate, &CDeviceInfoFetcher::getFirmwareBuildDate);
    complete(product.appTime, &CDeviceInfoFetcher::getFirmwareBuildTime);
    return isPortUsable();
}

void CProductFactory::fillProductFeatureSet(CProduct& product)
{
    const CLogHelper log{"CProductFactory::fillProductFeatureSet"};
    if (device->mode == DM_BOOT)
        return;
    fillProductFeatureSetCustom(product, featureTableA);
    if (isPortUsable())
        fillProductFeatureSetCustom(product, featureTableB);
}

void CProductFactory::fillProductFeatureSetCustom(CProduct& product, std::span<const FeatureMenuRow> rows)
{
    const CLogHelper log{"CProductFactory::fillProductFeatureSetCustom"};
    std::string batch;
    for (const FeatureMenuRow& row : rows) {
        if (product.hasFeature(row.feature) || takeCachedFeature(product, row))
            continue;
        if (row.feature == EFS_WORKGROUP && !hubInPinfo && !hubByRptscn)
            log.trace("Not one hub device, will not send EFS_WORKGROUP menu!");
        else
            batch += concat(row.menu, ';');
    }
    if (batch.size() < menuTagLength || !isPortUsable())
        return;
    batch.pop_back();

    const auto patience = withReadRetries(*portInfo, portInfo->readRetries * slowReplyFactor);
    MenuResponse response;
    if (fetcher.getInfoViaMutipleMenu(response, batch, PREFIX_SYN_M_CR, TERMINATOR_EXCLAMATION,
                                      product.deviceAddress))
        addAnsweredFeatures(product, rows, response.text);
}

// True when an earlier reply settles the row, one way or the other.
bool CProductFactory::takeCachedFeature(CProduct& product, const FeatureMenuRow& row) const
{
    MenuResponse cached;
    if (!menuMemory || !menuMemory->find(std::string{row.menu.substr(0, menuTagLength)}, cached,
                                         product.deviceAddress, PREFIX_SYN_M_CR, TERMINATOR_EXCLAMATION))
        return false;
    if (cached.code == MENU_ACK || cached.code == MENU_NAK)
        product.features.push_back(row.feature);
    return true;
}
