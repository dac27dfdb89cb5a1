// The stored entries, in slabs, in order of adding; freed slots are reused and slabs
// go only when the store is cleared. From a bare pointer the store tells in
// O(log slabs), without touching any text, whether that is one of its entries (the
// identity check of a walk). Every node also has a 32-bit number that leads to it in
// O(1), which is what the identity table keeps instead of a pointer.
#pragma once

#include <poparser/PoParser.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace poparser::detail {

struct TSubList;

// The links come first: a walk reads them, and they share the node's first cache line.
struct TEntryNode {
    TEntryNode* NextInSublist = nullptr; // in order of adding
    TEntryNode* PrevInSublist = nullptr;
    TSubList* Sublist = nullptr; // null until the key tree takes the entry in
    TPoEntry Entry;
};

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
        if (FFreeSlots != nullptr)
            return CreateInFreeSlot();
        if (FNewest == nullptr || FNewest->HandedOut == FNewest->Size)
            AddSlab();
        const std::size_t index = FNewest->HandedOut;
        TEntryNode* node = std::construct_at(reinterpret_cast<TEntryNode*>(FNewest->Slots[index].Bytes));
        FNewest->SetLive(FNewest->HandedOut++, true);
        return {node, NumberOf(*FNewest, index)};
    }

    // The live node with this number.
    TEntryNode* At(std::uint32_t number) const noexcept
    {
        TSlot* slot = FSlotsBySequence[number >> kIndexBits] + (number & kIndexMask);
        return std::launder(reinterpret_cast<TEntryNode*>(slot->Bytes));
    }

    // Whether a live node has this number.
    bool IsLiveNumber(std::uint32_t number) const noexcept;

    void Destroy(TEntryNode* node) noexcept;

    // The node whose entry po is, or null when po is no live entry of this store.
    // Only compares addresses, so any pointer may be passed.
    TEntryNode* Owner(const TPoEntry* po) const noexcept
    {
        const TSlab* slab = SlabAt(po);
        if (slab == nullptr)
            return nullptr;
        const std::uintptr_t offset =
            reinterpret_cast<std::uintptr_t>(po) - reinterpret_cast<std::uintptr_t>(slab->Slots.get());
        const std::size_t index = offset / sizeof(TSlot);
        if (index >= slab->HandedOut || !slab->IsLive(index))
            return nullptr;
        TEntryNode* node = std::launder(reinterpret_cast<TEntryNode*>(slab->Slots[index].Bytes));
        return &node->Entry == po ? node : nullptr;
    }

    // Calls visit with every live node, in no particular order.
    template <class Visit>
    void ForEach(Visit visit) const
    {
        for (const auto& slab : FSlabsByAddress)
            for (std::size_t i = 0; i < slab->HandedOut; ++i)
                if (slab->IsLive(i))
                    visit(*std::launder(reinterpret_cast<const TEntryNode*>(slab->Slots[i].Bytes)));
    }

    void Clear() noexcept;

    // The first broken invariant of the store, or the empty string.
    std::string Verify() const;

private:
    struct alignas(TEntryNode) TSlot {
        std::byte Bytes[sizeof(TEntryNode)];
    };
    struct TSlab {
        std::unique_ptr<TSlot[]> Slots;
        std::size_t Size = 0;
        std::size_t HandedOut = 0; // from the fresh end; freed ones among them are reused
        std::uint32_t Sequence = 0; // its place in the order of making
        std::vector<std::uint64_t> LiveBits;

        bool IsLive(std::size_t i) const { return (LiveBits[i / 64] >> (i % 64)) & 1; }
        void SetLive(std::size_t i, bool live)
        {
            const std::uint64_t bit = std::uint64_t{1} << (i % 64);
            LiveBits[i / 64] = live ? LiveBits[i / 64] | bit : LiveBits[i / 64] & ~bit;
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

    // The slab whose slots begin at or before p, the only one that can hold it; null
    // when p lies before every slab.
    TSlab* SlabAt(const void* p) const noexcept
    {
        auto it = std::upper_bound(
            FSlabsByAddress.begin(), FSlabsByAddress.end(), p,
            [](const void* a, const auto& slab) { return std::less<const void*>()(a, slab->Slots.get()); });
        return it == FSlabsByAddress.begin() ? nullptr : (--it)->get();
    }

    TCreated CreateInFreeSlot();
    void AddSlab();

    std::vector<std::unique_ptr<TSlab>> FSlabsByAddress;
    std::vector<TSlot*> FSlotsBySequence;
    TSlab* FNewest = nullptr;
    TSlot* FFreeSlots = nullptr; // chained through their bytes
};

} // namespace poparser::detail
