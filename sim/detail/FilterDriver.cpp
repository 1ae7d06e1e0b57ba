// The filter driver's control codes. A request that is wrong in any byte is refused.
#include "sim/detail/Hook.h"

#include <cstring>
#include <span>

namespace sim::detail {
namespace {

constexpr DWORD setTransactionMode = 0x8023A004;
constexpr DWORD setFirstTimeout = 0x8023A008;
constexpr DWORD setSecondTimeout = 0x8023A00C;
constexpr DWORD getUnderlyingName = 0x80232018;
constexpr DWORD setWrapperMode = 0x80232020;
constexpr DWORD getWrapperMode = 0x80232024;
constexpr DWORD needsWriteAccess = 0x8000;

constexpr GUID requestGuid{0x6b6f03d8, 0x60fd, 0x4fa6, {0xa4, 0xa8, 0x66, 0x7d, 0xcb, 0x84, 0x50, 0x6e}};
constexpr std::size_t nameSize = 520;

struct SwitchRequest {
    GUID guid;
    std::uint32_t size;
    std::uint32_t value;

    bool inRange() const { return value <= 1; }
};
static_assert(sizeof(SwitchRequest) == 24);

struct TimeoutRequest {
    GUID guid;
    std::uint32_t size;
    std::uint64_t value;

    bool inRange() const { return value <= MAXDWORD; }
};
static_assert(sizeof(TimeoutRequest) == 32);

template <typename Request, typename Value>
DWORD store(std::string_view input, Value& value)
{
    Request request{};
    if (input.size() != sizeof request)
        return ERROR_INVALID_PARAMETER;
    std::memcpy(&request, input.data(), sizeof request);
    if (request.guid != requestGuid || request.size != sizeof request || !request.inRange())
        return ERROR_INVALID_PARAMETER;
    value = request.value;
    return ERROR_SUCCESS;
}

DWORD answer(std::span<char> output, const void* bytes, std::size_t size, DWORD& count)
{
    if (output.size() < size)
        return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(output.data(), bytes, size);
    count = size;
    return ERROR_SUCCESS;
}

DWORD control(File& file, DWORD code, std::string_view input, std::span<char> output, DWORD& count)
{
    PortState& port = file.port;
    if (port.role == Role::Plain)
        return ERROR_INVALID_FUNCTION;
    remember(port.controls, {code, std::string{input}});
    if ((code & needsWriteAccess) && !(file.access & GENERIC_WRITE))
        return ERROR_ACCESS_DENIED;

    switch (code) {
    case setTransactionMode:
        return store<SwitchRequest>(input, port.transactionMode);
    case setFirstTimeout:
    case setSecondTimeout:
        return store<TimeoutRequest>(input, port.transactionTimeoutMs);
    case setWrapperMode:
        return store<SwitchRequest>(input, port.wrapperMode);
    case getWrapperMode: {
        SwitchRequest reply{requestGuid, sizeof reply};
        if (store<SwitchRequest>(input, reply.value) != ERROR_SUCCESS || reply.value != 0)
            return ERROR_INVALID_PARAMETER;
        reply.value = port.wrapperMode;
        return answer(output, &reply, sizeof reply, count);
    }
    case getUnderlyingName: {
        std::wstring name = port.underlyingName;
        name.resize(nameSize / sizeof(wchar_t));
        return answer(output, name.data(), nameSize, count);
    }
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

BOOL WINAPI deviceIoControl(HANDLE handle, DWORD code, void* input, DWORD inputSize, void* output,
                            DWORD outputSize, DWORD* count, OVERLAPPED* overlapped)
{
    if (!isSimulated(handle))
        return original<&deviceIoControl>.load()(handle, code, input, inputSize, output, outputSize, count,
                                                 overlapped);

    Call call{"DeviceIoControl"};
    if (const DWORD refusal = call.admit(Target::AnyPort, handle, code))
        return call.finish(refusal);
    if (overlapped || !count)
        return call.finish(ERROR_INVALID_PARAMETER);
    *count = 0;
    const DWORD error = control(*call.file, code, {static_cast<const char*>(input), inputSize},
                                {static_cast<char*>(output), outputSize}, *count);
    return call.finish(error != ERROR_SUCCESS ? error : call.lateError);
}

} // namespace

std::vector<Hook> filterDriverHooks()
{
    return {replace<&deviceIoControl>("DeviceIoControl")};
}

} // namespace sim::detail
