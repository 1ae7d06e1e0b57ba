// The library under failing devices, under races, and over a long life.
//
// VT_STRESS_LONG=1 lengthens each test from seconds to many minutes. VT_STRESS_SEED=n repeats the random
// choices of an earlier run, though not its timing.
#include "tests/system/SystemTest.h"

#include "sdk/common/CritSecGuard.h"
#include "sdk/common/Lists.h"
#include "sdk/common/Text.h"
#include "sdk/common/Thread.h"
#include "sim/Footprint.h"
#include "tests/system/Watchdog.h"

#include <iostream>
#include <map>
#include <random>

using namespace std::chrono_literals;

namespace {

const bool atLength = std::getenv("VT_STRESS_LONG") != nullptr;

constexpr std::uint32_t commandTimeoutMs = 10000;

constexpr std::array<long, 12> documentedResults{
    OPOS_SUCCESS,      OPOS_E_CLOSED,  OPOS_E_NOTCLAIMED, OPOS_E_NOSERVICE, OPOS_E_DISABLED, OPOS_E_ILLEGAL,
    OPOS_E_NOHARDWARE, OPOS_E_NOEXIST, OPOS_E_FAILURE,    OPOS_E_TIMEOUT,   OPOS_E_BUSY,     OPOS_E_EXTENDED,
};

void report(const auto&... pieces)
{
    std::cout << concat(pieces...) << std::endl;
}

unsigned chooseSeed()
{
    const char* const given = std::getenv("VT_STRESS_SEED");
    return given ? std::stoul(given) : std::random_device{}();
}

// The data of the nth scan. It takes one to four HID reports.
std::string labelOf(int number)
{
    return concat(number, ':', std::string(number % 157, static_cast<char>('A' + number % 26)));
}

class Stress : public SystemTestWith<sim::Link> {
protected:
    Stress()
    {
        current = this;
        report("VT_STRESS_SEED=", seed);
    }

    void TearDown() override
    {
        watchdog.watch("the unload", [this] { unload(); });
    }

    // The fixture's own callbacks keep every event, and a long run would see that as a leak.
    void initCounting()
    {
        init();
        so->Set_DataEventFP([](long) WINAPI { current->takeScan(); });
        so->Set_StatusEventFP(nullptr);
    }

    unsigned below(unsigned limit)
    {
        return random.with([&](std::mt19937& engine) { return engine() % limit; });
    }

    // True when the call succeeds.
    template <typename Call>
    bool call(std::string_view name, Call body)
    {
        const long result = watchdog.watch(name, body);
        EXPECT_TRUE(isAmong(result, documentedResults)) << name << " gave " << result;
        EXPECT_TRUE(result == OPOS_SUCCESS || troubled) << name << " gave " << result;
        return result == OPOS_SUCCESS;
    }

    bool sendScan()
    {
        const bool sent = scanner.scan(labelOf(lastSent + 1));
        lastSent += sent;
        return sent;
    }

    // From the open to the close, whatever each step gives. `use` runs if the scanner could be enabled.
    void runSequence(const std::function<void()>& use)
    {
        call("the open", [this] { return open(); });
        call("the claim", [this] { return so->ScannerClaimDevice(patienceMs); });
        call("allowing data events", [this] { return set(PIDX_DataEventEnabled, 1); });
        if (call("enabling", [this] { return set(PIDX_DeviceEnabled, 1); }))
            use();
        call("the command", [this] { return directIo(VT_DIO_MENU_COMMAND, "C39ENA?").result; });
        call("the release", so->ScannerReleaseDevice);
        call("the close", so->ScannerCloseService);
        EXPECT_THAT(machine.leftOpen(), testing::IsEmpty());
    }

    void deliverScans(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(sendScan());
        // Patience is for each scan, since a burst takes long on a busy machine.
        for (int before = lastArrived; before != lastSent; before = lastArrived)
            ASSERT_TRUE(eventually([&] { return lastArrived != before; })) << "Nothing came after " << before;
    }

    void expectToWork()
    {
        watchdog.hurryWhile(nullptr);
        {
            const CCritSecGuard guard{arrivalLock};
            troubled = false;
            lastArrived = lastSent;
        }
        runSequence([this] { deliverScans(1); });
    }

    void takeScan()
    {
        {
            const CCritSecGuard guard{arrivalLock};
            checkArrival(text(PIDXScan_ScanData));
        }
        set(PIDX_DataEventEnabled, 1);
    }

    // The library's callbacks carry no context.
    static inline Stress* current;

    const unsigned seed = chooseSeed();
    sim::Scanner& scanner = machine.plug(GetParam());
    Watchdog watchdog{machine};
    std::atomic<bool> troubled = false; // Calls may fail, and scans may be dropped.
    int lastSent = 0;
    std::atomic<int> lastArrived = 0;
    std::atomic<unsigned> arrivals = 0;

private:
    void checkArrival(const std::string& data)
    {
        // Another thread has cleared the properties, or closed the service, since the event was fired.
        if (data.empty() || data == "[Error]")
            return;
        const int number = leadingInt(data);
        EXPECT_EQ(data, labelOf(number));
        if (!troubled) {
            EXPECT_EQ(number, lastArrived + 1);
        } else {
            // The last callback of a released instance may come so late that it reads the next one's scan,
            // which the next one's own callback then reads again.
            EXPECT_GE(number, lastArrived);
            int& lastOnThread = lastOnEachThread[GetCurrentThreadId()];
            EXPECT_GT(number, lastOnThread);
            lastOnThread = number;
        }
        lastArrived = number;
        ++arrivals;
    }

    platform::Guarded<std::mt19937> random{std::mt19937{seed}};
    platform::CriticalSection arrivalLock;
    std::map<DWORD, int> lastOnEachThread;
};

class StressSweep : public Stress {
protected:
    // False when the sequence ended before the fault was due.
    bool survive(const sim::Fault& fault)
    {
        SCOPED_TRACE(concat("Call ", fault.nth, " fails ", fault.times == 1 ? "once" : "from then on",
                            fault.late ? ", late" : ""));
        const std::size_t failedBefore = machine.failedCalls();
        const auto struck = [this, failedBefore] { return machine.failedCalls() > failedBefore; };

        troubled = true;
        watchdog.hurryWhile(struck);
        machine.fail(fault);
        runSequence([&] {
            // One failure may pass for the loss of the scanner, but must not cost a scan unnoticed.
            const auto excused = [&] {
                return struck() && (fault.times == sim::forever || get(PIDX_State) == OPOS_S_ERROR);
            };
            const bool sent = sendScan();
            EXPECT_TRUE(eventually([&] { return (sent && lastArrived == lastSent) || excused(); }))
                << "The scan was lost";
        });
        machine.clearFaults();
        expectToWork();

        // Settings that a failed release has left behind would shorten the next sequence.
        scanner.unplug();
        scanner.replug();
        return struck();
    }

    void sweep(unsigned times)
    {
        initCounting();
        expectToWork();
        const auto surviveCall = [&](unsigned nth) {
            return survive({.nth = nth, .times = times, .late = below(2) == 0});
        };

        if (atLength) {
            // Polling makes the number of calls vary, so the sweep goes on for as long as its faults strike.
            unsigned nth = 1;
            while (surviveCall(nth) && !HasFailure())
                ++nth;
            report("Failed each of the first ", nth - 1, " device calls");
        } else {
            const unsigned half = machine.deviceCalls() / 2;
            surviveCall(1 + below(half));
            surviveCall(1 + half + below(half));
        }
    }
};

TEST_P(StressSweep, AnyDeviceCallMayFailOnce)
{
    sweep(1);
}

TEST_P(StressSweep, AllDeviceCallsMayFailFromAnyOneOn)
{
    sweep(sim::forever);
}

class StressRaces : public Stress {
protected:
    struct Move {
        unsigned weight;
        const char* name;
        std::function<long()> body;
    };

    const std::vector<Move> moves{
        {100, "put into service", [this] { return putIntoService(); }},
        {20, "open", [this] { return open(); }},
        {20, "claim", [this] { return so->ScannerClaimDevice(patienceMs); }},
        {20, "enable", [this] { return set(PIDX_DeviceEnabled, 1); }},
        {20, "allow data events", [this] { return set(PIDX_DataEventEnabled, 1); }},
        {20, "thaw events", [this] { return set(PIDX_FreezeEvents, 0); }},
        {20, "set PowerNotify", [this] { return set(PIDX_PowerNotify, OPOS_PN_ENABLED); }},
        {20, "set AutoDisable", [this] { return set(PIDX_AutoDisable, below(8) == 0); }},
        {20, "set DecodeData", [this] { return set(PIDXScan_DecodeData, below(2)); }},
        {20, "read properties", [this] { return readProperties(); }},
        {20, "menu command", [this] { return directIo(VT_DIO_MENU_COMMAND, "C39ENA?").result; }},
        {10, "capture image", [this] { return directIo(VT_DIO_IMAGE_FORMAT_8, "", 4096).result; }},
        {10, "check health", [this] { return so->ScannerCheckHealth(OPOS_CH_INTERNAL); }},
        {10, "retrieve statistics",
         [this] { return so->ScannerRetrieveStatistics(std::string(16384, 0).data()); }},
        {6, "disable", [this] { return set(PIDX_DeviceEnabled, 0); }},
        {6, "freeze events", [this] { return set(PIDX_FreezeEvents, 1); }},
        {6, "simulate error", [this] { return directIo(VT_DIO_SIMULATE_ERROR).result; }},
        {6, "clear input", so->ScannerClearInput},
        {6, "clear properties", so->ScannerClearInputProperties},
        {3, "release", so->ScannerReleaseDevice},
        {2, "close", so->ScannerCloseService},
        {1, "release instance", [this] { return so->ScannerReleaseInstance(), OPOS_SUCCESS; }},
    };

    // What a till would do. Without it the scanner would hardly ever be scanning.
    long putIntoService()
    {
        open();
        so->ScannerClaimDevice(patienceMs);
        set(PIDX_FreezeEvents, 0);
        set(PIDX_DataEventEnabled, 1);
        set(PIDX_PowerNotify, OPOS_PN_ENABLED);
        const long result = set(PIDX_DeviceEnabled, 1);
        // Seldom enough for the search for a lost scanner to succeed now and then.
        return result != OPOS_SUCCESS && below(8) == 0 ? so->ScannerCloseService() : result;
    }

    long readProperties() const
    {
        for (const long index : {PIDX_State, PIDX_PowerState, PIDX_DataCount})
            EXPECT_GE(get(index), 0);
        for (const long index : {PIDX_CheckHealthText, PIDX_DeviceName, PIDXScan_ScanDataLabel})
            text(index);
        return get(PIDX_ResultCode);
    }

    // False once the race is over.
    bool makeMove()
    {
        ++movers;
        const platform::ScopeExit done{[this] { --movers; }};
        if (!racing)
            return false;

        unsigned total = 0;
        const Move* chosen = nullptr;
        for (const Move& move : moves) {
            total += move.weight;
            if (below(total) < move.weight)
                chosen = &move;
        }
        call(chosen->name, chosen->body);
        ++movesMade;
        return true;
    }

    static StressRaces& self() { return static_cast<StressRaces&>(*current); }

    static void moveInCallback(unsigned oneIn)
    {
        if (self().below(oneIn) == 0)
            self().makeMove();
    }

    void letCallbacksMove()
    {
        so->Set_DataEventFP([](long) WINAPI {
            self().takeScan();
            moveInCallback(8);
        });
        so->Set_ErrorEventFP([](long, long, long, long* response) WINAPI {
            *response = OPOS_ER_RETRY + self().below(3);
            moveInCallback(1);
        });
        so->Set_StatusEventFP([](long) WINAPI { moveInCallback(1); });
        so->Set_UpdateStatisticsFP([](int) WINAPI { return moveInCallback(8), true; });
    }

    void scanForUpTo(unsigned longestMs)
    {
        const platform::Stopwatch watch;
        for (const unsigned ms = below(longestMs); watch.elapsedMs() < ms; Sleep(below(20))) {
            // A search waits for the line to fall quiet.
            if (get(PIDX_PowerState) == OPOS_PS_ONLINE || below(50) == 0)
                sendScan();
        }
    }

    // Some outages end before the library can have noticed them.
    void disturb(bool byUnplugging)
    {
        watchdog.watch("the outage", [&] { byUnplugging ? scanner.unplug() : machine.suspend(); });
        scanForUpTo(below(3) == 0 ? 10 : 600);
        watchdog.watch("the return", [&] { byUnplugging ? scanner.replug() : machine.resume(); });

        // Spares a command that the unplugged scanner missed the rest of its time-out.
        if (byUnplugging)
            machine.advanceTicks(commandTimeoutMs);
    }

    std::atomic<bool> racing = true;
    std::atomic<unsigned> movers = 0;
    std::atomic<unsigned> movesMade = 0;
};

TEST_P(StressRaces, ScansStayInOrderWhateverIsCalled)
{
    initCounting();
    ASSERT_OK(open());
    claimAndEnable();
    letCallbacksMove();
    troubled = true;

    const auto host = [this] {
        while (makeMove())
            Sleep(below(50));
    };
    std::array hosts{std::thread{host}, std::thread{host}};
    const auto end = std::chrono::steady_clock::now() + (atLength ? 10min : 4s);
    unsigned outages = 0;
    for (; (outages < 2 || std::chrono::steady_clock::now() < end) && !HasFailure(); ++outages) {
        scanForUpTo(4000);
        disturb(outages % 2 == 1);
    }
    racing = false;
    watchdog.hurryWhile([] { return true; });
    for (std::thread& thread : hosts)
        thread.join();
    while (movers > 0)
        Sleep(2);
    report(movesMade.load(), " calls, ", outages, " outages, ", arrivals.load(), " of ", lastSent, " scans");

    call("the last close", so->ScannerCloseService);
    expectToWork();
}

class StressEndurance : public Stress {
protected:
    // In bursts, some longer than the queue has wakes for, and cut into pieces of any size.
    void deliverBursts(int count)
    {
        for (const int last = lastSent + count; lastSent < last && !HasFailure();) {
            scanner.splitOutput({20 + below(200), 1 + below(200), 1 + below(8)});
            deliverScans(std::min<int>(last - lastSent, 1 + below(below(8) == 0 ? 1000 : 20)));
        }
        scanner.splitOutput({});
    }

    static std::string holdings()
    {
        return concat(sim::threadCount(), " threads, ", sim::handleCount(), " handles, ", sim::tlsSlotCount(),
                      " TLS slots");
    }

    // The C++ runtime keeps state for each thread that has thrown, be that thread gone at the unload or not.
    // Enough threads throw that what each would leave behind outgrows the slack of a short run.
    void provokeExceptions()
    {
        constexpr int passingThreads = 7;
        const auto provoke = [this] { EXPECT_EQ(so->ScannerClearInput(), OPOS_E_FAILURE); };
        machine.exhaustEvents();
        // With a std::thread this program's own runtime would gain a handle, in whichever cycle a lock of its
        // is first contended.
        std::vector<CThread> passing;
        for (int thread = 0; thread < passingThreads; ++thread)
            passing.emplace_back(provoke);
        provoke();
        for (const CThread& thread : passing)
            thread.waitFor(INFINITE);
        machine.exhaustEvents(false);
    }

    void runCycle()
    {
        watchdog.watch("the load", [this] { load(); });
        provokeExceptions();
        initCounting();
        runSequence([this] { deliverBursts(10); });
        watchdog.watch("the unload", [this] { unload(); });
        scanner.clearRecord();
    }
};

TEST_P(StressEndurance, EveryScanArrivesOnceInOrderAndMemoryStaysFlat)
{
    // Room for the queues' own bookkeeping, which keeps the size of the longest burst.
    constexpr std::size_t slackBytes = 16384;

    initCounting();
    runSequence([&] {
        deliverBursts(100);
        const std::size_t before = sim::heapBytes();
        deliverBursts(atLength ? 100000 : 600);
        const std::size_t after = sim::heapBytes();
        report(arrivals.load(), " scans; the heaps went from ", before, " to ", after, " bytes");
        EXPECT_LE(after, before + slackBytes);
    });
}

TEST_P(StressEndurance, EachUnloadGivesEverythingBack)
{
    constexpr std::size_t slackBytes = 1024;
    const int cycles = atLength ? 200 : 3;

    // The system keeps some things from the first time that they are used.
    unload();
    const std::size_t threads = sim::threadCount();
    runCycle();
    // A thread is still there for a moment after it has let the library go.
    ASSERT_TRUE(eventually([&] { return sim::threadCount() == threads; }));
    const std::string held = holdings();
    const std::size_t before = sim::heapBytes();

    for (int cycle = 1; cycle <= cycles; ++cycle) {
        runCycle();
        ASSERT_TRUE(eventually([&] { return holdings() == held; }))
            << "From " << held << " to " << holdings() << " in cycle " << cycle;
    }
    const std::size_t after = sim::heapBytes();
    report(cycles, " cycles with ", held, "; the heaps went from ", before, " to ", after, " bytes");
    EXPECT_LE(after, before + slackBytes);
}

const auto links = testing::Values(sim::Link::Rs232, sim::Link::Hid);
INSTANTIATE_TEST_SUITE_P(, StressSweep, links, testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(, StressRaces, links, testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(, StressEndurance, links, testing::PrintToStringParamName());

} // namespace
