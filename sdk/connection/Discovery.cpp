#include "sdk/connection/Discovery.h"

#include "sdk/discovery/SerialDeviceEnumerator.h"
#include "sdk/discovery/UsbHidDeviceEnumerator.h"

#include <utility>
#include <vector>

namespace {

constexpr const char* notInitializedText = "discovery not been initialized!";

// The enumerators of one call. Each is handed out once, however many of the wanted types it serves.
class Enumerators {
public:
    struct Turn {
        CDeviceEnumerator* enumerator = nullptr;
        const char* failureText = nullptr;
    };
    struct SerialTurn {
        CSerialDeviceEnumerator* enumerator;
        const char* failureText;
    };

    Enumerators(const CDiscoveryTemplate& settings, DeviceList& devices)
        : hid{settings, devices}, rs232{settings, devices, KIND_RS232},
          usbSerial{settings, devices, KIND_USB_SERIAL}, otherSerial{settings, devices, KIND_SERIAL_OTHER}
    {
    }

    // A turn without an enumerator when there is nothing left to do for this type.
    Turn take(InterfaceType type)
    {
        switch (type) {
        case EIT_RS232:
            return serve(rs232, rs232Turn);
        case EIT_USB_SERIAL:
            return serve(usbSerial, usbSerialTurn);
        case EIT_SERIAL_OTHER:
            return serve(otherSerial, otherSerialTurn);
        default:
            return isUsbHid(type) ? std::exchange(hidTurn, {}) : Turn{};
        }
    }

    // The serial enumerators handed out so far, in that order.
    const std::vector<SerialTurn>& servedSerial() const { return served; }

private:
    Turn serve(CSerialDeviceEnumerator& enumerator, Turn& turn)
    {
        if (turn.enumerator)
            served.push_back({&enumerator, turn.failureText});
        return std::exchange(turn, {});
    }

    CUsbHidDeviceEnumerator hid;
    CSerialDeviceEnumerator rs232;
    CSerialDeviceEnumerator usbSerial;
    CSerialDeviceEnumerator otherSerial;
    Turn hidTurn{&hid, "Fail in USB HID scanner enumeration."};
    Turn rs232Turn{&rs232, "Fail in RS232 scanner enumeration."};
    Turn usbSerialTurn{&usbSerial, "Fail in USB Serial scanner enumeration."};
    Turn otherSerialTurn{&otherSerial, "Fail in Serial Other type interface enumeration."};
    std::vector<SerialTurn> served;
};

} // namespace

CDiscovery::CDiscovery() : mutex{CreateMutexW(nullptr, FALSE, makeUniqueName().c_str())}
{
    constexpr LogSource log{"CDiscovery::CDiscovery"};
    if (!mutex)
        log.fatal("can't create the mutex object");
}

DiscoveryStatus CDiscovery::initialize()
{
    initialized = true;
    return DISCOVERY_OK;
}

DiscoveryStatus CDiscovery::shutDown()
{
    initialized = false;
    return DISCOVERY_OK;
}

DiscoveryStatus CDiscovery::enumerate(CDiscoveryTemplate settings, DeviceList& devices,
                                      std::uint32_t timeoutMs)
{
    const CLogHelper log{"CDiscovery::enumerate"};
    platform::Stopwatch timeCost;
    lastError.set("enumerate successful!");
    if (!initialized)
        return lastError.fail(log, DISCOVERY_NOT_INITIALIZED, notInitializedText);
    if (settings.discoveryMethod == breakDiscoveryMethod)
        return lastError.fail(log, DISCOVERY_METHOD_UNSUPPORTED,
                              "Invalid discovery method, not support Break.", LOG_TRACE);

    const CAlarmClock alarm{timeoutMs};
    if (!mutex)
        return lastError.fail(log, DISCOVERY_NO_MUTEX, "the mutex object pointer is null");
    // An abandoned mutex is ours too, and guards nothing that its last owner could have left half done.
    const DWORD outcome = WaitForSingleObject(mutex.get(), timeoutMs);
    if (outcome != WAIT_OBJECT_0 && outcome != WAIT_ABANDONED)
        return lastError.fail(log, DISCOVERY_TIMEOUT, "wait for another operation timeout!");
    const platform::ScopeExit endTurn{[&] {
        ReleaseMutex(mutex.get());
        log.trace("  @@@TIME COST@@@: - ", "FINISH", timeCost.elapsedMs());
    }};

    settings.setDefaultValues();
    cancelFlag = false;
    return search(settings, devices, alarm, timeCost, log);
}

DiscoveryStatus CDiscovery::search(const CDiscoveryTemplate& settings, DeviceList& devices,
                                   const CAlarmClock& alarm, platform::Stopwatch& timeCost,
                                   const LogSource& log)
{
    const auto failed = [&](const char* failureText, EnumerationResult result) {
        lastError.set(failureText);
        return noteStop(result == ER_TIMEOUT ? DISCOVERY_TIMEOUT : DISCOVERY_CANCELLED, alarm);
    };

    Enumerators enumerators{settings, devices};
    for (const InterfaceType type : settings.interfaceTypes) {
        if (const auto end = checkEnd(settings, devices, alarm, log))
            return *end;
        const auto [enumerator, failureText] = enumerators.take(type);
        if (!enumerator)
            continue;
        timeCost.restart();
        enumerator->setCancelFlag(&cancelFlag);
        enumerator->setTimeout(alarm.getRemaining());
        if (const EnumerationResult result = enumerator->enumerate(); result != ER_FINISHED)
            return failed(failureText, result);
    }

    // A busy line may carry a long scan, which ends. Such ports get another look in each round, in turn, for
    // as long as the search goes on and their enumerators keep them.
    for (bool busy = true; busy;) {
        busy = false;
        for (const auto& [enumerator, failureText] : enumerators.servedSerial()) {
            if (!enumerator->hasBusyPorts())
                continue;
            if (const auto end = checkEnd(settings, devices, alarm, log))
                return *end;
            if (const EnumerationResult result = enumerator->revisitBusyPorts(); result != ER_FINISHED)
                return failed(failureText, result);
            busy = busy || enumerator->hasBusyPorts();
        }
    }
    log.trace("Exit.");
    return noteStop(DISCOVERY_OK, alarm);
}

std::optional<DiscoveryStatus> CDiscovery::checkEnd(const CDiscoveryTemplate& settings,
                                                    const DeviceList& devices, const CAlarmClock& alarm,
                                                    const LogSource& log)
{
    if (settings.isMaxCountReached(devices)) {
        log.trace("Reach the maxCount....");
        return DISCOVERY_OK;
    }
    if (alarm.isTimeout()) {
        lastError.set("Enumeration is timeout.");
        return DISCOVERY_TIMEOUT;
    }
    if (cancelFlag) {
        lastError.set("Enumeration is canceled.");
        return DISCOVERY_CANCELLED;
    }
    return std::nullopt;
}

// Adds to the last error what has stopped the search, if anything. A cancel outranks a time-out.
DiscoveryStatus CDiscovery::noteStop(DiscoveryStatus status, const CAlarmClock& alarm)
{
    const auto note = [&](DiscoveryStatus reason, const char* text) {
        status = reason;
        lastError.with([&](std::string& error) { error += text; });
    };
    if (alarm.isTimeout())
        note(DISCOVERY_TIMEOUT, " Timeout.");
    if (cancelFlag)
        note(DISCOVERY_CANCELLED, " Cancelled.");
    return status;
}

DiscoveryStatus CDiscovery::cancelEnumerate()
{
    const CLogHelper log{"CDiscovery::cancelEnumerate"};
    if (!initialized)
        return lastError.fail(log, DISCOVERY_NOT_INITIALIZED, notInitializedText);
    // The text goes first, so that it cannot replace that of the enumeration which the flag ends.
    lastError.set("cancelEnumerate successful!");
    cancelFlag = true;
    return DISCOVERY_OK;
}

std::uint32_t CDiscovery::getLastError(std::string& text) const
{
    const CLogHelper log{"CDiscovery::getLastError"};
    text = lastError.get();
    return DISCOVERY_OK;
}
