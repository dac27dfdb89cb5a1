// The index behind TPoEntryList, built to keep operations cheap from a few entries to
// millions, whatever the keys. Three structures share the work:
//
// - TNodeStore (NodeStore.h) owns the entries, one node each;
// - TIdentityTable (IdentityTable.h) finds a node by the entry's identity;
// - TKeyTree (KeyTree.h) orders the sublists, the entries of one collation key, for
//   walks and rank lookups; a sublist's entries are linked among themselves in order
//   of adding, so a walk follows those links and then the next leaf slot.
//
// The key tree is brought up to date only when an operation needs the key order:
// entries added since wait in order of adding and then go in one by one when they are
// few, or the tree is built anew from all sublists in one sorted pass when they are
// many (a whole file loaded, say).
#pragma once

#include "IdentityTable.h"
#include "KeyTree.h"
#include "NodeStore.h"

#include <poparser/PoParser.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace poparser::detail {

class TEntryIndex {
public:
    TNodeStore Nodes;
    TIdentityTable Identities{Nodes};
    // The key order is brought up to date on demand, by lookups and walks too, which
    // leave the entries as they are.
    mutable TKeyTree Keys;
    mutable std::vector<TEntryNode*> NotInTree; // in order of adding
    std::size_t EntryCount = 0;
    std::size_t BlockCount = 0; // blocks of comments alone, among EntryCount

    // Stores a new entry; fill puts the entry's contents into the node. A block of
    // comments alone has no identity to look it up by. Everything that can fail comes
    // first, so that a failure leaves the list as it was.
    template <class Fill>
    void Add(std::size_t hash, bool block, Fill fill)
    {
        Identities.ReserveOneMore();
        if (NotInTree.size() == NotInTree.capacity())
            NotInTree.reserve(std::max<std::size_t>(16, 2 * NotInTree.capacity()));
        const TNodeStore::TCreated created = Nodes.Create();
        TEntryNode* node = created.Node;
        try {
            fill(node->Entry);
        } catch (...) {
            Nodes.Destroy(node);
            throw;
        }
        NotInTree.push_back(node);
        if (block)
            ++BlockCount;
        else
            Identities.Insert(created.Number, hash);
        ++EntryCount;
    }

    // Brings the key tree up to date. One by one while the new entries are few;
    // otherwise sorting them and laying out the tree anew is the cheaper way.
    void Order() const
    {
        if (NotInTree.empty())
            return;
        if (NotInTree.size() * 16 < Keys.Size())
            InsertEach();
        else
            Rebuild();
    }

    // The node of the entry of this identity, whose Hash() is hash; or null.
    TEntryNode* Find(const TEntryIdentity& identity, std::size_t hash) const
    {
        const std::size_t slot = Identities.Find(identity, hash);
        return slot != TIdentityTable::kNone ? Identities.NodeAt(slot) : nullptr;
    }

    // Takes out the entry of this identity; false when the index holds none.
    bool Remove(const TEntryIdentity& identity);

    void Clear() noexcept;

    // The first broken invariant of the index and of each structure in it, or the
    // empty string.
    std::string Verify() const;

    // The first entry of a sublist; an empty one would break the index's invariants.
    static const TPoEntry& FirstEntry(const TSubList& sub)
    {
        if (sub.FirstEntry == nullptr)
            RaiseEmptySublist();
        return sub.FirstEntry->Entry;
    }

private:
    void RemoveAt(std::size_t slot) noexcept;
    void InsertEach() const;
    void Rebuild() const;
    [[noreturn]] static void RaiseEmptySublist();
};

} // namespace poparser::detail
