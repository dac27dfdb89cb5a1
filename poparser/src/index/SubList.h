// A sublist: the entries that share one collation key, in order of adding, and the
// key itself. The key tree orders sublists; its nodes keep each key's prefix beside
// the reference, so that most comparisons end without a look at the key.
//
// A sublist record is shared: by its leaf slot and by the separators of inner nodes
// that name it, which may outlive its last entry so that the key they compare with
// stays valid. The record and its sort key share one allocation with the count of its
// owners.
#pragma once

#include "KeyPrefix.h"
#include "NodeStore.h"

#include "../Internal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace poparser::detail {

class TKeyLeaf;

struct TSubList {
    TEntryNode* FirstEntry = nullptr;
    TEntryNode* LastEntry = nullptr;
    TKeyLeaf* Leaf = nullptr; // null once it has left the tree
    std::size_t EntryCount = 0;
    std::uint32_t ContextOrBlockCount = 0; // of its entries
    std::string_view Key; // the bytes after the record in its allocation

    std::string_view SortKey() const { return Key; }

    // Appends node, which belongs to no sublist, to the end.
    void Append(TEntryNode* node) noexcept
    {
        node->Sublist = this;
        node->PrevInSublist = LastEntry;
        node->NextInSublist = nullptr;
        if (LastEntry != nullptr)
            LastEntry->NextInSublist = node;
        else
            FirstEntry = node;
        LastEntry = node;
        ++EntryCount;
        if (IsContextOrBlock(node->Entry))
            ++ContextOrBlockCount;
    }

    // Takes node, one of its entries, out; the order of the others stays.
    void Unlink(TEntryNode* node) noexcept
    {
        if (node->PrevInSublist != nullptr)
            node->PrevInSublist->NextInSublist = node->NextInSublist;
        else
            FirstEntry = node->NextInSublist;
        if (node->NextInSublist != nullptr)
            node->NextInSublist->PrevInSublist = node->PrevInSublist;
        else
            LastEntry = node->PrevInSublist;
        node->Sublist = nullptr;
        node->PrevInSublist = node->NextInSublist = nullptr;
        --EntryCount;
        if (IsContextOrBlock(node->Entry))
            --ContextOrBlockCount;
    }

    // The first broken invariant of the links and counts, or the empty string.
    std::string Verify() const;
};

// A shared reference to a sublist record; the last one frees it.
using TSubRef = std::shared_ptr<TSubList>;

// A new record with this sort key and no entries.
TSubRef MakeSubList(std::string_view sortKey);

// The order of a key (with its prefix) against a sublist's key (with its prefix).
inline int CompareKey(const TKeyPrefix& prefix, std::string_view key, const TKeyPrefix& other,
                      const TSubList& otherSub)
{
    return CompareKey(prefix, key, other, otherSub.SortKey());
}

} // namespace poparser::detail
