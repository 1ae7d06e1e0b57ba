// How a Win32 call gets from a module's import table to a simulated device.
#pragma once

#include "sim/detail/World.h"

#include <type_traits>

namespace sim::detail {

inline constexpr GUID hidClass{0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// Simulated handles lie where no kernel handle and no pointer does, so a call on anything else passes through
// without the monitor. None is used twice: a handle used after its close is simply invalid.
HANDLE newHandle();
bool isSimulated(const void* handle);

// What a call's first argument must be.
enum class Target {
    AnyPort,
    ComPort,
    HidPort,
    DeviceSet,
    PortToRelease, // The call works on a dead handle too, and is no device call.
    Other,         // No device call either; the simulating function looks the handle up itself.
};

// One thread's stay inside the simulator. It holds the monitor and keeps the machine alive, and on leaving
// sets the thread's last error: the one given to `finish`, or else the one that it had.
class Call {
public:
    explicit Call(std::string_view name);
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call();

    // Finds the target, counts the call and applies the faults. Returns the error that ends the call, if any.
    DWORD admit(Target target, HANDLE first, DWORD controlCode = 0);

    // The same for a call that names no handle.
    DWORD admit(DWORD controlCode = 0);

    bool finish(DWORD error);

private:
    std::string_view name;
    DWORD lastError = GetLastError();

public:
    Lock lock{monitor};
    World* const world = currentWorld;
    HANDLE handle = nullptr;
    std::shared_ptr<File> file;

    // The error with which an overlapped transfer is to complete.
    DWORD lateError = ERROR_SUCCESS;
};

struct Hook {
    std::string_view name;
    void* replacement;
    void (*keepOriginal)(void* function);
};

// The system's function that `replacement` stands in for.
template <auto replacement>
inline std::atomic<decltype(replacement)> original;

template <auto replacement>
Hook replace(std::string_view name)
{
    return {name, reinterpret_cast<void*>(replacement), [](void* function) {
                original<replacement> = reinterpret_cast<decltype(replacement)>(function);
            }};
}

// The replacement of a function that takes a handle first and returns success. `simulate` gets the Call and
// the other arguments, and returns an error code.
template <typename Api, Target target, auto simulate>
struct HandleHook;

template <typename Result, typename First, typename... Rest, Target target, auto simulate>
struct HandleHook<Result(WINAPI*)(First, Rest...), target, simulate> {
    static inline std::string_view name;

    static Result WINAPI enter(First first, Rest... rest)
    {
        if (!isSimulated(first))
            return original<&enter>.load()(first, rest...);
        Call call{name};
        const DWORD refusal = call.admit(target, first);
        return call.finish(refusal ? refusal : simulate(call, rest...));
    }

    static Hook named(std::string_view apiName)
    {
        name = apiName;
        return replace<&enter>(name);
    }
};

#define SIM_HOOK(api, target, simulate) HandleHook<decltype(&(api)), Target::target, simulate>::named(#api)

std::vector<Hook> fileHooks();
std::vector<Hook> serialHooks();
std::vector<Hook> hidHooks();
std::vector<Hook> filterDriverHooks();
std::vector<Hook> deviceDatabaseHooks();
std::vector<Hook> windowHooks();

void patchImports(HMODULE module);

// The two drivers' halves of ReadFile and WriteFile.
DWORD readSerial(Call& call, void* buffer, DWORD length, DWORD& count);
DWORD writeSerial(Call& call, std::string_view bytes, DWORD& count);
DWORD readHid(Call& call, void* buffer, DWORD length, OVERLAPPED& overlapped);
DWORD writeHid(Call& call, std::string_view bytes, OVERLAPPED& overlapped);

} // namespace sim::detail
