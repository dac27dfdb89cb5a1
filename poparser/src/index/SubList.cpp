/*
 * Allocates and frees sublist records, each in one block with its key, for the counted references
 * that share them.
 */
#include "SubList.h"

#include <memory>

namespace poparser::detail {

TSubRef TSubRef::Make(std::string_view sortKey)
{
    std::byte* bytes = std::allocator<std::byte>().allocate(sizeof(TSubList) + sortKey.size());
    TSubList* record = std::construct_at(reinterpret_cast<TSubList*>(bytes));
    std::memcpy(bytes + sizeof(TSubList), sortKey.data(), sortKey.size());
    record->KeyLength = sortKey.size();
    record->RefCount = 1;
    TSubRef ref;
    ref.FRecord = record;
    return ref;
}

void TSubRef::Free(TSubList* record) noexcept
{
    // The length is read before the record is destroyed, as deallocate needs the same size that
    // Make allocated.
    const std::size_t size = sizeof(TSubList) + record->KeyLength;
    std::destroy_at(record);
    std::allocator<std::byte>().deallocate(reinterpret_cast<std::byte*>(record), size);
}

} // namespace poparser::detail
