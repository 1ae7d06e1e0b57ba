// The delivery rules are tested from outside, in tests/system. Here is what a host cannot bring about at
// will.
#include "so/core/ScannerDataQ.h"

#include "platform/Window.h"
#include "tests/support/Support.h"

namespace {

class DataQ : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(window.create({.className = L"DataQTest", .parent = HWND_MESSAGE}));
        ASSERT_TRUE(queue.StartThread(window.get()));
    }

    bool scan(const std::string& data)
    {
        return queue.AddToQ({data, 'j', 'C', '0'}, CDataQ::MessageKind::Barcode);
    }

    // Passes over the AutoDisable notices. Null when patience runs out.
    std::unique_ptr<COPOSEvent> take()
    {
        std::unique_ptr<COPOSEvent> event;
        EXPECT_TRUE(eventually([&] {
            event = queue.TakeNext();
            return event && event->m_nType != COPOSEvent::Type::Notice;
        }));
        return event;
    }

    platform::Window window{[](UINT, WPARAM, LPARAM) { return std::nullopt; }};
    CScannerDataQ queue{1, VTLDbgBase::Null(), "no key"};
};

TEST_F(DataQ, ScansThatOutrunTheWakesAreAllKept)
{
    constexpr int count = 200;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(scan(intToString(i)));
    ASSERT_EQ(queue.GetDataCount(), count);

    for (int i = 0; i < count; ++i) {
        queue.SetDataEventEnabled(1);
        const auto event = take();
        ASSERT_TRUE(event);
        ASSERT_EQ(static_cast<const CDataEvent&>(*event).m_strData, concat("j]C0", i));
        queue.SetDataEventEnabled(0);
    }
}

TEST_F(DataQ, AnEventTakenBeforeAReleaseHasNoPartInTheNextClaim)
{
    queue.ProcessSUE(OPOS_SUE_UF_COMPLETE_DEV_NOT_RESTORED);
    const auto event = take();
    ASSERT_TRUE(event);
    EXPECT_TRUE(queue.IsCurrent(*event));

    queue.Shutdown();
    EXPECT_FALSE(scan("while released"));
    ASSERT_TRUE(queue.StartThread(window.get()));
    EXPECT_FALSE(queue.WhileCurrent(*event, [] { ADD_FAILURE() << "The step ran"; }));
    EXPECT_EQ(queue.GetDataCount(), 0);
}

} // namespace
