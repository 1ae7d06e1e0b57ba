#pragma once

#include "sdk/device/Product.h"

// A hub or cradle. Of each attached device only the name, the address and the type are known.
class CHubProduct : public CProduct {
public:
    std::unique_ptr<CProduct> clone() const override { return std::make_unique<CHubProduct>(*this); }

    std::vector<CProduct> subProducts;
};
