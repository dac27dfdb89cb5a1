// kalvane: removes every auto comment from PO catalogues and writes each back in place,
// keeping its previous content as a backup; or only tells whether a run would change
// them (--check), or writes the result to standard output (--stdout, "-").
//
// The driver handles each catalogue's expected outcomes itself. A failure that escapes
// the work on one catalogue is reported on standard error and the next catalogue
// follows; only a standard output that cannot be written, running out of memory and
// failures from outside the library end the run, with the failure report and exit
// status 1.
#include "CommandLine.h"
#include "ContentComparison.h"
#include "platform/Catalogue.h"
#include "platform/Platform.h"

#include <poparser/PoParser.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using namespace poparser;
using kalvane::TAction;
using kalvane::TInvocation;
using kalvane::TLineEndChoice;
namespace fs = std::filesystem;

constexpr std::u16string_view kUsage[] = {u"Calling:", u"  Kalvane <po-File>"};

constexpr std::u16string_view kSynopsis = u"Usage: kalvane [OPTION]... [--] <po-File>...";

constexpr std::u16string_view kHelp[] = {
    kSynopsis,
    u"Removes the auto comments (#. extracted comments, #: references, #| previous",
    u"texts and every other # line that is not a translator comment, a flag line or",
    u"an obsolete entry) from each GNU gettext PO catalogue given and writes it back",
    u"in place, keeping the previous content as <po-File>.bak. A catalogue that the",
    u"run would not change is left as it is. \"-\" reads a catalogue from standard",
    u"input and writes the result to standard output.",
    u"",
    u"Options:",
    u"  --keep-layout     change only the auto comment lines: every other line stays",
    u"                    byte for byte as it is, instead of being written anew",
    u"  --strip=KINDS     remove only these, a comma-separated list of extracted (#.),",
    u"                    references (#:), previous (#|), other, line-numbers (keep",
    u"                    #: lines without their line numbers) and all (the default)",
    u"  --width=N         cut strings at N characters, 10 to 10000 (default 70)",
    u"  --no-wrap         do not cut strings at all",
    u"  --line-ends=crlf  end the lines written with CR LF (the default)",
    u"  --line-ends=lf    end them with LF",
    u"  --line-ends=keep  LF when the catalogue's first line ends with a lone LF,",
    u"                    CR LF otherwise",
    u"  --check           change nothing; tell whether a run would change each",
    u"                    catalogue",
    u"  --stdout          write the result for one catalogue to standard output, the",
    u"                    progress to standard error",
    u"  --quiet           leave out the progress texts",
    u"  --no-backup       keep no backup (an existing one is left as it is)",
    u"  --help            show this help and end",
    u"  --version         show the version and end",
    u"  --                end the options: every later argument is a catalogue",
    u"",
    u"Exit status: 0 when every catalogue was rewritten, already clean or held no",
    u"entry (with --check: when none would change), 1 when any failed (with --check:",
    u"or would change), 2 when an option was refused.",
    u"",
    u"Examples:",
    u"  kalvane de.po",
    u"  kalvane --line-ends=keep po/*.po",
    u"  find . -name '*.po' -exec kalvane --line-ends=keep {} +",
    u"  kalvane --check --quiet po/*.po",
    u"  kalvane --stdout --keep-layout - <de.po >clean.po",
    u"  kalvane --keep-layout --no-backup --quiet po/*.po",
};

constexpr std::u16string_view kVersion = u"kalvane " KALVANE_VERSION;

// A failure from outside the library (the standard library's own), shown in the same
// report form.
class TForeignFailure : public Exception {
public:
    TForeignFailure(std::string_view className, std::u16string message)
        : Exception(std::move(message), nullptr), FClassName(className)
    {
    }
    std::string_view ClassName() const noexcept override { return FClassName; }

private:
    std::string_view FClassName;
};

// Standard output failed: that ends the run, whichever catalogue is being worked on.
// It is no Exception, so that the handler of one catalogue's failures lets it pass.
struct TOutputLost {
    EInOutError Failure;
    std::u16string PendingLine; // for standard error, not written yet
};

void Say(std::u16string_view line)
{
    try {
        platform::ConsoleWriteLine(line);
    } catch (const EInOutError& failure) {
        throw TOutputLost{failure, {}};
    }
}

void Say(std::span<const std::u16string_view> lines)
{
    for (const std::u16string_view line : lines)
        Say(line);
}

void FlushOutput(std::u16string_view pendingLine = {})
{
    try {
        platform::ConsoleFlush();
    } catch (const EInOutError& failure) {
        throw TOutputLost{failure, std::u16string(pendingLine)};
    }
}

// A line for standard error, after what standard output holds, so that it follows the
// console text where both go to the same place.
void Complain(std::u16string_view line)
{
    FlushOutput(line);
    platform::WriteErrorLine(line);
}

// Where the texts of a run go: standard output, unless it carries a catalogue.
struct TConsoleUse {
    bool Quiet = false; // no progress texts
    bool OutputCarriesCatalogue = false; // every text on standard error
};
TConsoleUse ConsoleUse;

// A text of what the run is doing, left out with --quiet.
void Progress(std::u16string_view line)
{
    if (ConsoleUse.Quiet)
        return;
    if (ConsoleUse.OutputCarriesCatalogue)
        platform::WriteErrorLine(line);
    else
        Say(line);
}

// A text of why a catalogue was not done, which --quiet keeps.
void Tell(std::u16string_view line)
{
    if (ConsoleUse.OutputCarriesCatalogue)
        platform::WriteErrorLine(line);
    else
        Say(line);
}

// A path as console lines show it: a file name may hold control characters too, and
// shown raw they could drive the terminal or forge console lines.
std::u16string Shown(const fs::path& path)
{
    return QuoteForMessage(platform::PathToText(path));
}

fs::path WithSuffix(const fs::path& path, const char* suffix)
{
    fs::path result = path;
    result += suffix;
    return result;
}

// The arguments after the program's name: from the whole command line, split by the
// tool's rules, where the host hands one over; otherwise argv.
std::vector<fs::path> Arguments(int argc, char** argv)
{
    std::vector<fs::path> arguments;
    if (const std::optional<std::u16string> line = platform::WholeCommandLine()) {
        for (const std::u16string& argument : kalvane::SplitCommandLine(*line))
            arguments.push_back(platform::TextToPath(argument));
    } else {
        for (int i = 1; i < argc; ++i)
            arguments.emplace_back(argv[i]);
    }
    return arguments;
}

// Why the arguments were refused, as one line.
std::u16string Refusal(const TInvocation& invocation)
{
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about a literal added
    // to a temporary string in optimised builds.
    const std::u16string refused = Shown(invocation.Refused);
    std::u16string line = u"\"";
    line += refused;
    switch (invocation.Refusal) {
    case kalvane::TRefusal::None:
    case kalvane::TRefusal::UnknownOption:
        return u"Unknown option " + line + u"\".";
    case kalvane::TRefusal::LineEndsValue:
        return u"Unknown value in " + line + u"\": --line-ends takes crlf, lf or keep.";
    case kalvane::TRefusal::StripValue:
        return u"Unknown value in " + line +
               u"\": --strip takes a comma-separated list of extracted, references, previous, other, "
               u"line-numbers and all.";
    case kalvane::TRefusal::WidthValue:
        return u"Unknown value in " + line + u"\": --width takes a number from 10 to 10000.";
    case kalvane::TRefusal::Contradiction:
        line += u"\" does not go with \"";
        line += Shown(invocation.RefusedWith);
        return line + u"\".";
    case kalvane::TRefusal::OneCatalogue:
        if (kalvane::IsStandardInput(invocation.Refused))
            return u"\"-\" (standard input) is written to standard output: it must be the only catalogue, "
                   u"except with --check.";
        return line + u"\" writes one catalogue to standard output: name exactly one.";
    case kalvane::TRefusal::StandardInputTwice:
        return u"\"-\" (standard input) stands more than once: it can be read only once.";
    }
    return line;
}

// The refusal of the arguments, on standard error; no file is touched.
void Refuse(const TInvocation& invocation)
{
    platform::WriteErrorLine(Refusal(invocation));
    platform::WriteErrorLine(kSynopsis);
    platform::WriteErrorLine(u"Try \"kalvane --help\" for more.");
}

// What a run writes: the comment kinds it strips, the layout asked for, the cut of
// values and the line ends; with the layout kept, each line keeps its own unless an
// option chose them, and regenerated with --line-ends=keep, the catalogue's first line
// end decides.
TStripRun RunFor(const TInvocation& invocation)
{
    TStripRun run;
    run.Layout = invocation.KeepLayout ? TLayout::Keep : TLayout::Regenerate;
    run.Strip = invocation.Strip;
    run.Width = invocation.Width;
    run.NoWrap = invocation.NoWrap;
    const bool chosen = invocation.LineEndsGiven || !invocation.KeepLayout;
    switch (invocation.LineEnds) {
    case TLineEndChoice::CrLf:
        run.LineEnds = chosen ? std::optional(TLineEnds::CrLf) : std::nullopt;
        break;
    case TLineEndChoice::Lf:
        run.LineEnds = chosen ? std::optional(TLineEnds::Lf) : std::nullopt;
        break;
    case TLineEndChoice::Keep:
        run.LineEnds = std::nullopt;
        break;
    }
    return run;
}

// Puts the new content in place, keeping the old as the backup unless asked not to;
// false, with the reason on standard error, when that fails.
bool Replace(const fs::path& catalogue, const fs::path& temporary, bool keepBackup)
{
    const platform::TReplaceResult replaced = platform::ReplaceCatalogue(
        catalogue, temporary, keepBackup ? WithSuffix(catalogue, ".bak") : fs::path());
    if (!replaced.Problem.empty())
        Complain(replaced.Problem);
    return replaced.Done && replaced.Problem.empty();
}

// A catalogue that the run would not change keeps its content, its backup and its
// modification time: the new file goes again, unfinished. False, with the reason, when
// it cannot.
bool LeaveAlone(TStripOutput& output, const fs::path& temporary)
{
    output.Discard();
    // Discarding removes the file quietly; what still stands at its name could not be
    // removed, and removing it again tells why.
    std::error_code error;
    if (!fs::remove(temporary, error) && error) {
        Complain(u"Cannot remove the temporary file \"" + Shown(temporary) + u"\": " +
                 Utf8ToUtf16Lenient(error.message()) + u".");
        return false;
    }
    Progress(u"Already clean - nothing was changed!");
    return true;
}

// Where and why loading the catalogue stopped, in the form of GNU tools, on standard
// error: "FILE:LINE: REASON". Nothing when the library gave no reason.
void ExplainStop(std::u16string_view shown, const TLoadError& stop)
{
    if (!stop.Reason.empty())
        Complain(std::u16string(shown) + u":" + ToDecimal(stop.Line) + u": " + stop.Reason);
}

// The warnings of a load, where GNU msgfmt would refuse what was read: the first of them
// each on a line of its own in the same form, then the number of the rest.
void ReportWarnings(std::u16string_view shown, const TLoadWarnings& warnings)
{
    for (const TLoadError& warning : warnings.First)
        Complain(std::u16string(shown) + u":" + ToDecimal(warning.Line) + u": warning: " + warning.Reason);
    if (warnings.More > 0)
        Complain(std::u16string(shown) + u": " + ToDecimal(warnings.More) +
                 (warnings.More == 1 ? u" more warning" : u" more warnings"));
}

// A byte source over bytes in memory.
class TBytesSource final : public TByteSource {
public:
    explicit TBytesSource(std::string_view bytes) : FRest(bytes) {}
    std::size_t Read(char* buffer, std::size_t capacity) override
    {
        const std::size_t n = FRest.copy(buffer, capacity);
        FRest.remove_prefix(n);
        return n;
    }

private:
    std::string_view FRest;
};

// Standard output as a byte stream for the catalogue's bytes, written in large blocks.
// A failure ends the run, as for the console's lines.
class TStandardOutputStream final : public TByteStream {
public:
    TStandardOutputStream() { FBuffer.reserve(kBlock); }
    std::size_t Write(const void* data, std::size_t count) override
    {
        FBuffer.append(static_cast<const char*>(data), count);
        if (FBuffer.size() >= kBlock)
            Flush();
        return count;
    }
    void Flush()
    {
        try {
            platform::WriteStandardOutputBytes(FBuffer);
        } catch (const EInOutError& failure) {
            throw TOutputLost{failure, {}};
        }
        FBuffer.clear();
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::string FBuffer;
};

// Standard input read to its end. Held whole: its bytes are read twice (to load the
// catalogue, and to compare with or copy unchanged), and standard input can be read only
// once.
std::string ReadAllOfStandardInput()
{
    std::string bytes;
    std::size_t used = 0;
    while (true) {
        if (bytes.size() - used < (std::size_t{64} << 10))
            bytes.resize(std::max(bytes.size() * 2, std::size_t{1} << 20));
        const std::size_t n = platform::ReadStandardInput(bytes.data() + used, bytes.size() - used);
        if (n == 0)
            break;
        used += n;
    }
    bytes.resize(used);
    return bytes;
}

// Where the catalogue's original bytes come from, for the comparison and for a copy:
// standard input as read, or the catalogue's file opened again.
class TOriginal {
public:
    TOriginal(const fs::path& catalogue, const std::string* standardInput)
        : FCatalogue(catalogue), FStandardInput(standardInput)
    {
    }
    // A source at the start of the original bytes; raises, as loading would, when the
    // catalogue cannot be opened again.
    TByteSource& Source()
    {
        if (FStandardInput != nullptr) {
            FMemory.emplace(*FStandardInput);
            return *FMemory;
        }
        FFile.emplace();
        if (!FFile->Open(FCatalogue))
            FFile->Close();
        return *FFile;
    }

private:
    const fs::path& FCatalogue;
    const std::string* FStandardInput;
    std::optional<TBytesSource> FMemory;
    std::optional<platform::TInputFile> FFile;
};

// Bytes held in memory: the new content for standard output, written only once the
// pass has accepted the catalogue.
class THeldStream final : public TByteStream {
public:
    std::size_t Write(const void* data, std::size_t count) override
    {
        Bytes.append(static_cast<const char*>(data), count);
        return count;
    }

    std::string Bytes;
};

// What the pass found.
enum class TFound : std::uint8_t { Stop, NoEntries, Entries };

// Tells what the pass found: its warnings, then where it stopped or how many entries
// the catalogue holds.
TFound Report(std::u16string_view shown, const TStripResult& result)
{
    ReportWarnings(shown, result.Warnings);
    if (result.Stop.Line > 0) {
        Tell(u"Error in line " + ToDecimal(result.Stop.Line) + u" of po file!");
        ExplainStop(shown, result.Stop);
        return TFound::Stop;
    }
    if (result.EntryCount == 0) {
        Progress(u"No entries found - nothing was changed!");
        return TFound::NoEntries;
    }
    Progress(ToDecimal(result.EntryCount) + u" entries found!");
    return TFound::Entries;
}

// Makes the one pass over the catalogue and tells what it found. A refused duplicate
// stops the catalogue with the lines of both messages, reported here too, and counts
// as a stop. Every other failure passes on.
template <class Pass>
TFound MakePass(std::u16string_view shown, Pass pass)
{
    TStripResult result;
    try {
        pass(result);
    } catch (const Exception& failure) {
        if (result.Stop.Line == 0)
            throw;
        platform::WriteFailureReport(failure);
        ExplainStop(shown, result.Stop);
        return TFound::Stop;
    }
    return Report(shown, result);
}

// What a pass compared with the catalogue found: as MakePass, with the entries' content
// the catalogue's own or changed.
enum class TCompared : std::uint8_t { Stop, NoEntries, Same, Changed };

// Makes the pass (writing into the stream it is given) and compares what it writes
// with original as it comes. A failure to read original is raised once the pass has
// ended.
template <class Pass>
TCompared MakeComparedPass(TByteSource& original, std::u16string_view shown, Pass pass)
{
    kalvane::TContentComparison comparison(original);
    switch (MakePass(shown, [&](TStripResult& found) { pass(comparison, found); })) {
    case TFound::Stop:
        return TCompared::Stop;
    case TFound::NoEntries:
        return TCompared::NoEntries;
    case TFound::Entries:
        break;
    }
    const bool same = comparison.Same();
    comparison.RaiseReadFailure();
    return same ? TCompared::Same : TCompared::Changed;
}

// --check: whether a run would change the catalogue, found out without writing
// anything, the pass writing into the comparison with the original; true when it is
// clean.
bool CheckCatalogue(TOriginal& input, TOriginal& original, const TStripRun& run, std::u16string_view shown)
{
    TByteSource& source = input.Source();
    switch (MakeComparedPass(original.Source(), shown, [&](TByteStream& out, TStripResult& found) {
        StripCatalogue(source, out, run, found);
    })) {
    case TCompared::Stop:
        return false;
    case TCompared::NoEntries:
        return true;
    case TCompared::Same:
        Progress(u"Already clean - nothing was changed!");
        return true;
    case TCompared::Changed:
        break;
    }
    Progress(u"Would be changed.");
    if (ConsoleUse.Quiet)
        Complain(std::u16string(shown) + u": would be changed");
    return false;
}

// --stdout: the new content on standard output once the pass has accepted the
// catalogue; a catalogue without entries as it is.
bool WriteToStandardOutput(TOriginal& input, TOriginal& original, const TStripRun& run,
                           std::u16string_view shown)
{
    THeldStream held;
    const TFound found =
        MakePass(shown, [&](TStripResult& result) { StripCatalogue(input.Source(), held, run, result); });
    if (found == TFound::Stop)
        return false;
    TStandardOutputStream out;
    if (found == TFound::NoEntries)
        kalvane::CopyContent(original.Source(), out);
    else
        out.Write(held.Bytes.data(), held.Bytes.size());
    out.Flush();
    return true;
}

// The new content beside the catalogue, then the catalogue left alone when the content
// is the same, or replaced; false when any step failed.
bool RewriteCatalogue(const fs::path& catalogue, platform::TCatalogueLock& lock, const TStripRun& run,
                      const TInvocation& invocation, std::u16string_view shown)
{
    const fs::path temporary = WithSuffix(catalogue, ".tmp");
    // Removes the new file again unless it is completed: so a catalogue that could not
    // be read again to be compared stays as it is, and the new file goes.
    TStripOutput output;
    TCompared compared;
    {
        // The catalogue opened again for the comparison is let go of before anything
        // replaces it: Windows renames nothing over a file that is open.
        TOriginal original(catalogue, nullptr);
        compared = MakeComparedPass(original.Source(), shown, [&](TByteStream& out, TStripResult& found) {
            output.Strip(catalogue, temporary, run, TSaveOptions{.AttributesFrom = catalogue}, found, &out);
        });
    }
    switch (compared) {
    case TCompared::Stop:
        return false;
    case TCompared::NoEntries:
        return true;
    case TCompared::Same:
        return LeaveAlone(output, temporary);
    case TCompared::Changed:
        break;
    }
    // A new file that cannot get the catalogue's access control list is a failed
    // replacement step: it stays at the temporary path, and the catalogue is not touched.
    try {
        output.Close();
    } catch (const platform::EAccessRightsNotKept& failure) {
        Complain(failure.Message() + u" " + platform::CatalogueUnchanged(catalogue, temporary));
        return false;
    }
    if (const std::u16string problem = lock.Extend(catalogue, temporary); !problem.empty()) {
        Complain(problem);
        return false;
    }
    return Replace(catalogue, temporary, !invocation.NoBackup);
}

// The main sequence for one catalogue, in one pass over it; false when it failed (or,
// with --check, would change). A catalogue reached through symbolic links is worked on
// where it lives, and shown as it was given.
bool ProcessCatalogue(const fs::path& given, const TInvocation& invocation, const TStripRun& run)
{
    const bool fromStandardInput = kalvane::IsStandardInput(given);
    const std::u16string shown = fromStandardInput ? u"<stdin>" : Shown(given);
    if (!fromStandardInput && !platform::FileExists(given)) {
        Tell(u"File not found: " + shown);
        return false;
    }
    Progress(u"Processing file: " + shown);

    const bool replaces = !invocation.Check && !invocation.ToStandardOutput;
    const fs::path catalogue = fromStandardInput ? fs::path() : platform::CatalogueTarget(given);
    // Held until this catalogue is done, so that no second run reads it meanwhile or
    // puts its own new content in place. A run that writes nothing takes none.
    platform::TCatalogueLock lock;
    if (replaces && lock.Take(catalogue) == platform::TCatalogueLock::TOutcome::Busy) {
        Complain(u"Another run is working on the catalogue \"" + shown + u"\"; it was left as it is.");
        return false;
    }
    if (replaces)
        return RewriteCatalogue(catalogue, lock, run, invocation, shown);

    std::string standardInput;
    if (fromStandardInput)
        standardInput = ReadAllOfStandardInput();
    // What the pass reads, and the original bytes to compare with or copy unchanged.
    TOriginal input(catalogue, fromStandardInput ? &standardInput : nullptr);
    TOriginal original(catalogue, fromStandardInput ? &standardInput : nullptr);
    if (invocation.Check)
        return CheckCatalogue(input, original, run, shown);
    return WriteToStandardOutput(input, original, run, shown);
}

// One catalogue, with the failure report when a failure of the library's escapes its
// sequence: such a failure belongs to the catalogue, and the next one follows.
bool ProcessReported(const fs::path& catalogue, const TInvocation& invocation, const TStripRun& run)
{
    try {
        return ProcessCatalogue(catalogue, invocation, run);
    } catch (const Exception& failure) {
        platform::WriteFailureReport(failure);
        // A catalogue that could not be opened or read: which one, and the system's why.
        if (const auto* io = dynamic_cast<const EInOutError*>(&failure);
            io != nullptr && !io->SystemReason().empty())
            Complain(Shown(catalogue) + u": " + io->SystemReason());
        return false;
    }
}

int ProcessAll(const TInvocation& invocation)
{
    ConsoleUse = {.Quiet = invocation.Quiet, .OutputCarriesCatalogue = invocation.ToStandardOutput};
    Progress(u"Remove all auto comments from po file");
    bool allDone = true;
    const TStripRun run = RunFor(invocation);
    for (const fs::path& catalogue : invocation.Catalogues)
        allDone = ProcessReported(catalogue, invocation, run) && allDone;
    FlushOutput();
    return allDone ? 0 : 1;
}

// The run; its result is the exit status.
int Run(int argc, char** argv)
{
    platform::StartProcess();
    const TInvocation invocation = kalvane::ParseArguments(Arguments(argc, argv));
    switch (invocation.Action) {
    case TAction::Usage:
        Say(kUsage);
        break;
    case TAction::Help:
        Say(kHelp);
        break;
    case TAction::Version:
        Say(kVersion);
        break;
    case TAction::Refuse:
        Refuse(invocation);
        return 2;
    case TAction::Process:
        return ProcessAll(invocation);
    }
    FlushOutput();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const TOutputLost& lost) {
        platform::WriteFailureReport(lost.Failure);
        // A line of a failed replacement that was still waiting for standard output.
        if (!lost.PendingLine.empty())
            platform::WriteErrorLine(lost.PendingLine);
    } catch (const Exception& failure) {
        platform::WriteFailureReport(failure);
    } catch (const std::bad_alloc&) {
        platform::WriteFailureReport(TForeignFailure("EOutOfMemory", u"Out of memory"));
    } catch (const std::exception& failure) {
        platform::WriteFailureReport(TForeignFailure("std::exception", Utf8ToUtf16Lenient(failure.what())));
    }
    return 1;
}
