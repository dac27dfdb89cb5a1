// The line ends of a catalogue as it is, for a writer that keeps them.
#include "Internal.h"
#include "platform/Platform.h"

#include <poparser/PoParser.h>

#include <algorithm>

namespace poparser {

TLineEnds detail::LineEndsKeeping(std::string_view firstLineEnd)
{
    return firstLineEnd.starts_with('\n') ? TLineEnds::Lf : TLineEnds::CrLf;
}

TLineEnds LineEndsToKeep(TByteSource& source)
{
    // The first line end is near the start of every catalogue; a small block finds it.
    char block[512];
    while (const std::size_t count = source.Read(block, sizeof block)) {
        const char* const end = block + count;
        const char* const found =
            std::find_if(static_cast<const char*>(block), end, [](char c) { return c == '\r' || c == '\n'; });
        if (found != end)
            return detail::LineEndsKeeping(std::string_view(found, 1));
    }
    return detail::LineEndsKeeping({});
}

TLineEnds LineEndsToKeep(const std::filesystem::path& filename)
{
    platform::TInputFile file;
    // A file that cannot be opened is closed all the same: that raises the failure.
    const TLineEnds found = file.Open(filename) ? LineEndsToKeep(file) : TLineEnds::CrLf;
    file.Close();
    return found;
}

} // namespace poparser
