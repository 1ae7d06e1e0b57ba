#include "sdk/device/SubProductHandler.h"

#include "sdk/common/Logger.h"

#include <algorithm>

namespace {

bool requireProduct(const CProduct* product, const LogSource& log)
{
    if (!product)
        log.error("null product pointer!");
    return product != nullptr;
}

bool requireHub(const CHubProduct* hub, const LogSource& log)
{
    if (!hub)
        log.error("null hub product pointer!");
    return hub != nullptr;
}

std::string_view valueOrEmpty(const KeyValues& keys, std::string_view key)
{
    const auto entry = keys.find(key);
    return entry == keys.end() ? std::string_view{} : entry->second;
}

// The numbers from 1 to `count` that some key begins with, between `head` and a '-', in rising order. A count
// comes from the device and may be anything, so the work is bounded by the keys.
std::vector<int> numbersInKeys(const KeyValues& keys, std::string_view head, int count)
{
    std::vector<int> numbers;
    for (auto entry = keys.lower_bound(head); entry != keys.end() && entry->first.starts_with(head);
         ++entry) {
        const int number = leadingInt(std::string_view{entry->first}.substr(head.size()));
        if (number >= 1 && number <= count && entry->first.starts_with(concat(head, number, '-')))
            numbers.push_back(number);
    }
    std::ranges::sort(numbers);
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

ProductType subProductType(std::string_view word)
{
    if (equalsNoCase(word, "external"))
        return PT_HUB_SUB_EXTERNAL;
    if (equalsNoCase(word, "internal"))
        return PT_HUB_SUB_INTERNAL;
    if (equalsNoCase(word, "internal-virtual"))
        return PT_HUB_SUB_INTERNAL_VIRTUAL;
    return PT_HUB_SUB;
}

void addSubProduct(CHubProduct& hub, std::string address, std::string_view name, ProductType type)
{
    CProduct& product = hub.subProducts.emplace_back();
    product.deviceAddress = std::move(address);
    product.productName = name;
    product.productType = type;
}

// Reads the devices of one hub, whose keys are `head`, a number and "-addr", "-name" or "-type".
void readConnections(CHubProduct& hub, const KeyValues& keys, std::string_view countKey,
                     std::string_view head, const LogSource& log)
{
    const std::string_view countText = valueOrEmpty(keys, countKey);
    const int count = leadingInt(countText);
    if (count <= 0) {
        log.trace("Wahoo,no more than 1 devices connected - hub-connection=", countText);
        return;
    }

    for (const int number : numbersInKeys(keys, head, count)) {
        const auto address = keys.find(concat(head, number, "-addr"));
        const auto name = keys.find(concat(head, number, "-name"));
        const auto typeWord = keys.find(concat(head, number, "-type"));
        if (address == keys.end() || name == keys.end() || typeWord == keys.end())
            continue;

        const ProductType type = subProductType(withoutLeadingBlanks(typeWord->second));
        if (type == PT_HUB_SUB)
            log.error("hubSubDevice has no type. P_INFO=");
        addSubProduct(hub, std::string{withoutLeadingBlanks(address->second)},
                      withoutLeadingBlanks(name->second), type);
    }
}

} // namespace

bool CSubProductHandler::fillArchitecture(CProduct* product, bool pinfo, bool compid, bool lsrdf2)
{
    const CLogHelper log{"CSubProductHandler::fillArchitecture"};
    if (!requireProduct(product, log))
        return false;

    const auto decide = [&](FirmwareArchitecture architecture, const char* name) {
        product->architecture = architecture;
        log.trace(name);
    };
    if (lsrdf2)
        decide(ARCH_QPD, "QPD.");
    else if (compid && pinfo)
        decide(ARCH_TORVI_R2, "Torvi release 2.");
    else if (compid)
        decide(ARCH_TORVI_R1, "Torvi release 1.");
    else if (pinfo)
        decide(ARCH_KAVU, "KAVU.");
    else
        decide(ARCH_LUMENO, "Lumeno.");
    return true;
}

void CSubProductHandler::putFeatureViaStrucure(CProduct* product)
{
    const CLogHelper log{"CSubProductHandler::putFeatureViaStrucure"};
    if (!requireProduct(product, log))
        return;

    switch (product->architecture) {
    case ARCH_TORVI_R1:
        product->features.push_back(EFS_COMPID);
        log.trace("Add feature - EFS_COMPID.");
        break;
    case ARCH_TORVI_R2:
        product->features.push_back(EFS_COMPID);
        product->features.push_back(EFS_FLASH_DLL_SUPPORT);
        log.trace("Add feature - EFS_COMPID,EFS_FLASH_DLL_SUPPORT.");
        break;
    case ARCH_KAVU:
        product->features.push_back(EFS_FLASH_DLL_SUPPORT);
        log.trace("Add feature - EFS_FLASH_DLL_SUPPORT.");
        break;
    default:
        break;
    }
}

bool CSubProductHandler::fillAttrViaPinfoSingleHub(CHubProduct* hub, const KeyValues& keys)
{
    const CLogHelper log{"CSubProductHandler::fillAttrViaPinfoSingleHub"};
    if (!requireHub(hub, log))
        return false;
    readConnections(*hub, keys, "hub-connections", "dev-", log);
    return true;
}

bool CSubProductHandler::fillAttrViaPinfoMultipleHubs(CHubProduct* hub, const KeyValues& keys)
{
    const CLogHelper log{"CSubProductHandler::fillAttrViaPinfoMultipleHubs"};
    if (!requireHub(hub, log))
        return false;

    const std::string_view countText = valueOrEmpty(keys, "hubs");
    const int count = leadingInt(countText);
    if (count <= 0)
        log.trace("Wahoo,no more than 1 HUB connected - hubs=", countText);
    // A hub that has keys but no count of its own is read as one with a count of 0.
    for (const int number : numbersInKeys(keys, "hub-", count))
        readConnections(*hub, keys, concat("hub-", number, "-connections"), concat("hub-", number, "-dev-"),
                        log);
    return true;
}

bool CSubProductHandler::fillAttrViaRptscn(CHubProduct* hub, std::string_view reply)
{
    const CLogHelper log{"CSubProductHandler::fillAttrViaRptscn"};
    if (!requireHub(hub, log))
        return false;
    hub->features.push_back(EFS_RPTSCN);

    // The reply is a table under a heading that begins with "Port", and that may be repeated.
    constexpr std::size_t nameColumn = 2;
    constexpr std::size_t addressColumn = 3;
    std::vector<std::string> lines;
    splitString(reply, "\r\n", lines, /*keepEmpty=*/false);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> columns;
        splitString(lines[i], " ", columns, /*keepEmpty=*/false);
        if (columns.size() <= addressColumn || equalsNoCase(columns.front(), "Port"))
            continue;
        const std::string& address = columns[addressColumn];
        addSubProduct(*hub, address.starts_with('#') ? address : "#" + address, columns[nameColumn],
                      PT_HUB_SUB_EXTERNAL);
    }
    return true;
}
