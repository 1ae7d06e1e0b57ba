#include "so/core/VTLDbgBase.h"

#include "platform/Boundary.h"
#include "platform/CodePage.h"
#include "platform/Immortal.h"
#include "platform/Win32.h"
#include "sdk/common/Format.h"

namespace {

constinit platform::Immortal<VTLDbgBase> nullWriter;

std::string GetErrorText(std::uint32_t code)
{
    return concat("failed with error ", static_cast<int>(code), ": ", platform::toAnsi(errorText(code)));
}

} // namespace

VTLDbgBase& VTLDbgBase::Null()
{
    return *nullWriter;
}

template <typename Step>
void VTLDbgBase::IfOn(Step step) noexcept
{
    if (m_nKind != Kind::Null && !platform::attempt(step))
        OutputDebugStringA("failed to create temp buffer");
}

void VTLDbgBase::Log(std::string_view text) noexcept
{
    IfOn([&] { WriteLine(text); });
}

void VTLDbgBase::Log(std::string_view prefix, std::int64_t number) noexcept
{
    IfOn([&] { WriteLine(prefix, concat(number)); });
}

void VTLDbgBase::Log(std::string_view prefix, std::string_view text) noexcept
{
    IfOn([&] { WriteLine(prefix, text); });
}

void VTLDbgBase::Log(std::string_view prefix, std::string_view text, std::int64_t number) noexcept
{
    IfOn([&] { WriteLine(prefix, text, concat(number)); });
}

void VTLDbgBase::Log(std::string_view prefix, std::string_view text, std::string_view detail) noexcept
{
    IfOn([&] { WriteLine(prefix, text, detail); });
}

void VTLDbgBase::LogError(std::string_view prefix, std::uint32_t code) noexcept
{
    IfOn([&] { WriteLine(prefix, GetErrorText(code)); });
}
