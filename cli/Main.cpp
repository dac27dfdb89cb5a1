// kalvane: removes every auto comment from one PO catalogue and writes it back in place,
// keeping the previous file as a backup.
//
// The driver handles the expected outcomes itself; any failure that escapes the main
// sequence is caught only here, turned into the failure report on standard error and
// exit status 1.
#include "CommandLine.h"
#include "Internal.h"
#include "platform/Platform.h"

#include <poparser/PoParser.h>

#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace poparser;
namespace fs = std::filesystem;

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

// An object that is never destroyed; the process's end takes back its memory.
template <class T>
union TNeverDestroyed {
    TNeverDestroyed() : Value() {}
    ~TNeverDestroyed() {}
    T Value;
};

fs::path WithSuffix(const fs::path& path, const char* suffix)
{
    fs::path result = path;
    result += suffix;
    return result;
}

// The first command-line argument: from the whole command line, split by the tool's
// rules, where the host hands one over; otherwise argv[1]. None when it is missing or
// empty.
std::optional<fs::path> CatalogueArgument(int argc, char** argv)
{
    if (const std::optional<std::u16string> line = platform::WholeCommandLine()) {
        const std::vector<std::u16string> arguments = kalvane::SplitCommandLine(*line);
        if (arguments.empty())
            return std::nullopt;
        return platform::TextToPath(arguments.front());
    }
    if (argc < 2 || argv[1][0] == '\0')
        return std::nullopt;
    return fs::path(argv[1]);
}

// Writes the new content beside the catalogue and puts it in place. A new file that
// cannot get the catalogue's access control list is a failed replacement step: it
// stays at the temporary path, and the catalogue is not touched.
platform::TReplaceResult SaveAndReplace(TPoEntryList& list, const fs::path& catalogue)
{
    const fs::path temporary = WithSuffix(catalogue, ".tmp");
    try {
        list.SaveToFile(temporary, true, TSaveOptions{catalogue});
    } catch (const platform::EAccessRightsNotKept& failure) {
        auto show = [](const fs::path& path) { return detail::QuoteForMessage(platform::PathToText(path)); };
        return platform::TReplaceResult{
            false, failure.Message() +
                       detail::Format(u" The catalogue \"%s\" is unchanged; the new content is in \"%s\".",
                                      {show(catalogue), show(temporary)})};
    }
    return platform::ReplaceWithBackup(catalogue, temporary, WithSuffix(catalogue, ".bak"));
}

// The main sequence; its result is the exit status. problem receives the line that a
// failed backup or replacement step leaves for standard error.
int Run(int argc, char** argv, std::u16string& problem)
{
    platform::StartProcess();

    const std::optional<fs::path> argument = CatalogueArgument(argc, argv);
    if (!argument) {
        platform::ConsoleWriteLine(u"Calling:");
        platform::ConsoleWriteLine(u"  Kalvane <po-File>");
        platform::ConsoleFlush();
        return 0;
    }
    platform::ConsoleWriteLine(u"Remove all auto comments from po file");

    const fs::path catalogue = *argument;
    // A file name may hold control characters too; shown raw, they could drive the
    // terminal or forge console lines.
    const std::u16string shown = detail::QuoteForMessage(platform::PathToText(catalogue));
    if (!platform::FileExists(catalogue)) {
        platform::ConsoleWriteLine(u"File not found: " + shown);
        platform::ConsoleFlush();
        return 1;
    }
    platform::ConsoleWriteLine(u"Processing file: " + shown);

    // Freeing a large catalogue entry by entry would take about a tenth of the run; the
    // list holds no file or other handle, only memory, which the process's end gives
    // back at once.
    static TNeverDestroyed<TPoEntryList> kept;
    TPoEntryList& list = kept.Value;
    // The auto comments are what the tool removes: they are checked as they are read
    // but never stored, which leaves every entry as emptying its list would.
    const std::int32_t stoppedAt = list.LoadFromFile(catalogue, TLoadOptions{.KeepAutoComments = false});
    if (stoppedAt > 0) {
        platform::ConsoleWriteLine(
            detail::Format(u"Error in line %u of po file!", {static_cast<std::uint32_t>(stoppedAt)}));
        platform::ConsoleFlush();
        return 1;
    }

    const std::int32_t count = list.EntryCount();
    if (count == 0) {
        platform::ConsoleWriteLine(u"No entries found - nothing was changed!");
        platform::ConsoleFlush();
        return 0;
    }
    platform::ConsoleWriteLine(detail::ToDecimal(count) + u" entries found!");

    const platform::TReplaceResult replaced = SaveAndReplace(list, catalogue);
    problem = replaced.Problem;
    // Standard output first, so that the line on standard error follows the console
    // text where both go to the same place.
    platform::ConsoleFlush();
    if (!problem.empty()) {
        platform::WriteErrorLine(problem);
        problem.clear();
    }
    return replaced.Done && replaced.Problem.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::u16string problem;
    int status = 1;
    try {
        status = Run(argc, argv, problem);
    } catch (const Exception& failure) {
        platform::WriteFailureReport(failure);
    } catch (const std::bad_alloc&) {
        platform::WriteFailureReport(TForeignFailure("EOutOfMemory", u"Out of memory"));
    } catch (const std::exception& failure) {
        platform::WriteFailureReport(
            TForeignFailure("std::exception", detail::Utf8ToUtf16Lenient(failure.what())));
    }
    // A line of a failed replacement that is still pending when standard output failed.
    if (!problem.empty())
        platform::WriteErrorLine(problem);
    return status;
}
