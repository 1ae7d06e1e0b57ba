/*
 * Runs a CDataReceiver on a simulated serial scanner and looks at its queue, its semaphore and the
 * handshake bytes it writes. The receiver reads on a thread of its own from its construction on,
 * so the tests count ReadFile calls or wait for the semaphore to learn how far it has come.
 */
#include "sdk/data/DataReceiver.h"

#include "sdk/port/SerialPort.h"
#include "tests/sdk/data/Recorder.h"
#include "tests/support/LockWaits.h"
#include "tests/support/SimTest.h"

namespace {

class DataReceiver : public SimTest {
protected:
    DataReceiver() { EXPECT_EQ(port.open(scanner.port().path()), 0U); }

    // A successful wait also takes one signal from the semaphore, so each call stands for one
    // chunk.
    bool isSignalled() const { return WaitForSingleObject(semaphore.get(), patienceMs) == WAIT_OBJECT_0; }

    bool waitForReads(std::size_t more) const
    {
        // The goal counts from the moment of this call, so reads made before it do not help to
        // reach it.
        const std::size_t goal = machine.deviceCalls("ReadFile") + more;
        return eventually([&] { return machine.deviceCalls("ReadFile") >= goal; });
    }

    sim::Scanner& scanner = machine.plug(sim::Link::UsbSerial);
    CSerialPort port;
    const platform::Semaphore semaphore{1};
};

} // namespace

TEST_F(DataReceiver, TheHandshakeBytesGoOutAtTheStartAndOnceAfterABurst)
{
    scanner.splitOutput({1});
    // The bytes are expected once for the start and once for the burst of three chunks, not once
    // for each chunk. With xon at 2 no \x11 is sent.
    for (const auto& [flags, heard] : {std::pair{HandshakeFlags{.xon = 1, .ack = 1}, "\x11\x06\x11\x06"},
                                       {{.ack = 1}, "\x06\x06"},
                                       {{.xon = 2, .ack = 1}, "\x06\x06"},
                                       {{.cts = 1, .xon = 2}, ""}}) {
        scanner.clearRecord();
        scanner.send("abc");
        CDataReceiver receiver{nullptr, &port, flags};
        // Three reads bring the three bytes, and seven leave room for empty ones after them, where
        // the burst is over.
        ASSERT_TRUE(waitForReads(7));
        receiver.shutdown();
        EXPECT_EQ(scanner.heard(), heard);
        EXPECT_EQ(receiver.queueLength(), 3U);
    }
}

TEST_F(DataReceiver, EachChunkIsQueuedInOrderAndSignalledEvenPastAFullSemaphore)
{
    scanner.splitOutput({2});
    scanner.send("abcde");
    CDataReceiver receiver{&semaphore, &port, {}};
    // The fourth read begins only after the third chunk, "e", has been queued.
    ASSERT_TRUE(waitForReads(4));
    // getAt only looks: the loop below still finds all three chunks in the queue.
    EXPECT_EQ(describe(*receiver.getAt(2)), "raw e");
    EXPECT_EQ(receiver.getAt(3), nullptr);

    for (const char* expected : {"raw ab", "raw cd", "raw e"}) {
        ASSERT_TRUE(isSignalled());
        EXPECT_EQ(describe(*receiver.getQHead()), expected);
    }
    EXPECT_EQ(receiver.getQHead(), nullptr);
}

TEST_F(DataReceiver, ReadingGoesOnAfterFailuresOfWhichATimeoutIsNotLogged)
{
    for (const std::uint32_t error : {997, 1460, 31}) {
        const LogCapture log{4};
        // Three reads in a row fail before one succeeds, so a reader that stopped at a failure
        // would not deliver the text.
        machine.fail({"ReadFile", 1, 3, error});
        scanner.send("after");
        CDataReceiver receiver{&semaphore, &port, {}};
        ASSERT_TRUE(isSignalled());
        EXPECT_EQ(describe(*receiver.getQHead()), "raw after");
        EXPECT_EQ(log.has("read interface error!"), error == 31);
    }
}

TEST_F(DataReceiver, AChunkIsTakenAndQueuedOnlyUnderTheQueuesLock)
{
    scanner.send("a");
    CDataReceiver receiver{&semaphore, &port, {}};
    ASSERT_TRUE(isSignalled());
    receiver.shutdown();

    const LockWaits waits;
    EXPECT_EQ(receiver.queueLength(), 1U);
    // The receiver does not hand out its lock. queueLength() has just entered it on this thread,
    // which is how the test learns which one it is.
    CRITICAL_SECTION* const queueLock = waits.lastEntered(GetCurrentThreadId());
    ASSERT_NE(queueLock, nullptr);
    EnterCriticalSection(queueLock);
    std::unique_ptr<CData> taken;
    std::atomic<bool> done = false;
    std::atomic<bool> added = false;
    CThread taking{[&] {
        taken = receiver.getQHead();
        done = true;
    }};
    // Ends as soon as the thread has either finished or come to wait for a lock, so no fixed delay
    // is needed to show that it is held up.
    EXPECT_TRUE(eventually([&] { return done || waits.include(taking.id()); }));
    EXPECT_FALSE(done) << "The chunk was taken while the reader could have been queueing another";
    CThread adding{[&] {
        receiver.addToQueue(makeRecord<CData>(asBytes("b")));
        added = true;
    }};
    EXPECT_TRUE(eventually([&] { return added || waits.include(adding.id()); }));
    EXPECT_FALSE(added) << "A chunk was queued while another thread could have been taking one";
    LeaveCriticalSection(queueLock);

    taking.join(LogSource{"test"});
    adding.join(LogSource{"test"});
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(describe(*taken), "raw a");
    // Whichever thread gets the lock first, "a" stood at the head and is taken, and "b" is left.
    EXPECT_EQ(receiver.queueLength(), 1U);
}
