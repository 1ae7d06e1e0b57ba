// Puts a function of the test's own in place of one that a module imports.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

// While it lives, the module's calls of the imported function go to the replacement: the test program's own
// calls, where the SDK is linked in, or a loaded DLL's. The replacement calls the real one as original.
template <typename Function>
class ImportSwap {
public:
    ImportSwap(std::string_view name, Function* replacement, HMODULE module = GetModuleHandleW(nullptr))
        : slot{importSlot(module, name)}, original{reinterpret_cast<Function*>(*slot)}
    {
        swap(reinterpret_cast<void*>(replacement));
    }
    ImportSwap(const ImportSwap&) = delete;
    ImportSwap& operator=(const ImportSwap&) = delete;
    ~ImportSwap() { swap(reinterpret_cast<void*>(original)); }

private:
    static void** importSlot(HMODULE module, std::string_view name)
    {
        auto* const base = reinterpret_cast<BYTE*>(module);
        const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
            base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const DWORD imports =
            headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
        for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports); library->Name;
             ++library) {
            auto* entrySlot = reinterpret_cast<void**>(base + library->FirstThunk);
            for (auto* entry = reinterpret_cast<const DWORD*>(base + library->OriginalFirstThunk); *entry;
                 ++entry, ++entrySlot) {
                if (!IMAGE_SNAP_BY_ORDINAL(*entry) &&
                    name == reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + *entry)->Name)
                    return entrySlot;
            }
        }
        throw std::runtime_error{"the module does not import " + std::string{name}};
    }

    void swap(void* replacement)
    {
        DWORD protection = 0;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
        InterlockedExchangePointer(slot, replacement);
        VirtualProtect(slot, sizeof *slot, protection, &protection);
    }

    void** const slot;

public:
    Function* const original;
};
