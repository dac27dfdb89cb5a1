// What the end-to-end tests of the POSIX tool expect of a run: the console texts of the
// tool and the unprivileged user that some runs are made as.
#pragma once

#include <string>
#include <sys/types.h>

namespace testutil {

// The unprivileged user that tests run the tool as.
inline constexpr uid_t kNobody = 65534;

// What the tool writes to standard output: its first line; the lines up to the loading
// of a catalogue shown as shown; those of a catalogue of count entries processed.
inline const std::string kBanner = "Remove all auto comments from po file\n";

inline std::string Processing(const std::string& shown)
{
    return kBanner + "Processing file: " + shown + "\n";
}

inline std::string Found(const std::string& shown, int count)
{
    return Processing(shown) + std::to_string(count) + " entries found!\n";
}

} // namespace testutil
