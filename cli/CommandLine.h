// The tool's command line: splitting a whole Windows command line into arguments, and
// what the arguments ask for.
#pragma once

#include <poparser/PoParser.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kalvane {

// The arguments after the program's own name. Blanks are the code units up to U+0020;
// a double quote starts or ends a quoted stretch in which blanks belong to the
// argument; the quotes themselves are dropped and a backslash is an ordinary
// character. An argument of quotes alone ("") is an empty argument, except when it is
// the only one: then there is none. Pairs of double quotes before the program's name
// are skipped. A U+0000 ends the command line.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// What a run is asked to do.
enum class TAction : std::uint8_t {
    Usage, // no catalogue given: the short usage
    Help,
    Version,
    Process, // every catalogue in turn
    Refuse, // an unknown option or a bad option value: the usage on standard error
};

// The line ends of the catalogues written: --line-ends=crlf, lf or keep.
enum class TLineEndChoice : std::uint8_t { CrLf, Lf, Keep };

// The widths that --width=N takes, and the one without it.
inline constexpr std::int32_t kMinWidth = 10;
inline constexpr std::int32_t kMaxWidth = 10'000;
inline constexpr std::int32_t kDefaultWidth = 70;

// Why an argument was refused.
enum class TRefusal : std::uint8_t {
    None,
    UnknownOption,
    LineEndsValue, // --line-ends without one of its three values
    StripValue, // --strip without a comma-separated list of known kinds
    WidthValue, // --width without a number from kMinWidth to kMaxWidth
    Contradiction, // Refused does not go with RefusedWith
    OneCatalogue, // Refused (--stdout, or "-") needs exactly one catalogue
    StandardInputTwice, // "-" stands more than once
};

struct TInvocation {
    TAction Action = TAction::Usage;
    std::vector<std::filesystem::path> Catalogues; // in the order given
    TLineEndChoice LineEnds = TLineEndChoice::CrLf;
    bool LineEndsGiven = false; // whether a --line-ends option chose them
    bool KeepLayout = false; // only the auto comment lines change, every other byte stays
    poparser::TStripOptions Strip; // --strip=KINDS; every kind by default
    std::int32_t Width = kDefaultWidth; // where regenerated values are cut
    bool NoWrap = false; // regenerated values are not cut at all
    bool Check = false; // only tell whether a run would change each catalogue
    bool ToStandardOutput = false; // --stdout, or "-" alone: the result on standard output
    bool Quiet = false; // no progress texts
    bool NoBackup = false;
    TRefusal Refusal = TRefusal::None; // with Refuse: why the first argument refused was
    std::filesystem::path Refused; // and which it was
    std::filesystem::path RefusedWith; // with Contradiction: the option it contradicts
};

// Whether the strip options are those without --strip: every kind, line numbers kept.
bool StripsEveryKind(const poparser::TStripOptions& strip);

// Whether a catalogue argument stands for standard input: "-" (a file of that name is
// reached as "./-").
bool IsStandardInput(const std::filesystem::path& catalogue);

// Reads the arguments after the program's name, all of them before anything is done,
// so that a refused option leaves every file untouched. An argument that starts with
// "-" or "--" and a letter is an option, up to a "--" argument, which ends the options;
// every other argument, an empty one included, is a catalogue, options and catalogues
// mixed in any order. A refused option or value wins over --help and --version; of
// those two, the first decides, and either wins over options that do not go together.
// Of --line-ends, --strip and --width the last counts; --no-wrap wins over --width.
// "-" without --check or --stdout asks for --stdout.
TInvocation ParseArguments(const std::vector<std::filesystem::path>& arguments);

} // namespace kalvane
