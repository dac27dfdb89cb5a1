// The duplicate test of a catalogue read in one pass (how it keeps the identities is
// told in IdentitySet.h). The digest takes the texts' code units eight bytes at a time
// in two lanes of different multiply and rotate steps, each finished by a full mix.
#include "IdentitySet.h"

#include "index/Prefetch.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

// Goes on from digest over the text, its length included, so that the texts of a
// sequence are told apart wherever one ends.
void AbsorbText(TDigest& digest, std::u16string_view text)
{
    const char* bytes = reinterpret_cast<const char*>(text.data());
    std::size_t left = text.size() * sizeof(char16_t);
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

// The same over bytes.
void AbsorbText(TDigest& digest, std::string_view text)
{
    const char* bytes = text.data();
    std::size_t left = text.size();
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

std::size_t TIdentitySet::SlotFor(std::uint64_t high, std::uint32_t lowCheck, std::size_t start) const
{
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t at = start & mask;; at = (at + 1) & mask) {
        const TSlot& slot = FSlots[at];
        if (slot.Line == 0 || (slot.High == high && slot.LowCheck == lowCheck))
            return at;
    }
}

void TIdentitySet::Grow()
{
    std::vector<TSlot> old(std::max<std::size_t>(FSlots.size() * 2, 1024));
    old.swap(FSlots);
    // The place of an identity comes from its digest's high word, which the slot keeps.
    for (const TSlot& slot : old) {
        if (slot.Line != 0)
            FSlots[SlotFor(slot.High, slot.LowCheck, Start(slot.High))] = slot;
    }
}

void TIdentitySet::Prefetch(const TDigest& digest) const
{
    if (!FSlots.empty())
        detail::Prefetch(&FSlots[Start(digest.High) & (FSlots.size() - 1)]);
}

std::int32_t TIdentitySet::FindOrAdd(const TDigest& digest, std::int32_t line)
{
    // At most four fifths full, so that a search meets an empty slot soon.
    if ((FCount + 1) * 5 > FSlots.size() * 4)
        Grow();
    const auto lowCheck = static_cast<std::uint32_t>(digest.Low >> 32);
    TSlot& slot = FSlots[SlotFor(digest.High, lowCheck, Start(digest.High))];
    if (slot.Line != 0)
        return slot.Line;
    slot = {digest.High, lowCheck, std::max(line, 1)};
    ++FCount;
    return 0;
}

bool TIdentitySet::Verify() const
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < FSlots.size(); ++at) {
        if (FSlots[at].Line == 0)
            continue;
        ++count;
        const TSlot& slot = FSlots[at];
        if (SlotFor(slot.High, slot.LowCheck, Start(slot.High)) != at)
            return false;
    }
    return count == FCount && count * 5 <= FSlots.size() * 4;
}

} // namespace poparser::detail
