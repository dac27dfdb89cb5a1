/*
 * Keeps entry nodes in slabs whose slots stay put until Clear. Create, in the header, takes a free
 * slot first, then the unused end of the newest slab, and calls AddSlab when that is full. Destroy
 * chains a slot into the free list, and a live bit per slot tells nodes from free slots. One slab
 * list is sorted by address to serve pointers, the other by sequence to serve numbers, and both
 * must change together.
 */
#include "NodeStore.h"

#include <unordered_set>

namespace poparser::detail {

TNodeStore::TCreated TNodeStore::CreateInFreeSlot()
{
    // Unlinked first: a node that fails to construct costs the slot, not the free list.
    TSlot* slot = FFreeSlots;
    // The link to the next free slot sits in the bytes the new node will overwrite, so it is read
    // out before construction.
    std::memcpy(&FFreeSlots, slot->Bytes, sizeof FFreeSlots);
    TEntryNode* node = std::construct_at(reinterpret_cast<TEntryNode*>(slot->Bytes));
    TSlab& slab = *SlabAt(slot);
    const auto index = static_cast<std::size_t>(slot - slab.Slots.get());
    slab.SetLive(index, true);
    return {node, NumberOf(slab, index)};
}

bool TNodeStore::IsLiveNumber(std::uint32_t number) const noexcept
{
    const std::size_t sequence = number >> kIndexBits;
    if (sequence >= FSlotsBySequence.size())
        return false;
    const std::size_t index = number & kIndexMask;
    // The stored pointer is the slab's first slot, which SlabAt counts as inside that slab. Number
    // 16389, for example, gives sequence 2 and index 5.
    const TSlab& slab = *SlabAt(FSlotsBySequence[sequence]);
    // An index can reach 8191 even for a slab of 16 slots, so the bound is tested before the live
    // bits are read.
    return index < slab.HandedOut && slab.IsLive(index);
}

void TNodeStore::Destroy(TEntryNode* node) noexcept
{
    TSlot* slot = std::launder(reinterpret_cast<TSlot*>(node));
    TSlab& slab = *SlabAt(slot);
    std::destroy_at(node);
    slab.SetLive(static_cast<std::size_t>(slot - slab.Slots.get()), false);
    // The link may overwrite the bytes only once the node is destroyed. The next Create takes this
    // slot first, and with it the same number.
    std::memcpy(slot->Bytes, &FFreeSlots, sizeof FFreeSlots);
    FFreeSlots = slot;
}

void TNodeStore::Clear() noexcept
{
    for (const auto& slab : FSlabsByAddress)
        for (std::size_t i = 0; i < slab->HandedOut; ++i)
            if (slab->IsLive(i))
                std::destroy_at(std::launder(reinterpret_cast<TEntryNode*>(slab->Slots[i].Bytes)));
    FSlabsByAddress.clear();
    FSlotsBySequence.clear();
    FNewest = nullptr;
    FFreeSlots = nullptr;
}

void TNodeStore::AddSlab()
{
    if (FSlotsBySequence.size() >= kMostSlabs)
        throw std::bad_alloc();
    // Room in both lists first, so that the slab cannot end up in only one.
    if (FSlotsBySequence.size() == FSlotsBySequence.capacity())
        FSlotsBySequence.reserve(2 * FSlotsBySequence.capacity() + 8);
    if (FSlabsByAddress.size() == FSlabsByAddress.capacity())
        FSlabsByAddress.reserve(2 * FSlabsByAddress.capacity() + 8);
    auto slab = std::make_unique<TSlab>();
    // Sizes run 16, 32, 64 and reach 8192 with the tenth slab; a larger slab would not fit the 13
    // index bits.
    slab->Size = FNewest == nullptr ? kFirstSlab : std::min(FNewest->Size * 2, kLargestSlab);
    slab->Slots = std::make_unique_for_overwrite<TSlot[]>(slab->Size);
    slab->LiveBits.assign((slab->Size + 63) / 64, 0);
    slab->Sequence = static_cast<std::uint32_t>(FSlotsBySequence.size());
    FSlotsBySequence.push_back(slab->Slots.get());
    const void* start = slab->Slots.get();
    auto at = std::upper_bound(
        FSlabsByAddress.begin(), FSlabsByAddress.end(), start,
        [](const void* a, const auto& s) { return std::less<const void*>()(a, s->Slots.get()); });
    // The list holds pointers to slabs, so FNewest stays valid when later inserts shift them.
    FNewest = FSlabsByAddress.insert(at, std::move(slab))->get();
}

std::string TNodeStore::Verify() const
{
    if (FSlabsByAddress.size() != FSlotsBySequence.size())
        return "the slab lists differ in length";
    const std::less<const void*> before;
    std::size_t handedOut = 0;
    std::size_t live = 0;
    for (std::size_t s = 0; s < FSlabsByAddress.size(); ++s) {
        const TSlab& slab = *FSlabsByAddress[s];
        if (s > 0) {
            const TSlab& previous = *FSlabsByAddress[s - 1];
            if (before(slab.Slots.get(), previous.Slots.get() + previous.Size))
                return "slabs out of address order or overlapping";
        }
        if (slab.Sequence >= FSlotsBySequence.size() || FSlotsBySequence[slab.Sequence] != slab.Slots.get())
            return "a slab's sequence number does not lead to it";
        if (slab.HandedOut > slab.Size || slab.Size > kLargestSlab)
            return "a slab handed out more slots than it has";
        for (std::size_t i = 0; i < slab.Size; ++i) {
            if (!slab.IsLive(i))
                continue;
            if (i >= slab.HandedOut)
                return "a slot past the handed-out ones is live";
            ++live;
            const auto* node = std::launder(reinterpret_cast<const TEntryNode*>(slab.Slots[i].Bytes));
            if (At(NumberOf(slab, i)) != node || Owner(&node->Entry) != node)
                return "a live node's number or address does not lead back to it";
        }
        handedOut += slab.HandedOut;
    }
    if (FNewest != nullptr && FNewest->Sequence + 1 != FSlotsBySequence.size())
        return "the newest slab is not the last one made";
    std::unordered_set<const TSlot*> seen;
    for (const TSlot* slot = FFreeSlots; slot != nullptr;) {
        if (!seen.insert(slot).second)
            return "the free list runs in a circle";
        const TSlab* slab = SlabAt(slot);
        // SlabAt compares only where slabs begin, so the end is tested here.
        if (slab == nullptr || !before(slot, slab->Slots.get() + slab->HandedOut))
            return "a free slot lies outside the handed-out slots";
        if (slab->IsLive(static_cast<std::size_t>(slot - slab->Slots.get())))
            return "a free slot is live";
        std::memcpy(&slot, slot->Bytes, sizeof slot);
    }
    // Live and free slots are disjoint by now and counted once each, so 20 handed out with 3 free
    // need exactly 17 live.
    if (live + seen.size() != handedOut)
        return "a handed-out slot is neither live nor free";
    return {};
}

} // namespace poparser::detail
