// kalvane: removes every auto comment from PO catalogues and writes each back in place,
// keeping its previous content as a backup.
//
// The driver handles each catalogue's expected outcomes itself. A failure that escapes
// the work on one catalogue is reported on standard error and the next catalogue
// follows; only a standard output that cannot be written, running out of memory and
// failures from outside the library end the run, with the failure report and exit
// status 1.
#include "CommandLine.h"
#include "platform/Catalogue.h"
#include "platform/Platform.h"

#include <poparser/PoParser.h>

#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace poparser;
using kalvane::TAction;
using kalvane::TInvocation;
using kalvane::TLineEndChoice;
namespace fs = std::filesystem;

constexpr std::u16string_view kUsage[] = {u"Calling:", u"  Kalvane <po-File>"};

constexpr std::u16string_view kSynopsis = u"Usage: kalvane [--line-ends=crlf|lf|keep] [--] <po-File>...";

constexpr std::u16string_view kHelp[] = {
    kSynopsis,
    u"Removes the auto comments (#. extracted comments, #: references, #| previous",
    u"texts and every other # line that is not a translator comment, a flag line or",
    u"an obsolete entry) from each GNU gettext PO catalogue given and writes it back",
    u"in place, keeping the previous content as <po-File>.bak.",
    u"",
    u"Options:",
    u"  --line-ends=crlf  end the lines written with CR LF (the default)",
    u"  --line-ends=lf    end them with LF",
    u"  --line-ends=keep  LF when the catalogue's first line ends with a lone LF,",
    u"                    CR LF otherwise",
    u"  --help            show this help and end",
    u"  --version         show the version and end",
    u"  --                end the options: every later argument is a catalogue",
    u"",
    u"Exit status: 0 when every catalogue was rewritten or held no entry, 1 when any",
    u"failed, 2 when an option was refused.",
    u"",
    u"Examples:",
    u"  kalvane de.po",
    u"  kalvane --line-ends=keep po/*.po",
    u"  find . -name '*.po' -exec kalvane --line-ends=keep {} +",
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

// The refusal of an option, on standard error; no file is touched.
void Refuse(const TInvocation& invocation)
{
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about a literal added
    // to a temporary string in optimised builds.
    std::u16string_view takes;
    switch (invocation.Refusal) {
    case kalvane::TRefusal::LineEndsValue:
        takes = u"\": --line-ends takes crlf, lf or keep.";
        break;
    case kalvane::TRefusal::StripValue:
        takes = u"\": --strip takes a comma-separated list of extracted, references, previous, other, "
                u"line-numbers and all.";
        break;
    case kalvane::TRefusal::WidthValue:
        takes = u"\": --width takes a number from 10 to 10000.";
        break;
    case kalvane::TRefusal::None:
    case kalvane::TRefusal::UnknownOption:
        break;
    }
    std::u16string line = takes.empty() ? u"Unknown option \"" : u"Unknown value in \"";
    line += Shown(invocation.Refused);
    line += takes.empty() ? u"\"." : takes;
    platform::WriteErrorLine(line);
    platform::WriteErrorLine(kSynopsis);
    platform::WriteErrorLine(u"Try \"kalvane --help\" for more.");
}

// What a run writes: the layout asked for, and the line ends; with the layout kept, each
// line keeps its own unless an option chose them.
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

// Puts the new content in place and keeps the old as the backup; false, with the
// reason on standard error, when that fails.
bool Replace(const fs::path& catalogue, const fs::path& temporary)
{
    const platform::TReplaceResult replaced =
        platform::ReplaceCatalogue(catalogue, temporary, WithSuffix(catalogue, ".bak"));
    if (!replaced.Problem.empty())
        Complain(replaced.Problem);
    return replaced.Done && replaced.Problem.empty();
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

// What writing the new content came to.
enum class TWritten : std::uint8_t { Failed, NoEntries, Written };

// Writes the new content beside the catalogue in one pass over it, with the console lines
// of what the pass found. Unless it is written, the new file is removed again. A new
// file that cannot get the catalogue's access control list is a failed replacement step:
// it stays at the temporary path, and the catalogue is not touched.
TWritten WriteStripped(const fs::path& catalogue, std::u16string_view shown, const fs::path& temporary,
                       const TStripRun& run)
{
    TStripOutput output;
    TStripResult result;
    try {
        output.Strip(catalogue, temporary, run, TSaveOptions{.AttributesFrom = catalogue}, result);
    } catch (const Exception& failure) {
        if (result.Stop.Line == 0)
            throw;
        // A refused duplicate stops the catalogue with the lines of both messages.
        platform::WriteFailureReport(failure);
        ExplainStop(shown, result.Stop);
        return TWritten::Failed;
    }
    ReportWarnings(shown, result.Warnings);
    if (result.Stop.Line > 0) {
        Say(u"Error in line " + ToDecimal(result.Stop.Line) + u" of po file!");
        ExplainStop(shown, result.Stop);
        return TWritten::Failed;
    }
    if (result.EntryCount == 0) {
        Say(u"No entries found - nothing was changed!");
        return TWritten::NoEntries;
    }
    Say(ToDecimal(result.EntryCount) + u" entries found!");
    try {
        output.Close();
    } catch (const platform::EAccessRightsNotKept& failure) {
        Complain(failure.Message() + u" " + platform::CatalogueUnchanged(catalogue, temporary));
        return TWritten::Failed;
    }
    return TWritten::Written;
}

// The main sequence for one catalogue; false when it failed. A catalogue reached
// through symbolic links is worked on where it lives, and shown as it was given.
bool ProcessCatalogue(const fs::path& given, const TStripRun& run)
{
    const std::u16string shown = Shown(given);
    if (!platform::FileExists(given)) {
        Say(u"File not found: " + shown);
        return false;
    }
    Say(u"Processing file: " + shown);

    const fs::path catalogue = platform::CatalogueTarget(given);
    // Held until this catalogue is done, so that no second run reads it meanwhile or
    // puts its own new content in place.
    platform::TCatalogueLock lock;
    if (lock.Take(catalogue) == platform::TCatalogueLock::TOutcome::Busy) {
        Complain(u"Another run is working on the catalogue \"" + shown + u"\"; it was left as it is.");
        return false;
    }

    const fs::path temporary = WithSuffix(catalogue, ".tmp");
    switch (WriteStripped(catalogue, shown, temporary, run)) {
    case TWritten::Failed:
        return false;
    case TWritten::NoEntries:
        return true;
    case TWritten::Written:
        break;
    }
    if (const std::u16string problem = lock.Extend(catalogue, temporary); !problem.empty()) {
        Complain(problem);
        return false;
    }
    return Replace(catalogue, temporary);
}

// One catalogue, with the failure report when a failure of the library's escapes its
// sequence: such a failure belongs to the catalogue, and the next one follows.
bool ProcessReported(const fs::path& catalogue, const TStripRun& run)
{
    try {
        return ProcessCatalogue(catalogue, run);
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
    Say(u"Remove all auto comments from po file");
    bool allDone = true;
    const TStripRun run = RunFor(invocation);
    for (const fs::path& catalogue : invocation.Catalogues)
        allDone = ProcessReported(catalogue, run) && allDone;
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
