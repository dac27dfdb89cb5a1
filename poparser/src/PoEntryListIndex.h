// The index behind TPoEntryList, built to keep operations cheap from a few entries to
// millions, whatever the keys:
//
// - TNodeStore keeps the stored entries in slabs, in order of adding, and reuses freed
//   slots; slabs go only when the list is cleared. From a bare pointer it tells in
//   O(log slabs), without touching any text, whether that is one of its entries
//   (FindNext's identity check). Every node also has a 32-bit number that leads to it
//   in O(1).
// - TMsgIdTable is a hash table of the exact msgids: lookup, deletion and the duplicate
//   test never scan a sublist. A slot is 8 bytes (part of the hash and a node number),
//   so that the table of a million entries, 16 MB, mostly stays in the processor's
//   cache.
// - TKeyTree is a B+-tree of the sublists in collation order. Nodes hold 32-byte key
//   prefixes, so that most comparisons need no look at a key, and inner nodes count the
//   sublists below each child, which gives rank lookups. A sublist's entries are
//   linked among themselves in order of adding, so a walk follows those links and then
//   the next leaf slot. The tree is brought up to date only when an operation needs
//   the key order: entries added since wait in order of adding and then go in one by
//   one when they are few, or the tree is built anew from all sublists in one sorted
//   pass when they are many (a whole file loaded, say).
//
// Separators in inner nodes hold a reference to a sublist record, whose sort key stays
// valid while referenced even after the sublist left the tree; so no tree operation
// ever allocates a key, and rebalancing after a deletion cannot fail.
#pragma once

#include <poparser/PoParser.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace poparser::detail {

inline void Prefetch(const void* p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// A hash of a msgid's code units, sixteen bytes a step: each step multiplies two
// 64-bit words of text, each mixed with a constant and the state, to 128 bits and
// folds the halves. Only this process sees the values; nothing keeps them.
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

struct TSubList;

// The links come first: a walk reads them, and they share the node's first cache line.
struct TEntryNode {
    TEntryNode* Next = nullptr; // in its sublist, in order of adding
    TEntryNode* Prev = nullptr;
    TSubList* Sub = nullptr; // null until the key tree takes the entry in
    TPoEntry Entry;
};

// ---------------------------------------------------------------------------------

class TNodeStore {
public:
    TNodeStore() = default;
    TNodeStore(const TNodeStore&) = delete;
    TNodeStore& operator=(const TNodeStore&) = delete;
    ~TNodeStore() { Clear(); }

    struct TCreated {
        TEntryNode* Node;
        std::uint32_t Number;
    };

    // A new empty node. When it fails, the store is as it was.
    TCreated Create()
    {
        if (FFree != nullptr) {
            // Unlinked first: a node that fails to construct costs the slot, not the
            // free list.
            TSlot* slot = FFree;
            std::memcpy(&FFree, slot->Bytes, sizeof FFree);
            TEntryNode* node = std::construct_at(reinterpret_cast<TEntryNode*>(slot->Bytes));
            TSlab& slab = SlabOf(slot);
            const auto index = static_cast<std::size_t>(slot - slab.Slots.get());
            slab.SetLive(index, true);
            return {node, NumberOf(slab, index)};
        }
        if (FFresh == nullptr || FFresh->Bumped == FFresh->Size)
            AddSlab();
        const std::size_t index = FFresh->Bumped;
        TEntryNode* node = std::construct_at(reinterpret_cast<TEntryNode*>(FFresh->Slots[index].Bytes));
        FFresh->SetLive(FFresh->Bumped++, true);
        return {node, NumberOf(*FFresh, index)};
    }

    // The live node with this number.
    TEntryNode* At(std::uint32_t number) const noexcept
    {
        TSlot* slot = FInOrder[number >> kIndexBits] + (number & kIndexMask);
        return std::launder(reinterpret_cast<TEntryNode*>(slot->Bytes));
    }

    void Destroy(TEntryNode* node) noexcept
    {
        TSlot* slot = std::launder(reinterpret_cast<TSlot*>(node));
        TSlab& slab = SlabOf(slot);
        std::destroy_at(node);
        slab.SetLive(static_cast<std::size_t>(slot - slab.Slots.get()), false);
        std::memcpy(slot->Bytes, &FFree, sizeof FFree);
        FFree = slot;
    }

    // The node whose entry po is, or null when po is no live entry of this store.
    // Only compares addresses, so any pointer may be passed.
    TEntryNode* Owner(const TPoEntry* po) const noexcept
    {
        const void* p = po;
        auto it = std::upper_bound(FSlabs.begin(), FSlabs.end(), p, [](const void* a, const auto& slab) {
            return std::less<const void*>()(a, slab->Slots.get());
        });
        if (it == FSlabs.begin())
            return nullptr;
        TSlab& slab = **--it;
        const std::uintptr_t offset =
            reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(slab.Slots.get());
        const std::size_t index = offset / sizeof(TSlot);
        if (index >= slab.Bumped || !slab.IsLive(index))
            return nullptr;
        TEntryNode* node = std::launder(reinterpret_cast<TEntryNode*>(slab.Slots[index].Bytes));
        return &node->Entry == po ? node : nullptr;
    }

    // Calls visit with every live node, in no particular order.
    template <class Visit>
    void ForEach(Visit visit) const
    {
        for (const auto& slab : FSlabs)
            for (std::size_t i = 0; i < slab->Bumped; ++i)
                if (slab->IsLive(i))
                    visit(*std::launder(reinterpret_cast<const TEntryNode*>(slab->Slots[i].Bytes)));
    }

    void Clear() noexcept
    {
        for (const auto& slab : FSlabs)
            for (std::size_t i = 0; i < slab->Bumped; ++i)
                if (slab->IsLive(i))
                    std::destroy_at(std::launder(reinterpret_cast<TEntryNode*>(slab->Slots[i].Bytes)));
        FSlabs.clear();
        FInOrder.clear();
        FFresh = nullptr;
        FFree = nullptr;
    }

private:
    struct alignas(TEntryNode) TSlot {
        std::byte Bytes[sizeof(TEntryNode)];
    };
    struct TSlab {
        std::unique_ptr<TSlot[]> Slots;
        std::size_t Size = 0;
        std::size_t Bumped = 0; // slots handed out from the fresh end so far
        std::uint32_t Sequence = 0; // its place in the order of making
        std::vector<std::uint64_t> Live; // one bit per slot

        bool IsLive(std::size_t i) const { return (Live[i / 64] >> (i % 64)) & 1; }
        void SetLive(std::size_t i, bool live)
        {
            const std::uint64_t bit = std::uint64_t{1} << (i % 64);
            Live[i / 64] = live ? Live[i / 64] | bit : Live[i / 64] & ~bit;
        }
    };

    // Slabs grow with the store, so a small list stays small and a large one needs
    // few slabs to search.
    static constexpr std::size_t kFirstSlab = 16;
    // A node number is the slab's sequence number above its index in the slab.
    static constexpr unsigned kIndexBits = 13;
    static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static constexpr std::size_t kLargestSlab = std::size_t{1} << kIndexBits;
    // One number is left unused, so that a number plus one never overflows.
    static constexpr std::size_t kMostSlabs = (std::size_t{1} << (32 - kIndexBits)) - 1;

    static std::uint32_t NumberOf(const TSlab& slab, std::size_t index)
    {
        return (slab.Sequence << kIndexBits) | static_cast<std::uint32_t>(index);
    }

    void AddSlab()
    {
        if (FInOrder.size() >= kMostSlabs)
            throw std::bad_alloc();
        // Room in both lists first, so that the slab cannot end up in only one.
        if (FInOrder.size() == FInOrder.capacity())
            FInOrder.reserve(2 * FInOrder.capacity() + 8);
        if (FSlabs.size() == FSlabs.capacity())
            FSlabs.reserve(2 * FSlabs.capacity() + 8);
        auto slab = std::make_unique<TSlab>();
        slab->Size = FFresh == nullptr ? kFirstSlab : std::min(FFresh->Size * 2, kLargestSlab);
        slab->Slots = std::make_unique_for_overwrite<TSlot[]>(slab->Size);
        slab->Live.assign((slab->Size + 63) / 64, 0);
        slab->Sequence = static_cast<std::uint32_t>(FInOrder.size());
        FInOrder.push_back(slab->Slots.get());
        const void* start = slab->Slots.get();
        auto at = std::upper_bound(FSlabs.begin(), FSlabs.end(), start, [](const void* a, const auto& s) {
            return std::less<const void*>()(a, s->Slots.get());
        });
        FFresh = FSlabs.insert(at, std::move(slab))->get();
    }

    TSlab& SlabOf(const TSlot* slot) const
    {
        auto it = std::upper_bound(FSlabs.begin(), FSlabs.end(), slot, [](const TSlot* a, const auto& s) {
            return std::less<const TSlot*>()(a, s->Slots.get());
        });
        return **--it;
    }

    std::vector<std::unique_ptr<TSlab>> FSlabs; // ascending by address
    std::vector<TSlot*> FInOrder; // the slabs' slots in the order of making
    TSlab* FFresh = nullptr; // the newest slab, handed out from its end
    TSlot* FFree = nullptr; // freed slots, chained through their bytes
};

// ---------------------------------------------------------------------------------

// Open addressing with linear probing; each slot keeps 32 bits of its msgid's hash, so
// probing and growing never touch the nodes, and a lookup touches one node only for
// the msgid that matches (or, once in four billion, a msgid of the same hash bits).
class TMsgIdTable {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    explicit TMsgIdTable(const TNodeStore& nodes) : FNodes(nodes) {}

    static std::size_t HashOf(std::u16string_view msgId) { return HashUnits(msgId); }

    // The slot that holds the node with this msgid, or kNone.
    std::size_t Find(std::u16string_view msgId, std::size_t hash) const
    {
        if (FSlots.empty())
            return kNone;
        const std::uint32_t bits = HashBits(hash);
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t i = bits & mask; FSlots[i].NumberPlusOne != 0; i = (i + 1) & mask)
            if (FSlots[i].Hash == bits && NodeAt(i)->Entry.MsgId == msgId)
                return i;
        return kNone;
    }

    TEntryNode* NodeAt(std::size_t slot) const { return FNodes.At(FSlots[slot].NumberPlusOne - 1); }

    // Starts fetching the slot where a lookup of this hash begins.
    void Prefetch(std::size_t hash) const
    {
        if (!FSlots.empty())
            detail::Prefetch(&FSlots[HashBits(hash) & (FSlots.size() - 1)]);
    }

    // Makes room for one more node, so that Insert cannot fail.
    void ReserveOneMore()
    {
        if ((FCount + 1) * 4 <= FSlots.size() * 3)
            return;
        std::vector<TSlot> grown(FSlots.empty() ? 16 : FSlots.size() * 2);
        const std::size_t mask = grown.size() - 1;
        for (const TSlot& slot : FSlots) {
            if (slot.NumberPlusOne == 0)
                continue;
            std::size_t i = slot.Hash & mask;
            while (grown[i].NumberPlusOne != 0)
                i = (i + 1) & mask;
            grown[i] = slot;
        }
        FSlots.swap(grown);
    }

    void Insert(std::uint32_t number, std::size_t hash) noexcept
    {
        const std::uint32_t bits = HashBits(hash);
        const std::size_t mask = FSlots.size() - 1;
        std::size_t i = bits & mask;
        while (FSlots[i].NumberPlusOne != 0)
            i = (i + 1) & mask;
        FSlots[i] = {bits, number + 1};
        ++FCount;
    }

    // Empties a slot, moving back the nodes after it that probed past it, so that no
    // lookup stops early and no slot is wasted on a tombstone.
    void Remove(std::size_t slot) noexcept
    {
        const std::size_t mask = FSlots.size() - 1;
        std::size_t hole = slot;
        for (std::size_t i = (hole + 1) & mask; FSlots[i].NumberPlusOne != 0; i = (i + 1) & mask) {
            const std::size_t home = FSlots[i].Hash & mask;
            // Stays when its home lies cyclically after the hole and up to i.
            const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (!stays) {
                FSlots[hole] = FSlots[i];
                hole = i;
            }
        }
        FSlots[hole] = {};
        --FCount;
    }

    void Clear() noexcept
    {
        std::vector<TSlot>().swap(FSlots);
        FCount = 0;
    }

private:
    struct TSlot {
        std::uint32_t Hash = 0;
        std::uint32_t NumberPlusOne = 0; // 0: empty
    };

    // All bits of the hash take part, whatever the table's size.
    static std::uint32_t HashBits(std::size_t hash)
    {
        const auto wide = static_cast<std::uint64_t>(hash);
        return static_cast<std::uint32_t>(wide ^ (wide >> 32));
    }

    const TNodeStore& FNodes;
    std::vector<TSlot> FSlots; // a power of two of them, at most three quarters used
    std::size_t FCount = 0;
};

// ---------------------------------------------------------------------------------

// The first 32 bytes of a sort key as big-endian words, zero-padded: most comparisons
// end here, without a look at the key itself. Catalogue keys often share their first
// words, so a shorter prefix would send many comparisons to the keys.
struct TKeyPrefix {
    static constexpr std::size_t kBytes = 32;
    std::array<std::uint64_t, kBytes / 8> Words{};

    static TKeyPrefix Of(std::string_view key)
    {
        unsigned char bytes[kBytes] = {};
        std::memcpy(bytes, key.data(), std::min(key.size(), kBytes));
        TKeyPrefix p;
        for (std::size_t i = 0; i < kBytes; ++i)
            p.Words[i / 8] = (p.Words[i / 8] << 8) | bytes[i];
        return p;
    }
};

class TKeyLeaf;

// The entries of one collation key, in order of adding. The record and its sort key
// share one allocation, the key's bytes right after the record.
struct TSubList {
    TEntryNode* First = nullptr;
    TEntryNode* Last = nullptr;
    TKeyLeaf* Leaf = nullptr; // null once it has left the tree
    std::size_t Count = 0;
    std::size_t KeyLength = 0;
    std::uint32_t Refs = 0; // its leaf slot and the separators that name it

    std::string_view SortKey() const
    {
        return {reinterpret_cast<const char*>(this) + sizeof(TSubList), KeyLength};
    }
};

// A counted reference to a sublist record; the last one frees it.
class TSubRef {
public:
    TSubRef() = default;
    // A new record with this sort key and no entries.
    static TSubRef Make(std::string_view sortKey)
    {
        std::byte* bytes = std::allocator<std::byte>().allocate(sizeof(TSubList) + sortKey.size());
        TSubList* sub = std::construct_at(reinterpret_cast<TSubList*>(bytes));
        std::memcpy(bytes + sizeof(TSubList), sortKey.data(), sortKey.size());
        sub->KeyLength = sortKey.size();
        sub->Refs = 1;
        TSubRef ref;
        ref.F = sub;
        return ref;
    }
    TSubRef(const TSubRef& other) noexcept : F(other.F)
    {
        if (F != nullptr)
            ++F->Refs;
    }
    TSubRef(TSubRef&& other) noexcept : F(std::exchange(other.F, nullptr)) {}
    TSubRef& operator=(TSubRef other) noexcept
    {
        std::swap(F, other.F);
        return *this;
    }
    ~TSubRef()
    {
        if (F == nullptr || --F->Refs > 0)
            return;
        const std::size_t size = sizeof(TSubList) + F->KeyLength;
        std::destroy_at(F);
        std::allocator<std::byte>().deallocate(reinterpret_cast<std::byte*>(F), size);
    }
    TSubList* get() const noexcept { return F; }
    TSubList* operator->() const noexcept { return F; }

private:
    TSubList* F = nullptr;
};

inline int CompareKey(const TKeyPrefix& prefix, std::string_view key, const TKeyPrefix& other,
                      const TSubList& otherSub)
{
    for (std::size_t i = 0; i < prefix.Words.size(); ++i)
        if (prefix.Words[i] != other.Words[i])
            return prefix.Words[i] < other.Words[i] ? -1 : 1;
    return key.compare(otherSub.SortKey());
}

class TKeyInner;

class TKeyTreeNode {
public:
    explicit TKeyTreeNode(bool isLeaf) : IsLeaf(isLeaf) {}
    TKeyTreeNode(const TKeyTreeNode&) = delete;
    TKeyTreeNode& operator=(const TKeyTreeNode&) = delete;
    virtual ~TKeyTreeNode() = default;

    TKeyInner* Parent = nullptr;
    int Count = 0; // leaf: sublists; inner: separators, one fewer than children
    const bool IsLeaf;
};

class TKeyLeaf final : public TKeyTreeNode {
public:
    static constexpr int kSlots = 32;
    static constexpr int kMinSlots = kSlots / 4;

    TKeyLeaf() : TKeyTreeNode(true) {}

    int IndexOf(const TSubList* sub) const
    {
        int i = 0;
        while (Subs[i].get() != sub)
            ++i;
        return i;
    }

    TKeyLeaf* NextLeaf = nullptr;
    std::array<TKeyPrefix, kSlots> Prefix;
    std::array<TSubRef, kSlots> Subs;
};

class TKeyInner final : public TKeyTreeNode {
public:
    static constexpr int kSlots = 32; // separators
    static constexpr int kMinSlots = kSlots / 4;

    TKeyInner() : TKeyTreeNode(false) {}

    int IndexOf(const TKeyTreeNode* child) const
    {
        int i = 0;
        while (Child[i].get() != child)
            ++i;
        return i;
    }

    std::array<TKeyPrefix, kSlots> Prefix;
    std::array<TSubRef, kSlots> Sep; // every key of Child[i] < Sep[i] <= every key of Child[i + 1]
    std::array<std::unique_ptr<TKeyTreeNode>, kSlots + 1> Child;
    std::array<std::size_t, kSlots + 1> Size{}; // sublists below each child
};

class TKeyTree {
public:
    struct TPosition {
        TKeyLeaf* Leaf = nullptr;
        int Slot = 0;
        bool Found = false;
    };

    // What an insertion needs allocated before the tree changes: the sublist record
    // and a node for every split it will cause.
    struct TInsertion {
        TPosition At;
        TKeyPrefix Prefix;
        TSubRef Sub;
        std::vector<std::unique_ptr<TKeyTreeNode>> Spare;
    };

    TKeyTree() : FRoot(std::make_unique<TKeyLeaf>()), FFirstLeaf(static_cast<TKeyLeaf*>(FRoot.get())) {}
    TKeyTree(const TKeyTree&) = delete;
    TKeyTree& operator=(const TKeyTree&) = delete;

    std::size_t Size() const { return Total(*FRoot); }

    TPosition Find(std::string_view key) { return Find(TKeyPrefix::Of(key), key); }

    TPosition Find(const TKeyPrefix& prefix, std::string_view key)
    {
        TKeyTreeNode* n = FRoot.get();
        while (!n->IsLeaf) {
            const auto& inner = static_cast<const TKeyInner&>(*n);
            PrefetchFirst(inner.Prefix, inner.Count);
            PrefetchFirst(inner.Child, inner.Count + 1);
            int lo = 0;
            int hi = inner.Count;
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                if (CompareKey(prefix, key, inner.Prefix[mid], *inner.Sep[mid].get()) < 0)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            n = inner.Child[lo].get();
        }
        auto* leaf = static_cast<TKeyLeaf*>(n);
        PrefetchFirst(leaf->Prefix, leaf->Count);
        int lo = 0;
        int hi = leaf->Count;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (CompareKey(prefix, key, leaf->Prefix[mid], *leaf->Subs[mid].get()) > 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        const bool found =
            lo < leaf->Count && CompareKey(prefix, key, leaf->Prefix[lo], *leaf->Subs[lo].get()) == 0;
        return {leaf, lo, found};
    }

    // Allocates everything that inserting a new sublist at the position found needs.
    static TInsertion Prepare(const TPosition& at, std::string_view sortKey, const TKeyPrefix& prefix)
    {
        TInsertion insertion;
        insertion.At = at;
        insertion.Prefix = prefix;
        insertion.Sub = TSubRef::Make(sortKey);
        const TKeyTreeNode* n = at.Leaf;
        if (n->Count == TKeyLeaf::kSlots) {
            insertion.Spare.push_back(std::make_unique<TKeyLeaf>());
            for (n = n->Parent; n != nullptr && n->Count == TKeyInner::kSlots; n = n->Parent)
                insertion.Spare.push_back(std::make_unique<TKeyInner>());
            if (n == nullptr) // a new root
                insertion.Spare.push_back(std::make_unique<TKeyInner>());
        }
        return insertion;
    }

    // Puts the prepared sublist into the tree; nothing in it can fail.
    TSubList* Commit(TInsertion&& insertion) noexcept
    {
        TKeyLeaf* leaf = insertion.At.Leaf;
        const int slot = insertion.At.Slot;
        TSubList* sub = insertion.Sub.get();
        if (leaf->Count < TKeyLeaf::kSlots) {
            InsertIntoLeaf(*leaf, slot, insertion.Prefix, std::move(insertion.Sub));
            AddToPath(leaf, 1);
            return sub;
        }
        SplitLeafAndInsert(*leaf, slot, insertion.Prefix, std::move(insertion.Sub), insertion.Spare);
        return sub;
    }

    // Takes a sublist that has no entries left out of the tree.
    void Remove(TSubList* sub) noexcept
    {
        TKeyLeaf* leaf = sub->Leaf;
        const int slot = leaf->IndexOf(sub);
        sub->Leaf = nullptr;
        for (int i = slot; i + 1 < leaf->Count; ++i) {
            leaf->Prefix[i] = leaf->Prefix[i + 1];
            leaf->Subs[i] = std::move(leaf->Subs[i + 1]);
        }
        leaf->Subs[--leaf->Count] = TSubRef();
        if (leaf->Parent == nullptr || leaf->Count >= TKeyLeaf::kMinSlots)
            AddToPath(leaf, -1);
        else
            RebalanceLeaf(*leaf);
    }

    TSubList* First() const { return FFirstLeaf->Count > 0 ? FFirstLeaf->Subs[0].get() : nullptr; }
    const TKeyLeaf* FirstLeaf() const { return FFirstLeaf; }

    // A sublist of a tree built whole.
    struct TOrdered {
        TKeyPrefix Prefix;
        TSubRef Sub;
    };

    // The nodes of a tree of a given number of sublists, allocated before the tree is
    // touched, so that building it cannot fail.
    struct TLayout {
        std::vector<std::unique_ptr<TKeyTreeNode>> Leaves;
        std::vector<std::vector<std::unique_ptr<TKeyTreeNode>>> Inner; // the lowest level first
    };

    static TLayout Allocate(std::size_t sublists)
    {
        TLayout layout;
        std::size_t nodes = std::max<std::size_t>(1, (sublists + TKeyLeaf::kSlots - 1) / TKeyLeaf::kSlots);
        layout.Leaves.reserve(nodes);
        for (std::size_t i = 0; i < nodes; ++i)
            layout.Leaves.push_back(std::make_unique<TKeyLeaf>());
        constexpr std::size_t kChildren = TKeyInner::kSlots + 1;
        while (nodes > 1) {
            nodes = (nodes + kChildren - 1) / kChildren;
            auto& level = layout.Inner.emplace_back();
            level.reserve(nodes);
            for (std::size_t i = 0; i < nodes; ++i)
                level.push_back(std::make_unique<TKeyInner>());
        }
        return layout;
    }

    // Replaces the whole tree by these sublists, which must be in ascending key order,
    // spread evenly over the nodes laid out for their number: every node but the root
    // then holds at least half of what it can, well above what a deletion needs.
    void Build(std::vector<TOrdered>& subs, TLayout& layout) noexcept
    {
        std::vector<std::unique_ptr<TKeyTreeNode>>& leaves = layout.Leaves;
        std::size_t next = 0;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            auto& leaf = static_cast<TKeyLeaf&>(*leaves[i]);
            leaf.Count = static_cast<int>(Share(subs.size(), leaves.size(), i));
            for (int j = 0; j < leaf.Count; ++j, ++next) {
                subs[next].Sub->Leaf = &leaf;
                leaf.Prefix[j] = subs[next].Prefix;
                leaf.Subs[j] = std::move(subs[next].Sub);
            }
            leaf.NextLeaf = i + 1 < leaves.size() ? static_cast<TKeyLeaf*>(leaves[i + 1].get()) : nullptr;
        }
        FFirstLeaf = static_cast<TKeyLeaf*>(leaves.front().get());
        std::vector<std::unique_ptr<TKeyTreeNode>>* below = &leaves;
        for (std::vector<std::unique_ptr<TKeyTreeNode>>& level : layout.Inner) {
            std::size_t child = 0;
            for (std::size_t i = 0; i < level.size(); ++i) {
                auto& inner = static_cast<TKeyInner&>(*level[i]);
                const std::size_t children = Share(below->size(), level.size(), i);
                for (std::size_t j = 0; j < children; ++j, ++child) {
                    std::unique_ptr<TKeyTreeNode>& node = (*below)[child];
                    node->Parent = &inner;
                    inner.Size[j] = Total(*node);
                    if (j > 0) {
                        const TKeyLeaf& leftmost = LeftmostLeaf(*node);
                        inner.Prefix[j - 1] = leftmost.Prefix[0];
                        inner.Sep[j - 1] = leftmost.Subs[0];
                    }
                    inner.Child[j] = std::move(node);
                }
                inner.Count = static_cast<int>(children) - 1;
            }
            below = &level;
        }
        FRoot = std::move(below->front());
        FRoot->Parent = nullptr;
    }

    // The sublist after sub in key order, or null. Starts fetching the sublists and
    // first entries a few steps ahead, which a walk reaches next.
    TSubList* Next(const TSubList* sub) const
    {
        const TKeyLeaf* leaf = sub->Leaf;
        const int slot = leaf->IndexOf(sub);
        if (const TSubList* ahead = At(leaf, slot + 8))
            Prefetch(ahead);
        if (const TSubList* near = At(leaf, slot + 4))
            Prefetch(near->First);
        return At(leaf, slot + 1);
    }

    // The Index-th sublist in key order (from 0), which must exist.
    TSubList* Nth(std::size_t index) const
    {
        const TKeyTreeNode* n = FRoot.get();
        while (!n->IsLeaf) {
            const auto& inner = static_cast<const TKeyInner&>(*n);
            PrefetchFirst(inner.Size, inner.Count + 1);
            PrefetchFirst(inner.Child, inner.Count + 1);
            int c = 0;
            while (index >= inner.Size[c])
                index -= inner.Size[c++];
            n = inner.Child[c].get();
        }
        return static_cast<const TKeyLeaf*>(n)->Subs[index].get();
    }

    // Keeps the leftmost leaf as the new, empty root, so that clearing needs no memory.
    void Clear() noexcept
    {
        std::unique_ptr<TKeyTreeNode>* leftmost = &FRoot;
        while (!(*leftmost)->IsLeaf)
            leftmost = &static_cast<TKeyInner&>(**leftmost).Child[0];
        std::unique_ptr<TKeyTreeNode> kept = std::move(*leftmost);
        FRoot = std::move(kept);
        auto& leaf = static_cast<TKeyLeaf&>(*FRoot);
        for (int i = 0; i < leaf.Count; ++i)
            leaf.Subs[i] = TSubRef();
        leaf.Count = 0;
        leaf.Parent = nullptr;
        leaf.NextLeaf = nullptr;
    }

private:
    // Asks for all cache lines of an array that a search may visit at once, so that
    // their misses overlap instead of coming one after the other.
    template <class T, std::size_t N>
    static void PrefetchFirst(const std::array<T, N>& items, int count)
    {
        const auto* bytes = reinterpret_cast<const char*>(items.data());
        const std::size_t size = static_cast<std::size_t>(count) * sizeof(T);
        for (std::size_t offset = 0; offset < size; offset += 64)
            Prefetch(bytes + offset);
    }

    // The size of part i when total items are spread over parts as evenly as can be.
    static std::size_t Share(std::size_t total, std::size_t parts, std::size_t i)
    {
        return total / parts + (i < total % parts ? 1 : 0);
    }

    static const TKeyLeaf& LeftmostLeaf(const TKeyTreeNode& n)
    {
        const TKeyTreeNode* node = &n;
        while (!node->IsLeaf)
            node = static_cast<const TKeyInner*>(node)->Child[0].get();
        return static_cast<const TKeyLeaf&>(*node);
    }

    static std::size_t Total(const TKeyTreeNode& n)
    {
        if (n.IsLeaf)
            return static_cast<std::size_t>(n.Count);
        const auto& inner = static_cast<const TKeyInner&>(n);
        std::size_t total = 0;
        for (int i = 0; i <= inner.Count; ++i)
            total += inner.Size[i];
        return total;
    }

    // The sublist at a slot of this leaf or, past its end, of the next one; or null.
    static TSubList* At(const TKeyLeaf* leaf, int slot)
    {
        if (slot >= leaf->Count) {
            slot -= leaf->Count;
            leaf = leaf->NextLeaf;
            if (leaf == nullptr || slot >= leaf->Count)
                return nullptr;
        }
        return leaf->Subs[slot].get();
    }

    static void AddToPath(TKeyTreeNode* n, std::ptrdiff_t delta)
    {
        for (; n->Parent != nullptr; n = n->Parent) {
            std::size_t& size = n->Parent->Size[n->Parent->IndexOf(n)];
            size = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(size) + delta);
        }
    }

    static void RecountPath(TKeyTreeNode* n)
    {
        for (; n->Parent != nullptr; n = n->Parent)
            n->Parent->Size[n->Parent->IndexOf(n)] = Total(*n);
    }

    static void InsertIntoLeaf(TKeyLeaf& leaf, int slot, const TKeyPrefix& prefix, TSubRef ref)
    {
        for (int i = leaf.Count; i > slot; --i) {
            leaf.Prefix[i] = leaf.Prefix[i - 1];
            leaf.Subs[i] = std::move(leaf.Subs[i - 1]);
        }
        ref->Leaf = &leaf;
        leaf.Prefix[slot] = prefix;
        leaf.Subs[slot] = std::move(ref);
        ++leaf.Count;
    }

    void SplitLeafAndInsert(TKeyLeaf& leaf, int slot, const TKeyPrefix& prefix, TSubRef ref,
                            std::vector<std::unique_ptr<TKeyTreeNode>>& spare)
    {
        // All kSlots + 1 sublists in order, then the upper half to a new right leaf.
        std::array<TKeyPrefix, TKeyLeaf::kSlots + 1> prefixes;
        std::array<TSubRef, TKeyLeaf::kSlots + 1> all;
        for (int i = 0, j = 0; i <= TKeyLeaf::kSlots; ++i) {
            if (i == slot) {
                prefixes[i] = prefix;
                all[i] = std::move(ref);
            } else {
                prefixes[i] = leaf.Prefix[j];
                all[i] = std::move(leaf.Subs[j++]);
            }
        }
        std::unique_ptr<TKeyTreeNode> rightOwner = std::move(spare.front());
        auto& right = static_cast<TKeyLeaf&>(*rightOwner);
        const int keep = (TKeyLeaf::kSlots + 1) / 2;
        leaf.Count = 0;
        for (int i = 0; i <= TKeyLeaf::kSlots; ++i) {
            TKeyLeaf& target = i < keep ? leaf : right;
            all[i]->Leaf = &target;
            target.Prefix[target.Count] = prefixes[i];
            target.Subs[target.Count++] = std::move(all[i]);
        }
        right.NextLeaf = leaf.NextLeaf;
        leaf.NextLeaf = &right;
        TSubRef separator = right.Subs[0];
        InsertIntoParent(leaf, right.Prefix[0], std::move(separator), std::move(rightOwner), spare, 1);
    }

    // Puts a new right sibling with its separator after left in left's parent,
    // splitting inner nodes up the tree as needed; spare[next] on are the nodes for it.
    void InsertIntoParent(TKeyTreeNode& left, const TKeyPrefix& prefix, TSubRef separator,
                          std::unique_ptr<TKeyTreeNode> rightOwner,
                          std::vector<std::unique_ptr<TKeyTreeNode>>& spare, std::size_t next)
    {
        TKeyTreeNode* right = rightOwner.get();
        TKeyInner* parent = left.Parent;
        if (parent == nullptr) {
            auto rootOwner = std::move(spare[next]);
            auto& root = static_cast<TKeyInner&>(*rootOwner);
            root.Child[0] = std::move(FRoot);
            root.Child[1] = std::move(rightOwner);
            root.Prefix[0] = prefix;
            root.Sep[0] = std::move(separator);
            root.Count = 1;
            left.Parent = &root;
            right->Parent = &root;
            root.Size[0] = Total(left);
            root.Size[1] = Total(*right);
            FRoot = std::move(rootOwner);
            return;
        }
        const int at = parent->IndexOf(&left);
        if (parent->Count < TKeyInner::kSlots) {
            for (int i = parent->Count; i > at; --i) {
                parent->Prefix[i] = parent->Prefix[i - 1];
                parent->Sep[i] = std::move(parent->Sep[i - 1]);
                parent->Child[i + 1] = std::move(parent->Child[i]);
                parent->Size[i + 1] = parent->Size[i];
            }
            parent->Prefix[at] = prefix;
            parent->Sep[at] = std::move(separator);
            parent->Child[at + 1] = std::move(rightOwner);
            right->Parent = parent;
            ++parent->Count;
            parent->Size[at] = Total(left);
            parent->Size[at + 1] = Total(*right);
            RecountPath(parent);
            return;
        }
        // A full parent: lay out all kSlots + 1 separators and kSlots + 2 children, keep
        // the lower half, move the upper half to a new inner node and the middle
        // separator up.
        constexpr int kSeps = TKeyInner::kSlots + 1;
        std::array<TKeyPrefix, kSeps> prefixes;
        std::array<TSubRef, kSeps> seps;
        std::array<std::unique_ptr<TKeyTreeNode>, kSeps + 1> children;
        std::array<std::size_t, kSeps + 1> sizes;
        for (int i = 0, j = 0; i < kSeps; ++i) {
            if (i == at) {
                prefixes[i] = prefix;
                seps[i] = std::move(separator);
            } else {
                prefixes[i] = parent->Prefix[j];
                seps[i] = std::move(parent->Sep[j++]);
            }
        }
        for (int i = 0, j = 0; i <= kSeps; ++i) {
            if (i == at + 1) {
                children[i] = std::move(rightOwner);
            } else {
                sizes[i] = parent->Size[j];
                children[i] = std::move(parent->Child[j++]);
            }
        }
        sizes[at] = Total(left);
        sizes[at + 1] = Total(*right);
        std::unique_ptr<TKeyTreeNode> siblingOwner = std::move(spare[next]);
        auto& sibling = static_cast<TKeyInner&>(*siblingOwner);
        const int keep = kSeps / 2; // separators that stay; the next one moves up
        parent->Count = keep;
        for (int i = 0; i < keep; ++i) {
            parent->Prefix[i] = prefixes[i];
            parent->Sep[i] = std::move(seps[i]);
        }
        for (int i = 0; i <= keep; ++i) {
            children[i]->Parent = parent;
            parent->Size[i] = sizes[i];
            parent->Child[i] = std::move(children[i]);
        }
        sibling.Count = kSeps - keep - 1;
        for (int i = 0; i < sibling.Count; ++i) {
            sibling.Prefix[i] = prefixes[keep + 1 + i];
            sibling.Sep[i] = std::move(seps[keep + 1 + i]);
        }
        for (int i = 0; i <= sibling.Count; ++i) {
            children[keep + 1 + i]->Parent = &sibling;
            sibling.Size[i] = sizes[keep + 1 + i];
            sibling.Child[i] = std::move(children[keep + 1 + i]);
        }
        InsertIntoParent(*parent, prefixes[keep], std::move(seps[keep]), std::move(siblingOwner), spare,
                         next + 1);
    }

    void RebalanceLeaf(TKeyLeaf& leaf)
    {
        TKeyInner& parent = *leaf.Parent;
        const int at = parent.IndexOf(&leaf);
        auto* left = at > 0 ? static_cast<TKeyLeaf*>(parent.Child[at - 1].get()) : nullptr;
        auto* right = at < parent.Count ? static_cast<TKeyLeaf*>(parent.Child[at + 1].get()) : nullptr;
        if (left != nullptr && left->Count > TKeyLeaf::kMinSlots) {
            --left->Count;
            InsertIntoLeaf(leaf, 0, left->Prefix[left->Count], std::move(left->Subs[left->Count]));
            parent.Prefix[at - 1] = leaf.Prefix[0];
            parent.Sep[at - 1] = leaf.Subs[0];
            parent.Size[at - 1] = Total(*left);
            parent.Size[at] = Total(leaf);
            RecountPath(&parent);
        } else if (right != nullptr && right->Count > TKeyLeaf::kMinSlots) {
            const TKeyPrefix movedPrefix = right->Prefix[0];
            TSubRef moved = std::move(right->Subs[0]);
            for (int i = 0; i + 1 < right->Count; ++i) {
                right->Prefix[i] = right->Prefix[i + 1];
                right->Subs[i] = std::move(right->Subs[i + 1]);
            }
            --right->Count;
            InsertIntoLeaf(leaf, leaf.Count, movedPrefix, std::move(moved));
            parent.Prefix[at] = right->Prefix[0];
            parent.Sep[at] = right->Subs[0];
            parent.Size[at] = Total(leaf);
            parent.Size[at + 1] = Total(*right);
            RecountPath(&parent);
        } else if (left != nullptr) {
            MergeLeaves(*left, leaf);
        } else {
            MergeLeaves(leaf, *right);
        }
    }

    // Moves everything of right into left and drops right from their parent.
    void MergeLeaves(TKeyLeaf& left, TKeyLeaf& right)
    {
        for (int i = 0; i < right.Count; ++i)
            InsertIntoLeaf(left, left.Count, right.Prefix[i], std::move(right.Subs[i]));
        left.NextLeaf = right.NextLeaf;
        TKeyInner& parent = *left.Parent;
        const int at = parent.IndexOf(&left);
        parent.Size[at] = Total(left);
        RemoveFromInner(parent, at); // frees right
    }

    // Drops separator at and child at + 1 of an inner node, then mends its size.
    void RemoveFromInner(TKeyInner& inner, int at)
    {
        for (int i = at; i + 1 < inner.Count; ++i) {
            inner.Prefix[i] = inner.Prefix[i + 1];
            inner.Sep[i] = std::move(inner.Sep[i + 1]);
            inner.Child[i + 1] = std::move(inner.Child[i + 2]);
            inner.Size[i + 1] = inner.Size[i + 2];
        }
        --inner.Count;
        inner.Sep[inner.Count] = TSubRef();
        inner.Child[inner.Count + 1].reset();
        if (inner.Parent == nullptr) {
            if (inner.Count == 0) { // the root has one child left: it becomes the root
                std::unique_ptr<TKeyTreeNode> child = std::move(inner.Child[0]);
                child->Parent = nullptr;
                FRoot = std::move(child);
            }
            return;
        }
        if (inner.Count >= TKeyInner::kMinSlots) {
            RecountPath(&inner);
            return;
        }
        RebalanceInner(inner);
    }

    void RebalanceInner(TKeyInner& node)
    {
        TKeyInner& parent = *node.Parent;
        const int at = parent.IndexOf(&node);
        auto* left = at > 0 ? static_cast<TKeyInner*>(parent.Child[at - 1].get()) : nullptr;
        auto* right = at < parent.Count ? static_cast<TKeyInner*>(parent.Child[at + 1].get()) : nullptr;
        if (left != nullptr && left->Count > TKeyInner::kMinSlots) {
            // The left sibling's last child comes over; separators rotate through the parent.
            for (int i = node.Count; i > 0; --i) {
                node.Prefix[i] = node.Prefix[i - 1];
                node.Sep[i] = std::move(node.Sep[i - 1]);
            }
            for (int i = node.Count + 1; i > 0; --i) {
                node.Child[i] = std::move(node.Child[i - 1]);
                node.Size[i] = node.Size[i - 1];
            }
            node.Prefix[0] = parent.Prefix[at - 1];
            node.Sep[0] = std::move(parent.Sep[at - 1]);
            node.Child[0] = std::move(left->Child[left->Count]);
            node.Child[0]->Parent = &node;
            node.Size[0] = left->Size[left->Count];
            ++node.Count;
            --left->Count;
            parent.Prefix[at - 1] = left->Prefix[left->Count];
            parent.Sep[at - 1] = std::move(left->Sep[left->Count]);
            parent.Size[at - 1] = Total(*left);
            parent.Size[at] = Total(node);
            RecountPath(&parent);
        } else if (right != nullptr && right->Count > TKeyInner::kMinSlots) {
            node.Prefix[node.Count] = parent.Prefix[at];
            node.Sep[node.Count] = std::move(parent.Sep[at]);
            node.Child[node.Count + 1] = std::move(right->Child[0]);
            node.Child[node.Count + 1]->Parent = &node;
            node.Size[node.Count + 1] = right->Size[0];
            ++node.Count;
            parent.Prefix[at] = right->Prefix[0];
            parent.Sep[at] = std::move(right->Sep[0]);
            for (int i = 0; i + 1 < right->Count; ++i) {
                right->Prefix[i] = right->Prefix[i + 1];
                right->Sep[i] = std::move(right->Sep[i + 1]);
            }
            for (int i = 0; i < right->Count; ++i) {
                right->Child[i] = std::move(right->Child[i + 1]);
                right->Size[i] = right->Size[i + 1];
            }
            --right->Count;
            parent.Size[at] = Total(node);
            parent.Size[at + 1] = Total(*right);
            RecountPath(&parent);
        } else if (left != nullptr) {
            MergeInner(*left, node, at - 1);
        } else {
            MergeInner(node, *right, at);
        }
    }

    // Moves the separator between them and everything of right into left.
    void MergeInner(TKeyInner& left, TKeyInner& right, int separator)
    {
        TKeyInner& parent = *left.Parent;
        left.Prefix[left.Count] = parent.Prefix[separator];
        left.Sep[left.Count] = std::move(parent.Sep[separator]);
        ++left.Count;
        for (int i = 0; i < right.Count; ++i) {
            left.Prefix[left.Count + i] = right.Prefix[i];
            left.Sep[left.Count + i] = std::move(right.Sep[i]);
        }
        for (int i = 0; i <= right.Count; ++i) {
            right.Child[i]->Parent = &left;
            left.Size[left.Count + i] = right.Size[i];
            left.Child[left.Count + i] = std::move(right.Child[i]);
        }
        left.Count += right.Count;
        parent.Size[separator] = Total(left);
        RemoveFromInner(parent, separator); // frees right
    }

    std::unique_ptr<TKeyTreeNode> FRoot;
    // A split keeps the leftmost leaf as the left half, a merge keeps the left node, and
    // clearing keeps it as the root: only building the tree anew replaces it.
    TKeyLeaf* FFirstLeaf;
};

} // namespace poparser::detail
