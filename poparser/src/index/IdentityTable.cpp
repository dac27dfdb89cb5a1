/*
 * Finds nodes by identity in an open-addressing table with linear probing. A slot holds the node's
 * number plus one, so that 0 marks it empty, and the hash bits, whose low part gives the home slot
 * where a probe begins. Grow and Remove both keep the run from a node's home to its slot free of
 * gaps, and Verify checks that along with the counts.
 */
#include "IdentityTable.h"

#include <unordered_set>

namespace poparser::detail {

void TIdentityTable::Grow()
{
    // Starting at 16 and doubling keeps the size a power of two, which the mask needs. The old
    // slots stay untouched until the swap, so a failed allocation loses nothing.
    std::vector<TSlot> grown(FSlots.empty() ? 16 : FSlots.size() * 2);
    const std::size_t mask = grown.size() - 1;
    for (const TSlot& slot : FSlots) {
        if (slot.NodeNumberPlusOne == 0)
            continue;
        std::size_t i = slot.HashBits & mask;
        while (grown[i].NodeNumberPlusOne != 0)
            i = (i + 1) & mask;
        grown[i] = slot;
    }
    FSlots.swap(grown);
}

// Moves back the nodes after the emptied slot that probed past it, so that no lookup
// stops early and no slot is wasted on a tombstone.
void TIdentityTable::Remove(std::size_t slot) noexcept
{
    const std::size_t mask = FSlots.size() - 1;
    std::size_t hole = slot;
    // The walk ends at the first empty slot, so the table must never be full.
    for (std::size_t i = (hole + 1) & mask; FSlots[i].NodeNumberPlusOne != 0; i = (i + 1) & mask) {
        // With 16 slots, a hole at 14 and i at 1, a node with home 15 stays, while one with home
        // 13 moves into the hole, since its probe would stop there.
        const std::size_t home = FSlots[i].HashBits & mask;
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

void TIdentityTable::Clear() noexcept
{
    std::vector<TSlot>().swap(FSlots);
    FCount = 0;
}

// Returns an empty string when the table is sound, otherwise the first broken rule it meets.
std::string TIdentityTable::Verify() const
{
    if (FSlots.empty())
        return FCount == 0 ? std::string() : "an empty table counts nodes";
    if ((FSlots.size() & (FSlots.size() - 1)) != 0)
        return "the number of slots is no power of two";
    // Of 16 slots 12 may be in use, and 13 are too many.
    if (FCount * 4 > FSlots.size() * 3)
        return "more than three quarters of the slots are used";
    const std::size_t mask = FSlots.size() - 1;
    std::size_t used = 0;
    std::unordered_set<std::uint32_t> numbers;
    for (std::size_t i = 0; i < FSlots.size(); ++i) {
        if (FSlots[i].NodeNumberPlusOne == 0)
            continue;
        ++used;
        if (!numbers.insert(FSlots[i].NodeNumberPlusOne).second)
            return "two slots hold the same node";
        if (!FNodes.IsLiveNumber(FSlots[i].NodeNumberPlusOne - 1))
            return "a slot names no live node";
        const TEntryIdentity identity = TEntryIdentity::Of(NodeAt(i)->Entry);
        const std::size_t hash = identity.Hash();
        if (FSlots[i].HashBits != HashBits(hash))
            return "a slot's hash bits are not those of its node's identity";
        for (std::size_t j = FSlots[i].HashBits & mask; j != i; j = (j + 1) & mask)
            if (FSlots[j].NodeNumberPlusOne == 0)
                return "an empty slot lies between a node's home slot and its slot";
        // The probe path to i is known to have no gap here, so a result other than i means that an
        // equal identity sits earlier on it.
        if (Find(identity, hash) != i)
            return "two nodes have the same identity";
    }
    return used == FCount ? std::string() : "the count differs from the slots in use";
}

} // namespace poparser::detail
