#include "sdk/port/FilterDriver.h"

#include "sdk/common/HardwareIds.h"
#include "sdk/common/Logger.h"

#include <array>

namespace {

enum ControlCode : DWORD {
    SET_TRANSACTION_MODE = 0x8023A004,
    SET_FIRST_TIMEOUT = 0x8023A008,
    SET_SECOND_TIMEOUT = 0x8023A00C,
    GET_UNDERLYING_NAME = 0x80232018,
    SET_WRAPPER_MODE = 0x80232020,
    IOCTL_VEKCI_GET_DO_NOT_UNWRAP_LOB_DATA = 0x80232024,
};

// The two forms of a request, as the driver reads them.
struct FilterDriverRequest {
    GUID interfaceGuid = filterRequestGuid;
    std::uint32_t size = sizeof(FilterDriverRequest);
    std::uint32_t value = 0;
};

struct TimeoutRequest {
    FilterDriverRequest head{.size = sizeof(TimeoutRequest)};
    std::uint64_t timeoutMs = 0;
};

static_assert(sizeof(FilterDriverRequest) == 24 && sizeof(TimeoutRequest) == 32);

bool control(HANDLE handle, ControlCode code, void* input, DWORD inputSize, void* output, DWORD outputSize)
{
    DWORD returned = 0;
    return DeviceIoControl(handle, code, input, inputSize, output, outputSize, &returned, nullptr) != FALSE;
}

bool send(HANDLE handle, ControlCode code, auto request)
{
    return control(handle, code, &request, sizeof request, nullptr, 0);
}

} // namespace

std::string CFilterDriver::getFDVekPort(const std::string&)
{
    return {};
}

bool CFilterDriver::setTransMode(HANDLE handle, TransactionMode mode)
{
    const CLogHelper log{"CFilterDriver::setTransMode"};
    return send(handle, SET_TRANSACTION_MODE, FilterDriverRequest{.value = mode});
}

bool CFilterDriver::setTransTimeOut(HANDLE handle, std::uint32_t timeoutMs)
{
    const CLogHelper log{"CFilterDriver::setTransTimeOut"};
    const TimeoutRequest request{.timeoutMs = timeoutMs};
    return send(handle, SET_FIRST_TIMEOUT, request) && send(handle, SET_SECOND_TIMEOUT, request);
}

bool CFilterDriver::resetTransTimeout(HANDLE handle, std::uint32_t timeoutMs)
{
    const CLogHelper log{"CFilterDriver::resetTransTimeout"};
    if (!setTransMode(handle, TRANSACTION_OFF))
        log.error("Cann't exit transaction mode.");
    else if (!setTransTimeOut(handle, timeoutMs))
        log.error("Cann't Set transaction mode timeout.");
    else if (!setTransMode(handle, TRANSACTION_ON))
        log.error("Cann't enter transaction mode.");
    else
        return true;
    return false;
}

bool CFilterDriver::setWrapper(HANDLE handle, bool on)
{
    const CLogHelper log{"CFilterDriver::setWrapper"};
    return send(handle, SET_WRAPPER_MODE, FilterDriverRequest{.value = on});
}

bool CFilterDriver::isWrapper(HANDLE handle)
{
    constexpr LogSource log{"CFilterDriver::isWrapper"};
    FilterDriverRequest request;
    if (!control(handle, IOCTL_VEKCI_GET_DO_NOT_UNWRAP_LOB_DATA, &request, sizeof request, &request,
                 sizeof request)) {
        log.error("#####ERROR - IOCTL_VEKCI_GET_DO_NOT_UNWRAP_LOB_DATA can't set to the port.");
        return false;
    }

    log.trace("Successfully Sent IOCTL_VEKCI_GET_DO_NOT_UNWRAP_LOB_DATA.");
    const bool on = request.value == 1;
    log.trace(on ? "VeK IS IN UNWRAPPER MODE ..." : "VeK IS NOT IN UNWRAPPER MODE ...");
    return on;
}

std::string CFilterDriver::getOrigPortString(HANDLE handle)
{
    const CLogHelper log{"CFilterDriver::getOrigPortString"};
    std::array<wchar_t, MAX_PATH> buffer{};
    if (!control(handle, GET_UNDERLYING_NAME, nullptr, 0, buffer.data(), sizeof buffer))
        return {};
    const std::wstring_view name{buffer.data(), buffer.size()};
    return toNarrow(name.substr(0, name.find(L'\0')));
}
