// The end of writing a catalogue file, which saving and the one-pass strip share: the
// failures they raise when the file could not be written.
#pragma once

#include "platform/Platform.h"

#include <filesystem>
#include <string_view>

namespace poparser::detail {

// Raises the writer's failure text (streamFailure) followed by why the file named
// filename could not be written, after a write to file failed.
[[noreturn]] void RaiseFileWriteFailure(const platform::TOutputFile& file,
                                        const std::filesystem::path& filename,
                                        std::u16string_view streamFailure);

// Closes file, whose writes all succeeded so far; a close that fails to write what was
// buffered raises the failure of a short write with its reason.
void CloseWrittenFile(platform::TOutputFile& file);

} // namespace poparser::detail
