// The stored entries by identity, in a hash table: lookup, deletion and the duplicate
// test never scan a sublist. Open addressing with linear probing; a slot is 8 bytes
// (32 bits of the identity's hash and a node number), so that the table of a million
// entries, 16 MB, mostly stays in the processor's cache, and probing and growing never
// touch the nodes. A lookup touches one node only for the identity that matches (or,
// once in four billion, one with the same hash bits).
#pragma once

#include "NodeStore.h"
#include "Prefetch.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace poparser::detail {

// A hash of a text's code units, sixteen bytes a step: each step multiplies two 64-bit
// words of text, each mixed with a constant and the state, to 128 bits and folds the
// halves. Only this process sees the values; nothing keeps them.
inline std::size_t HashUnits(std::u16string_view text)
{
#if defined(__SIZEOF_INT128__)
    __extension__ using TWide = unsigned __int128;
    const auto mix = [](std::uint64_t a, std::uint64_t b) {
        const TWide product = static_cast<TWide>(a) * b;
        return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
    };
    constexpr std::uint64_t k0 = 0x9E3779B97F4A7C15;
    constexpr std::uint64_t k1 = 0xBF58476D1CE4E5B9;
    constexpr std::uint64_t k2 = 0x94D049BB133111EB;
    const char* p = reinterpret_cast<const char*>(text.data());
    std::size_t rest = text.size() * sizeof(char16_t);
    std::uint64_t state = k0 ^ rest;
    std::uint64_t words[2];
    while (rest > sizeof words) {
        std::memcpy(words, p, sizeof words);
        state = mix(words[0] ^ k1, words[1] ^ state) ^ state;
        p += sizeof words;
        rest -= sizeof words;
    }
    words[0] = words[1] = 0;
    if (rest > 0)
        std::memcpy(words, p, rest);
    state = mix(words[0] ^ k1, words[1] ^ state) ^ state;
    return static_cast<std::size_t>(mix(state ^ k2, state ^ k0));
#else
    return std::hash<std::u16string_view>{}(text);
#endif
}

// What makes an entry the one it is: the list holds no two entries of equal identity.
// Everything that decides identity lives here, so that the table, the duplicate test
// and the lookups all follow when it changes. The context counts only where the entry
// has one (msgctxt "" is a context too), and an obsolete entry is kept apart from a
// message whose msgid happens to read "##1". Blocks of comments alone have no identity
// and are never looked up.
struct TEntryIdentity {
    std::u16string_view MsgId;
    std::u16string_view MsgCtxt;
    bool HasMsgCtxt = false;
    bool Obsolete = false;

    // A message without a context.
    explicit TEntryIdentity(std::u16string_view msgId) : MsgId(msgId) {}
    TEntryIdentity(std::u16string_view msgId, std::u16string_view msgCtxt, bool hasMsgCtxt, bool obsolete)
        : MsgId(msgId), MsgCtxt(msgCtxt), HasMsgCtxt(hasMsgCtxt), Obsolete(obsolete)
    {
    }

    static TEntryIdentity Of(const TPoEntry& entry)
    {
        return {entry.MsgId, entry.MsgCtxt, entry.HasMsgCtxt, entry.Obsolete};
    }
    // An entry without a context, the common case, costs one hash of its msgid as it
    // always did.
    std::size_t Hash() const
    {
        std::size_t hash = HashUnits(MsgId);
        if (HasMsgCtxt) [[unlikely]]
            hash = (hash ^ kContextMark) * kMultiplier ^ HashUnits(MsgCtxt);
        if (Obsolete) [[unlikely]]
            hash = (hash ^ kObsoleteMark) * kMultiplier;
        return hash;
    }
    bool IsThatOf(const TPoEntry& entry) const
    {
        return entry.MsgId == MsgId && entry.HasMsgCtxt == HasMsgCtxt && entry.Obsolete == Obsolete &&
               (!HasMsgCtxt || entry.MsgCtxt == MsgCtxt);
    }

private:
    static constexpr std::size_t kMultiplier = static_cast<std::size_t>(0x9E3779B97F4A7C15);
    static constexpr std::size_t kContextMark = static_cast<std::size_t>(0xC2B2AE3D27D4EB4F);
    static constexpr std::size_t kObsoleteMark = static_cast<std::size_t>(0x165667B19E3779F9);
};

class TIdentityTable {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    explicit TIdentityTable(const TNodeStore& nodes) : FNodes(nodes) {}

    // The slot that holds the node of this identity, whose Hash() is hash; or kNone.
    std::size_t Find(const TEntryIdentity& identity, std::size_t hash) const
    {
        if (FSlots.empty())
            return kNone;
        const std::uint32_t bits = HashBits(hash);
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t i = bits & mask; FSlots[i].NodeNumberPlusOne != 0; i = (i + 1) & mask)
            if (FSlots[i].HashBits == bits && identity.IsThatOf(NodeAt(i)->Entry))
                return i;
        return kNone;
    }

    TEntryNode* NodeAt(std::size_t slot) const { return FNodes.At(FSlots[slot].NodeNumberPlusOne - 1); }

    // Starts fetching the slot where a lookup of this hash begins.
    void Prefetch(std::size_t hash) const
    {
        if (!FSlots.empty())
            detail::Prefetch(&FSlots[HashBits(hash) & (FSlots.size() - 1)]);
    }

    // Makes room for one more node, so that Insert cannot fail.
    void ReserveOneMore()
    {
        if ((FCount + 1) * 4 > FSlots.size() * 3)
            Grow();
    }

    void Insert(std::uint32_t number, std::size_t hash) noexcept
    {
        const std::uint32_t bits = HashBits(hash);
        const std::size_t mask = FSlots.size() - 1;
        std::size_t i = bits & mask;
        while (FSlots[i].NodeNumberPlusOne != 0)
            i = (i + 1) & mask;
        FSlots[i] = {bits, number + 1};
        ++FCount;
    }

    void Remove(std::size_t slot) noexcept;
    void Clear() noexcept;

    // The number of nodes in the table.
    std::size_t Size() const noexcept { return FCount; }

    // The first broken invariant of the table, or the empty string.
    std::string Verify() const;

private:
    struct TSlot {
        std::uint32_t HashBits = 0;
        std::uint32_t NodeNumberPlusOne = 0; // 0: the slot is empty
    };

    // All bits of the hash take part, whatever the table's size.
    static std::uint32_t HashBits(std::size_t hash)
    {
        const auto wide = static_cast<std::uint64_t>(hash);
        return static_cast<std::uint32_t>(wide ^ (wide >> 32));
    }

    void Grow();

    const TNodeStore& FNodes;
    std::vector<TSlot> FSlots; // a power of two of them, at most three quarters used
    std::size_t FCount = 0;
};

} // namespace poparser::detail
