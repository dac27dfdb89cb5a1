// POSIX console and process set-up. Standard output and standard error carry text in
// the locale's character set.
#include "../Console.h"
#include "../../Utf.h"
#include "PosixSupport.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cwchar>
#include <dlfcn.h>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace poparser::platform {
namespace {

// UTF-16 to the locale's multibyte form; a character that the locale cannot represent,
// and an unpaired surrogate, becomes '?'. Console lines end in LF here: a CR LF, the
// line end that the shared console code and the library's messages write, becomes LF.
std::string LocaleText(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            ++i;
            continue;
        }
        char32_t c = detail::NextCodePoint(text, i);
        if (c >= 0xD800 && c <= 0xDFFF)
            c = U'?';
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
    return out;
}

std::u16string ModuleName()
{
    return PathToText(posix::ExecutablePath().filename());
}

// --- Crash handling: a line on standard error, then the signal's default action, so
// the process still ends with the signal as its status.

struct TFatalSignal {
    int Number;
    const char* Name;
};
constexpr TFatalSignal kFatalSignals[] = {
    {SIGSEGV, "SEGV"}, {SIGBUS, "BUS"}, {SIGILL, "ILL"}, {SIGFPE, "FPE"}, {SIGABRT, "ABRT"}};
char FatalLines[std::size(kFatalSignals)][160];
std::size_t FatalLineSizes[std::size(kFatalSignals)];

extern "C" void HandleFatalSignal(int signal)
{
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i].Number == signal)
            posix::WriteAll(STDERR_FILENO, FatalLines[i], FatalLineSizes[i]);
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

    const std::string module = LocaleText(ModuleName());
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        const std::string line = "Fatal signal " + std::to_string(kFatalSignals[i].Number) + " (" +
                                 kFatalSignals[i].Name + ") in module " + module + ".\n\n";
        FatalLineSizes[i] = line.copy(FatalLines[i], sizeof FatalLines[i]);
        struct sigaction action {};
        action.sa_handler = HandleFatalSignal;
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(kFatalSignals[i].Number, &action, nullptr);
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

namespace host {

bool ChooseStandardOutput()
{
    return isatty(STDOUT_FILENO) == 1;
}

std::string StandardOutputText(std::u16string_view text)
{
    return LocaleText(text);
}

int WriteStandardOutput(const char* data, std::size_t size) noexcept
{
    return posix::WriteAll(STDOUT_FILENO, data, size);
}

std::ptrdiff_t ReadStandardInput(char* buffer, std::size_t capacity, int& error) noexcept
{
    while (true) {
        const ssize_t n = read(STDIN_FILENO, buffer, capacity);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

void WriteStandardError(std::u16string_view text)
{
    const std::string bytes = LocaleText(text);
    posix::WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

// The module name is the executable's; the offset is from the load address of the
// module that holds the raise site.
TRaiseSite RaiseSite(const void* address)
{
    std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(address);
    Dl_info info;
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase != nullptr)
        offset -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    return TRaiseSite{ModuleName(), offset};
}

} // namespace host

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
    // Only the categories that the tool uses: the console's encoding, the collation of
    // keys and the messages. Loading the others costs a start several files for nothing.
    for (const int category : {LC_CTYPE, LC_COLLATE, LC_MESSAGES})
        std::setlocale(category, "");
    // A closed pipe then shows as a failed write (reported, exit status 1) instead of
    // ending the process without a word.
    std::signal(SIGPIPE, SIG_IGN);
    InstallCrashHandlers();
}

} // namespace poparser::platform
