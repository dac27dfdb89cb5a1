// Flushing ahead on a host without the means to start a flush without waiting (POSIX
// systems other than Linux, Windows, whose FlushFileBuffers waits for the whole flush):
// the flush that closes the file does all the work.
#include "Platform.h"

namespace poparser::platform {

void FlushAhead(std::intptr_t, std::size_t) noexcept {}

} // namespace poparser::platform
