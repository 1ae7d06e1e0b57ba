// The three writers that the debug settings can choose.
#pragma once

#include "platform/Sync.h"
#include "platform/TextFile.h"
#include "so/core/VTLDbgBase.h"

#include <string>

// Writes to the debugger, with the local time.
class DebugStd : public VTLDbgBase {
public:
    DebugStd() : VTLDbgBase{Kind::Debugger} {}

protected:
    using VTLDbgBase::VTLDbgBase;

    void WriteLine(std::string_view text) override;
    void WriteLine(std::string_view prefix, std::string_view text) override;
    void WriteLine(std::string_view prefix, std::string_view text, std::string_view detail) override;

    virtual std::string Stamp() const;
    virtual void Output(const std::string& line);
};

// Writes to the debugger, with the thread and the time in UTC.
class DebugStd_TID final : public DebugStd {
public:
    DebugStd_TID() : DebugStd{Kind::DebuggerWithThread} {}

private:
    using DebugStd::WriteLine;
    void WriteLine(std::string_view text) override;
    void WriteLine(std::string_view prefix, std::string_view text, std::string_view detail) override;
    std::string Stamp() const override;
};

// Appends to a file. Lines are lost while it is not open.
class DebugLog final : public DebugStd {
public:
    DebugLog() : DebugStd{Kind::File} {}

    // Puts the time into the file's own name, ahead of its first '.'.
    void SetFileName(std::string_view configuredName);
    bool OpenFile();

private:
    using DebugStd::WriteLine;
    void WriteLine(std::string_view text) override;
    void Output(const std::string& line) override;

    std::string m_strFileName;
    platform::CriticalSection m_csFile;
    platform::TextFile m_File;
};
