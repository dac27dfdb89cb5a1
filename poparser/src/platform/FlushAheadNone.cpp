// The flushes ahead of a file being written, on a host without the means to start them
// (POSIX systems other than Linux, Windows, whose FlushFileBuffers waits for the whole
// flush): nothing is started, and the flush that closes the file does all the work.
#include "Platform.h"

namespace poparser::platform {

TFlushAhead::~TFlushAhead() = default;

void TFlushAhead::Written(std::intptr_t, std::size_t) noexcept {}

void TFlushAhead::Stop() noexcept {}

} // namespace poparser::platform
