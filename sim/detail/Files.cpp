// The file calls that COM ports and HID interfaces have in common.
#include "platform/CodePage.h"
#include "sim/detail/Hook.h"

namespace sim::detail {
namespace {

constexpr DWORD transferAccess = GENERIC_READ | GENERIC_WRITE;
constexpr std::chrono::milliseconds cancelLatency{1};

// The upper-case path of what might be a port, real or simulated; empty for an ordinary file.
std::string devicePathOf(const wchar_t* name)
{
    const std::string path = upperCase(platform::toAnsi(name));

    // Only the first nine COM ports are known without the prefix.
    if (path.size() == 4 && path.starts_with("COM") && path[3] >= '1' && path[3] <= '9')
        return R"(\\.\)" + path;
    for (const char* start : {R"(\\.\COM)", R"(\\.\{)", R"(\\?\HID#)", R"(\\?\{)"}) {
        if (path.starts_with(start))
            return path;
    }
    return {};
}

PortState* findPort(const World& world, std::string_view path)
{
    for (const auto& port : world.ports) {
        const std::string name = upperCase(port->name);
        if (port->isPresent() && (path == name || path == R"(\\.\)" + name))
            return port.get();
    }
    return nullptr;
}

DWORD sharingNeededFor(DWORD access)
{
    return (access & GENERIC_READ ? FILE_SHARE_READ : 0) | (access & GENERIC_WRITE ? FILE_SHARE_WRITE : 0);
}

DWORD checkAccess(const PortState& port, DWORD access, DWORD sharing)
{
    if (port.isSerial())
        return port.heldElsewhere || !port.files.empty() ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    if (access == 0)
        return ERROR_SUCCESS;
    if (port.link == Link::HidKeyboard && port.role != Role::Twin)
        return ERROR_ACCESS_DENIED;

    const bool conflict = std::ranges::any_of(port.files, [&](const File* other) {
        return (sharingNeededFor(access) & ~other->sharing) || (sharingNeededFor(other->access) & ~sharing);
    });
    return port.heldElsewhere || conflict ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

// A COM port's every handle transfers; a HID handle opened without access only asks questions.
bool transfers(const PortState& port, DWORD access)
{
    return port.isSerial() || access != 0;
}

DWORD openPort(Call& call, std::string_view path, DWORD access, DWORD sharing, DWORD disposition, DWORD flags)
{
    if (const DWORD refusal = call.admit())
        return refusal;
    PortState* port = findPort(*call.world, path);
    if (!port)
        return ERROR_FILE_NOT_FOUND;
    if (disposition != OPEN_EXISTING)
        return ERROR_INVALID_PARAMETER;
    if (const DWORD refusal = checkAccess(*port, access, sharing))
        return refusal;

    const auto file =
        std::make_shared<File>(File{*port, access, sharing, (flags & FILE_FLAG_OVERLAPPED) != 0});
    const bool transferring = transfers(*port, access);
    if (transferring)
        port->files.push_back(file.get());
    if (port->isSerial())
        joinWire(*file);
    call.handle = newHandle();
    call.world->files.emplace(call.handle, file);
    if (const auto action = transferring ? std::exchange(port->openAction, nullptr) : nullptr)
        call.lock.runUnlocked(action);
    return ERROR_SUCCESS;
}

HANDLE WINAPI createFile(LPCWSTR name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE model)
{
    const std::string path = currentWorld && name ? devicePathOf(name) : std::string{};
    if (path.empty())
        return original<&createFile>.load()(name, access, sharing, security, disposition, flags, model);

    Call call{"CreateFileW"};
    const bool opened =
        call.finish(openPort(call, path, access & transferAccess, sharing, disposition, flags));
    return opened ? call.handle : INVALID_HANDLE_VALUE;
}

DWORD closeHandle(Call& call)
{
    PortState& port = call.file->port;
    if (const auto action =
            transfers(port, call.file->access) ? std::exchange(port.closeAction, nullptr) : nullptr)
        call.lock.runUnlocked(action);
    endFile(*call.file, ERROR_OPERATION_ABORTED);
    call.world->files.erase(call.handle);
    return ERROR_SUCCESS;
}

// As on Windows, a transfer that fails to start leaves its record pending and its event clear.
void startTransfer(DWORD* count, OVERLAPPED* overlapped)
{
    if (count)
        *count = 0;
    if (!overlapped)
        return;
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent)
        ResetEvent(overlapped->hEvent);
}

DWORD admitTransfer(Call& call, HANDLE handle, DWORD access, const DWORD* count, const OVERLAPPED* overlapped)
{
    if (const DWORD refusal = call.admit(Target::AnyPort, handle))
        return refusal;
    const File& file = *call.file;
    if (!(file.access & access))
        return ERROR_ACCESS_DENIED;
    const bool fits =
        file.port.isSerial() ? !file.overlapped && !overlapped && count : file.overlapped && overlapped;
    return fits ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

DWORD withCount(DWORD error, const OVERLAPPED& overlapped, DWORD* count)
{
    if (count && error == ERROR_SUCCESS)
        *count = overlapped.InternalHigh;
    return error;
}

BOOL WINAPI readFile(HANDLE handle, void* buffer, DWORD length, DWORD* count, OVERLAPPED* overlapped)
{
    if (!isSimulated(handle))
        return original<&readFile>.load()(handle, buffer, length, count, overlapped);

    Call call{"ReadFile"};
    startTransfer(count, overlapped);
    if (const DWORD refusal = admitTransfer(call, handle, GENERIC_READ, count, overlapped))
        return call.finish(refusal);
    if (!overlapped)
        return call.finish(readSerial(call, buffer, length, *count));
    return call.finish(withCount(readHid(call, buffer, length, *overlapped), *overlapped, count));
}

BOOL WINAPI writeFile(HANDLE handle, const void* data, DWORD length, DWORD* count, OVERLAPPED* overlapped)
{
    if (!isSimulated(handle))
        return original<&writeFile>.load()(handle, data, length, count, overlapped);

    Call call{"WriteFile"};
    startTransfer(count, overlapped);
    if (const DWORD refusal = admitTransfer(call, handle, GENERIC_WRITE, count, overlapped))
        return call.finish(refusal);
    const std::string_view bytes{static_cast<const char*>(data), length};
    if (!overlapped)
        return call.finish(writeSerial(call, bytes, *count));
    return call.finish(withCount(writeHid(call, bytes, *overlapped), *overlapped, count));
}

// False when no transfer fits.
template <typename Predicate>
bool cancelTransfers(Call& call, Predicate fits)
{
    File& file = *call.file;
    if (std::ranges::none_of(file.transfers, fits))
        return false;
    if (const auto action = std::exchange(file.port.cancelAction, nullptr))
        call.lock.runUnlocked(action);

    for (Transfer& transfer : file.transfers) {
        if (fits(transfer))
            transfer.abortAt = std::min(transfer.abortAt, Clock::now() + cancelLatency);
    }
    serveTransfers(file);
    return true;
}

DWORD cancelIo(Call& call)
{
    cancelTransfers(call, [](const Transfer& transfer) { return transfer.thread == GetCurrentThreadId(); });
    return ERROR_SUCCESS;
}

DWORD cancelIoEx(Call& call, OVERLAPPED* overlapped)
{
    File& file = *call.file;
    if (!overlapped && file.blockedReads + file.blockedWrites > 0) {
        ++file.readAborts;
        ++file.writeAborts;
        return ERROR_SUCCESS;
    }
    const auto fits = [&](const Transfer& transfer) {
        return !overlapped || transfer.overlapped == overlapped;
    };
    return cancelTransfers(call, fits) ? ERROR_SUCCESS : ERROR_NOT_FOUND;
}

DWORD getOverlappedResult(Call& call, OVERLAPPED* overlapped, DWORD* count, BOOL wait)
{
    File& file = *call.file;
    if (wait) {
        // Whoever awaits a cancel need not sit out its latency.
        for (Transfer& transfer : file.transfers) {
            if (transfer.overlapped == overlapped && transfer.abortAt != never)
                transfer.abortAt = Time{};
        }
        serveTransfers(file);
        call.lock.wait(never,
                       [&] { return overlapped->Internal != STATUS_PENDING || currentWorld != call.world; });
    }
    if (overlapped->Internal == STATUS_PENDING)
        return ERROR_IO_INCOMPLETE;
    *count = overlapped->InternalHigh;
    return resultOf(*overlapped);
}

} // namespace

void endFile(File& file, DWORD error)
{
    file.endedWith = error;
    file.input.clear();
    for (const Transfer& transfer : std::exchange(file.transfers, {}))
        completeTransfer(*transfer.overlapped, error);
    std::erase(file.port.files, &file);
    monitor.notify();
}

std::vector<Hook> fileHooks()
{
    return {
        replace<&createFile>("CreateFileW"),
        replace<&readFile>("ReadFile"),
        replace<&writeFile>("WriteFile"),
        SIM_HOOK(CloseHandle, PortToRelease, closeHandle),
        SIM_HOOK(CancelIo, PortToRelease, cancelIo),
        SIM_HOOK(CancelIoEx, PortToRelease, cancelIoEx),
        SIM_HOOK(GetOverlappedResult, PortToRelease, getOverlappedResult),
    };
}

} // namespace sim::detail
