#pragma once

#include "platform/Sync.h"
#include "tests/support/SimTest.h"

#include <array>

inline platform::Handle openDevice(const std::wstring& path, DWORD access = GENERIC_READ | GENERIC_WRITE,
                                   DWORD sharing = 0, DWORD flags = 0)
{
    return platform::Handle{
        CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, flags, nullptr)};
}

inline std::string menu(const std::string& text)
{
    return "\x16M\r" + text;
}

// A COM port driven by bare Win32 calls, whose reads return at once.
class RawSerial {
public:
    explicit RawSerial(const sim::Port& port) : handle{openDevice(port.path())}
    {
        COMMTIMEOUTS timeouts{MAXDWORD};
        EXPECT_TRUE(SetCommTimeouts(handle.get(), &timeouts));
    }

    void setBaudRate(DWORD baudRate) const
    {
        DCB settings{sizeof settings};
        EXPECT_TRUE(GetCommState(handle.get(), &settings));
        settings.BaudRate = baudRate;
        EXPECT_TRUE(SetCommState(handle.get(), &settings));
    }

    std::string read() const
    {
        std::array<char, 4096> buffer{};
        DWORD count = 0;
        EXPECT_TRUE(ReadFile(handle.get(), buffer.data(), buffer.size(), &count, nullptr));
        return {buffer.data(), count};
    }

    std::string ask(std::string_view request) const
    {
        DWORD count = 0;
        EXPECT_TRUE(WriteFile(handle.get(), request.data(), request.size(), &count, nullptr));
        return read();
    }

    platform::Handle handle;
};

// A HID interface driven by bare Win32 calls, one read at a time.
class RawHid {
public:
    explicit RawHid(const sim::Port& port)
        : handle{openDevice(port.path(), GENERIC_READ | GENERIC_WRITE, 0, FILE_FLAG_OVERLAPPED)}
    {
    }

    DWORD startRead()
    {
        return ReadFile(handle.get(), report.data(), report.size(), nullptr, &overlapped) ? 0
                                                                                          : GetLastError();
    }

    DWORD finishRead()
    {
        DWORD count = 0;
        EXPECT_TRUE(done.wait(patienceMs));
        return GetOverlappedResult(handle.get(), &overlapped, &count, FALSE) ? 0 : GetLastError();
    }

    std::string data() const { return {&report[5], static_cast<std::size_t>(report[1])}; }

    std::array<char, 64> report{};
    platform::Event done{platform::Event::Reset::Manual};
    OVERLAPPED overlapped{.hEvent = done.get()};
    platform::Handle handle;
};
