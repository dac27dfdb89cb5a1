// The identities of the messages of a catalogue read in one pass, for its duplicate test:
// each kept as a 128-bit digest with the line its message began at, in an
// open-addressing table of 16 bytes a slot, so that memory grows with the number of
// messages alone, never with the length of their texts. For a catalogue of tiny messages
// (some 25 bytes each) the table takes up to twice the catalogue's size while it grows
// (the old slots and the new at once), and 1.3 times it after.
//
// A slot keeps 96 bits of the digest. Two identities that are the same always have the
// same digest, so no duplicate goes unnoticed. Two different ones agree in all those
// bits only by a chance below one in 10^17 for a catalogue of a million messages; the
// only harm it could do is a refusal.
#pragma once

#include "Utf8Entry.h"

#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace poparser::detail {

struct TDigest {
    std::uint64_t High = 0;
    std::uint64_t Low = 0;
    bool operator==(const TDigest&) const = default;
};

// The digest of an identity: obsolete or not, its context or none, its msgid.
TDigest IdentityDigest(const TPoEntry& entry);
// The same over UTF-8 texts: two entries have equal UTF-8 identities exactly when they
// have equal UTF-16 ones, though the two digests of one identity differ.
TDigest IdentityDigest(const TUtf8Entry& entry);

class TIdentitySet {
public:
    // The line where the message with this identity began, when one was added before;
    // otherwise adds the identity with line (at least 1) and returns 0.
    std::int32_t FindOrAdd(const TDigest& digest, std::int32_t line);
    std::int32_t FindOrAdd(const TPoEntry& entry)
    {
        return FindOrAdd(IdentityDigest(entry), entry.StartLine);
    }
    // Starts fetching the part of the table that FindOrAdd of digest will look at.
    void Prefetch(const TDigest& digest) const;
    std::size_t Count() const { return FCount; }
    // The invariants: every identity found at its own slot, the count, the load factor.
    // For the tests.
    bool Verify() const;

private:
    struct TSlot {
        std::uint64_t High = 0;
        std::uint32_t LowCheck = 0; // the upper half of the digest's low word
        std::int32_t Line = 0; // 0: an empty slot
    };

    // The slot of the identity with this digest, or the empty slot where it goes.
    std::size_t SlotFor(std::uint64_t high, std::uint32_t lowCheck, std::size_t start) const;
    // Where the search for an identity starts: bits of the digest's high word that the
    // table's size does not take whole, mixed down.
    static std::size_t Start(std::uint64_t high) { return static_cast<std::size_t>(high ^ (high >> 29)); }
    void Grow();

    std::vector<TSlot> FSlots;
    std::size_t FCount = 0;
};

} // namespace poparser::detail
