#pragma once

#include <cstdint>
#include <string_view>

// The service object's debug log, and itself the writer that drops everything. Any thread may log, and
// logging never throws. A prefix names the caller and ends in its own separator.
class VTLDbgBase {
public:
    constexpr VTLDbgBase() = default;
    VTLDbgBase(const VTLDbgBase&) = delete;
    VTLDbgBase& operator=(const VTLDbgBase&) = delete;
    virtual ~VTLDbgBase() = default;

    // Stands in until a writer has been chosen.
    static VTLDbgBase& Null();

    void Log(std::string_view text) noexcept;
    void Log(std::string_view prefix, std::int64_t number) noexcept;
    void Log(std::string_view prefix, std::string_view text) noexcept;
    void Log(std::string_view prefix, std::string_view text, std::int64_t number) noexcept;
    void Log(std::string_view prefix, std::string_view text, std::string_view detail) noexcept;
    void LogError(std::string_view prefix, std::uint32_t code) noexcept;

protected:
    enum class Kind { Null, Debugger, DebuggerWithThread, File };

    explicit VTLDbgBase(Kind kind) : m_nKind{kind} {}

    virtual void WriteLine(std::string_view /*text*/) {}
    virtual void WriteLine(std::string_view /*prefix*/, std::string_view /*text*/) {}
    virtual void WriteLine(std::string_view /*prefix*/, std::string_view /*text*/,
                           std::string_view /*detail*/)
    {
    }

private:
    template <typename Step>
    void IfOn(Step step) noexcept;

    Kind m_nKind = Kind::Null;
};

// Logs under one caller's prefix: `const DebugSource log{writer, "Zorva.Connect(); "}; log("Port", name);`
class DebugSource {
public:
    DebugSource(VTLDbgBase& writer, const char* prefix) : m_Writer{writer}, m_pszPrefix{prefix} {}

    void operator()(const auto&... pieces) const noexcept { m_Writer.Log(m_pszPrefix, pieces...); }
    void Error(std::uint32_t code) const noexcept { m_Writer.LogError(m_pszPrefix, code); }

private:
    VTLDbgBase& m_Writer;
    const char* m_pszPrefix;
};
