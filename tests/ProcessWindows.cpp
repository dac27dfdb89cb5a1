// Windows implementation: CreateProcessW with pipes for the captured streams, each read
// by a thread of its own so that neither pipe can fill up and stall the program.
//
// Arguments are joined into one command line: each is quoted when it holds a blank or
// is empty. A double quote inside an argument cannot be passed this way and is refused.
#include "ProcessWindows.h"

#include "platform/windows/WinApi.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

namespace testutil {
namespace {

// Runs a program through CreateProcessW and gathers its output and exit code. RunProcess quotes
// the program's name and arguments into one line and passes it to RunCommandLine, which takes any
// line unchanged. Handles meant for the program are created inheritable and owned by THandle
// objects; the parent closes its copies of the output handles right after the start, so that the
// pipes can come to an end. Two threads then fill the strings of the result while the calling
// thread waits for the process, and both are joined before the result is returned.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": error " + std::to_string(GetLastError()));
}

// Copies unit by unit, which keeps surrogate pairs whole because wchar_t has 16 bits on Windows.
std::wstring Wide(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

std::wstring WideFromUtf8(std::string_view utf8)
{
    return Wide(Utf16Argument(utf8));
}

class THandle {
public:
    THandle() = default;
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null. Folding both into
    // null leaves one value to test for "no handle".
    explicit THandle(HANDLE handle) : FHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    THandle(THandle&& other) noexcept : FHandle(std::exchange(other.FHandle, nullptr)) {}
    THandle& operator=(THandle&& other) noexcept
    {
        // Without this test, a self-move would close the handle and lose it.
        if (this != &other) {
            Close();
            FHandle = std::exchange(other.FHandle, nullptr);
        }
        return *this;
    }
    ~THandle() { Close(); }
    HANDLE Get() const { return FHandle; }
    void Close()
    {
        // May be called early and again by the destructor; the null left behind makes the second
        // call do nothing.
        if (FHandle != nullptr)
            CloseHandle(FHandle);
        FHandle = nullptr;
    }

private:
    HANDLE FHandle = nullptr;
};

SECURITY_ATTRIBUTES Inheritable()
{
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

// A pipe whose write end the program inherits.
struct TPipe {
    THandle Read;
    THandle Write;
    TPipe()
    {
        SECURITY_ATTRIBUTES attributes = Inheritable();
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (!CreatePipe(&read, &write, &attributes, 0))
            Fail("CreatePipe");
        Read = THandle(read);
        Write = THandle(write);
        // CreatePipe applied the inheritable attributes to both ends; the read end belongs to the
        // parent alone, so the flag is taken off again.
        SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    }
};

void Drain(HANDLE pipe, std::string& out)
{
    char buffer[4096];
    DWORD n = 0;
    // ReadFile fails once the last write handle is closed, so a failure here is the usual end of
    // the output.
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        out.append(buffer, n);
}

// Windows ignores case in variable names. With an inherited "Path=a", the option PATH=b finds the
// same key and gives "Path=b", not a second entry.
struct TNoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
            return std::towupper(x) < std::towupper(y);
        });
    }
};

// The test's own environment with the options' changes, as a block for CreateProcessW.
std::wstring MakeEnvironment(const ProcessOptions& options)
{
    std::map<std::wstring, std::wstring, TNoCase> variables;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
            const std::wstring entry(p);
            // Names may begin with '=' (the current folders of drives).
            const std::size_t equals = entry.find(L'=', 1);
            // "=C:=C:\work" splits at index 3, into the name "=C:" and the value "C:\work".
            if (equals != std::wstring::npos)
                variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : options.Environment) {
        if (value.empty())
            variables.erase(WideFromUtf8(name));
        else
            variables[WideFromUtf8(name)] = WideFromUtf8(value);
    }
    std::wstring block;
    for (const auto& [name, value] : variables) {
        block += name + L"=" + value;
        block += L'\0';
    }
    // Each entry has its own terminator, and one more ends the block: A=1, null, B=2, null, null.
    block += L'\0';
    return block;
}

THandle OpenInheritable(const std::filesystem::path& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES attributes = Inheritable();
    THandle handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                               disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.Get() == nullptr)
        Fail("cannot open " + path.string());
    return handle;
}

std::u16string Quoted(std::u16string_view item)
{
    if (item.find(u'"') != std::u16string_view::npos)
        throw std::invalid_argument("a double quote cannot be passed inside an argument");
    // Every code unit up to the space counts as blank, so tabs and line breaks lead to quotes too.
    const bool blank =
        item.empty() || std::any_of(item.begin(), item.end(), [](char16_t c) { return c <= u' '; });
    return blank ? u"\"" + std::u16string(item) + u"\"" : std::u16string(item);
}

} // namespace

std::u16string Utf16Argument(std::string_view utf8)
{
    std::wstring wide;
    if (!utf8.empty()) {
        // The first call only measures, the second converts. MultiByteToWideChar fails for a
        // length of 0, hence the test for empty text. The five bytes of "ä.po" give n = 4, with no
        // terminator counted.
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        wide.resize(static_cast<std::size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    }
    return std::u16string(wide.begin(), wide.end());
}

ProcessResult RunCommandLine(const std::filesystem::path& program, std::u16string_view commandLine,
                             const ProcessOptions& options)
{
    TPipe out;
    TPipe err;
    const THandle input =
        OpenInheritable(options.StdinFrom.empty() ? std::filesystem::path(L"NUL") : options.StdinFrom,
                        GENERIC_READ, OPEN_EXISTING);
    const bool captureStdout = !options.CloseStdout && options.StdoutTo.empty();
    THandle outputFile;
    if (!options.CloseStdout && !captureStdout)
        outputFile = OpenInheritable(options.StdoutTo, GENERIC_WRITE, CREATE_ALWAYS);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = options.CloseStdout ? nullptr : captureStdout ? out.Write.Get() : outputFile.Get();
    startup.hStdError = err.Write.Get();

    // CreateProcessW may write to the command line it is given, so it gets a modifiable copy.
    std::wstring line = Wide(commandLine);
    std::wstring environment = MakeEnvironment(options);
    const std::wstring folder = options.WorkingDirectory.native();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        Fail("cannot start " + program.string());
    const THandle process(info.hProcess);
    CloseHandle(info.hThread);
    // Only the program holds the write ends now, so the reads end when it does.
    out.Write.Close();
    err.Write.Close();
    outputFile.Close();

    ProcessResult result;
    // Reading starts before the wait: a program blocked on a full pipe would otherwise never exit
    // and run into the time limit.
    std::thread readOut([&] { Drain(out.Read.Get(), result.Stdout); });
    std::thread readErr([&] { Drain(err.Read.Get(), result.Stderr); });
    const DWORD limit = static_cast<DWORD>(options.TimeoutSeconds) * 1000;
    if (WaitForSingleObject(process.Get(), limit) == WAIT_TIMEOUT) {
        // TerminateProcess does not wait for the end, so a second wait follows. Only then is the
        // exit code final; it is the 1 given here, and TimedOut tells it from a program's own 1.
        TerminateProcess(process.Get(), 1);
        WaitForSingleObject(process.Get(), INFINITE);
        result.TimedOut = true;
    }
    // The threads write into result by reference, so they must finish before it is returned.
    readOut.join();
    readErr.join();
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    // The cast makes large codes negative: an access violation, 0xC0000005, becomes -1073741819.
    // Signal and PeakMemoryKiB keep their defaults.
    result.ExitStatus = static_cast<int>(code);
    return result;
}

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options)
{
    // The program's name comes first, quoted by the same rule: C:\my tools\a.exe with the
    // arguments "x y" and "z" gives "C:\my tools\a.exe" "x y" z.
    std::u16string line = Quoted(std::u16string(program.native().begin(), program.native().end()));
    for (const auto& argument : arguments)
        line += u" " + Quoted(Utf16Argument(argument));
    return RunCommandLine(program, line, options);
}

} // namespace testutil
