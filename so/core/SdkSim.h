#pragma once

#include "sdk/data/BarcodeData.h"
#include "so/core/OPOSZorva.h"

// Plays the SDK towards the bridge, so that a host can try out its handling of error events.
class CSdkSim {
public:
    explicit CSdkSim(COPOSZorva& bridge) : m_Bridge{bridge} {}

    // A barcode record without data.
    void InjectBarcode() { m_Bridge.AsynchCallBack(std::make_unique<CBarcodeData>()); }

private:
    COPOSZorva& m_Bridge;
};
