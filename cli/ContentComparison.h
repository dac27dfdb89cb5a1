// Whether a new content is byte for byte the content it would replace, found out while
// the new content is written: it is compared with the old one chunk by chunk as it
// comes, so that neither is ever held whole in memory.
#pragma once

#include <poparser/PoParser.h>

#include <cstddef>
#include <memory>

namespace kalvane {

// A byte stream that takes every write and compares it with the next bytes of the
// original. Once a difference is found it reads the original no further.
class TContentComparison final : public poparser::TByteStream {
public:
    explicit TContentComparison(poparser::TByteSource& original);
    TContentComparison(const TContentComparison&) = delete;
    TContentComparison& operator=(const TContentComparison&) = delete;
    ~TContentComparison() override;

    // Always takes all count bytes. Reading the original may raise, as its Read does.
    std::size_t Write(const void* data, std::size_t count) override;
    // Whether what was written is the original's whole content: nothing different and
    // nothing of the original left over. Reads the original to see that it ends.
    bool Same();
    // Whether a difference was found already.
    bool Differs() const { return FDiffers; }

private:
    // The next bytes of the original into the chunk; false at its end.
    bool Refill();

    poparser::TByteSource& FOriginal;
    std::unique_ptr<char[]> FChunk;
    std::size_t FFilled = 0;
    std::size_t FCompared = 0;
    bool FDiffers = false;
};

// Whether content holds byte for byte what original holds; neither is read further than
// the first difference.
bool SameBytes(poparser::TByteSource& content, poparser::TByteSource& original);

// Copies the whole of source to target, a chunk at a time.
void CopyContent(poparser::TByteSource& source, poparser::TByteStream& target);

} // namespace kalvane
