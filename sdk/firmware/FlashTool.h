// The binary interface of the flashing libraries. They are built by another compiler, so nothing here may
// change its order, size or calling convention.
#pragma once

#include "platform/Win32.h"

#include <cstdint>

enum class FlashToolOption : std::uint32_t {
    CancelIO = 0, // May be set by another thread while FlashScanner runs, to make it return early.
    Callback = 1, // The data pointer is the function itself.
    Logging = 3,
    PortFileName = 4,
    FlashProtocolSettings = 5,
    FlashInitstring = 6, // The only one to get.
    Interface = 7,
    Win32Rs232Settings = 8,
};

enum FlashInterface : std::uint32_t {
    FLASH_INTERFACE_RS232 = 0,
    FLASH_INTERFACE_USB_HID = 1,
    FLASH_INTERFACE_USB_SERIAL = 2,
};

enum SetGetResult : std::uint32_t {
    CGSRET_SUCCESS = 0,
    CGSRET_INVALID = 1,
    CGSRET_FAILURE = 2,
    CGSRET_NOTSET = 3,
    CGSRET_UNSUPPORTED = 4,
};

enum FlashResult : std::uint32_t {
    CUR_SUCCESS = 0,
    CUR_FAILURE = 1,
    CUR_CANCELED = 2,
    CUR_FILEBAD = 3,
    CUR_FILE_INCOMPATIBLE = 4,
    CUR_FAILURE_BRICK = 5,
    CUR_SUCCESS_RECOVERY = 6,
    CUR_SCANNER_NOT_IN_BASE = 7,
    CUR_SCANNER_LOW_BATTERY = 8,
};

struct FlashLoggingRecord {
    std::uint32_t debugType; // 0 to 2.
    const wchar_t* fileName;
    std::uint32_t debugLevel; // 1 to 3.
};
static_assert(sizeof(FlashLoggingRecord) == 12);

struct WIN32_232_T {
    DCB dcb;
    COMMTIMEOUTS timeouts;
    std::uint32_t inputQueueSize;
    std::uint32_t outputQueueSize;
};
static_assert(sizeof(WIN32_232_T) == 56);

// Called from inside FlashScanner with the context given to it. It must not throw.
using FlashProgressCallback = void(__cdecl*)(void* context, std::uint32_t unused, std::uint32_t progress,
                                             std::uint32_t total);

// Made and destroyed by the library. A virtual destructor would shift the operations in its table.
class FlashTool {
public:
    virtual FlashResult FlashScanner(void* context, const wchar_t* firmwareFile) = 0;
    virtual void Reserved() = 0;

    // Sizes are in bytes, and leave out a text's terminator.
    virtual SetGetResult Set(FlashToolOption option, const void* data, std::uint32_t size) = 0;
    virtual SetGetResult Get(FlashToolOption option, void* buffer, std::uint32_t size) = 0;

protected:
    ~FlashTool() = default;
};

using CreateFlashToolFunction = FlashTool*(__cdecl*)();
using DestroyFlashToolFunction = void(__cdecl*)(FlashTool* tool);
