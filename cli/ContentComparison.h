// Whether a new content is byte for byte the content it would replace, found out while
// the new content is written: it is compared with the old one chunk by chunk as it
// comes, so that neither is ever held whole in memory.
#pragma once

#include <poparser/PoParser.h>

#include <cstddef>
#include <exception>
#include <memory>

namespace kalvane {

// A byte stream that takes every write and compares it with the next bytes of the
// original. Once a difference is found it reads the original no further.
//
// A failure to read the original is held, not raised where the bytes are written: the
// pass that writes them would take it for a fault of its own input.
class TContentComparison final : public poparser::TByteStream {
public:
    explicit TContentComparison(poparser::TByteSource& original);
    TContentComparison(const TContentComparison&) = delete;
    TContentComparison& operator=(const TContentComparison&) = delete;
    ~TContentComparison() override;

    // Always takes all count bytes, and never raises.
    std::size_t Write(const void* data, std::size_t count) override;
    // Whether what was written is the original's whole content: nothing different and
    // nothing of the original left over. Reads the original to see that it ends; false
    // once reading it failed.
    bool Same();
    // Raises what reading the original raised, if it failed.
    void RaiseReadFailure() const;

private:
    // The next bytes of the original into the chunk; false at its end and when reading
    // it fails.
    bool Refill();

    poparser::TByteSource& FOriginal;
    std::unique_ptr<char[]> FChunk;
    std::size_t FFilled = 0;
    std::size_t FCompared = 0;
    bool FDiffers = false;
    std::exception_ptr FReadFailure;
};

// Copies the whole of source to target, a chunk at a time.
void CopyContent(poparser::TByteSource& source, poparser::TByteStream& target);

} // namespace kalvane
