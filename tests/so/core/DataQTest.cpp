// The delivery rules are tested from outside, in tests/system. Here is what a host cannot bring about at
// will.
#include "so/core/ScannerDataQ.h"

#include "platform/Window.h"
#include "sim/Machine.h"
#include "tests/support/Support.h"

#include <atomic>
#include <thread>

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

    // True once the queue has offered its head at least this many more times.
    bool offered(int times)
    {
        int offers = 0;
        return eventually([&] {
            MSG message{};
            while (PeekMessageW(&message, window.get(), WM_COMMAND, WM_COMMAND, PM_REMOVE))
                offers += message.wParam == eventCommandId ? 1 : 0;
            return offers >= times;
        });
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

// An error's handler answers for the events behind it: offers made before its answer take none of them.
TEST_F(DataQ, OffersMadeBeforeAnErrorIsAnsweredTakeNothingAfterwards)
{
    queue.SetDataEventEnabled(1);
    ASSERT_TRUE(queue.AddToQ(OPOS_E_FAILURE));
    ASSERT_TRUE(offered(1));
    ASSERT_TRUE(scan("behind"));
    ASSERT_TRUE(offered(1));

    const auto error = take();
    ASSERT_TRUE(error);
    ASSERT_EQ(error->m_nType, COPOSEvent::Type::Error);
    queue.SetPaused(true);
    queue.SetPaused(false);
    EXPECT_FALSE(queue.TakeNext());

    queue.Release();
    const auto data = take();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->m_nType, COPOSEvent::Type::Data);
}

// The dialog's end waits for a barcode on its way to the dialog, which would otherwise change the data
// properties after the dialog has gone. With the clock held, the wait gives up only when the barcode arrives.
TEST_F(DataQ, TheDialogsEndWaitsForABarcodeOnItsWayToIt)
{
    sim::Machine machine;
    machine.attach();
    machine.holdTicks(sim::forever);
    const platform::Event reached{platform::Event::Reset::Manual};
    const platform::Event letGo{platform::Event::Reset::Manual};
    std::atomic<bool> arrived = false;
    std::atomic<bool> ended = false;
    std::atomic<bool> arrivedFirst = false;
    std::jthread scanning;
    std::jthread ending;
    const platform::ScopeExit cleanUp{[&] {
        letGo.set();
        machine.holdTicks(0);
    }};

    queue.SetPostDirectly([&](const CDataEvent& event) {
        if (event.m_strData.ends_with("held")) {
            reached.set();
            letGo.wait(INFINITE);
            arrived = true;
        }
    });
    scanning = std::jthread{[&] { scan("held"); }};
    ASSERT_TRUE(reached.wait(patienceMs));

    ending = std::jthread{[&] {
        queue.SetPostDirectly({});
        arrivedFirst = arrived.load();
        ended = true;
    }};
    // A scan reaches the list once the end has begun.
    ASSERT_TRUE(eventually([&] { return scan("after"), queue.GetDataCount() > 0; }));
    EXPECT_FALSE(eventually([&] { return ended.load(); }, momentMs)) << "The end did not wait";

    letGo.set();
    ASSERT_TRUE(eventually([&] { return ended.load(); }));
    EXPECT_TRUE(arrivedFirst);
}

} // namespace
