// The console as every host has it: each line ends with CR LF, which a host whose lines
// end otherwise turns into its own line end as it converts the text; standard output gets
// every line at its end on a terminal, and otherwise collects in a 128-byte buffer
// that is written whenever it fills and when the tool flushes it at the end. Standard
// error is never buffered. Only the character sets and the writes are the host's.
#include "Console.h"

#include "../Internal.h"

#include <algorithm>
#include <cstring>

namespace poparser::platform {
namespace {

constexpr std::size_t kConsoleBufferSize = 128;

[[noreturn]] void RaiseOutputFailure(int error)
{
    throw EInOutError(
        error, detail::Format(Translate(u"Cannot write to standard output. %s"), {SystemErrorText(error)}));
}

class TConsole {
public:
    void WriteLine(std::u16string_view line)
    {
        if (!FChosen) {
            FTerminal = host::ChooseStandardOutput();
            FChosen = true;
        }
        std::u16string text(line);
        text += u"\r\n";
        const std::string bytes = host::StandardOutputText(text);
        if (FTerminal) {
            if (const int error = host::WriteStandardOutput(bytes.data(), bytes.size()); error != 0)
                RaiseOutputFailure(error);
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

    void WriteBytes(std::string_view bytes)
    {
        if (!FChosen) {
            FTerminal = host::ChooseStandardOutput();
            FChosen = true;
        }
        Flush();
        if (const int error = host::WriteStandardOutput(bytes.data(), bytes.size()); error != 0)
            RaiseOutputFailure(error);
    }

    void Flush()
    {
        if (const int error = TryFlush(); error != 0)
            RaiseOutputFailure(error);
    }

    // What was buffered is dropped when writing it fails, so that the flush before a
    // failure report does not write it a second time. 0 or the system's error.
    int TryFlush() noexcept
    {
        const std::size_t used = FUsed;
        FUsed = 0;
        return used == 0 ? 0 : host::WriteStandardOutput(FBuffer, used);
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

} // namespace

void ConsoleWriteLine(std::u16string_view line)
{
    Console().WriteLine(line);
}

void ConsoleFlush()
{
    Console().Flush();
}

void WriteStandardOutputBytes(std::string_view bytes)
{
    Console().WriteBytes(bytes);
}

std::size_t ReadStandardInput(char* buffer, std::size_t capacity)
{
    int error = 0;
    const std::ptrdiff_t n = host::ReadStandardInput(buffer, capacity, error);
    if (n < 0)
        throw EInOutError(error, detail::Format(u"Cannot read standard input. %s", {SystemErrorText(error)}));
    return static_cast<std::size_t>(n);
}

void FlushConsoleQuietly() noexcept
{
    Console().TryFlush();
}

void WriteFailureReport(const Exception& failure)
{
    try {
        // Standard output may already be broken; the report goes out all the same.
        FlushConsoleQuietly();
        const host::TRaiseSite site = host::RaiseSite(failure.RaiseAddress());
        char16_t digits[2 * sizeof site.Offset];
        const std::size_t n = PutHex(site.Offset, digits);
        host::WriteStandardError(detail::FailureReportText(failure, site.Module, std::u16string(digits, n)));
    } catch (...) {
        // Best effort: a report that cannot be built or written is not reported.
    }
}

void WriteErrorLine(std::u16string_view line)
{
    try {
        host::WriteStandardError(std::u16string(line) + u"\r\n");
    } catch (...) {
        // Best effort, like the failure report.
    }
}

} // namespace poparser::platform
