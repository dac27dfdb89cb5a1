// POSIX console and process set-up. Standard output and standard error carry text in
// the locale's character set with CR LF line ends. Standard output is written at every
// line end on a terminal; otherwise it is collected in a 128-byte buffer that is
// written whenever it fills and when the tool flushes it at the end.
#include "../../Internal.h"
#include "../Platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace poparser::platform {
namespace {

constexpr std::size_t kConsoleBufferSize = 128;

// UTF-16 to the locale's multibyte form; a character that the locale cannot represent,
// and an unpaired surrogate, becomes '?'.
void AppendLocaleText(std::u16string_view text, std::string& out)
{
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (detail::IsHighSurrogate(text[i]) && i + 1 < text.size() && detail::IsLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (detail::IsHighSurrogate(text[i]) || detail::IsLowSurrogate(text[i])) {
            c = U'?';
        }
        const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(c), &state);
        if (n == static_cast<std::size_t>(-1)) {
            state = std::mbstate_t{};
            out += '?';
        } else {
            out.append(bytes, n);
        }
    }
    // A stateful character set returns to its initial shift state before the line end;
    // the conversion of L'\0' yields that sequence followed by the zero byte.
    const std::size_t n = std::wcrtomb(bytes, L'\0', &state);
    if (n != static_cast<std::size_t>(-1) && n > 1)
        out.append(bytes, n - 1);
}

std::string LocaleLine(std::u16string_view line)
{
    std::string bytes;
    bytes.reserve(line.size() + 2);
    AppendLocaleText(line, bytes);
    bytes += "\r\n";
    return bytes;
}

// False, with errno set, when the system refuses a write.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void RaiseOutputFailure(int error)
{
    throw EInOutError(error,
                      detail::Format(u"Cannot write to standard output. %s", {SystemErrorText(error)}));
}

class TConsole {
public:
    void WriteLine(std::u16string_view line)
    {
        if (!FChosen) {
            FTerminal = isatty(STDOUT_FILENO) == 1;
            FChosen = true;
        }
        const std::string bytes = LocaleLine(line);
        if (FTerminal) {
            if (!WriteAll(STDOUT_FILENO, bytes.data(), bytes.size()))
                RaiseOutputFailure(errno);
            return;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t n = std::min(kConsoleBufferSize - FUsed, bytes.size() - done);
            std::memcpy(FBuffer + FUsed, bytes.data() + done, n);
            FUsed += n;
            done += n;
            if (FUsed == kConsoleBufferSize)
                Flush();
        }
    }

    // What was buffered is dropped when writing it fails, so that the flush before a
    // failure report does not write it a second time.
    void Flush()
    {
        const std::size_t used = FUsed;
        FUsed = 0;
        if (!WriteAll(STDOUT_FILENO, FBuffer, used))
            RaiseOutputFailure(errno);
    }

private:
    bool FChosen = false;
    bool FTerminal = false;
    char FBuffer[kConsoleBufferSize] = {};
    std::size_t FUsed = 0;
};

TConsole& Console()
{
    static TConsole console;
    return console;
}

void WriteErrorText(std::u16string_view text)
{
    std::string bytes;
    AppendLocaleText(text, bytes);
    WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

std::u16string ModuleName()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer)
        return PathToText(std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))).filename());
    return PathToText(std::filesystem::path(program_invocation_name).filename());
}

// The raise site as an offset from the load address of the module that holds it, in
// at least eight upper-case hexadecimal digits.
std::u16string RaiseOffset(const void* address)
{
    std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(address);
    Dl_info info;
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase != nullptr)
        offset -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    std::u16string digits;
    do {
        digits.insert(digits.begin(), u"0123456789ABCDEF"[offset & 0xF]);
        offset >>= 4;
    } while (offset != 0 || digits.size() < 8);
    return digits;
}

// --- Crash handling: a line on standard error, then the signal's default action, so
// the process still ends with the signal as its status.

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
char FatalLines[std::size(kFatalSignals)][160];
std::size_t FatalLineSizes[std::size(kFatalSignals)];

extern "C" void HandleFatalSignal(int signal)
{
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == signal)
            WriteAll(STDERR_FILENO, FatalLines[i], FatalLineSizes[i]);
    // SA_RESETHAND restored the default action; the raised signal is delivered when
    // the handler returns (a fault simply recurs).
    raise(signal);
}

void InstallCrashHandlers()
{
#if !defined(__SANITIZE_ADDRESS__)
    // An alternate stack, so that a stack overflow still reaches the handler.
    static char alternateStack[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    std::string module;
    AppendLocaleText(ModuleName(), module);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        const std::string line = "Fatal signal " + std::to_string(kFatalSignals[i]) + " (" +
                                 sigabbrev_np(kFatalSignals[i]) + ") in module " + module + ".\r\n\r\n";
        FatalLineSizes[i] = line.copy(FatalLines[i], sizeof FatalLines[i]);
        struct sigaction action {};
        action.sa_handler = HandleFatalSignal;
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(kFatalSignals[i], &action, nullptr);
    }
#endif
}

// A closed standard descriptor would be handed out by the next open(), and console
// text would then land in the catalogue's temporary file. Standard output is reopened
// read-only, so that writing to it still fails as it would have.
void OpenStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

} // namespace

void ConsoleWriteLine(std::u16string_view line)
{
    Console().WriteLine(line);
}

void ConsoleFlush()
{
    Console().Flush();
}

void WriteFailureReport(const Exception& failure)
{
    try {
        try {
            ConsoleFlush();
        } catch (const Exception&) {
            // Standard output is already broken; the report goes out all the same.
        }
        const std::u16string report =
            detail::FailureReportText(failure, ModuleName(), RaiseOffset(failure.RaiseAddress()));
        WriteErrorText(report);
    } catch (...) {
        // Best effort: a report that cannot be built or written is not reported.
    }
}

void WriteErrorLine(std::u16string_view line)
{
    try {
        WriteErrorText(std::u16string(line) + u"\r\n");
    } catch (...) {
        // Best effort, like the failure report.
    }
}

std::optional<std::u16string> WholeCommandLine()
{
    return std::nullopt;
}

std::filesystem::path TextToPath(std::u16string_view text)
{
    return std::filesystem::path(Utf16ToUtf8(text));
}

void StartProcess()
{
    OpenStandardDescriptors();
    std::setlocale(LC_ALL, "");
    // A closed pipe then shows as a failed write (reported, exit status 1) instead of
    // ending the process without a word.
    std::signal(SIGPIPE, SIG_IGN);
    InstallCrashHandlers();
}

} // namespace poparser::platform
