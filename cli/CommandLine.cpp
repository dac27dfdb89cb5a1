#include "CommandLine.h"

namespace kalvane {
namespace {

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

} // namespace kalvane
