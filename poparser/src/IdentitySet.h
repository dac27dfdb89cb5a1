// The identities of the messages of a catalogue read in one pass, for its duplicate test:
// each kept as 67 bits of a 128-bit digest with the line its message began at, so that
// memory grows with the number of messages alone, never with the length of their texts.
//
// The digest's top 9 bits choose one of 512 sub-tables, which each grow on their own by
// half at a time, at counts of their own: memory follows the count at some 18 bytes a
// message (21 with what the allocator keeps aside; a catalogue of tiny messages, some 29
// bytes each, needs three quarters of its size), and growing copies one sub-table, a
// 512th of the set, never the whole. A sub-table is a row of 64-byte buckets of five
// identities each, searched from the bucket that the digest's low word picks, on to the
// next only while the one before has sent an identity on: three searches in four read no
// more than that bucket and the next, the two that Prefetch fetches. The few sub-tables
// keep their sizes and places within the nearest cache.
//
// Two identities that are the same always have the same digest, so no duplicate goes
// unnoticed. Two different ones are told apart by 76 bits: the 67 kept and the 9 that
// chose the sub-table. They agree in all of them only by a chance below 7e-10 for a
// catalogue of ten million messages (n^2 / 2^77); the only harm it could do is a refusal.
#pragma once

#include "Utf8Entry.h"

#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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
    TIdentitySet();
    // The line where the message with this identity began, when one was added before;
    // otherwise adds the identity with line (at least 1) and returns 0.
    std::int32_t FindOrAdd(const TDigest& digest, std::int32_t line);
    std::int32_t FindOrAdd(const TPoEntry& entry)
    {
        return FindOrAdd(IdentityDigest(entry), entry.StartLine);
    }
    // Starts fetching the buckets that FindOrAdd of digest will nearly always look at.
    void Prefetch(const TDigest& digest) const;
    std::size_t Count() const { return FCount; }
    // The invariants: every identity found from its own bucket, the marks of the buckets
    // passed on the way, the counts, the load factor. For the tests.
    bool Verify() const;

    // The digest's high bits that tell identities apart: those that choose a sub-table,
    // told apart without being kept, then a few kept beside the low word.
    static constexpr int kTableBits = 9;
    static constexpr int kExtraBits = 3;

private:
    static constexpr int kBucketSlots = 5;

    // Filled from the front, never emptied: a bucket with room has never sent an
    // identity on, so a search can end there.
    struct alignas(64) TBucket {
        std::uint64_t Checks[kBucketSlots] = {}; // the digest's low word
        std::int32_t Lines[kBucketSlots] = {};
        std::uint16_t Extras = 0; // kExtraBits for each slot, the first lowest
        std::uint8_t Used = 0;
        // An identity whose search passed this bucket, full, lives further on.
        std::uint8_t PassedOn = 0;

        unsigned ExtraAt(int slot) const
        {
            return (Extras >> (slot * kExtraBits)) & ((1u << kExtraBits) - 1);
        }
    };
    static_assert(kBucketSlots * kExtraBits <= 16);
    static_assert(sizeof(TBucket) == 64);

    struct TTable {
        std::unique_ptr<TBucket[]> Buckets;
        std::uint32_t Size = 0; // in buckets
        std::uint32_t Count = 0;
    };

    // Where the search for the identity with this low word starts.
    static std::uint32_t Home(std::uint64_t check, std::uint32_t size)
    {
        return static_cast<std::uint32_t>(((check >> 32) * size) >> 32);
    }
    static unsigned Extra(const TDigest& digest)
    {
        return static_cast<unsigned>(digest.High >> (64 - kTableBits - kExtraBits)) &
               ((1u << kExtraBits) - 1);
    }
    static std::uint32_t After(std::uint32_t at, std::uint32_t size) { return at + 1 == size ? 0 : at + 1; }
    const TTable& TableFor(const TDigest& digest) const { return FTables[digest.High >> (64 - kTableBits)]; }
    // Puts an identity known to be new into the first bucket with room from at on, which
    // is its home or a bucket that every search for it passes.
    static void Place(TTable& table, std::uint32_t at, std::uint64_t check, unsigned extra,
                      std::int32_t line);
    // To the next size of its own, the sub-table at index when it has none yet.
    static void Grow(TTable& table, std::size_t index);

    std::vector<TTable> FTables;
    std::size_t FCount = 0;
};

} // namespace poparser::detail
