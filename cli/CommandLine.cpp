#include "CommandLine.h"

#include <optional>

namespace kalvane {
namespace {

using TArgument = std::filesystem::path::string_type;

// Reads one item from the front of rest and removes it (and the blanks before it).
std::u16string TakeItem(std::u16string_view& rest)
{
    std::size_t i = 0;
    while (true) {
        while (i < rest.size() && rest[i] <= u' ')
            ++i;
        if (i + 1 < rest.size() && rest[i] == u'"' && rest[i + 1] == u'"')
            i += 2;
        else
            break;
    }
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

// --strip=KINDS: a comma-separated list of kinds, each named once or more; none for an
// empty list, an empty item or a kind that does not exist.
std::optional<poparser::TStripOptions> StripChoice(const TArgument& value)
{
    poparser::TStripOptions strip{
        .Extracted = false, .References = false, .Previous = false, .Other = false, .LineNumbers = false};
    std::size_t start = 0;
    while (true) {
        const std::size_t end = value.find(',', start);
        const TArgument kind = value.substr(start, end == TArgument::npos ? TArgument::npos : end - start);
        if (Is(kind, "all"))
            strip.Extracted = strip.References = strip.Previous = strip.Other = true;
        else if (Is(kind, "extracted"))
            strip.Extracted = true;
        else if (Is(kind, "references"))
            strip.References = true;
        else if (Is(kind, "previous"))
            strip.Previous = true;
        else if (Is(kind, "other"))
            strip.Other = true;
        else if (Is(kind, "line-numbers"))
            strip.LineNumbers = true;
        else
            return std::nullopt;
        if (end == TArgument::npos)
            return strip;
        start = end + 1;
    }
}

// --width=N: decimal digits only, N within the range.
std::optional<std::int32_t> WidthChoice(const TArgument& value)
{
    if (value.empty() || value.size() > 5)
        return std::nullopt;
    std::int32_t width = 0;
    for (const auto c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        width = width * 10 + static_cast<std::int32_t>(c - '0');
    }
    if (width < kMinWidth || width > kMaxWidth)
        return std::nullopt;
    return width;
}

// Notes the first refused argument; the later ones are not told.
void Refuse(TInvocation& invocation, TRefusal why, const std::filesystem::path& argument)
{
    if (invocation.Refusal != TRefusal::None)
        return;
    invocation.Refusal = why;
    invocation.Refused = argument;
}

// Whether the argument is the option "--name=VALUE", or "--name" alone, which lacks
// its value; the value that read makes of VALUE goes to target, and an argument
// without one is refused.
template <class T, class Read>
bool TakeValue(const std::filesystem::path& path, std::string_view name, Read read, T& target, TRefusal why,
               TInvocation& invocation)
{
    const TArgument& argument = path.native();
    if (!StartsWith(argument, name))
        return false;
    const TArgument rest = argument.substr(name.size());
    if (!rest.empty() && rest[0] != '=')
        return false;
    const std::optional<T> value = rest.empty() ? std::nullopt : read(rest.substr(1));
    if (value)
        target = *value;
    else
        Refuse(invocation, why, path);
    return true;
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
    TakeItem(commandLine); // the program's own name
    while (true) {
        std::u16string item = TakeItem(commandLine);
        if (item.empty())
            break;
        arguments.push_back(std::move(item));
    }
    return arguments;
}

TInvocation ParseArguments(const std::vector<std::filesystem::path>& arguments)
{
    TInvocation invocation;
    std::optional<TAction> asked; // --help or --version, whichever came first
    bool optionsEnded = false;
    for (const std::filesystem::path& path : arguments) {
        const TArgument& argument = path.native();
        if (argument.empty())
            break;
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
        } else if (Is(argument, "--keep-layout")) {
            invocation.KeepLayout = true;
        } else if (Is(argument, "--line-ends")) {
            Refuse(invocation, TRefusal::LineEndsValue, path);
        } else if (Is(argument, "--no-wrap")) {
            invocation.NoWrap = true;
        } else if (!TakeValue(path, "--strip", StripChoice, invocation.Strip, TRefusal::StripValue,
                              invocation) &&
                   !TakeValue(path, "--width", WidthChoice, invocation.Width, TRefusal::WidthValue,
                              invocation)) {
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
