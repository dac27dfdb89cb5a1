// Windows console and process set-up. Standard output carries text in one code page,
// chosen at the first write: the console's output code page on a console, the ANSI
// code page otherwise. Standard error carries the OEM code page.
//
// A structured exception that nothing handles (an access violation, a stack overflow)
// ends the process through a filter that writes one line to standard error and exits
// with the exception's code, so that a crash never looks like success.
#include "../Console.h"
#include "WinSupport.h"

#include <cstdlib>
#include <optional>

namespace poparser::platform {
namespace {

using namespace windows;

// Standard output as ChooseStandardOutput found it.
struct TStandardOutput {
    HANDLE Handle = nullptr;
    UINT CodePage = CP_ACP;
};
TStandardOutput StandardOutput;

// The module that holds address, and address as an offset from its load address.
std::uintptr_t ModuleOffset(const void* address, HMODULE& module)
{
    module = ModuleOf(address);
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    return address != nullptr && value >= base ? value - base : value;
}

std::u16string ModuleName(HMODULE module)
{
    return PathToText(std::filesystem::path(ModuleFileName(module)).filename());
}

// --- Crash handling ------------------------------------------------------------------

// Builds the crash line in fixed storage: the heap may be what broke.
class TCrashLine {
public:
    void Add(std::string_view text)
    {
        for (const char c : text)
            Put(static_cast<wchar_t>(c));
    }
    void Add(const wchar_t* text)
    {
        for (; *text != L'\0'; ++text)
            Put(*text);
    }
    void AddHex(std::uintptr_t value)
    {
        wchar_t digits[2 * sizeof value];
        const std::size_t n = PutHex(value, digits);
        for (std::size_t i = 0; i < n; ++i)
            Put(digits[i]);
    }
    void Write() const
    {
        char bytes[4 * sizeof FText / sizeof FText[0]];
        const int n = ConvertToCodePage(CP_OEMCP, FText, static_cast<int>(FUsed), bytes, sizeof bytes);
        if (n > 0)
            WriteAll(GetStdHandle(STD_ERROR_HANDLE), bytes, static_cast<std::size_t>(n));
    }

private:
    void Put(wchar_t c)
    {
        if (FUsed < sizeof FText / sizeof FText[0])
            FText[FUsed++] = c;
    }
    wchar_t FText[768];
    std::size_t FUsed = 0;
};

const char* CrashName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_IN_PAGE_ERROR:
        return "in-page error";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "misaligned data";
    default:
        return "unhandled exception";
    }
}

[[noreturn]] void ReportCrash(const EXCEPTION_RECORD& record)
{
    FlushConsoleQuietly();
    HMODULE module = nullptr;
    const std::uintptr_t offset = ModuleOffset(record.ExceptionAddress, module);
    // Static, off the stack, which may be what overflowed.
    static wchar_t path[kLongestPath];
    ModuleFileNameInto(module, path);
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p)
        if (*p == L'\\' || *p == L'/')
            name = p + 1;

    TCrashLine line;
    line.Add("Fatal exception ");
    line.AddHex(record.ExceptionCode);
    line.Add(" (");
    line.Add(CrashName(record.ExceptionCode));
    line.Add(") in module ");
    line.Add(name);
    line.Add(" at ");
    line.AddHex(offset);
    line.Add(".");
    if ((record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
         record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        line.Add(kind == 0   ? " Read of address "
                 : kind == 8 ? " Execution at address "
                             : " Write of address ");
        line.AddHex(record.ExceptionInformation[1]);
        line.Add(".");
    }
    line.Add("\r\n\r\n");
    line.Write();
    // Nothing of the broken process runs any more: no exit handlers, no destructors.
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    ExitProcess(record.ExceptionCode);
}

// The report is written on a fiber of its own, made at start-up: after a stack
// overflow the thread's stack has no room left for it (Wine keeps none in reserve).
struct TCrashFiber {
    void* Main = nullptr;
    void* Reporter = nullptr;
    const EXCEPTION_RECORD* Record = nullptr;
    bool Reporting = false;
};
TCrashFiber CrashFiber;

void WINAPI RunCrashFiber(void*)
{
    CrashFiber.Reporting = true;
    ReportCrash(*CrashFiber.Record);
}

LONG WINAPI FilterCrash(EXCEPTION_POINTERS* pointers)
{
    CrashFiber.Record = pointers->ExceptionRecord;
    // A crash while reporting one is reported where it happens.
    if (CrashFiber.Reporter != nullptr && !CrashFiber.Reporting)
        SwitchToFiber(CrashFiber.Reporter);
    ReportCrash(*pointers->ExceptionRecord);
}

void PrepareCrashFiber()
{
    CrashFiber.Main = ConvertThreadToFiber(nullptr);
    if (CrashFiber.Main != nullptr)
        CrashFiber.Reporter = CreateFiber(64 * 1024, RunCrashFiber, nullptr);
}

} // namespace

namespace host {

bool ChooseStandardOutput()
{
    StandardOutput.Handle = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool console = GetFileType(StandardOutput.Handle) == FILE_TYPE_CHAR;
    // A character device without a console (NUL) has no console code page.
    StandardOutput.CodePage = console ? GetConsoleOutputCP() : 0;
    if (StandardOutput.CodePage == 0)
        StandardOutput.CodePage = GetACP();
    return console;
}

std::string StandardOutputText(std::u16string_view text)
{
    return ToCodePage(text, StandardOutput.CodePage);
}

int WriteStandardOutput(const char* data, std::size_t size) noexcept
{
    return static_cast<int>(WriteAll(StandardOutput.Handle, data, size));
}

std::ptrdiff_t ReadStandardInput(char* buffer, std::size_t capacity, int& error) noexcept
{
    const DWORD wanted = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    DWORD n = 0;
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, wanted, &n, nullptr))
        return static_cast<std::ptrdiff_t>(n);
    const DWORD failure = GetLastError();
    // The writing end of a pipe was closed: the end of the input.
    if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF)
        return 0;
    error = static_cast<int>(failure);
    return -1;
}

void WriteStandardError(std::u16string_view text)
{
    const std::string bytes = ToCodePage(text, CP_OEMCP);
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), bytes.size());
}

// The module that holds the raise site, and the site's offset from its load address.
TRaiseSite RaiseSite(const void* address)
{
    HMODULE module = nullptr;
    const std::uintptr_t offset = ModuleOffset(address, module);
    return TRaiseSite{ModuleName(module), offset};
}

} // namespace host

std::optional<std::u16string> WholeCommandLine()
{
    const wchar_t* line = GetCommandLineW();
    if (line == nullptr)
        return std::u16string();
    return FromWide(line);
}

void StartProcess()
{
    // Failures are reported on the console, never in message boxes.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    _set_error_mode(_OUT_TO_STDERR);
    // Room on the stack for the crash filter after a stack overflow, where the system
    // keeps it.
    ULONG guarantee = 16 * 1024;
    SetThreadStackGuarantee(&guarantee);
    PrepareCrashFiber();
    SetUnhandledExceptionFilter(FilterCrash);
}

} // namespace poparser::platform
