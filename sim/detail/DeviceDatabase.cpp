// SetupAPI. A set holds the ports that were present when it was made, each as one device with one interface.
#include "platform/CodePage.h"
#include "sim/detail/Hook.h"

#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <setupapi.h>

namespace sim::detail {
namespace {

constexpr GUID comPortClass{0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

const GUID& classOf(const PortState& port)
{
    return port.isSerial() ? comPortClass : hidClass;
}

// Records name a set's member by its index plus one, so that a zeroed record names none.
const PortState* member(const Call& call, std::size_t number)
{
    // at() throws for a handle that has no set, so the handle must be checked before:
    // enumDeviceInfo does so itself, and openDevRegKey passes its set through admit.
    const auto& set = call.world->deviceSets.at(call.handle);
    // In a set of two, number 1 gives the first port, while 0 and 3 give null. An enumeration
    // index of 0xFFFFFFFF plus one wraps to 0 and so finds nothing either.
    return number >= 1 && number <= set.size() ? set[number - 1] : nullptr;
}

// A missing record, or one whose cbSize the caller did not fill in, names no port; the callers
// answer that with ERROR_INVALID_PARAMETER.
const PortState* member(const Call& call, const SP_DEVINFO_DATA* device)
{
    return device && device->cbSize == sizeof *device ? member(call, device->DevInst) : nullptr;
}

DWORD describeDevice(SP_DEVINFO_DATA& device, DWORD number)
{
    if (device.cbSize != sizeof device)
        return ERROR_INVALID_USER_BUFFER;
    // DevInst carries the number that member reads back when the caller passes the record on.
    device.DevInst = number;
    return ERROR_SUCCESS;
}

// Sizes count characters.
template <typename Char>
DWORD copyText(const std::basic_string<Char>& text, void* buffer, DWORD size, DWORD* needed)
{
    // Told even when the copy fails, so that a first call without a buffer learns the size.
    // "Communications Port" has 19 characters: it needs 20, and a size of 19 is refused.
    if (needed)
        *needed = text.size() + 1;
    if (!buffer || size <= text.size())
        return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
    return ERROR_SUCCESS;
}

HDEVINFO WINAPI getClassDevs(const GUID* wanted, PCWSTR enumerator, HWND parent, DWORD flags)
{
    // A caller outside a simulated world gets the real function.
    if (!currentWorld)
        return original<&getClassDevs>.load()(wanted, enumerator, parent, flags);

    Call call{"SetupDiGetClassDevsW"};
    // Failure is told by INVALID_HANDLE_VALUE here, not by null, as SetupAPI does for this call.
    if (!call.finish(call.admit()))
        return INVALID_HANDLE_VALUE;
    const HANDLE handle = newHandle();
    auto& set = call.world->deviceSets[handle];
    for (const auto& port : call.world->ports) {
        // Without a class, without DIGCF_DEVICEINTERFACE or with a foreign class, nothing matches
        // and the caller gets a valid, empty set, not an error.
        const bool ofClass = wanted && (flags & DIGCF_DEVICEINTERFACE) && *wanted == classOf(*port);
        // A twin is never listed. Without DIGCF_PRESENT, unplugged ports are listed too. The set
        // keeps plain pointers, which hold while the world's list grows because that list owns
        // each port through its own unique_ptr.
        if (ofClass && port->role != Role::Twin && (port->isPresent() || !(flags & DIGCF_PRESENT)))
            set.push_back(port.get());
    }
    return handle;
}

DWORD destroyDeviceInfoList(Call& call)
{
    // Erasing tells whether the set existed, so destroying it twice yields ERROR_INVALID_HANDLE.
    return call.world->deviceSets.erase(call.handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// A look beyond the end is no device call: thousands of them would drown a failure sweep.
DWORD enumDeviceInfo(Call& call, DWORD index, SP_DEVINFO_DATA* device)
{
    // This must precede the call to member, which throws for an unknown handle.
    if (!call.world->deviceSets.contains(call.handle))
        return ERROR_INVALID_HANDLE;
    if (!member(call, index + 1))
        return ERROR_NO_MORE_ITEMS;
    const DWORD fault = call.admit();
    return fault ? fault : describeDevice(*device, index + 1);
}

DWORD enumDeviceInterfaces(Call& call, SP_DEVINFO_DATA* device, const GUID* wanted, DWORD index,
                           SP_DEVICE_INTERFACE_DATA* found)
{
    if (found->cbSize != sizeof *found)
        return ERROR_INVALID_USER_BUFFER;
    // With a device, its own number counts and only index 0 finds something, as each device has
    // one interface. Without one, the index walks the set: index 1 gives member 2, whose number
    // goes into Reserved for getDeviceInterfaceDetail.
    const DWORD number = device ? device->DevInst : index + 1;
    const PortState* port = member(call, number);
    // A port of another class ends the enumeration instead of being skipped. That hides nothing,
    // as getClassDevs puts ports of just one class into a set.
    if (!port || *wanted != classOf(*port) || (device && index > 0))
        return ERROR_NO_MORE_ITEMS;
    *found = {sizeof *found, *wanted, SPINT_ACTIVE, number};
    return ERROR_SUCCESS;
}

DWORD getDeviceInterfaceDetail(Call& call, SP_DEVICE_INTERFACE_DATA* found,
                               SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD size, DWORD* needed,
                               SP_DEVINFO_DATA* device)
{
    const PortState* port = member(call, found->Reserved);
    if (!port)
        return ERROR_INVALID_PARAMETER;
    // cbSize must hold the size of the fixed structure, not of the whole block. A null block is
    // accepted only with size 0, as a question for the size needed.
    if (detail ? size < sizeof *detail || detail->cbSize != sizeof *detail : size != 0)
        return ERROR_INVALID_USER_BUFFER;
    // Filled in before the size is checked, so a caller gets the device record even when its block
    // is too short.
    if (const DWORD error = device ? describeDevice(*device, found->Reserved) : ERROR_SUCCESS)
        return error;

    // The path starts right behind the cbSize field, at offset 4: one of 10 characters needs 4 +
    // 22 = 26 bytes with its terminator.
    constexpr std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    const std::wstring path = port->face.path();
    const std::size_t pathSize = (path.size() + 1) * sizeof(wchar_t);
    if (needed)
        *needed = pathOffset + pathSize;
    // A null block comes with size 0 and so always leaves here, before _msize and the copy could
    // touch it.
    if (size < pathOffset + pathSize)
        return ERROR_INSUFFICIENT_BUFFER;

    // Windows would write past a block that is shorter than its caller says. Where the block comes from the
    // C heap, the heap knows its length.
    if (const std::size_t block = _msize(detail); block != SIZE_MAX && block < size)
        return ERROR_NOACCESS;
    std::memcpy(reinterpret_cast<char*>(detail) + pathOffset, path.c_str(), pathSize);
    return ERROR_SUCCESS;
}

DWORD getDeviceInstanceId(Call& call, SP_DEVINFO_DATA* device, wchar_t* buffer, DWORD size, DWORD* needed)
{
    const PortState* port = member(call, device);
    return port ? copyText(platform::fromAnsi(port->instanceId), buffer, size, needed)
                : ERROR_INVALID_PARAMETER;
}

DWORD getDeviceRegistryProperty(Call& call, SP_DEVINFO_DATA* device, DWORD property, DWORD* type,
                                BYTE* buffer, DWORD size, DWORD* needed)
{
    const PortState* port = member(call, device);
    if (!port)
        return ERROR_INVALID_PARAMETER;
    // SetupAPI's answer for a property that the device does not have.
    if (property != SPDRP_DEVICEDESC)
        return ERROR_INVALID_DATA;
    // Set before copyText checks the size, so a call that only asks for the size learns the type
    // as well.
    if (type)
        *type = REG_SZ;
    const std::string description =
        port->isFixed() ? "Communications Port" : port->scanner.profile.description;
    return copyText(description, buffer, size, needed);
}

HKEY WINAPI openDevRegKey(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD scope, DWORD profile, DWORD kind,
                          REGSAM access)
{
    // The set's handle decides here, not the current world: a set that the simulator did not make
    // goes to the real function.
    if (!isSimulated(set))
        return original<&openDevRegKey>.load()(set, device, scope, profile, kind, access);

    Call call{"SetupDiOpenDevRegKey"};
    HKEY key = nullptr;
    DWORD error = call.admit(Target::DeviceSet, set);
    if (error == ERROR_SUCCESS) {
        // Opens the key that install created for this port, under the world's own root instead of
        // the real HKEY_LOCAL_MACHINE. The caller has to close it.
        const PortState* port = member(call, device);
        error = port && scope == DICS_FLAG_GLOBAL && kind == DIREG_DEV
                    ? RegOpenKeyExA(call.world->localMachine.get(), hardwareKeyPath(*port).c_str(), 0, access,
                                    &key)
                    : ERROR_INVALID_PARAMETER;
    }
    return call.finish(error) ? key : static_cast<HKEY>(INVALID_HANDLE_VALUE);
}

} // namespace

std::vector<Hook> deviceDatabaseHooks()
{
    // The two functions that return a handle are replaced whole, since they signal failure by
    // INVALID_HANDLE_VALUE. The others return an error code. Those marked Other look at the set's
    // handle themselves.
    return {
        replace<&getClassDevs>("SetupDiGetClassDevsW"),
        replace<&openDevRegKey>("SetupDiOpenDevRegKey"),
        SIM_HOOK(SetupDiDestroyDeviceInfoList, Other, destroyDeviceInfoList),
        SIM_HOOK(SetupDiEnumDeviceInfo, Other, enumDeviceInfo),
        SIM_HOOK(SetupDiEnumDeviceInterfaces, DeviceSet, enumDeviceInterfaces),
        SIM_HOOK(SetupDiGetDeviceInterfaceDetailW, DeviceSet, getDeviceInterfaceDetail),
        SIM_HOOK(SetupDiGetDeviceInstanceIdW, DeviceSet, getDeviceInstanceId),
        SIM_HOOK(SetupDiGetDeviceRegistryPropertyA, DeviceSet, getDeviceRegistryProperty),
    };
}

} // namespace sim::detail
