#pragma once

#include "platform/Clock.h"
#include "platform/Handle.h"
#include "sdk/common/LastError.h"
#include "sdk/common/Stopper.h"
#include "sdk/device/Device.h"
#include "sdk/discovery/DiscoveryTemplate.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

enum DiscoveryStatus : std::uint32_t {
    DISCOVERY_OK = 0, // also when the maximum count was reached
    DISCOVERY_TIMEOUT = 1,
    DISCOVERY_CANCELLED = 2,
    DISCOVERY_METHOD_UNSUPPORTED = 4,
    DISCOVERY_NO_MUTEX = 6,
    DISCOVERY_NOT_INITIALIZED = 7,
};

// Finds the scanners on this machine. Any thread may call any operation; enumerations take turns, each on its
// caller's thread. The owner destroys the object only when no call is under way.
class CDiscovery {
public:
    CDiscovery();
    virtual ~CDiscovery() = default;

    DiscoveryStatus initialize();
    DiscoveryStatus shutDown();

    // Appends what it finds to `devices`, where it stays whatever the status. The limit includes the wait for
    // another enumeration; 0 means no limit and no such wait.
    DiscoveryStatus enumerate(CDiscoveryTemplate settings, DeviceList& devices, std::uint32_t timeoutMs);

    // Ends the enumeration under way at its next step, without waiting for it. It has no effect on a later
    // one.
    DiscoveryStatus cancelEnumerate();

    std::uint32_t getLastError(std::string& text) const;

private:
    DiscoveryStatus search(const CDiscoveryTemplate& settings, DeviceList& devices, const CAlarmClock& alarm,
                           platform::Stopwatch& timeCost, const LogSource& log);
    // What the search is to end with before its next step, if it is to end.
    std::optional<DiscoveryStatus> checkEnd(const CDiscoveryTemplate& settings, const DeviceList& devices,
                                            const CAlarmClock& alarm, const LogSource& log);
    DiscoveryStatus noteStop(DiscoveryStatus status, const CAlarmClock& alarm);

    LastError lastError;
    CancelFlag cancelFlag{false};
    platform::Handle mutex;
    std::atomic<bool> initialized{false};
};
