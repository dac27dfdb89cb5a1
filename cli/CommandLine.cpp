#include "CommandLine.h"

#include <algorithm>
#include <optional>

namespace kalvane {
namespace {

using TArgument = std::filesystem::path::string_type;

// Skips the blanks at the front of rest; before the program's name also pairs of
// double quotes, which there stand for nothing.
void SkipBlanks(std::u16string_view& rest, bool skipQuotePairs)
{
    std::size_t i = 0;
    while (true) {
        while (i < rest.size() && rest[i] <= u' ')
            ++i;
        if (skipQuotePairs && i + 1 < rest.size() && rest[i] == u'"' && rest[i + 1] == u'"')
            i += 2;
        else
            break;
    }
    rest.remove_prefix(i);
}

// Reads one item from the front of rest and removes it (and the blanks before it);
// none when only blanks are left. An item of quotes alone is an empty one.
std::optional<std::u16string> TakeItem(std::u16string_view& rest, bool skipQuotePairs)
{
    SkipBlanks(rest, skipQuotePairs);
    if (rest.empty())
        return std::nullopt;
    std::size_t i = 0;
    std::u16string item;
    while (i < rest.size() && rest[i] > u' ') {
        if (rest[i] != u'"') {
            item += rest[i++];
            continue;
        }
        ++i;
        while (i < rest.size() && rest[i] != u'"')
            item += rest[i++];
        if (i < rest.size())
            ++i;
    }
    rest.remove_prefix(i);
    return item;
}

bool IsAsciiLetter(TArgument::value_type c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsOption(const TArgument& argument)
{
    if (argument.size() < 2 || argument[0] != '-')
        return false;
    const std::size_t letter = argument[1] == '-' ? 2 : 1;
    return letter < argument.size() && IsAsciiLetter(argument[letter]);
}

// Whether the argument is exactly the ASCII text; its code units are bytes on POSIX
// and UTF-16 on Windows.
bool Is(const TArgument& argument, std::string_view text)
{
    if (argument.size() != text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (argument[i] != static_cast<TArgument::value_type>(text[i]))
            return false;
    return true;
}

bool StartsWith(const TArgument& argument, std::string_view prefix)
{
    return argument.size() >= prefix.size() && Is(argument.substr(0, prefix.size()), prefix);
}

// --line-ends=VALUE; none for a value that is not one of the three.
std::optional<TLineEndChoice> LineEndChoice(const TArgument& value)
{
    if (Is(value, "crlf"))
        return TLineEndChoice::CrLf;
    if (Is(value, "lf"))
        return TLineEndChoice::Lf;
    if (Is(value, "keep"))
        return TLineEndChoice::Keep;
    return std::nullopt;
}

// --strip=KINDS: a comma-separated list of kinds; none for an empty list, an empty
// item or an unknown kind.
std::optional<poparser::TStripOptions> StripChoice(const TArgument& value)
{
    poparser::TStripOptions choice{false, false, false, false, false};
    std::size_t begin = 0;
    while (true) {
        const std::size_t comma = value.find(static_cast<TArgument::value_type>(','), begin);
        const TArgument kind =
            value.substr(begin, comma == TArgument::npos ? TArgument::npos : comma - begin);
        if (Is(kind, "all"))
            choice.Extracted = choice.References = choice.Previous = choice.Other = true;
        else if (Is(kind, "extracted"))
            choice.Extracted = true;
        else if (Is(kind, "references"))
            choice.References = true;
        else if (Is(kind, "previous"))
            choice.Previous = true;
        else if (Is(kind, "other"))
            choice.Other = true;
        else if (Is(kind, "line-numbers"))
            choice.LineNumbers = true;
        else
            return std::nullopt;
        if (comma == TArgument::npos)
            return choice;
        begin = comma + 1;
    }
}

// --width=N: decimal digits only, N from kMinWidth to kMaxWidth.
std::optional<std::int32_t> WidthChoice(const TArgument& value)
{
    if (value.empty() || value.size() > 6)
        return std::nullopt;
    std::int32_t width = 0;
    for (const TArgument::value_type c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        width = width * 10 + static_cast<std::int32_t>(c - '0');
    }
    if (width < kMinWidth || width > kMaxWidth)
        return std::nullopt;
    return width;
}

constexpr std::string_view kLineEnds = "--line-ends=";
constexpr std::string_view kStrip = "--strip=";
constexpr std::string_view kWidth = "--width=";

// Notes the first refused argument; the later ones are not told.
void Refuse(TInvocation& invocation, TRefusal why, const std::filesystem::path& argument,
            const std::filesystem::path& with = {})
{
    if (invocation.Refusal != TRefusal::None)
        return;
    invocation.Refusal = why;
    invocation.Refused = argument;
    invocation.RefusedWith = with;
}

// The first argument given of the options that only one at a time may ask for.
struct TOptionsSeen {
    std::optional<std::filesystem::path> Check;
    std::optional<std::filesystem::path> Stdout;
    std::optional<std::filesystem::path> KeepLayout;
    std::optional<std::filesystem::path> Wrapping; // --width or --no-wrap
};

void Note(std::optional<std::filesystem::path>& seen, const std::filesystem::path& argument)
{
    if (!seen)
        seen = argument;
}

// Refuses options that do not go together, and standard input or output with other
// than one catalogue; "-" alone asks for standard output.
void CheckCombination(TInvocation& invocation, const TOptionsSeen& seen)
{
    if (seen.Check && seen.Stdout)
        Refuse(invocation, TRefusal::Contradiction, *seen.Stdout, *seen.Check);
    if (seen.KeepLayout && seen.Wrapping)
        Refuse(invocation, TRefusal::Contradiction, *seen.Wrapping, *seen.KeepLayout);
    const auto standardInputs =
        std::count_if(invocation.Catalogues.begin(), invocation.Catalogues.end(),
                      [](const std::filesystem::path& p) { return IsStandardInput(p); });
    if (standardInputs > 1)
        Refuse(invocation, TRefusal::StandardInputTwice, "-");
    if (seen.Stdout && invocation.Catalogues.size() != 1)
        Refuse(invocation, TRefusal::OneCatalogue, *seen.Stdout);
    if (!seen.Check && !seen.Stdout && standardInputs > 0) {
        if (invocation.Catalogues.size() != 1)
            Refuse(invocation, TRefusal::OneCatalogue, "-");
        invocation.ToStandardOutput = true;
    }
}

} // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine)
{
    // The line that Windows hands out is a C string: nothing after a U+0000 belongs to
    // it. Inside quotes a U+0000 would otherwise be taken into the argument.
    const std::size_t end = commandLine.find(u'\0');
    if (end != std::u16string_view::npos)
        commandLine = commandLine.substr(0, end);

    std::vector<std::u16string> arguments;
    TakeItem(commandLine, true); // the program's own name
    while (std::optional<std::u16string> item = TakeItem(commandLine, false))
        arguments.push_back(std::move(*item));
    // Quotes alone after the program's name, as a launcher writes an empty list of
    // parameters, stand for no argument at all: the usage follows.
    if (arguments.size() == 1 && arguments.front().empty())
        arguments.clear();
    return arguments;
}

bool StripsEveryKind(const poparser::TStripOptions& strip)
{
    return strip.Extracted && strip.References && strip.Previous && strip.Other && !strip.LineNumbers;
}

bool IsStandardInput(const std::filesystem::path& catalogue)
{
    return Is(catalogue.native(), "-");
}

TInvocation ParseArguments(const std::vector<std::filesystem::path>& arguments)
{
    TInvocation invocation;
    std::optional<TAction> asked; // --help or --version, whichever came first
    TOptionsSeen seen;
    bool optionsEnded = false;
    for (const std::filesystem::path& path : arguments) {
        const TArgument& argument = path.native();
        if (!optionsEnded && Is(argument, "--")) {
            optionsEnded = true;
        } else if (optionsEnded || !IsOption(argument)) {
            invocation.Catalogues.push_back(path);
        } else if (Is(argument, "--help") || Is(argument, "--version")) {
            if (!asked)
                asked = Is(argument, "--help") ? TAction::Help : TAction::Version;
        } else if (StartsWith(argument, kLineEnds)) {
            const std::optional<TLineEndChoice> choice = LineEndChoice(argument.substr(kLineEnds.size()));
            if (choice) {
                invocation.LineEnds = *choice;
                invocation.LineEndsGiven = true;
            } else {
                Refuse(invocation, TRefusal::LineEndsValue, path);
            }
        } else if (Is(argument, "--line-ends")) {
            Refuse(invocation, TRefusal::LineEndsValue, path);
        } else if (StartsWith(argument, kStrip) || Is(argument, "--strip")) {
            const std::optional<poparser::TStripOptions> choice =
                argument.size() > kStrip.size() ? StripChoice(argument.substr(kStrip.size())) : std::nullopt;
            if (choice)
                invocation.Strip = *choice;
            else
                Refuse(invocation, TRefusal::StripValue, path);
        } else if (StartsWith(argument, kWidth) || Is(argument, "--width")) {
            const std::optional<std::int32_t> width =
                argument.size() > kWidth.size() ? WidthChoice(argument.substr(kWidth.size())) : std::nullopt;
            if (width)
                invocation.Width = *width;
            else
                Refuse(invocation, TRefusal::WidthValue, path);
            Note(seen.Wrapping, path);
        } else if (Is(argument, "--no-wrap")) {
            invocation.NoWrap = true;
            Note(seen.Wrapping, path);
        } else if (Is(argument, "--keep-layout")) {
            invocation.KeepLayout = true;
            Note(seen.KeepLayout, path);
        } else if (Is(argument, "--check")) {
            invocation.Check = true;
            Note(seen.Check, path);
        } else if (Is(argument, "--stdout")) {
            invocation.ToStandardOutput = true;
            Note(seen.Stdout, path);
        } else if (Is(argument, "--quiet")) {
            invocation.Quiet = true;
        } else if (Is(argument, "--no-backup")) {
            invocation.NoBackup = true;
        } else {
            Refuse(invocation, TRefusal::UnknownOption, path);
        }
    }
    if (invocation.Refusal == TRefusal::None && !asked)
        CheckCombination(invocation, seen);
    if (invocation.Refusal != TRefusal::None)
        invocation.Action = TAction::Refuse;
    else if (asked)
        invocation.Action = *asked;
    else
        invocation.Action = invocation.Catalogues.empty() ? TAction::Usage : TAction::Process;
    return invocation;
}

} // namespace kalvane
