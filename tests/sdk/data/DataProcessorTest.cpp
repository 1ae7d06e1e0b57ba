/*
 * Drives a CDataProcessor from both ends: a simulated scanner feeds the port and records what is
 * written to it, while a Recorder at the callback keeps a text of each record handed on. start()
 * joins these parts, and the tests then compare texts. Where the order of threads matters, a
 * callback holds the worker on an event, or a Win32 import is swapped for a function of the test,
 * so that the moment under test comes about by design and not by luck.
 */
#include "sdk/data/DataProcessor.h"

#include "sdk/port/SerialPort.h"
#include "sdk/port/UsbHidBarcodeScanner.h"
#include "tests/sdk/data/Recorder.h"
#include "tests/support/ImportSwap.h"
#include "tests/support/SimTest.h"

#include <atomic>
#include <future>

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

namespace {

// Puts three bytes before the text and one after it. command("SERNUM?") is thus 3 + 7 + 1 = 11
// bytes, which is the length that the failed writes below report.
std::string command(std::string_view text)
{
    return concat("\x16M\r", text, '!');
}

// Members go in the reverse of their order here, so the processor ends first, while the port, the
// recorder and the gate that its threads may still use are there.
class DataProcessor : public SimTest {
protected:
    void start(sim::Link link = sim::Link::UsbSerial, ProcessorState state = DP_STATE_IDENTIFY,
               HandshakeFlags flags = {})
    {
        scanner = &machine.plug(link);
        if (link == sim::Link::Hid) {
            auto hidPort = std::make_unique<CUsbHidBarcodeScanner>();
            hidPort->setTimeout(100, patienceMs);
            port = std::move(hidPort);
        } else {
            port = std::make_unique<CSerialPort>();
        }
        // The port is open before the processor gets it, because the processor's reader starts to
        // use it without a further call from the test.
        EXPECT_EQ(port->open(scanner->port().path()), 0U);
        processor = std::make_unique<CDataProcessor>(port.get(), state, flags);
        EXPECT_EQ(processor->setCallback(&recorder, Recorder::callback, err), DP_OK);
    }

    // The reply's description, or the status and the error text.
    std::string ask(std::string_view text, std::uint32_t timeoutMs = patienceMs)
    {
        // Starts as a failure, so a reply that comes back without the status being set breaks the
        // check below.
        ProcessorStatus status = DP_UNAVAILABLE;
        std::string failure;
        const auto reply = processor->sendMsgSync(status, command(text), timeoutMs, failure);
        // A reply and DP_OK come together or not at all.
        EXPECT_EQ(status == DP_OK, reply != nullptr);
        return reply ? describe(*reply) : concat(status, ' ', failure);
    }

    // Keeps the worker in the callback of one record until `gate` is set.
    void holdWorker()
    {
        // The reaction stays in place after this record, but later ones pass straight through once
        // the gate is set. The wait is bounded, so a test that fails before it opens the gate does
        // not hang.
        recorder.reaction = [this](const CData&) { gate.wait(patienceMs); };
        scanner->send("first\x06!");
        // The recorder keeps a record before it runs the reaction, so from here on the worker is
        // in that wait or just about to enter it. Taking the record also leaves only later ones
        // for the test to count.
        EXPECT_EQ(recorder.take(1).size(), 1U);
    }

    // Sends one barcode frame so many times, each to be read as a chunk of its own, and gives the frame.
    std::string sendScans(std::size_t count)
    {
        const std::string scan = sim::barcodeFrame("42");
        scanner->splitOutput({scan.size()});
        for (std::size_t i = 0; i < count; ++i)
            scanner->send(scan);
        return scan;
    }

    // Manual reset keeps it signalled after the first wait, so one set() lets the held record and
    // those after it through.
    const platform::Event gate{platform::Event::Reset::Manual};
    sim::Scanner* scanner = nullptr;
    std::string err;
    Recorder recorder;
    std::unique_ptr<InterfacePort> port;
    std::unique_ptr<CDataProcessor> processor;
};

class DataProcessorOn : public DataProcessor, public testing::WithParamInterface<sim::Link> {};

INSTANTIATE_TEST_SUITE_P(, DataProcessorOn, testing::Values(sim::Link::UsbSerial, sim::Link::Hid),
                         [](const auto& info) { return info.param == sim::Link::Hid ? "Hid" : "Serial"; });

// A link, and the state that the processor leaves.
class DataProcessorSwitch : public DataProcessor,
                            public testing::WithParamInterface<std::tuple<sim::Link, ProcessorState>> {
protected:
    // Only the identify state sends a command that awaits a reply.
    ProcessorState stateNow()
    {
        ProcessorStatus status = DP_OK;
        std::string failure;
        // With no time to wait this is a mere probe: the raw state refuses it with DP_WRONG_STATE,
        // and another status means that the command was let through.
        processor->sendMsgSync(status, command("SERNUM?"), 0, failure);
        return status == DP_WRONG_STATE ? DP_STATE_RAW : DP_STATE_IDENTIFY;
    }
};

// Two links by two states make four runs of each test.
INSTANTIATE_TEST_SUITE_P(, DataProcessorSwitch,
                         testing::Combine(testing::Values(sim::Link::UsbSerial, sim::Link::Hid),
                                          testing::Values(DP_STATE_IDENTIFY, DP_STATE_RAW)),
                         [](const auto& info) {
                             return concat(std::get<0>(info.param) == sim::Link::Hid ? "Hid" : "Serial",
                                           std::get<1>(info.param) == DP_STATE_RAW ? "FromRaw"
                                                                                   : "FromIdentify");
                         });

} // namespace

TEST_P(DataProcessorOn, BarcodesImagesAndLongCommandsTravel)
{
    start(GetParam());
    EXPECT_EQ(processor->getDecHdr(err, patienceMs), '0');
    EXPECT_TRUE(processor->changeDecHdr(true, err, patienceMs));
    EXPECT_EQ(processor->getDecHdr(err, patienceMs), '1');

    // With the frame around it the command is 3 + 6 + 150 + 1 = 160 bytes long.
    const std::string text(150, 't');
    EXPECT_EQ(ask("MSGTXT" + text), "reply MSGTXT" + text + "\x06!");
    EXPECT_EQ(scanner->setting("MSGTXT"), text);

    const std::string image = sim::sampleBytes(100000);
    scanner->setImage(image);
    scanner->scan("2012345678903", sim::ean13);
    // Sent without waiting, so that its reply goes to the callback too, behind the barcode and the
    // image. One list then shows both the kinds of record and their order.
    EXPECT_EQ(processor->sendMsgAsync(command("IMGSHP"), err), DP_OK);
    EXPECT_THAT(recorder.take(3),
                ElementsAre("barcode 100 E0 2012345678903", "image 6 " + image, StartsWith("reply IMGSHP")));
}

TEST_P(DataProcessorOn, MessagesFromManyThreadsReachThePortWhole)
{
    // Each takes several writes, and on a COM port the reader adds its handshake bytes.
    const bool serial = GetParam() != sim::Link::Hid;
    start(GetParam(), DP_STATE_IDENTIFY, {.xon = serial});
    // A message is 3 + 6 + 100 + 1 = 110 bytes, so at 16 bytes a call it takes seven writes,
    // between which another thread could break in. That stays below the twelve calls after which
    // the port gives up.
    if (serial)
        scanner->port().limitWrites(16);
    const auto textOf = [](char letter) { return "MSGTXT" + std::string(100, letter); };

    constexpr std::size_t rounds = 4;
    std::vector<std::future<void>> senders;
    for (const char letter : {'a', 'b'}) {
        senders.push_back(std::async(std::launch::async, [&, letter] {
            std::string failure;
            for (std::size_t i = 0; i < rounds; ++i)
                EXPECT_EQ(processor->sendMsgAsync(command(textOf(letter)), failure), DP_OK);
        }));
    }
    // The destructor of a future from std::async waits for its task, so clearing the list joins
    // the senders.
    senders.clear();
    EXPECT_EQ(recorder.take(2 * rounds).size(), 2 * rounds);

    // Commands that wait also get their own replies.
    for (const char letter : {'a', 'b'}) {
        senders.push_back(std::async(std::launch::async, [&, letter] {
            for (std::size_t i = 0; i < rounds; ++i)
                EXPECT_EQ(ask(textOf(letter)), "reply " + textOf(letter) + "\x06!");
        }));
    }
    senders.clear();

    // Each letter was sent four times without waiting and four times with it, so eight whole
    // copies of each message are cut out. A foreign byte inside a message would keep it from being
    // found.
    std::string heard = scanner->heard();
    for (const char letter : {'a', 'b'}) {
        const std::string message = command(textOf(letter));
        for (std::size_t i = 0; i < 2 * rounds; ++i) {
            ASSERT_TRUE(contains(heard, message));
            heard.erase(heard.find(message), message.size());
        }
    }
    // Only handshake bytes may be left between the messages. Over HID nothing is left, and an
    // empty text gives npos as well.
    EXPECT_EQ(heard.find_first_not_of('\x11'), std::string::npos);
}

TEST_P(DataProcessorSwitch, WhatIsQueuedAtASwitchIsTakenInTheOldState)
{
    const auto [link, from] = GetParam();
    const ProcessorState to = from == DP_STATE_RAW ? DP_STATE_IDENTIFY : DP_STATE_RAW;
    start(link, from);
    // The probes of stateNow() send real commands in the identify state. Their replies would
    // otherwise mix with the records counted at the end.
    scanner->answer("", sim::Answer::Nothing);
    holdWorker();

    // The state reads new a moment before the worker is asked to switch, so several chunks wait: the switch
    // meets some of them still queued.
    constexpr std::size_t scans = 8;
    const std::string scan = sendScans(scans);
    ASSERT_TRUE(scanner->waitUntilRead());
    // The reader's next call comes only once it has queued what it read.
    const std::size_t reads = machine.deviceCalls("ReadFile");
    ASSERT_TRUE(eventually([&] { return machine.deviceCalls("ReadFile") > reads; }));

    // Runs on a thread of its own, since the switch waits for the worker and the worker is held
    // until this test opens the gate.
    auto switching = std::async(std::launch::async, [&] {
        std::string failure;
        return processor->switchProcessorState(to, false, false, failure, 0);
    });
    // Opening the gate earlier could let the worker empty the queue before the switch began, and
    // the test would pass without having met a queued chunk.
    EXPECT_TRUE(eventually([&] { return stateNow() == to; }));
    gate.set();
    EXPECT_EQ(switching.get(), DP_OK);
    // Each scan was read as one chunk, so the raw state also gives one record for each of the
    // eight.
    const std::string old = from == DP_STATE_RAW ? "raw " + scan : "barcode 106 C0 42";
    EXPECT_EQ(recorder.take(scans), std::vector(scans, old));
}

TEST_F(DataProcessor, AFailedCommandSaysWhyAndLeavesLaterRepliesToTheCallback)
{
    start();
    // Sends a reply that no command asked for. If the failed command still laid claim to replies,
    // this one would not reach the callback and take(1) would run out of patience.
    const auto expectRepliesAtTheCallback = [&] {
        scanner->send("late\x06!");
        EXPECT_THAT(recorder.take(1), ElementsAre("reply late\x06!"));
    };
    scanner->answer("", sim::Answer::Nothing);
    EXPECT_EQ(ask("SERNUM?", 10), "2 sendMsgSync wait until timeout!");
    expectRepliesAtTheCallback();

    machine.fail({"WriteFile"});
    EXPECT_THAT(ask("SERNUM?"),
                StartsWith("5 write to the interface port failed! Error Code is: 31 Error Description is: "));
    expectRepliesAtTheCallback();

    // The port gives up after twelve calls: a byte short is as much a failure as nothing at all.
    scanner->port().limitWrites(1);
    // The command is 3 + 9 + 1 = 13 bytes, and twelve calls at one byte each leave the last one
    // unsent.
    EXPECT_EQ(
        ask("SERNUM?AB"),
        "5 not fully write to the interface port! Sent data length is: 13 Actually write length is: 12");
    // The path without a wait meets the same shortage but words it differently.
    EXPECT_EQ(processor->sendMsgAsync(command("SERNUM?AB"), err), DP_IO_FAILED);
    EXPECT_EQ(err, "not fully write to the interface port!, expected length:13, actual length:12");

    // A stalled write now ends after a millisecond with nothing written, so the calls soon run out
    // and the length reported is 0.
    scanner->port().setTimeouts({.ReadIntervalTimeout = MAXDWORD, .WriteTotalTimeoutConstant = 1});
    scanner->port().stallWrites();
    EXPECT_EQ(ask("SERNUM?"),
              "5 not fully write to the interface port! Sent data length is: 11 Actually write length is: 0");
    // sendMsgAsync sends the text as it stands, so the expected length is 3, with no frame added.
    EXPECT_EQ(processor->sendMsgAsync("abc", err), DP_IO_FAILED);
    EXPECT_EQ(err, "not fully write to the interface port!, expected length:3, actual length:0");
}

// The reply comes in after the command's wait has run out, and before the command takes what the slot holds.
struct ReplyAfterTheWait {
    // The hook knows the command's wait by this value together with the thread, so the test has to
    // pass it as the timeout.
    static constexpr DWORD timeoutMs = 7;

    static DWORD WINAPI wait(HANDLE handle, DWORD waitMs)
    {
        const DWORD result = swap->original(handle, waitMs);
        // Other waits, and one that ends by a signal, go through unchanged.
        if (waitMs != timeoutMs || result != WAIT_TIMEOUT || GetCurrentThreadId() != command)
            return result;
        scanner->send("late\x06!");
        // Seeing the slot filled takes its signal, which nobody would have taken: it is given back.
        if (swap->original(handle, patienceMs) == WAIT_OBJECT_0)
            SetEvent(handle);
        // The caller is still told that its time ran out, although the reply now lies in the slot
        // and its signal is set.
        return WAIT_TIMEOUT;
    }

    // The hook is a plain function and can't capture anything, so what it needs reaches it through
    // these statics.
    static inline const ImportSwap<decltype(WaitForSingleObject)>* swap = nullptr;
    static inline sim::Scanner* scanner = nullptr;
    static inline DWORD command = 0;
};

TEST_F(DataProcessor, AReplyThatComesAsTheTimeRunsOutIsTheCommandsAllTheSame)
{
    start();
    scanner->answer("", sim::Answer::Nothing);
    const ImportSwap<decltype(WaitForSingleObject)> swap{"WaitForSingleObject", &ReplyAfterTheWait::wait};
    ReplyAfterTheWait::swap = &swap;
    ReplyAfterTheWait::scanner = scanner;
    // sendMsgSync waits on the thread that calls it, which here is the test's.
    ReplyAfterTheWait::command = GetCurrentThreadId();
    EXPECT_EQ(ask("SERNUM?", ReplyAfterTheWait::timeoutMs), "reply late\x06!");
    // The command got the reply, and the callback did not get it a second time.
    EXPECT_THAT(recorder.take(0), IsEmpty());
    // The signal of that reply is not the next command's.
    EXPECT_EQ(ask("SERNUM?", 10), "2 sendMsgSync wait until timeout!");
}

TEST_F(DataProcessor, AMessageThatAwaitsNoReplyStillGoesAfterTheHandshake)
{
    start(sim::Link::UsbSerial, DP_STATE_IDENTIFY, {.xon = 1, .ack = 1});
    // The reader's own, as it starts.
    ASSERT_TRUE(eventually([&] { return scanner->heard() == "\x11\x06"; }));
    // The test has first waited for the reader's two bytes, so the next two can only belong to
    // this message. In all 2 + 2 + 3 = 7 bytes are heard.
    EXPECT_EQ(processor->sendMsgAsync("abc", err), DP_OK);
    // The literal is split because a hex escape takes in as many hex digits as follow it, and a, b
    // and c are such digits.
    EXPECT_EQ(scanner->heard(), "\x11\x06\x11\x06"
                                "abc");
}

// On the test's thread, each lock that is only tried is found taken.
struct TriedLocksAreTaken {
    // For the test's thread it fails without touching the section, so there is nothing to leave
    // afterwards. Other threads get the true result, and the parser can go on working.
    static BOOL WINAPI tryEnter(CRITICAL_SECTION* section)
    {
        return GetCurrentThreadId() != thread && swap->original(section);
    }

    static inline const ImportSwap<decltype(TryEnterCriticalSection)>* swap = nullptr;
    static inline DWORD thread = 0;
};

TEST_F(DataProcessor, APatternListThatTheParserIsTooBusyForIsRefused)
{
    start();
    {
        // The swap lasts only for this block. After it the same call on the same thread finds the
        // lock free.
        const ImportSwap<decltype(TryEnterCriticalSection)> swap{"TryEnterCriticalSection",
                                                                 &TriedLocksAreTaken::tryEnter};
        TriedLocksAreTaken::swap = &swap;
        TriedLocksAreTaken::thread = GetCurrentThreadId();
        // The call gives up when it can't have the lock at once, instead of waiting for the
        // parser.
        EXPECT_EQ(processor->setPattern({"X!"}, err), DP_UNAVAILABLE);
        EXPECT_EQ(err, "busy to set the pattern!");
    }
    EXPECT_EQ(processor->setPattern({"X!"}, err), DP_OK);
    // The text has no \x06, so it comes out as a reply only because the new pattern ends one at
    // X!.
    scanner->send("aX!");
    EXPECT_THAT(recorder.take(1), ElementsAre("reply aX!"));
}

// A long message, such as a large menu command over HID, holds up neither the reading nor the parsing.
TEST_F(DataProcessor, WhatArrivesDuringAWriteIsHandedOnBeforeTheWriteEnds)
{
    start();
    bool heard = false;
    // The handler runs while the command is still being written. A record can reach the recorder
    // inside it only if the reader and the worker go on during the write.
    scanner->whenHeard("C39ENA", [&] {
        heard = true;
        scanner->send("first\x06!");
        EXPECT_THAT(recorder.take(1), ElementsAre("reply first\x06!"));
    });
    EXPECT_EQ(processor->sendMsgAsync(command("C39ENA1"), err), DP_OK);
    // Without this check the test would also pass if the handler, and the check within it, had not
    // run at all.
    EXPECT_TRUE(heard);
}

TEST_F(DataProcessor, WithoutAPortOrACallbackItRefuses)
{
    // A processor without a port can be made, and it is the calls on it that refuse. start() is
    // left out, so nothing is plugged in.
    processor = std::make_unique<CDataProcessor>(nullptr, DP_STATE_IDENTIFY, HandshakeFlags{});
    EXPECT_EQ(ask("SERNUM?"), "4 null interface port!");
    EXPECT_EQ(processor->sendMsgAsync("x", err), DP_UNAVAILABLE);
    EXPECT_EQ(processor->setCallback(nullptr, nullptr, err), DP_BAD_ARGUMENT);
    // This 0 is the null character and means no answer. A scanner whose header is off gives the
    // digit '0'.
    EXPECT_EQ(processor->getDecHdr(err, patienceMs), 0);
    EXPECT_EQ(err, "can't query the dechdr setting! no response get!");
}

TEST_F(DataProcessor, TheCallbackMaySendWhileACommandIsWaiting)
{
    start();
    // These calls are made from within the callback while ask() waits on the test's thread. They
    // would fail or hang if the processor kept its own locks while it ran the callback.
    recorder.reaction = [&](const CData&) {
        std::string failure;
        EXPECT_EQ(processor->setCallback(&recorder, Recorder::callback, failure), DP_OK);
        EXPECT_EQ(processor->setPattern({"\x06!"}, failure), DP_OK);
        EXPECT_EQ(processor->sendMsgAsync(command("OPSADM?"), failure), DP_OK);
    };
    // The scanner answers with a frame, which is no reply. It therefore goes to the callback and
    // sets off the reaction, and the command goes on waiting.
    scanner->answerWith("SERNUM", sim::frame("f"));
    // A waiting command takes the next reply that comes, whatever it echoes, so SERNUM? is given
    // the reply to the callback's OPSADM?.
    EXPECT_EQ(ask("SERNUM?"), "reply OPSADM0\x06!");
}

TEST_F(DataProcessor, TheDecodeHeaderFollowsTheStateAndARefusalRestoresIt)
{
    start(sim::Link::UsbSerial, DP_STATE_RAW);
    // The header is asked to be on for the identify state and off for the raw one.
    const auto switchTo = [&](ProcessorState state) {
        return processor->switchProcessorState(state, true, state == DP_STATE_IDENTIFY, err, patienceMs);
    };
    const auto scanned = [&] {
        scanner->scan("42");
        return recorder.take(1);
    };
    EXPECT_EQ(switchTo(DP_STATE_RAW), DP_OK);
    EXPECT_EQ(ask("SERNUM?"), "6 this call only works at identify mode!");
    // Neither a switch to the state it is already in nor a command refused in the raw state writes
    // a command to the port.
    EXPECT_THAT(scanner->commands(), IsEmpty());

    scanner->answer("DECHDR", sim::Answer::Nak);
    EXPECT_EQ(switchTo(DP_STATE_IDENTIFY), DP_UNAVAILABLE);
    EXPECT_EQ(err, "can't turn on dechdr! restore state!");
    // The state is raw again, so the scan comes out as the bytes that the scanner sent, with the
    // carriage return at their end.
    EXPECT_THAT(scanned(), ElementsAre("raw 42\r"));

    scanner->answer("DECHDR", sim::Answer::Normal);
    EXPECT_EQ(switchTo(DP_STATE_IDENTIFY), DP_OK);
    EXPECT_THAT(scanned(), ElementsAre("barcode 106 C0 42"));

    // Once this is answered, the frame before it is done with.
    scanner->answer("DECHDR?", sim::Answer::Enq);
    EXPECT_EQ(processor->getDecHdr(err, patienceMs), 0);
    EXPECT_EQ(err, "can't query the dechdr setting! the response is not ACK!");

    EXPECT_EQ(switchTo(DP_STATE_RAW), DP_OK);
    EXPECT_THAT(scanned(), ElementsAre("raw 42\r"));
}

TEST_F(DataProcessor, TheStateDoesNotSwitchInsideAFrame)
{
    const LogCapture log;
    start();
    // Eight bytes are only the beginning of the frame, so the parser has to keep them and wait for
    // the rest.
    scanner->send(sim::frame("ab").substr(0, 8));
    EXPECT_TRUE(eventually([&] { return log.has("can't get whole data exit now."); }));
    // A switch now would part the frame between two states, so it is refused and the eight bytes
    // stay where they are.
    EXPECT_EQ(processor->switchProcessorState(DP_STATE_RAW, false, false, err, 0), DP_UNAVAILABLE);
    EXPECT_EQ(err, "busy with identifying data now!");

    // Staying in the state is no switch, which would refuse or drop the frame.
    EXPECT_EQ(processor->switchProcessorState(DP_STATE_IDENTIFY, true, true, err, 0), DP_OK);
    scanner->send(sim::frame("ab").substr(8));
    // The refused switch and the one to the same state have cost the frame nothing: both parts
    // come out as one record.
    EXPECT_THAT(recorder.take(1), ElementsAre("raw ab"));
    // The log capture is a local and goes before the fixture's members, so the processor is ended
    // here while the capture still stands.
    processor.reset();
}

TEST_F(DataProcessor, AFrameBegunDuringASwitchToRawIsDroppedAndHoldsUpNoLaterSwitch)
{
    start();
    // The worker comes to the frame only after the switch has found the parser idle.
    recorder.reaction = [this](const CData&) { gate.wait(patienceMs); };
    scanner->answer("DECHDR", sim::Answer::Nothing);
    // The command to turn the header off goes out after the check for an idle parser, which makes
    // its arrival the right moment to let the worker go on to the frame.
    scanner->whenHeard("DECHDR0", [this] { gate.set(); });
    // Both go out in one send: the reply holds the worker, and the first eight bytes of a frame
    // wait behind it.
    scanner->send("first\x06!" + sim::frame("ab").substr(0, 8));
    EXPECT_EQ(recorder.take(1).size(), 1U);
    // The switch to raw succeeds although DECHDR0 gets no answer.
    EXPECT_EQ(processor->switchProcessorState(DP_STATE_RAW, true, false, err, 0), DP_OK);

    // If the eight bytes were still kept, this switch would be refused as busy with identifying
    // data.
    EXPECT_EQ(processor->switchProcessorState(DP_STATE_IDENTIFY, false, false, err, 0), DP_OK) << err;
    scanner->send("after\x06!");
    EXPECT_THAT(recorder.take(1), ElementsAre("reply after\x06!"));
}

// A switch is taken once: the frames that come after it may span reads.
TEST_F(DataProcessor, AFrameInPiecesAfterASwitchComesWhole)
{
    const LogCapture log;
    start(sim::Link::UsbSerial, DP_STATE_RAW);
    EXPECT_EQ(processor->switchProcessorState(DP_STATE_IDENTIFY, false, false, err, 0), DP_OK) << err;
    const std::string scan = sim::barcodeFrame("42");
    scanner->send(scan.substr(0, 8));
    // Waits until the parser has met the first part alone. Otherwise both parts might be read as
    // one chunk, and the test would show nothing.
    ASSERT_TRUE(eventually([&] { return log.has("can't get whole data exit now."); }));
    scanner->send(scan.substr(8));
    EXPECT_THAT(recorder.take(1), ElementsAre("barcode 106 C0 42"));
}

// Whether the first wait of one thread found its object signalled already.
struct FirstWait {
    static DWORD WINAPI wait(HANDLE object, DWORD timeoutMs)
    {
        // A wait of 0 asks for the state of the object without blocking. The answer is stored
        // before seen is set, so whoever finds seen true can rely on early.
        if (GetCurrentThreadId() == thread && !seen) {
            early = swap->original(object, 0) == WAIT_OBJECT_0;
            seen = true;
        }
        return swap->original(object, timeoutMs);
    }

    static inline const ImportSwap<decltype(WaitForSingleObject)>* swap = nullptr;
    static inline std::atomic<DWORD> thread = 0;
    static inline std::atomic<bool> seen = false;
    static inline std::atomic<bool> early = false;
};

// The worker is held in a callback while the second switch waits for it.
TEST_F(DataProcessor, EachSwitchWaitsUntilTheWorkerHasMadeIt)
{
    start(sim::Link::UsbSerial, DP_STATE_RAW);
    // The first switch is made and over before the one under test. A signal it had left behind
    // would let the second return too soon.
    EXPECT_EQ(processor->switchProcessorState(DP_STATE_IDENTIFY, false, false, err, 0), DP_OK) << err;
    holdWorker();
    const ImportSwap<decltype(WaitForSingleObject)> swap{"WaitForSingleObject", &FirstWait::wait};
    FirstWait::swap = &swap;
    auto switching = std::async(std::launch::async, [this] {
        // Set inside the task and just before the call, so that the first wait the hook sees on
        // this thread is the switch's own.
        FirstWait::thread = GetCurrentThreadId();
        std::string failure;
        return processor->switchProcessorState(DP_STATE_RAW, false, false, failure, 0);
    });
    // The worker stays held until the hook has looked, so a signal found by then can't come from
    // the second switch being made.
    EXPECT_TRUE(eventually([] { return FirstWait::seen.load(); }));
    gate.set();
    EXPECT_EQ(switching.get(), DP_OK);
    EXPECT_FALSE(FirstWait::early) << "The switch did not wait for the worker";
}

TEST_F(DataProcessor, ABacklogFarBeyondTheSemaphoreFlowsWithoutFurtherSignals)
{
    start(sim::Link::Hid);
    holdWorker();
    const std::string image = sim::sampleBytes(500000);
    scanner->send(sim::imageFrame(image));
    ASSERT_TRUE(scanner->waitUntilRead());

    // Nothing more is sent after this, so the worker has to work through the whole backlog on the
    // signals it already has.
    gate.set();
    // Compared with == inside EXPECT_TRUE so that a failure does not print half a megabyte twice.
    EXPECT_TRUE(recorder.take(1) == std::vector{"image 8 " + image});
}

TEST_F(DataProcessor, WhatHasBeenReadIsHandedOnBeforeItEnds)
{
    const LogCapture log;
    start();
    holdWorker();
    constexpr std::size_t scans = 400;
    sendScans(scans);
    EXPECT_TRUE(scanner->waitUntilRead());

    // The end waits for the held worker, so it needs a thread of its own while this one opens the
    // gate.
    auto ending = std::async(std::launch::async, [&] { processor.reset(); });
    // The reader is gone before the worker is let go, so the 400 scans can only come from what was
    // queued.
    EXPECT_TRUE(eventually([&] { return log.has("CDataReceiver::shutdown exit now."); }));
    gate.set();
    ending.get();
    // take() without a count does not wait: the records must be there by the time the processor
    // has ended.
    EXPECT_EQ(recorder.take().size(), scans);
}

TEST_F(DataProcessor, ADeviceThatOutrunsTheCallbackHoldsUpNeitherASwitchNorTheEnd)
{
    start(sim::Link::UsbSerial, DP_STATE_RAW);
    recorder.reaction = [&](const CData&) {
        // Each record brings on another, and that one is queued before the callback returns.
        const std::size_t goal = machine.deviceCalls("ReadFile") + 2;
        scanner->send("more\x06!");
        std::ignore = eventually([&] { return machine.deviceCalls("ReadFile") >= goal; }, 200);
    };
    scanner->send("more\x06!");
    // Only the start is compared, because a chunk read in the raw state may hold more than one of
    // the messages.
    EXPECT_THAT(recorder.take(3), testing::Each(StartsWith("raw more")));

    // A switch that waited for an empty queue would not return here, since each callback brings on
    // the next record.
    EXPECT_EQ(processor->switchProcessorState(DP_STATE_IDENTIFY, false, false, err, 0), DP_OK);
    // Drops the raw records from before the switch, so that the next three must all have been made
    // in the new state.
    recorder.take();
    EXPECT_THAT(recorder.take(3), testing::Each("reply more\x06!"));
    // The device still answers each callback with more, and the processor must end all the same.
    processor.reset();
}
