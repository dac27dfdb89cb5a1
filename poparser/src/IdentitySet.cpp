// The duplicate test of a catalogue read in one pass (how it keeps the identities is
// told in IdentitySet.h). Each stored identity is its line (4 bytes), its length (4
// bytes) and its bytes, one after the other in a chunk.
#include "IdentitySet.h"

#include "Utf.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace poparser::detail {

namespace {

constexpr std::size_t kChunkSize = std::size_t{1} << 20;
constexpr std::size_t kStoredHeader = 2 * sizeof(std::uint32_t);

std::uint64_t HashKey(std::string_view key)
{
    return std::hash<std::string_view>{}(key);
}

constexpr char kObsolete = 1;
constexpr char kHasContext = 2;
// The mark of an identity kept as a digest.
constexpr char kDigest = 4;

// An identity of at least this many code units is kept as a digest: a msgid of a
// hundred megabytes would otherwise be held once more, as UTF-8.
constexpr std::size_t kLongIdentity = 1024;

std::uint64_t Fnv1a(std::uint64_t hash, std::u16string_view text)
{
    for (const char16_t unit : text) {
        hash = (hash ^ (unit & 0xFF)) * 0x100000001B3u;
        hash = (hash ^ (unit >> 8)) * 0x100000001B3u;
    }
    return hash;
}

} // namespace

std::uint64_t TIdentitySet::Encode(const TPoEntry& entry)
{
    const char kind =
        static_cast<char>((entry.Obsolete ? kObsolete : 0) | (entry.HasMsgCtxt ? kHasContext : 0));
    const std::u16string_view context =
        entry.HasMsgCtxt ? std::u16string_view(entry.MsgCtxt) : std::u16string_view();
    FKey.clear();
    FKeyLine = entry.StartLine;
    if (entry.MsgId.size() + context.size() < kLongIdentity) {
        FKey += kind;
        if (entry.HasMsgCtxt) {
            AppendUtf16(context, FKey);
            FKey += '\xFF';
        }
        AppendUtf16(entry.MsgId, FKey);
        return HashKey(FKey);
    }
    // Two independent 64-bit hashes: the table's, and the one stored in the digest's
    // place of the text. Different identities that agree in both are too unlikely to
    // occur in any catalogue; equal ones always agree, so no duplicate goes unnoticed.
    const std::hash<std::u16string_view> hash;
    const std::uint64_t first =
        hash(entry.MsgId) ^ (hash(context) * 0x9E3779B97F4A7C15u) ^ static_cast<std::uint64_t>(kind);
    std::uint64_t second = Fnv1a(0xCBF29CE484222325u, entry.MsgId);
    second = Fnv1a((second ^ 0xFFFF) * 0x100000001B3u, context);
    FKey += static_cast<char>(kind | kDigest);
    FKey.append(reinterpret_cast<const char*>(&second), sizeof second);
    return first;
}

std::string_view TIdentitySet::StoredKey(const TSlot& slot) const
{
    const char* const stored = FChunks[slot.Chunk].Bytes.get() + slot.Offset;
    std::uint32_t size;
    std::memcpy(&size, stored + sizeof(std::uint32_t), sizeof size);
    return {stored + kStoredHeader, size};
}

std::int32_t TIdentitySet::StoredLine(const TSlot& slot) const
{
    std::int32_t line;
    std::memcpy(&line, FChunks[slot.Chunk].Bytes.get() + slot.Offset, sizeof line);
    return line;
}

TIdentitySet::TSlot TIdentitySet::Store(std::uint64_t hash)
{
    const std::size_t needed = kStoredHeader + FKey.size();
    if (FChunks.empty() || FChunks.back().Size - FChunks.back().Used < needed) {
        // An identity longer than a chunk gets one of its own size.
        const std::size_t size = std::max(kChunkSize, needed);
        FChunks.push_back({std::make_unique<char[]>(size), size, 0});
    }
    TChunk& chunk = FChunks.back();
    char* const at = chunk.Bytes.get() + chunk.Used;
    const auto size = static_cast<std::uint32_t>(FKey.size());
    std::memcpy(at, &FKeyLine, sizeof FKeyLine);
    std::memcpy(at + sizeof FKeyLine, &size, sizeof size);
    std::memcpy(at + kStoredHeader, FKey.data(), FKey.size());
    const TSlot slot{hash, static_cast<std::uint32_t>(FChunks.size() - 1),
                     static_cast<std::uint32_t>(chunk.Used)};
    chunk.Used += needed;
    return slot;
}

std::size_t TIdentitySet::SlotFor(std::uint64_t hash, std::string_view key) const
{
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const TSlot& slot = FSlots[at];
        if (slot.Chunk == kEmpty || (slot.Hash == hash && StoredKey(slot) == key))
            return at;
    }
}

void TIdentitySet::Grow()
{
    std::vector<TSlot> old(std::max<std::size_t>(FSlots.size() * 2, 1024));
    old.swap(FSlots);
    const std::size_t mask = FSlots.size() - 1;
    for (const TSlot& slot : old) {
        if (slot.Chunk == kEmpty)
            continue;
        std::size_t at = slot.Hash & mask;
        while (FSlots[at].Chunk != kEmpty)
            at = (at + 1) & mask;
        FSlots[at] = slot;
    }
}

std::int32_t TIdentitySet::FindOrAdd(const TPoEntry& entry)
{
    const std::uint64_t hash = Encode(entry);
    // At most seven tenths full, so that a search meets an empty slot soon.
    if ((FCount + 1) * 10 > FSlots.size() * 7)
        Grow();
    const std::size_t at = SlotFor(hash, FKey);
    if (FSlots[at].Chunk != kEmpty)
        return StoredLine(FSlots[at]);
    FSlots[at] = Store(hash);
    ++FCount;
    return 0;
}

bool TIdentitySet::Verify() const
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < FSlots.size(); ++at) {
        const TSlot& slot = FSlots[at];
        if (slot.Chunk == kEmpty)
            continue;
        ++count;
        const std::string_view key = StoredKey(slot);
        const bool digest = !key.empty() && (key.front() & kDigest) != 0;
        if ((!digest && HashKey(key) != slot.Hash) || SlotFor(slot.Hash, key) != at)
            return false;
    }
    return count == FCount && count * 10 <= FSlots.size() * 7;
}

} // namespace poparser::detail
