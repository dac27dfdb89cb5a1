/*
 * Builds sublist records whose sort key sits in the same heap block, and checks a record's links
 * and counts. MakeSubList gives an allocator the key's size and the address of a local pointer;
 * std::allocate_shared allocates through it, which sets the pointer, and only then can the key be
 * copied in and Key made to view it. Verify changes nothing and stops at the first mismatch.
 */
#include "SubList.h"

#include <cstring>

namespace poparser::detail {
namespace {

// Allocates the shared block of a record with room for its sort key right after it,
// and says where that room is; the block is freed with the same size.
template <class T>
class TKeyRoomAllocator {
public:
    using value_type = T;

    TKeyRoomAllocator(std::size_t keyBytes, char** room) noexcept : FKeyBytes(keyBytes), FRoom(room) {}
    // std::allocate_shared rebinds the allocator to its own block type, so the converted copy must
    // carry the key size and the pointer along.
    template <class U>
    TKeyRoomAllocator(const TKeyRoomAllocator<U>& other) noexcept
        : FKeyBytes(other.KeyBytes()), FRoom(other.Room())
    {
    }

    T* allocate(std::size_t n)
    {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        // With n = 1 and a 5-byte key this asks for sizeof(T) + 5 bytes, and the key starts at
        // offset sizeof(T).
        std::byte* bytes = std::allocator<std::byte>().allocate(n * sizeof(T) + FKeyBytes);
        *FRoom = reinterpret_cast<char*>(bytes + n * sizeof(T));
        return reinterpret_cast<T*>(bytes);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        std::allocator<std::byte>().deallocate(reinterpret_cast<std::byte*>(p), n * sizeof(T) + FKeyBytes);
    }

    std::size_t KeyBytes() const noexcept { return FKeyBytes; }
    char** Room() const noexcept { return FRoom; }

    template <class U>
    bool operator==(const TKeyRoomAllocator<U>& other) const noexcept
    {
        // FRoom stays out: freeing needs only the size, and the pointer it leads to is gone once
        // MakeSubList returns.
        return FKeyBytes == other.KeyBytes();
    }

private:
    std::size_t FKeyBytes;
    char** FRoom; // only allocate writes it, while MakeSubList waits for it
};

} // namespace

TSubRef MakeSubList(std::string_view sortKey)
{
    char* room = nullptr;
    TSubRef sub = std::allocate_shared<TSubList>(TKeyRoomAllocator<TSubList>(sortKey.size(), &room));
    // An empty view may have null data, which memcpy must not be given.
    if (!sortKey.empty())
        std::memcpy(room, sortKey.data(), sortKey.size());
    sub->Key = {room, sortKey.size()};
    return sub;
}

std::string TSubList::Verify() const
{
    if ((FirstEntry == nullptr) != (LastEntry == nullptr))
        return "only one end of the sublist is set";
    if (FirstEntry != nullptr &&
        (FirstEntry->PrevInSublist != nullptr || LastEntry->NextInSublist != nullptr))
        return "an end of the sublist links on";
    std::size_t entries = 0;
    std::size_t contextsOrBlocks = 0;
    const TEntryNode* previous = nullptr;
    for (const TEntryNode* node = FirstEntry; node != nullptr; node = node->NextInSublist) {
        if (node->Sublist != this)
            return "an entry names another sublist";
        if (node->PrevInSublist != previous)
            return "an entry's link back is not the entry before it";
        // Also bounds the walk to EntryCount + 1 nodes.
        if (++entries > EntryCount)
            return "the sublist holds more entries than it counts";
        if (IsContextOrBlock(node->Entry))
            ++contextsOrBlocks;
        previous = node;
    }
    if (previous != LastEntry)
        return "the last entry is not the end of the links";
    if (entries != EntryCount)
        return "the sublist holds fewer entries than it counts";
    if (contextsOrBlocks != ContextOrBlockCount)
        return "the count of entries with a context or blocks is wrong";
    return {};
}

} // namespace poparser::detail
