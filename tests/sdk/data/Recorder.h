#pragma once

#include "platform/Sync.h"
#include "sdk/data/Data.h"
#include "tests/support/Support.h"

#include <string>
#include <vector>

// A record in one comparable text: its class, what has been parsed out of it, and its bytes.
std::string describe(const CData& record);

// A data callback that keeps a description of each record.
class Recorder {
public:
    static void callback(void* recorder, std::unique_ptr<CData> record);

    // Hands over what has come, once that is at least `count` records or patience has run out.
    std::vector<std::string> take(std::size_t count = 0);

    // Runs in the callback, after the record has been kept. Set it before records come.
    std::function<void(const CData&)> reaction;

private:
    platform::Guarded<std::vector<std::string>> records;
};
