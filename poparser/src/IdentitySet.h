// The identities of the messages of a catalogue read in one pass, for its duplicate test:
// each as its UTF-8 text in a chunked arena (a long one as a digest), found through an
// open-addressing table of 64-bit hashes, so that memory grows with the number of
// messages and the length of their short identities only, and nothing stored moves.
#pragma once

#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace poparser::detail {

class TIdentitySet {
public:
    // The line where the message with this entry's identity (obsolete or not, its
    // context or none, its msgid) began, when one was added before; otherwise adds the
    // identity with the entry's StartLine and returns 0.
    std::int32_t FindOrAdd(const TPoEntry& entry);
    std::size_t Count() const { return FCount; }
    // The invariants: every stored identity found at its own slot by its hash, the
    // count, the load factor. For the tests.
    bool Verify() const;

private:
    struct TSlot {
        std::uint64_t Hash = 0;
        std::uint32_t Chunk = kEmpty;
        std::uint32_t Offset = 0; // of the stored identity in its chunk
    };
    static constexpr std::uint32_t kEmpty = UINT32_MAX;

    // The identity as the bytes stored and compared, and its hash: a byte of its kind,
    // the context, a 0xFF byte (which no UTF-8 holds) and the msgid, so that different
    // identities never give the same bytes; a long one as a digest.
    std::uint64_t Encode(const TPoEntry& entry);
    // What is stored at a slot: the identity's bytes and the line it began at.
    std::string_view StoredKey(const TSlot& slot) const;
    std::int32_t StoredLine(const TSlot& slot) const;
    // Copies the key and its line into the arena; where it went.
    TSlot Store(std::uint64_t hash);
    void Grow();
    std::size_t SlotFor(std::uint64_t hash, std::string_view key) const;

    std::vector<TSlot> FSlots;
    std::size_t FCount = 0;
    struct TChunk {
        std::unique_ptr<char[]> Bytes;
        std::size_t Size = 0;
        std::size_t Used = 0;
    };
    std::vector<TChunk> FChunks;
    std::string FKey; // the identity being looked up; reused
    std::int32_t FKeyLine = 0;
};

} // namespace poparser::detail
