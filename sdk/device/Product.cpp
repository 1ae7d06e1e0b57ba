#include "sdk/device/Product.h"

#include "sdk/common/Lists.h"

std::unique_ptr<CProduct> CProduct::clone() const
{
    return std::make_unique<CProduct>(*this);
}

bool CProduct::hasFeature(ProductFeature feature) const
{
    return isAmong(feature, features);
}
