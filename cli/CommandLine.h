// Splitting of a whole command line, as Windows hands it to a program, into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kalvane {

// The arguments after the program's own name, up to the first one that comes out
// empty. Blanks are the code units up to U+0020; a double quote starts or ends a quoted
// stretch in which blanks belong to the argument; the quotes themselves are dropped and
// a backslash is an ordinary character. A pair of double quotes between arguments is
// skipped. A U+0000 ends the command line.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

} // namespace kalvane
