// Windows only: running a program with a command line given as it is, for tests of how
// a program splits the line that Windows hands it.
#pragma once

#include "Process.h"

#include <string_view>

namespace testutil {

// Starts program with exactly commandLine (its own name included) as the line that
// GetCommandLineW returns to it.
ProcessResult RunCommandLine(const std::filesystem::path& program, std::u16string_view commandLine,
                             const ProcessOptions& options = {});

// The UTF-16 form of a UTF-8 test string.
std::u16string Utf16Argument(std::string_view utf8);

} // namespace testutil
