#include "ContentComparison.h"

#include <algorithm>
#include <cstring>

namespace kalvane {
namespace {

// Large enough that the comparison costs few reads, small beside any catalogue worth
// the question.
constexpr std::size_t kChunkSize = std::size_t{256} << 10;

} // namespace

TContentComparison::TContentComparison(poparser::TByteSource& original)
    : FOriginal(original), FChunk(std::make_unique_for_overwrite<char[]>(kChunkSize))
{
}

TContentComparison::~TContentComparison() = default;

bool TContentComparison::Refill()
{
    FCompared = 0;
    FFilled = 0;
    if (FReadFailure)
        return false;
    try {
        FFilled = FOriginal.Read(FChunk.get(), kChunkSize);
    } catch (...) {
        FReadFailure = std::current_exception();
    }
    return FFilled != 0;
}

std::size_t TContentComparison::Write(const void* data, std::size_t count)
{
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < count && !FDiffers;) {
        if (FCompared == FFilled && !Refill()) {
            FDiffers = true; // the new content is longer, or the original unreadable
            break;
        }
        const std::size_t n = std::min(count - done, FFilled - FCompared);
        FDiffers = std::memcmp(bytes + done, FChunk.get() + FCompared, n) != 0;
        FCompared += n;
        done += n;
    }
    return count;
}

bool TContentComparison::Same()
{
    if (FDiffers)
        return false;
    // Whatever of the original was not compared yet makes it longer than the new one.
    FDiffers = FCompared < FFilled || Refill() || FReadFailure;
    return !FDiffers;
}

void TContentComparison::RaiseReadFailure() const
{
    if (FReadFailure)
        std::rethrow_exception(FReadFailure);
}

void CopyContent(poparser::TByteSource& source, poparser::TByteStream& target)
{
    const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
    while (const std::size_t n = source.Read(chunk.get(), kChunkSize)) {
        if (target.Write(chunk.get(), n) != n)
            throw poparser::Exception(poparser::Translate(u"Error when writing to stream."));
    }
}

} // namespace kalvane
