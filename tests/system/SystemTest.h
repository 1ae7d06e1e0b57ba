#pragma once

#include "platform/Sync.h"

#include "examples/ScannerLibrary.h"
#include "sim/Machine.h"
#include "tests/support/Support.h"

#include <atomic>
#include <optional>
#include <ostream>
#include <vector>

// For the result of a call of the library.
#define ASSERT_OK(call) ASSERT_EQ(call, OPOS_SUCCESS)
#define EXPECT_OK(call) EXPECT_EQ(call, OPOS_SUCCESS)

namespace sim {
// Names a link in a test's name and in its failures.
std::ostream& operator<<(std::ostream& out, Link link);
} // namespace sim

// The arguments of ScannerInit. The SDK's log is on at its default level.
struct InitOptions {
    int appType = VT_APP_FLAT;
    const char* debugType = "";
    const char* logFile = "";
    const char* fwDebugLevel = "1";
    const char* fwDebugType = "0";
    const char* fwDebugFile = "";
    const char* fwProtocolFile = "";
    const char* sdkDebugLevel = "2";
    const char* pollMs = "250";
};

// The arguments of ScannerOpenService.
struct OpenOptions {
    const char* deviceName = "Till";
    const char* autoDetect = "True";
    const char* port = "";
    const char* maximumTimeout = "";
    const char* commandTimeout = "";
    const char* scanDataOption = "1";
    const char* decodeGs1Ltd = "0";
};

// What ScannerDirectIO2 gave: its result, and the buffer up to the size that it left.
struct Reply {
    long result;
    std::string bytes;

    bool operator==(const Reply&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Reply& reply)
    {
        return out << reply.result << ' ' << testing::PrintToString(reply.bytes);
    }
};

// A row of a table that names its own test.
struct NamedCase {
    const char* name;

    friend std::ostream& operator<<(std::ostream& out, const NamedCase& row) { return out << row.name; }
};

// A test that sees the built library from outside, loaded on a simulated machine. No export has been called
// when the test begins. It fails if the library does not unload at the end, or leaves a device open.
class SystemTest : public testing::Test {
protected:
    using Events = std::vector<std::string>;

    SystemTest();
    ~SystemTest() override;
    void TearDown() override { unload(); }

    // For a test that needs a fresh library. Unloading releases the instance first.
    void load();
    void unload();
    static bool isLoaded();

    // ScannerInit, and the callbacks that record the events.
    void init(const InitOptions& options = {});
    long open(const OpenOptions& options = {});

    // From nothing to an enabled scanner that reports its power state, with DataEventEnabled still 0. Throws
    // if a step fails, which ends the test.
    sim::Scanner& start(sim::Link link = sim::Link::Rs232, sim::Profile profile = {},
                        const InitOptions& initOptions = {}, const OpenOptions& openOptions = {});
    void claimAndEnable();
    void reclaim();

    long get(long index) const { return so->ScannerGetPropertyNumber(index); }
    long set(long index, long value) const { return so->ScannerSetPropertyNumber(index, value); }
    std::string text(long index) const { return so->text(index); }

    // Waits until a property has this value.
    [[nodiscard]] bool becomes(long index, long value) const;

    // Also checks that nothing is written beyond the capacity.
    Reply directIo(long command, std::string_view input = {}, long capacity = 256) const;

    // Scans, and waits until a flat host's library has queued the scan.
    void scan(sim::Scanner& scanner, std::string_view data, sim::Symbology symbology = sim::code128);

    // Queues an error event.
    void provokeError() const { EXPECT_EQ(directIo(VT_DIO_SIMULATE_ERROR).result, OPOS_E_ILLEGAL); }

    // The call leaves the buffer and its size alone.
    void setCommandTimeout(std::string_view ms) const
    {
        constexpr long capacity = 256;
        std::string unchanged{ms};
        unchanged.resize(capacity);
        EXPECT_EQ(directIo(VT_DIO_COMMAND_TIMEOUT, ms, capacity), (Reply{OPOS_SUCCESS, unchanged}));
    }

    // The callbacks that have begun, in order: "data <ScanData>", "status <status>" and
    // "error <result> <extended result> <locus> <proposed response>".
    Events events() const { return begun.get(); }

    // Waits until so many callbacks have returned, or patience runs out, and gives events().
    Events awaitEvents(std::size_t count) const;

    // The same, after leaving a moment for one more that should not come.
    Events settledEvents(std::size_t count) const;

    // Waits until a callback for this event has begun.
    [[nodiscard]] bool heard(std::string_view event) const;

    sim::Machine machine;
    std::optional<ScannerLibrary> so;

    // What the callbacks do once they have recorded their event. These run on the library's threads, so a
    // test waits for them to return before what they capture goes away.
    platform::Guarded<std::function<void()>> onData;
    platform::Guarded<std::function<void(long& response)>> onError;
    platform::Guarded<std::function<void(long status)>> onStatus;
    platform::Guarded<std::function<void(int kind)>> onStatistics;

    // How often the statistics callback has returned.
    std::atomic<unsigned> goodScans = 0;
    std::atomic<unsigned> noReads = 0;

private:
    static void WINAPI dataEvent(long status);
    static void WINAPI errorEvent(long result, long extended, long locus, long* response);
    static void WINAPI statusEvent(long status);
    static bool WINAPI statistics(int kind);

    template <typename Body, typename... Arguments>
    void record(std::string event, const Body& body, Arguments&... arguments);

    platform::Guarded<Events> begun;
    std::atomic<std::size_t> returned = 0;
};

template <typename Row>
class SystemTestWith : public SystemTest, public testing::WithParamInterface<Row> {
};
