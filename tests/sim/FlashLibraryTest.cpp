#include "sim/FlashLibrary.h"

#include "tests/support/SimTest.h"

#include <future>

// Outside the unnamed namespace, or the compiler would take it that nothing implements it.
struct StandInTool {
    virtual std::uint32_t flash(void* context, const wchar_t* file) = 0;
    virtual void unused() = 0;
    virtual std::uint32_t set(sim::FlashOption option, const void* data, std::uint32_t size) = 0;

protected:
    ~StandInTool() = default;
};

namespace {

template <typename Function>
Function* entry(const platform::Library& library, const char* name)
{
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(library.get(), name)));
}

void noteProgress(void* reports, std::uint32_t, std::uint32_t done, std::uint32_t)
{
    static_cast<std::vector<std::uint32_t>*>(reports)->push_back(done);
}

using SimFlash = SimTest;

TEST_F(SimFlash, ChecksItsInputAndFollowsItsScriptAcrossLoads)
{
    const auto file = sim::FlashLibrary::install(7, ".") / "VTFLASH07.DLL";
    const auto firmware = sim::FlashLibrary::writeFirmware();
    sim::FlashLibrary library{{.result = 6, .progress = {1, 2, 3}, .holdAfter = 2}};
    const std::uint32_t one = 1;

    for (const bool cancel : {true, false}) {
        const platform::Library loaded{LoadLibraryW(file.c_str())};
        StandInTool& tool = *entry<StandInTool*()>(loaded, "CreateFlashTool")();
        std::vector<std::uint32_t> reports;
        EXPECT_EQ(tool.set(sim::FlashOption::PortFileName, L"port", 10), 1u);
        EXPECT_EQ(tool.flash(&reports, firmware.c_str()), 1u);
        EXPECT_EQ(tool.set(sim::FlashOption::PortFileName, L"port", 8), 0u);
        EXPECT_EQ(tool.set(sim::FlashOption::Interface, &one, 4), 0u);
        EXPECT_EQ(tool.set(sim::FlashOption::Callback, reinterpret_cast<void*>(noteProgress), 4), 0u);
        EXPECT_EQ(tool.flash(&reports, file.c_str()), 3u);

        auto result = std::async(std::launch::async, [&] { return tool.flash(&reports, firmware.c_str()); });
        EXPECT_TRUE(library.waitUntilHeld());
        if (cancel)
            tool.set(sim::FlashOption::Cancel, &one, 4);
        else
            library.release();
        EXPECT_EQ(result.get(), cancel ? 2u : 6u);
        EXPECT_EQ(reports.size(), cancel ? 2u : 3u);

        // Once the library is attached, its own look at the file reaches the simulator.
        machine.attach(loaded.get());
        tool.flash(&reports, L"COM1");
        entry<void(StandInTool*)>(loaded, "DestroyFlashTool")(&tool);
    }
    EXPECT_EQ(machine.deviceCalls("CreateFileW"), 2u);
    EXPECT_EQ(GetModuleHandleW(L"VTFLASH07.DLL"), nullptr);
    EXPECT_EQ(library.record().liveTools, 0u);
    EXPECT_EQ(library.record().portFileName, L"port");
}

} // namespace
