#include "sim/detail/Hook.h"

#include <stdexcept>

namespace sim::detail {
namespace {

constexpr std::uintptr_t firstHandle = 0x90000002;
constexpr std::uintptr_t handleLimit = 0xF0000000;
constexpr std::uintptr_t handleStep = 4;

std::atomic<std::uintptr_t> nextHandle{firstHandle};

DWORD WINAPI getTickCount()
{
    const ULONGLONG now = GetTickCount64();
    if (tickReader != 0 && GetCurrentThreadId() == tickReader)
        ++tickReads;
    return static_cast<DWORD>(now < ticksHeldUntil ? ticksHeldAt.load() : now) + tickOffset;
}

bool spareEvent()
{
    long left = eventsToSpare;
    while (left > 0 && !eventsToSpare.compare_exchange_weak(left, left - 1)) {
    }
    return left != 0;
}

HANDLE WINAPI createEvent(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL set, LPCWSTR name)
{
    if (!eventsExhausted && spareEvent())
        return original<&createEvent>.load()(security, manualReset, set, name);
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
}

void* allocate(std::size_t size)
{
    if (starvedAllocations != 0 && GetCurrentThreadId() == starvedThread) {
        --starvedAllocations;
        return nullptr;
    }
    return original<&allocate>.load()(size);
}

std::map<std::string_view, Hook> allHooks()
{
    std::map<std::string_view, Hook> hooks;
    for (const auto& group :
         {fileHooks(), serialHooks(), hidHooks(), filterDriverHooks(), deviceDatabaseHooks(), windowHooks(),
          std::vector{replace<&getTickCount>("GetTickCount"), replace<&createEvent>("CreateEventW"),
                      replace<&allocate>("malloc")}}) {
        for (const Hook& hook : group)
            hooks.emplace(hook.name, hook);
    }
    return hooks;
}

template <typename T>
T* inModule(HMODULE module, DWORD offset)
{
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

void patchSlot(void*& slot, const Hook& hook)
{
    if (slot == hook.replacement)
        return;
    hook.keepOriginal(slot);

    DWORD protection = 0;
    if (!VirtualProtect(&slot, sizeof slot, PAGE_EXECUTE_READWRITE, &protection))
        throw std::runtime_error{"an import table cannot be written"};
    InterlockedExchangePointer(&slot, hook.replacement);
    VirtualProtect(&slot, sizeof slot, protection, &protection);
}

} // namespace

HANDLE newHandle()
{
    return reinterpret_cast<HANDLE>(nextHandle.fetch_add(handleStep));
}

bool isSimulated(const void* handle)
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    return value >= firstHandle && value < handleLimit && value % handleStep == firstHandle % handleStep;
}

void patchImports(HMODULE module)
{
    static const auto hooks = allHooks();

    const auto* headers = inModule<IMAGE_NT_HEADERS>(module, inModule<IMAGE_DOS_HEADER>(module, 0)->e_lfanew);
    const DWORD directory =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (auto* library = inModule<IMAGE_IMPORT_DESCRIPTOR>(module, directory); library->Name; ++library) {
        auto* slot = inModule<void*>(module, library->FirstThunk);
        for (auto* entry = inModule<DWORD>(module, library->OriginalFirstThunk); *entry; ++entry, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(*entry))
                continue;
            const auto hook =
                hooks.find(inModule<char>(module, *entry + offsetof(IMAGE_IMPORT_BY_NAME, Name)));
            if (hook != hooks.end())
                patchSlot(*slot, hook->second);
        }
    }
}

Call::Call(std::string_view name) : name{name}
{
    if (world)
        ++world->callers;
}

Call::~Call()
{
    file.reset();
    if (world)
        --world->callers;
    monitor.notify();
    SetLastError(lastError);
}

DWORD Call::admit(Target target, HANDLE first, DWORD controlCode)
{
    handle = first;
    if (!world)
        return ERROR_INVALID_HANDLE;
    if (target == Target::Other)
        return ERROR_SUCCESS;
    if (target == Target::DeviceSet)
        return world->deviceSets.contains(handle) ? admit() : ERROR_INVALID_HANDLE;

    const auto found = world->files.find(handle);
    if (found == world->files.end())
        return ERROR_INVALID_HANDLE;
    file = found->second;
    if (target == Target::PortToRelease)
        return ERROR_SUCCESS;

    if (const DWORD fault = admit(controlCode))
        return fault;
    if (target != Target::AnyPort && file->port.isSerial() != (target == Target::ComPort))
        return ERROR_INVALID_FUNCTION;
    return file->endedWith;
}

DWORD Call::admit(DWORD controlCode)
{
    if (!world)
        return ERROR_NOT_READY;
    ++world->calls[name];

    const Fault* striking = nullptr;
    for (Fault& fault : world->faults) {
        const bool fits = (fault.call.empty() || fault.call == name) &&
                          (fault.controlCode == 0 || fault.controlCode == controlCode);
        if (!fits || fault.times == 0)
            continue;
        if (fault.nth > 1) {
            --fault.nth;
            continue;
        }
        if (fault.times != forever)
            --fault.times;
        striking = &fault;
    }
    if (!striking)
        return ERROR_SUCCESS;

    ++world->failedCalls;
    const bool isHidTransfer = file && !file->port.isSerial() && (name == "ReadFile" || name == "WriteFile");
    if (!striking->late || !(isHidTransfer || name == "DeviceIoControl"))
        return striking->error;
    lateError = striking->error;
    return ERROR_SUCCESS;
}

bool Call::finish(DWORD error)
{
    if (error != ERROR_SUCCESS)
        lastError = error;
    return error == ERROR_SUCCESS;
}

} // namespace sim::detail
