#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The firmware families, told apart by the commands that they know.
enum FirmwareArchitecture : std::int32_t {
    ARCH_UNKNOWN = -1,
    ARCH_LUMENO = 0,   // none of those below
    ARCH_TORVI_R1 = 1, // COMPID
    ARCH_TORVI_R2 = 2, // COMPID and P_INFO
    ARCH_KAVU = 3,     // P_INFO
    ARCH_QPD = 4,      // LSRDF2
};

enum ProductType : std::int32_t {
    PT_NONE = 0, // also what quick identification leaves
    PT_NORMAL = 1,
    PT_HUB = 2,
    PT_HUB_SUB = 3, // attached to a hub that did not say how
    PT_HUB_SUB_EXTERNAL = 4,
    PT_HUB_SUB_INTERNAL = 5,
    PT_HUB_SUB_INTERNAL_VIRTUAL = 6,
};

// The optional menu commands that a scanner may know.
enum ProductFeature : std::int32_t {
    EFS_TRM = 1,
    EFS_CBLTBL = 2,
    EFS_ACTSTA = 3,
    EFS_PLGENA = 4,
    EFS_IMGSNP = 5,
    EFS_C39ENA = 6,
    EFS_IDMENA = 7,
    EFS_PDFENA = 8,
    EFS_OCRENA = 9,
    EFS_CPCENA = 10,
    EFS_NETCKX = 11,
    EFS_BASLDA = 12,
    EFS_RPTSCN = 13,
    EFS_FLASH_DLL_SUPPORT = 14,
    EFS_COMPID = 15,
    EFS_WORKGROUP = 17,
};

// How much a scanner is asked. Quick identification learns only its name and serial number; every other level
// is a full one.
inline constexpr int fullInfoLevel = 1;
inline constexpr int quickInfoLevel = 2;

// What a scanner says about itself. A text that it did not give is empty.
class CProduct {
public:
    virtual ~CProduct() = default;

    // A copy of the same class.
    virtual std::unique_ptr<CProduct> clone() const;

    bool hasFeature(ProductFeature feature) const;

    FirmwareArchitecture architecture = ARCH_UNKNOWN;
    ProductType productType = PT_NONE;
    std::string productName;
    std::string description;
    std::string deviceAddress; // Behind a hub; empty for the scanner on the port itself.
    std::string productInfo;   // The whole P_INFO reply.
    std::string serialNumber;  // The same on every interface of one scanner.
    std::string appSoftwarePartNumber;
    std::string appVersion;
    std::string appDate;
    std::string appTime;
    std::string bootSoftwarePartNumber;
    std::string bootVersion;
    std::string bootDate;
    std::string bootTime;
    std::vector<ProductFeature> features; // In the order found.
    int flashType = -1;                   // The number of the flashing library that suits it.
    int terminalId = -1;
};
