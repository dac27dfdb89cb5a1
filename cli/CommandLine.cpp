#include "CommandLine.h"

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

constexpr std::string_view kLineEnds = "--line-ends=";

// Notes the first refused argument; the later ones are not told.
void Refuse(TInvocation& invocation, TRefusal why, const std::filesystem::path& argument)
{
    if (invocation.Refusal != TRefusal::None)
        return;
    invocation.Refusal = why;
    invocation.Refused = argument;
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

TInvocation ParseArguments(const std::vector<std::filesystem::path>& arguments)
{
    TInvocation invocation;
    std::optional<TAction> asked; // --help or --version, whichever came first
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
            if (choice)
                invocation.LineEnds = *choice;
            else
                Refuse(invocation, TRefusal::LineEndsValue, path);
        } else if (Is(argument, "--line-ends")) {
            Refuse(invocation, TRefusal::LineEndsValue, path);
        } else {
            Refuse(invocation, TRefusal::UnknownOption, path);
        }
    }
    if (invocation.Refusal != TRefusal::None)
        invocation.Action = TAction::Refuse;
    else if (asked)
        invocation.Action = *asked;
    else
        invocation.Action = invocation.Catalogues.empty() ? TAction::Usage : TAction::Process;
    return invocation;
}

} // namespace kalvane
