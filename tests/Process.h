// Runs a program as a user would from a shell, for the end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

struct ProcessOptions {
    std::filesystem::path WorkingDirectory; // empty: the test's own
    std::filesystem::path StdinFrom; // empty: the null device
    std::filesystem::path StdoutTo; // empty: captured in ProcessResult::Stdout
    bool CloseStdout = false; // start the program with no standard output at all
    // Set on top of the test's own environment; an empty value removes the variable.
    std::vector<std::pair<std::string, std::string>> Environment;
    // A program that hangs is killed after this long (ProcessResult::TimedOut).
    int TimeoutSeconds = 60;
};

struct ProcessResult {
    int ExitStatus = -1; // -1 when the program ended by a signal
    int Signal = 0;
    bool TimedOut = false;
    long PeakMemoryKiB = 0; // the largest resident set the program had, in KiB
    std::string Stdout;
    std::string Stderr;
};

// Throws std::runtime_error when the program cannot be started.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

} // namespace testutil
