// kalvane: removes every auto comment from PO catalogues and writes each back in place,
// keeping its previous content as a backup.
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

#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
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

// An object that is never destroyed; the process's end takes back its memory.
template <class T>
union TNeverDestroyed {
    TNeverDestroyed() : Value() {}
    ~TNeverDestroyed() {}
    T Value;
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
    const bool value = invocation.Refusal == kalvane::TRefusal::LineEndsValue;
    std::u16string line = value ? u"Unknown value in \"" : u"Unknown option \"";
    line += Shown(invocation.Refused);
    line += value ? u"\": --line-ends takes crlf, lf or keep." : u"\".";
    platform::WriteErrorLine(line);
    platform::WriteErrorLine(kSynopsis);
    platform::WriteErrorLine(u"Try \"kalvane --help\" for more.");
}

// How the new content of a catalogue is written: with the catalogue's attributes and
// the line ends asked for.
TSaveOptions SaveOptionsFor(const fs::path& catalogue, TLineEndChoice lineEnds)
{
    TSaveOptions options{.AttributesFrom = catalogue};
    switch (lineEnds) {
    case TLineEndChoice::CrLf:
        options.LineEnds = TLineEnds::CrLf;
        break;
    case TLineEndChoice::Lf:
        options.LineEnds = TLineEnds::Lf;
        break;
    case TLineEndChoice::Keep:
        options.LineEnds = LineEndsToKeep(catalogue);
        break;
    }
    return options;
}

// The end of every message about a step that failed before the catalogue was touched.
std::u16string Unchanged(const fs::path& catalogue, const fs::path& newContent)
{
    return u"The catalogue \"" + Shown(catalogue) + u"\" is unchanged; the new content is in \"" +
           Shown(newContent) + u"\".";
}

// Puts the new content in place and keeps the old as the backup; false, with the
// reason on standard error, when that fails.
bool Replace(const fs::path& catalogue, const fs::path& temporary)
{
    const platform::TReplaceResult replaced =
        platform::ReplaceWithBackup(catalogue, temporary, WithSuffix(catalogue, ".bak"));
    if (!replaced.Problem.empty())
        Complain(replaced.Problem);
    return replaced.Done && replaced.Problem.empty();
}

// Writes the new content beside the catalogue; false, with the reason on standard
// error, when it cannot be written as the catalogue's replacement. A new file that
// cannot get the catalogue's access control list is a failed replacement step: it stays
// at the temporary path, and the catalogue is not touched.
bool Save(TPoEntryList& list, const fs::path& catalogue, const fs::path& temporary, TLineEndChoice lineEnds)
{
    try {
        list.SaveToFile(temporary, true, SaveOptionsFor(catalogue, lineEnds));
    } catch (const platform::EAccessRightsNotKept& failure) {
        Complain(failure.Message() + u" " + Unchanged(catalogue, temporary));
        return false;
    }
    return true;
}

// Whether the new file holds byte for byte what the catalogue holds; none, with the
// reason on standard error, when the new file cannot be read back. A catalogue that
// cannot be opened again raises, as loading it would.
std::optional<bool> SameContent(const fs::path& newFile, const fs::path& catalogue)
{
    platform::TInputFile original;
    if (!original.Open(catalogue))
        original.Close();
    platform::TInputFile written;
    if (!written.Open(newFile)) {
        Complain(u"Cannot read the new content back from \"" + Shown(newFile) + u"\": " +
                 platform::SystemErrorText(written.LastError()) + u". " + Unchanged(catalogue, newFile));
        return std::nullopt;
    }
    kalvane::TContentComparison comparison(original);
    kalvane::CopyContent(written, comparison);
    return comparison.Same();
}

// A catalogue that the run would not change keeps its content, its backup and its
// modification time: the new file goes again. False, with the reason, when it cannot.
bool LeaveAlone(const fs::path& temporary)
{
    std::error_code error;
    if (!fs::remove(temporary, error) && error) {
        Complain(u"Cannot remove the temporary file \"" + Shown(temporary) + u"\": " +
                 Utf8ToUtf16Lenient(error.message()) + u".");
        return false;
    }
    Say(u"Already clean - nothing was changed!");
    return true;
}

// Where and why loading the catalogue stopped, in the form of GNU tools, on standard
// error: "FILE:LINE: REASON". Nothing when the library gave no reason.
void ExplainStop(std::u16string_view shown, const TLoadError& stop)
{
    if (!stop.Reason.empty())
        Complain(std::u16string(shown) + u":" + ToDecimal(stop.Line) + u": " + stop.Reason);
}

// The one list of the run, which loading each catalogue empties first. Freeing a large
// catalogue entry by entry would take about a tenth of the run; the list holds no file
// or other handle, only memory, which the process's end gives back at once.
TPoEntryList& RunList()
{
    static TNeverDestroyed<TPoEntryList> kept;
    return kept.Value;
}

// The main sequence for one catalogue; false when it failed. A catalogue reached
// through symbolic links is worked on where it lives, and shown as it was given.
bool ProcessCatalogue(const fs::path& given, TLineEndChoice lineEnds)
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

    TPoEntryList& list = RunList();
    // The auto comments are what the tool removes: they are checked as they are read
    // but never stored, which leaves every entry as emptying its list would.
    const std::int32_t stoppedAt = list.LoadFromFile(catalogue, TLoadOptions{.KeepAutoComments = false});
    if (stoppedAt > 0) {
        Say(u"Error in line " + ToDecimal(stoppedAt) + u" of po file!");
        ExplainStop(shown, list.LastLoadError());
        return false;
    }
    const std::int32_t count = list.EntryCount();
    if (count == 0) {
        Say(u"No entries found - nothing was changed!");
        return true;
    }
    Say(ToDecimal(count) + u" entries found!");

    const fs::path temporary = WithSuffix(catalogue, ".tmp");
    if (!Save(list, catalogue, temporary, lineEnds))
        return false;
    const std::optional<bool> same = SameContent(temporary, catalogue);
    if (!same)
        return false;
    if (*same)
        return LeaveAlone(temporary);
    if (const std::u16string problem = lock.Extend(catalogue, temporary); !problem.empty()) {
        Complain(problem);
        return false;
    }
    return Replace(catalogue, temporary);
}

// One catalogue, with the failure report when a failure of the library's escapes its
// sequence: such a failure belongs to the catalogue, and the next one follows.
bool ProcessReported(const fs::path& catalogue, TLineEndChoice lineEnds)
{
    // Emptied first, so that what it says of its last load is of this catalogue's.
    RunList().Clear();
    try {
        return ProcessCatalogue(catalogue, lineEnds);
    } catch (const Exception& failure) {
        platform::WriteFailureReport(failure);
        // A refused duplicate stops the load with the lines of both messages.
        ExplainStop(Shown(catalogue), RunList().LastLoadError());
        return false;
    }
}

int ProcessAll(const TInvocation& invocation)
{
    Say(u"Remove all auto comments from po file");
    bool allDone = true;
    for (const fs::path& catalogue : invocation.Catalogues)
        allDone = ProcessReported(catalogue, invocation.LineEnds) && allDone;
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
