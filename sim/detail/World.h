// The state behind Machine, Scanner and Port. One monitor guards all of it, and unless a comment says
// otherwise, a function declared here expects its caller to hold that monitor.
#pragma once

#include "sim/Machine.h"
#include "sim/detail/Monitor.h"

#include <atomic>
#include <deque>
#include <thread>

namespace sim::detail {

inline Monitor monitor;

// The living machine, if there is one.
inline std::atomic<World*> currentWorld;

inline std::atomic<DWORD> tickOffset;
// Until GetTickCount64 reaches the second, the tick count shows the first.
inline std::atomic<ULONGLONG> ticksHeldAt;
inline std::atomic<ULONGLONG> ticksHeldUntil;
// The thread whose reads of the tick count are counted, if any.
inline std::atomic<DWORD> tickReader;
inline std::atomic<std::size_t> tickReads;
inline std::atomic<bool> eventsExhausted;
inline std::atomic<long> eventsToSpare = -1; // -1: as many as asked for
// The thread whose next allocations through malloc fail, and how many of them.
inline std::atomic<DWORD> starvedThread;
inline std::atomic<unsigned> starvedAllocations;

inline constexpr std::size_t hidReportData = 56;

// Bytes on their way to a reader: one report on HID.
struct Chunk {
    Time due;
    std::string bytes;
    bool endsRead = false;
    std::size_t taken = 0;
};

// An overlapped transfer that has not completed.
struct Transfer {
    OVERLAPPED* overlapped;
    void* readBuffer; // Null for a write.
    std::string written;
    DWORD thread = GetCurrentThreadId();
    Time abortAt = never; // Set by a cancel.
    bool held = false;    // A read that is to find nothing.
};

// An open handle. A thread that waits inside a call shares it, so that it may be closed meanwhile.
struct File {
    PortState& port;
    DWORD access;
    DWORD sharing;
    bool overlapped;

    // Why every call now fails: the device has gone, or the handle is closed.
    DWORD endedWith = ERROR_SUCCESS;

    std::deque<Chunk> input;
    std::deque<Transfer> transfers;
    std::size_t inputBuffers = 32;

    DWORD eventMask = 0;
    unsigned maskChanges = 0;
    unsigned readAborts = 0;
    unsigned writeAborts = 0;
    unsigned blockedReads = 0;
    unsigned blockedWrites = 0;
    unsigned heldReads = 0; // Reads that are to find nothing.
};

struct HidIdentity {
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint16_t usage;
    std::uint16_t usagePage;
    std::uint16_t reportLength; // Of an input report.
    std::uint16_t outputReportLength;
    std::string product;
    std::optional<std::string> serialNumber;
};

// What a COM port shares with its twin.
struct Line {
    DCB settings;
    DWORD modemLines = MS_CTS_ON | MS_DSR_ON;
};

enum class Role { Plain, Filtered, Twin };

struct PortState {
    PortState(ScannerState& scanner, Link link, Role role) : scanner{scanner}, link{link}, role{role} {}

    ScannerState& scanner;
    const Link link;
    const Role role;

    std::string name;
    std::string instanceId;
    std::string deviceObject; // Its value's name under SERIALCOMM.
    HidIdentity hid{};
    std::shared_ptr<Line> line;
    COMMTIMEOUTS timeouts{};
    DWORD inputQueueSize = 0;
    DWORD outputQueueSize = 0;

    std::vector<File*> files; // The live handles with access for transfers.
    bool heldElsewhere = false;

    bool transactionMode = false;
    std::uint64_t transactionTimeoutMs = 0;
    std::uint32_t wrapperMode = 0;
    std::wstring underlyingName;

    bool writesStalled = false;
    DWORD writeLimit = MAXDWORD;
    std::function<void()> cancelAction;
    std::function<void()> openAction;
    std::function<void()> closeAction;
    std::deque<std::pair<Time, std::string>> writes;
    std::deque<Control> controls;

    // The scanner's end.
    std::string unparsed;
    bool hidPosMode = false;
    Time wireFreeAt{};
    // With Profile::awaitsAck: whether an ACK is owed for the latest message, and what waits for it.
    bool ackOwed = false;
    std::deque<std::string> heldForAck;
    // What a COM port's scanner has yet to get across: a handle opened meanwhile still receives it.
    std::deque<Chunk> onTheWire;

    Port face{*this};

    bool isSerial() const { return line != nullptr; }

    // Whether it is part of the machine, rather than of the scanner.
    bool isFixed() const { return link == Link::Rs232 || link == Link::OtherSerial; }
    bool isPresent() const;
};

struct ScannerState {
    struct Rule {
        std::string start;
        Answer answer;
        std::optional<std::string> bytes;
    };
    struct Trigger {
        std::string text;
        std::function<void()> action;
    };
    using Settings = std::map<std::string, std::string, std::less<>>;

    ScannerState(World& world, Profile profile) : world{world}, profile{std::move(profile)} {}

    World& world;
    const Profile profile;
    std::vector<PortState*> ports; // All of them.
    std::vector<PortState*> interfaces;
    std::vector<PortState*> twins; // In step with `interfaces`; null where there is none.

    bool plugged = true;
    bool enabled = true;
    Settings settings;
    Settings storedSettings;
    std::optional<std::string> image;
    ImageOrder imageOrder = ImageOrder::BeforeReply;

    std::vector<Rule> rules;
    std::vector<Trigger> triggers;
    bool silent = false;
    bool babbling = false;
    std::string noise;
    std::vector<std::size_t> pieceSizes;
    std::size_t nextPiece = 0;
    std::optional<std::size_t> bytesUntilSilence;
    Clock::duration delay{};
    Clock::duration pace{};
    bool keepsLineRate = false;
    Clock::duration wakeTime{};
    Time awakeAt{};

    std::string heard;
    std::deque<std::string> commands;

    Scanner face{*this};
};

inline bool PortState::isPresent() const
{
    return isFixed() || scanner.plugged;
}

struct World {
    platform::RegistryKey localMachine;

    std::vector<std::unique_ptr<ScannerState>> scanners;
    std::vector<std::unique_ptr<PortState>> ports;

    std::map<HANDLE, std::shared_ptr<File>> files;
    std::map<HANDLE, std::vector<PortState*>> deviceSets;
    std::map<HANDLE, HidIdentity> preparsedData;
    std::map<HANDLE, HWND> notifications;

    std::vector<Fault> faults;
    std::size_t failedCalls = 0;
    std::map<std::string_view, std::size_t> calls;

    // Threads inside a hook, for which the machine's destructor waits.
    unsigned callers = 0;

    // Completes the transfers that fall due with no thread inside the simulator.
    std::thread timer;
    CONDITION_VARIABLE timerWork{};
};

// These two take the monitor themselves, for one read or one write.
template <typename T>
T locked(const T& member)
{
    const Lock lock{monitor};
    return member;
}

template <typename T, typename Value>
void assign(T& member, Value&& value)
{
    const Lock lock{monitor};
    member = std::forward<Value>(value);
}

// Records stay bounded, so that a long run's memory stays flat.
template <typename Entry>
void remember(std::deque<Entry>& record, Entry entry)
{
    constexpr std::size_t kept = 2048;
    record.push_back(std::move(entry));
    if (record.size() > kept)
        record.pop_front();
}

std::string upperCase(std::string_view text);
std::string lowerCase(std::string_view text);

// Devices.cpp

ScannerState& addScanner(World& world, const std::vector<Interface>& connections, Profile profile);
std::string hardwareKeyPath(const PortState& port);
platform::RegistryKey serialCommKey(const World& world);

// Makes SERIALCOMM show whether the port is present.
void updateSerialComm(const PortState& port);

DCB lineSettingsOf(std::uint32_t baudRate, std::string_view dataFormat);
DCB defaultLineSettings();

// Firmware.cpp

ScannerState::Settings factorySettings(const Profile& profile);
void restart(ScannerState& scanner);
void recordCommand(ScannerState& scanner, Lock& lock, const std::string& command);

// Bytes reach the scanner, which answers. The lock may be let go meanwhile.
void hear(PortState& port, Lock& lock, std::string_view bytes);

// Output.cpp

// Whether bytes pass between the port and the scanner at all, and whether they arrive intact.
bool isConnected(const PortState& port);
bool isIntelligible(const PortState& port);

// How long these bytes take on a COM port's line, if the scanner keeps to its rate; else no time.
Clock::duration lineTime(const PortState& port, std::size_t bytes);

// Sends one message to the port's open handles; false when nothing went out.
bool transmit(PortState& port, std::string_view message, Symbology symbology = {'?', "X0"});

// Gives a handle opened on a COM port what is still on its way to it.
void joinWire(File& file);

// Gives a reader that has nothing else to read some babble, if the scanner babbles.
void feedBabble(File& file);
void babbleForRead(File& file, Lock& lock);

bool hasInputDue(const File& file);
void dropInputDue(File& file);

// Files.cpp

// Fails the handle's pending transfers and all its later calls with `error`.
void endFile(File& file, DWORD error);

// HidDriver.cpp

void completeTransfer(OVERLAPPED& overlapped, DWORD error, DWORD count = 0);
DWORD resultOf(const OVERLAPPED& overlapped);

// Completes what can be completed now, and leaves the rest to the timer.
void serveTransfers(File& file);
void serveStalledWrites(PortState& port, Lock& lock);
void runTimer(World& world); // Takes the monitor itself.

// Windows.cpp. These are called without the monitor.

std::vector<HWND> topLevelWindows();
void announceDeviceChange(World& world, const ScannerState& scanner, DWORD event);

} // namespace sim::detail
