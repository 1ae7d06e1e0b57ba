#include "platform/Win32.h"
#include "sdk/common/Logger.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <string>

namespace {

// Test programs run side by side, so each writes its logs and files in a folder of its own. The folder of a
// run that failed is kept for a look at those logs.
class WorkingFolder : public testing::Environment {
    void SetUp() override
    {
        const std::string name = concat("test-", GetCurrentProcessId(), '-', GetTickCount());
        folder = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }

    void TearDown() override
    {
        if (!testing::UnitTest::GetInstance()->Passed()) {
            std::printf("The working folder is kept: %s\n", folder.string().c_str());
            return;
        }
        std::filesystem::current_path(folder.parent_path());
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    testing::AddGlobalTestEnvironment(new WorkingFolder);
    return RUN_ALL_TESTS();
}
