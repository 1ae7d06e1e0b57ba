#pragma once

#include "include/VTScannerSO.h"

#include <filesystem>
#include <memory>
#include <oleauto.h>
#include <stdexcept>
#include <string>
#include <type_traits>

// VTScannerSO.dll, loaded for as long as this object lives. Each flat export is a member of the same name:
//
//     const ScannerLibrary so{L"VTScannerSO.dll"};
//     so.ScannerClaimDevice(OPOS_FOREVER);
//
// Construction throws when the file or an export is missing. Call ScannerReleaseInstance before the end, or
// the library's threads keep it loaded.
class ScannerLibrary {
    struct Unloader {
        void operator()(HMODULE module) const { FreeLibrary(module); }
    };

    // Comes first, since the members below are looked up in it.
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, Unloader> library;

public:
    explicit ScannerLibrary(const std::filesystem::path& file) : library{load(file)} {}

    // Where the build leaves the library, seen from an example, a test program or the benchmark.
    static std::filesystem::path builtFile()
    {
        std::wstring program(32768, L'\0');
        program.resize(GetModuleFileNameW(nullptr, program.data(), program.size()));
        return std::filesystem::path{program}.parent_path().parent_path() / "bin" / "VTScannerSO.dll";
    }

    HMODULE module() const { return library.get(); }

    // A text property, whole and in the system code page.
    std::string text(long index) const
    {
        const std::unique_ptr<OLECHAR, decltype(&SysFreeString)> wide{ScannerGetPropertyString(index),
                                                                      &SysFreeString};
        const auto convert = [&](char* out, int room) {
            return WideCharToMultiByte(CP_ACP, 0, wide.get(), SysStringLen(wide.get()), out, room, nullptr,
                                       nullptr);
        };
        std::string narrow(convert(nullptr, 0), '\0');
        convert(narrow.data(), narrow.size());
        return narrow;
    }

#define VT_IMPORT(name) decltype(::name)* const name = find<decltype(::name)>(#name)
    VT_IMPORT(ScannerInit);
    VT_IMPORT(ScannerReleaseInstance);
    VT_IMPORT(Set_DataEventFP);
    VT_IMPORT(Set_ErrorEventFP);
    VT_IMPORT(Set_StatusEventFP);
    VT_IMPORT(Set_DirectIOFP);
    VT_IMPORT(Set_UpdateStatisticsFP);
    VT_IMPORT(ScannerOpenService);
    VT_IMPORT(ScannerGetOpenResult);
    VT_IMPORT(ScannerGetDeviceOpenStatus);
    VT_IMPORT(ScannerClaimDevice);
    VT_IMPORT(ScannerReleaseDevice);
    VT_IMPORT(ScannerCloseService);
    VT_IMPORT(ScannerClaim);
    VT_IMPORT(ScannerRelease);
    VT_IMPORT(ScannerClose);
    VT_IMPORT(ScannerInitClosedVars);
    VT_IMPORT(ScannerGetPropertyNumber);
    VT_IMPORT(ScannerSetPropertyNumber);
    VT_IMPORT(ScannerGetPropertyString);
    VT_IMPORT(ScannerSetPropertyString);
    VT_IMPORT(ScannerCOFreezeEvents);
    VT_IMPORT(ScannerClearInput);
    VT_IMPORT(ScannerClearInputProperties);
    VT_IMPORT(ScannerClearOutput);
    VT_IMPORT(ScannerCheckHealth);
    VT_IMPORT(ScannerDirectIO2);
    VT_IMPORT(ScannerRetrieveStatistics);
    VT_IMPORT(ScannerResetStatistics);
    VT_IMPORT(ScannerUpdateStatistics);
    VT_IMPORT(ScannerUpdateFirmware);
    VT_IMPORT(ScannerCompareFirmwareVersion);
    VT_IMPORT(ScannerLogMessage);
#undef VT_IMPORT

private:
    static HMODULE load(const std::filesystem::path& file)
    {
        if (const HMODULE loaded = LoadLibraryW(file.c_str()))
            return loaded;
        throw std::runtime_error{"Cannot load " + file.string()};
    }

    template <typename Function>
    Function* find(const char* name) const
    {
        // void (*)() is the one function type that converts to any other without a warning.
        if (const auto address = reinterpret_cast<void (*)()>(GetProcAddress(module(), name)))
            return reinterpret_cast<Function*>(address);
        throw std::runtime_error{std::string{"The library does not export "} + name};
    }
};
