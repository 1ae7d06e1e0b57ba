#include "sdk/firmware/DllWrapper.h"

#include "platform/CodePage.h"

namespace {

template <typename Function>
Function entryPoint(HMODULE module, const char* name)
{
    // The detour through a function without arguments is how a compiler is told that the cast is meant.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

bool CDllWrapper::setVtFlashDllFile(const std::wstring& path)
{
    constexpr LogSource log{"CDllWrapper::setVtFlashDllFile"};
    unload();

    DllFunction loaded{.module = platform::Library{LoadLibraryW(path.c_str())}};
    if (loaded.module) {
        loaded.createFlashTool = entryPoint<CreateFlashToolFunction>(loaded.module.get(), "CreateFlashTool");
        loaded.destroyFlashTool =
            entryPoint<DestroyFlashToolFunction>(loaded.module.get(), "DestroyFlashTool");
    }
    if (loaded.createFlashTool && loaded.destroyFlashTool)
        loaded.tool = loaded.createFlashTool();
    if (!loaded.tool)
        return lastError.fail(log, false, "Can't not load library: " + platform::toAnsi(path));

    library = std::move(loaded);
    return true;
}

void CDllWrapper::unload()
{
    const DllFunction old = std::exchange(library, {});
    lastError.set({});
    if (old.tool)
        old.destroyFlashTool(old.tool);
}

bool CDllWrapper::isDllLoaded()
{
    return requireLoaded(LogSource{"CDllWrapper::isDllLoaded"});
}

const CDllWrapper::DllFunction* CDllWrapper::getDllFunction()
{
    return requireLoaded(LogSource{"CDllWrapper::getDllFunction"}) ? &library : nullptr;
}

bool CDllWrapper::getLastError(std::string& text) const
{
    text = lastError.get();
    return true;
}

bool CDllWrapper::requireLoaded(const LogSource& log)
{
    return library.tool || lastError.fail(log, false, "Flash Dll is not loaded.");
}
