#include "sdk/connection/Discovery.h"

#include "sdk/discovery/SerialDeviceEnumerator.h"
#include "sdk/discovery/UsbHidDeviceEnumerator.h"

#include <utility>

namespace {

constexpr const char* notInitializedText = "discovery not been initialized!";

// The enumerators of one call. Each is handed out once, however many of the wanted types it serves.
class Enumerators {
public:
    struct Turn {
        CDeviceEnumerator* enumerator = nullptr;
        const char* failureText = nullptr;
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
            return std::exchange(rs232Turn, {});
        case EIT_USB_SERIAL:
            return std::exchange(usbSerialTurn, {});
        case EIT_SERIAL_OTHER:
            return std::exchange(otherSerialTurn, {});
        default:
            return isUsbHid(type) ? std::exchange(hidTurn, {}) : Turn{};
        }
    }

private:
    CUsbHidDeviceEnumerator hid;
    CSerialDeviceEnumerator rs232;
    CSerialDeviceEnumerator usbSerial;
    CSerialDeviceEnumerator otherSerial;
    Turn hidTurn{&hid, "Fail in USB HID scanner enumeration."};
    Turn rs232Turn{&rs232, "Fail in RS232 scanner enumeration."};
    Turn usbSerialTurn{&usbSerial, "Fail in USB Serial scanner enumeration."};
    Turn otherSerialTurn{&otherSerial, "Fail in Serial Other type interface enumeration."};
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
    Enumerators enumerators{settings, devices};
    for (const InterfaceType type : settings.interfaceTypes) {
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

        const auto [enumerator, failureText] = enumerators.take(type);
        if (!enumerator)
            continue;
        timeCost.restart();
        enumerator->setCancelFlag(&cancelFlag);
        enumerator->setTimeout(alarm.getRemaining());
        if (const EnumerationResult result = enumerator->enumerate(); result != ER_FINISHED) {
            lastError.set(failureText);
            return noteStop(result == ER_TIMEOUT ? DISCOVERY_TIMEOUT : DISCOVERY_CANCELLED, alarm);
        }
    }
    log.trace("Exit.");
    return noteStop(DISCOVERY_OK, alarm);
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
