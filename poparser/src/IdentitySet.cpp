// The duplicate test of a catalogue read in one pass (how it keeps the identities is
// told in IdentitySet.h). The digest takes the texts' code units eight bytes at a time
// in two lanes of different multiply and rotate steps, each finished by a full mix.
#include "IdentitySet.h"

#include "index/Prefetch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

namespace poparser::detail {

namespace {

constexpr std::uint64_t kPrimeHigh = 0x9E3779B97F4A7C15u;
constexpr std::uint64_t kPrimeLow = 0xC2B2AE3D27D4EB4Fu;

std::uint64_t Mix(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53u;
    x ^= x >> 33;
    return x;
}

void Absorb(TDigest& digest, std::uint64_t word)
{
    digest.High = std::rotl((digest.High ^ word) * kPrimeHigh, 27);
    digest.Low = std::rotl(digest.Low + word * kPrimeLow, 31) * kPrimeHigh;
}

// Goes on from digest over the text's bytes and then its length in code units, so that
// the texts of a sequence are told apart wherever one ends.
template <class Unit>
void AbsorbText(TDigest& digest, const std::basic_string<Unit>& text)
{
    const char* bytes = reinterpret_cast<const char*>(text.data());
    std::size_t left = text.size() * sizeof(Unit);
    for (; left >= 8; left -= 8, bytes += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        Absorb(digest, word);
    }
    std::uint64_t last = 0;
    std::memcpy(&last, bytes, left);
    Absorb(digest, last);
    Absorb(digest, text.size());
}

template <class Entry>
TDigest DigestOf(const Entry& entry)
{
    TDigest digest{kPrimeLow, kPrimeHigh};
    Absorb(digest, (entry.Obsolete ? 1u : 0u) | (entry.HasMsgCtxt ? 2u : 0u));
    if (entry.HasMsgCtxt)
        AbsorbText(digest, entry.MsgCtxt);
    AbsorbText(digest, entry.MsgId);
    return {Mix(digest.High), Mix(digest.Low ^ digest.High)};
}

} // namespace

TDigest IdentityDigest(const TUtf8Entry& entry)
{
    return DigestOf(entry);
}

TDigest IdentityDigest(const TPoEntry& entry)
{
    return DigestOf(entry);
}

namespace {

// At most seven eighths full: fuller, the runs of full buckets that a search walks grow
// long; emptier, the buckets cost more memory than they save time.
constexpr std::uint64_t kLoadNumerator = 7;
constexpr std::uint64_t kLoadDenominator = 8;

// The sizes a sub-table takes, in buckets: rungs some 5 % apart, climbed eight at a time
// (half as large again). Sub-tables start on different rungs, so that they fill up at
// different counts: were they to grow together, the set's memory would jump by half at
// once and the allocator would hold the buckets left behind meanwhile.
constexpr std::size_t kRungsPerGrowth = 8;
constexpr std::uint32_t kTopRung = 1u << 27; // far beyond 2^31 identities in all

constexpr std::uint32_t NextRung(std::uint32_t rung)
{
    return rung + std::max<std::uint32_t>(rung / 19, 1);
}

constexpr std::size_t RungCount()
{
    std::size_t count = 1;
    for (std::uint32_t rung = 1; rung < kTopRung; rung = NextRung(rung))
        ++count;
    return count;
}

constexpr auto kRungs = [] {
    std::array<std::uint32_t, RungCount()> rungs{};
    rungs[0] = 1;
    for (std::size_t at = 1; at < rungs.size(); ++at)
        rungs[at] = NextRung(rungs[at - 1]);
    return rungs;
}();

std::uint32_t GrownSize(std::uint32_t size)
{
    const std::size_t above =
        static_cast<std::size_t>(std::upper_bound(kRungs.begin(), kRungs.end(), size) - kRungs.begin());
    if (above + kRungsPerGrowth - 1 < kRungs.size())
        return kRungs[above + kRungsPerGrowth - 1];
    return size + size / 2;
}

} // namespace

TIdentitySet::TIdentitySet() : FTables(std::size_t{1} << kTableBits) {}

void TIdentitySet::Place(TTable& table, std::uint32_t at, std::uint64_t check, unsigned extra,
                         std::int32_t line)
{
    while (table.Buckets[at].Used == kBucketSlots) {
        table.Buckets[at].PassedOn = 1;
        at = After(at, table.Size);
    }
    TBucket& bucket = table.Buckets[at];
    bucket.Checks[bucket.Used] = check;
    bucket.Lines[bucket.Used] = line;
    bucket.Extras = static_cast<std::uint16_t>(bucket.Extras | extra << (bucket.Used * kExtraBits));
    ++bucket.Used;
}

void TIdentitySet::Grow(TTable& table, std::size_t index)
{
    TTable grown;
    grown.Size = table.Size == 0 ? kRungs[index % kRungsPerGrowth] : GrownSize(table.Size);
    grown.Buckets = std::make_unique<TBucket[]>(grown.Size);
    grown.Count = table.Count;
    // Where an identity's search starts comes from the low word, which the bucket keeps.
    for (std::uint32_t at = 0; at < table.Size; ++at) {
        const TBucket& bucket = table.Buckets[at];
        for (int k = 0; k < bucket.Used; ++k)
            Place(grown, Home(bucket.Checks[k], grown.Size), bucket.Checks[k], bucket.ExtraAt(k),
                  bucket.Lines[k]);
    }
    table = std::move(grown);
}

void TIdentitySet::Prefetch(const TDigest& digest) const
{
    if (const TTable& table = TableFor(digest); table.Size != 0) {
        const std::uint32_t at = Home(digest.Low, table.Size);
        detail::Prefetch(&table.Buckets[at]);
        detail::Prefetch(&table.Buckets[After(at, table.Size)]);
    }
}

std::int32_t TIdentitySet::FindOrAdd(const TDigest& digest, std::int32_t line)
{
    const std::size_t index = digest.High >> (64 - kTableBits);
    TTable& table = FTables[index];
    const std::uint64_t check = digest.Low;
    const unsigned extra = Extra(digest);
    std::uint32_t at = 0;
    if (table.Size != 0) {
        for (at = Home(check, table.Size);; at = After(at, table.Size)) {
            const TBucket& bucket = table.Buckets[at];
            for (int k = 0; k < bucket.Used; ++k) {
                if (bucket.Checks[k] == check && bucket.ExtraAt(k) == extra)
                    return bucket.Lines[k];
            }
            if (bucket.PassedOn == 0)
                break;
        }
    }
    if ((table.Count + 1) * kLoadDenominator > std::uint64_t{table.Size} * kBucketSlots * kLoadNumerator) {
        Grow(table, index);
        at = Home(check, table.Size);
    }
    // Every bucket the search passed is full: the new identity goes on from where it ended.
    Place(table, at, check, extra, std::max(line, 1));
    ++table.Count;
    ++FCount;
    return 0;
}

bool TIdentitySet::Verify() const
{
    std::size_t total = 0;
    for (const TTable& table : FTables) {
        std::size_t count = 0;
        for (std::uint32_t at = 0; at < table.Size; ++at) {
            const TBucket& bucket = table.Buckets[at];
            if (bucket.Used > kBucketSlots || (bucket.PassedOn != 0 && bucket.Used != kBucketSlots) ||
                bucket.Extras >> (bucket.Used * kExtraBits) != 0)
                return false;
            for (int k = 0; k < kBucketSlots; ++k) {
                if ((k < bucket.Used) != (bucket.Lines[k] > 0) || (k >= bucket.Used && bucket.Checks[k] != 0))
                    return false;
            }
            const auto holds = [](const TBucket& in, int slots, std::uint64_t check, unsigned extra) {
                for (int k = 0; k < slots; ++k) {
                    if (in.Checks[k] == check && in.ExtraAt(k) == extra)
                        return true;
                }
                return false;
            };
            for (int k = 0; k < bucket.Used; ++k) {
                // The search from the identity's home passes only full buckets marked as
                // having sent one on, and meets no identity with its bits first.
                const std::uint64_t check = bucket.Checks[k];
                const unsigned extra = bucket.ExtraAt(k);
                for (std::uint32_t on = Home(check, table.Size); on != at; on = After(on, table.Size)) {
                    if (table.Buckets[on].PassedOn == 0 ||
                        holds(table.Buckets[on], kBucketSlots, check, extra))
                        return false;
                }
                if (holds(bucket, k, check, extra))
                    return false;
                ++count;
            }
        }
        if (count != table.Count || (table.Size == 0) != (table.Buckets == nullptr) ||
            count * kLoadDenominator > std::uint64_t{table.Size} * kBucketSlots * kLoadNumerator)
            return false;
        total += count;
    }
    return total == FCount;
}

} // namespace poparser::detail
