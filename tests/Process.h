// Runs a program as a user would from a shell, for the end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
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
    std::string Stdout;
    std::string Stderr;
};

// Throws std::runtime_error when the program cannot be started.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// The unprivileged user that tests run the tool as.
inline constexpr uid_t kNobody = 65534;

// What the tool writes to standard output: its first line; the lines up to the loading
// of a catalogue shown as shown; those of a catalogue of count entries processed.
inline const std::string kBanner = "Remove all auto comments from po file\r\n";

inline std::string Processing(const std::string& shown)
{
    return kBanner + "Processing file: " + shown + "\r\n";
}

inline std::string Found(const std::string& shown, int count)
{
    return Processing(shown) + std::to_string(count) + " entries found!\r\n";
}

} // namespace testutil
