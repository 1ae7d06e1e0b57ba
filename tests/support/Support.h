// What most tests need.
#pragma once

#include "sdk/common/LogOutput.h"
#include "sdk/common/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// How long a test waits for something that should happen. Only a failing test ever waits it out.
inline constexpr std::uint32_t patienceMs = 30000;

// How long a test watches for something that should not happen. A busy machine can only hide a fault here.
inline constexpr std::uint32_t momentMs = 50;

// Waits until the condition holds; false when patience runs out. The simulator's moved tick count has no
// effect.
[[nodiscard]] bool eventually(const std::function<bool()>& condition, std::uint32_t limitMs = patienceMs);

std::string readFile(const std::filesystem::path& path);

// How many times a piece occurs in a text, counting overlaps.
std::size_t occurrences(std::string_view text, std::string_view piece);

// Collects the SDK's log lines while it lives. It must outlive every thread that logs.
class LogCapture : private CLogOutput {
public:
    explicit LogCapture(int level = 1);
    ~LogCapture() override;

    std::string text() const;
    bool has(std::string_view piece) const { return contains(text(), piece); }

private:
    bool write(std::string_view line) override;

    const CLogger previous = *getLoggerInstance();
    std::string lines;
};
