// The buffering of the output file, the same on every host: writes gather in one
// block, and only full blocks, or writes larger than a block, go to the host's WriteAll.
#include "Platform.h"

#include <cstring>

namespace poparser::platform {

bool TOutputFile::FlushBuffer()
{
    const std::size_t used = FUsed;
    FUsed = 0;
    return WriteAll(FBuffer.get(), used);
}

std::size_t TOutputFile::Write(const void* data, std::size_t count)
{
    if (FHandle < 0 || FLastError != 0)
        return 0;
    const char* bytes = static_cast<const char*>(data);
    if (count <= kBufferSize - FUsed) {
        std::memcpy(FBuffer.get() + FUsed, bytes, count);
        FUsed += count;
        return count;
    }
    if (!FlushBuffer())
        return 0;
    if (count >= kBufferSize)
        return WriteAll(bytes, count) ? count : 0;
    std::memcpy(FBuffer.get(), bytes, count);
    FUsed = count;
    return count;
}

} // namespace poparser::platform
