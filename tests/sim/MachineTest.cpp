#include "platform/Hid.h"
#include "tests/sim/RawPort.h"

#include <dbt.h>
#include <future>

namespace {

using SimMachine = SimTest;

// A window on its own thread that notes the broadcasts that it gets, and blocks in a resume until let go.
class Listener {
public:
    static constexpr const char* className = "listener";

    ~Listener()
    {
        running = false;
        resumeMayEnd.set();
        thread.join();
    }

    platform::Event resumeMayEnd{platform::Event::Reset::Manual};
    platform::Guarded<std::vector<WPARAM>> events;

private:
    static LRESULT CALLBACK handle(HWND window, UINT message, WPARAM event, LPARAM data)
    {
        if (message != WM_POWERBROADCAST && message != WM_DEVICECHANGE)
            return DefWindowProcA(window, message, event, data);
        auto& self = *reinterpret_cast<Listener*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (event == PBT_APMRESUMEAUTOMATIC)
            self.resumeMayEnd.wait(INFINITE);
        self.events.with([&](auto& list) { list.push_back(event); });
        return TRUE;
    }

    void run()
    {
        const WNDCLASSA windowClass{.lpfnWndProc = handle, .lpszClassName = className};
        RegisterClassA(&windowClass);
        const HWND window = CreateWindowA(className, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{sizeof filter, DBT_DEVTYP_DEVICEINTERFACE};
        HidD_GetHidGuid(&filter.dbcc_classguid);
        const HDEVNOTIFY notification =
            RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        for (MSG message; running; Sleep(2))
            PeekMessageA(&message, window, 0, 0, PM_REMOVE);
        UnregisterDeviceNotification(notification);
        DestroyWindow(window);
    }

    std::atomic<bool> running{true};
    std::thread thread{&Listener::run, this};
};

TEST_F(SimMachine, BroadcastsArriveInOrderAndABlockedWindowDoesNotBlockTheTest)
{
    sim::Scanner& scanner = machine.plug(sim::Link::Hid);
    Listener listener;
    ASSERT_TRUE(machine.waitForWindow(Listener::className));

    scanner.unplug();
    machine.suspend();
    machine.resume();
    listener.resumeMayEnd.set();
    EXPECT_TRUE(machine.waitUntilBroadcastsHandled());
    EXPECT_THAT(listener.events.get(), testing::ElementsAre(DBT_DEVICEREMOVECOMPLETE, PBT_APMSUSPEND,
                                                            PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND));
}

TEST_F(SimMachine, TheRegistryShowsOnlyThePortsThatArePresent)
{
    const auto listedPorts = [] {
        const auto key =
            platform::RegistryKey::open(HKEY_LOCAL_MACHINE, R"(HARDWARE\DEVICEMAP\SERIALCOMM)", KEY_READ);
        DWORD values = 0;
        RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                         nullptr, nullptr, nullptr);
        return values;
    };
    EXPECT_FALSE(platform::RegistryKey::open(HKEY_LOCAL_MACHINE, "Software", KEY_READ));
    sim::Scanner& scanner = machine.plugComposite({{sim::Link::Rs232}, {sim::Link::UsbSerial}});
    EXPECT_EQ(listedPorts(), 2u);
    EXPECT_EQ(scanner.port(1).hardwareKey().readText("PortName"), "COM4");
    scanner.unplug();
    EXPECT_EQ(listedPorts(), 1u);
}

TEST_F(SimMachine, SuccessKeepsTheLastErrorAndOrdinaryFilesPassThrough)
{
    const RawSerial port{machine.plug(sim::Link::Rs232).port()};
    SetLastError(12345);
    port.read();
    EXPECT_EQ(GetLastError(), 12345u);

    machine.fail({.times = sim::forever});
    EXPECT_FALSE(openDevice(L"missing.txt"));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST(SimLifetime, AMachineMayEndUnderAThreadThatWaitsInsideIt)
{
    std::optional<sim::Machine> machine{std::in_place};
    machine->attach();
    machine->setTickCount(0xF0000000);
    const auto ticksMoved = std::async([] { return GetTickCount() - 0xF0000000 < patienceMs; }).get();
    EXPECT_TRUE(ticksMoved);

    sim::Port& port = machine->plug(sim::Link::Rs232).port();
    const platform::Handle handle = openDevice(port.path());
    const auto read = [&] {
        char byte = 0;
        DWORD count = 0;
        return ReadFile(handle.get(), &byte, 1, &count, nullptr) ? 0 : GetLastError();
    };
    auto blocked = std::async(std::launch::async, read);
    EXPECT_TRUE(eventually([&] { return port.isReading(); }));
    machine.reset();

    EXPECT_EQ(blocked.get(), DWORD{ERROR_DEVICE_NOT_CONNECTED});
    EXPECT_EQ(read(), DWORD{ERROR_INVALID_HANDLE});
    EXPECT_TRUE(platform::RegistryKey::open(HKEY_LOCAL_MACHINE, "Software", KEY_READ));
}

} // namespace
