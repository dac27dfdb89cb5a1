// A helper program for the Windows tests, run with KALVANE_HELPER_MODE set to:
//   args              writes each argument of its command line (GetCommandLineW, split
//                     by the tool's rules) to standard output as UTF-8, one per line
//   access-violation  writes a console line, then writes through a null pointer
//   stack-overflow    writes a console line, then recurses without end
//   die-holding-lock  takes the catalogue lock on its first argument, writes "locked",
//                     and is terminated while it holds it, as a killed run would be
// The crashing modes set up the process as the tool does, so they show what a crash
// of the tool looks like.
#include "CommandLine.h"
#include "platform/Catalogue.h"
#include "platform/Platform.h"
#include "platform/windows/WinApi.h"

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::u16string& text)
{
    return poparser::Utf16ToUtf8(text);
}

void WriteOut(const std::string& bytes)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

// The limit is never reached: the stack runs out long before.
volatile int depthLimit = 1 << 30;

// Deep enough to need a new stack page on every call, and not a tail call.
int Recurse(int depth)
{
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    if (depth >= depthLimit)
        return page[0];
    return Recurse(depth + 1) + page[0];
}

} // namespace

int main()
{
    char mode[64] = {};
    GetEnvironmentVariableA("KALVANE_HELPER_MODE", mode, sizeof mode);
    const std::string_view wanted(mode);
    if (wanted == "args") {
        const wchar_t* line = GetCommandLineW();
        const std::u16string_view whole(reinterpret_cast<const char16_t*>(line), std::wcslen(line));
        for (const auto& argument : kalvane::SplitCommandLine(whole))
            WriteOut(Utf8(argument) + "\n");
        return 0;
    }
    if (wanted == "die-holding-lock") {
        const wchar_t* line = GetCommandLineW();
        const auto arguments = kalvane::SplitCommandLine(
            std::u16string_view(reinterpret_cast<const char16_t*>(line), std::wcslen(line)));
        poparser::platform::TCatalogueLock lock;
        if (arguments.size() != 1 || lock.Take(poparser::platform::TextToPath(arguments[0])) !=
                                         poparser::platform::TCatalogueLock::TOutcome::Taken)
            return 2;
        WriteOut("locked\n");
        TerminateProcess(GetCurrentProcess(), 9);
    }
    poparser::platform::StartProcess();
    poparser::platform::ConsoleWriteLine(u"before the crash");
    if (wanted == "access-violation") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (wanted == "stack-overflow") {
        return Recurse(0);
    }
    std::fputs("unknown KALVANE_HELPER_MODE\n", stderr);
    return 2;
}
