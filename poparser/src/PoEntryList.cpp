// The catalogue in memory. The index (PoEntryListIndex.h) keeps the entries in a node
// store, finds them by exact msgid through a hash table and orders their sublists in a
// B+-tree by collation key, computed once when a sublist is made; this file holds the
// list's rules on top of it: numbering, header fields, duplicates and the walk.
#include "PoEntryListIndex.h"

#include "Internal.h"
#include "platform/Platform.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace poparser {

using detail::TEntryNode;
using detail::TKeyPrefix;
using detail::TKeyTree;
using detail::TMsgIdTable;
using detail::TSubList;

struct TPoEntryList::TIndex {
    detail::TNodeStore Nodes;
    TMsgIdTable Ids{Nodes};
    TKeyTree Keys;
    // Entries not yet in the key tree, in order of adding.
    std::vector<TEntryNode*> Unordered;
    std::size_t Count = 0;

    // Stores a new entry; fill puts the entry's contents into the node. Everything
    // that can fail comes first, so that a failure leaves the list as it was.
    template <class Fill>
    void Add(std::size_t hash, Fill fill)
    {
        Ids.ReserveOneMore();
        if (Unordered.size() == Unordered.capacity())
            Unordered.reserve(std::max<std::size_t>(16, 2 * Unordered.capacity()));
        const detail::TNodeStore::TCreated created = Nodes.Create();
        TEntryNode* node = created.Node;
        try {
            fill(node->Entry);
        } catch (...) {
            Nodes.Destroy(node);
            throw;
        }
        Unordered.push_back(node);
        Ids.Insert(created.Number, hash);
        ++Count;
    }

    // Brings the key tree up to date. One by one while the new entries are few;
    // otherwise sorting them and laying out the tree anew is the cheaper way.
    void Order()
    {
        if (Unordered.empty())
            return;
        if (Unordered.size() * 16 < Keys.Size())
            InsertEach();
        else
            Rebuild();
    }

    static void Link(TEntryNode* node, TSubList* sub) noexcept
    {
        node->Sub = sub;
        node->Prev = sub->Last;
        if (sub->Last != nullptr)
            sub->Last->Next = node;
        else
            sub->First = node;
        sub->Last = node;
        ++sub->Count;
    }

    // Each insertion is whole or not made, so a failure leaves the entries not yet
    // inserted waiting as before.
    void InsertEach()
    {
        std::size_t done = 0;
        try {
            for (; done < Unordered.size(); ++done) {
                TEntryNode* node = Unordered[done];
                const std::string sortKey = platform::CollationKey(GetSearchKey(node->Entry.MsgId));
                const TKeyPrefix prefix = TKeyPrefix::Of(sortKey);
                const TKeyTree::TPosition at = Keys.Find(prefix, sortKey);
                Link(node, at.Found ? at.Leaf->Subs[at.Slot].get()
                                    : Keys.Commit(TKeyTree::Prepare(at, sortKey, prefix)));
            }
        } catch (...) {
            Unordered.erase(Unordered.begin(), Unordered.begin() + static_cast<std::ptrdiff_t>(done));
            throw;
        }
        Unordered.clear();
    }

    // Sorts the new entries by key (by order of adding within a key), merges them with
    // the sublists in the tree and builds the tree anew. Everything is allocated before
    // anything changes.
    void Rebuild()
    {
        const std::size_t added = Unordered.size();
        std::string keys; // the new entries' sort keys, one after the other
        std::vector<std::size_t> ends(added);
        for (std::size_t i = 0; i < added; ++i) {
            keys += platform::CollationKey(GetSearchKey(Unordered[i]->Entry.MsgId));
            ends[i] = keys.size();
        }
        const auto keyOf = [&](std::size_t i) {
            const std::size_t begin = i == 0 ? 0 : ends[i - 1];
            return std::string_view(keys).substr(begin, ends[i] - begin);
        };
        struct TKeyed {
            TKeyPrefix Prefix;
            std::size_t Index;
        };
        const auto compareKeys = [&](const TKeyed& a, const TKeyed& b) {
            if (a.Prefix.Words != b.Prefix.Words)
                return a.Prefix.Words < b.Prefix.Words ? -1 : 1;
            return keyOf(a.Index).compare(keyOf(b.Index));
        };
        std::vector<TKeyed> sorted(added);
        for (std::size_t i = 0; i < added; ++i)
            sorted[i] = {TKeyPrefix::Of(keyOf(i)), i};
        std::sort(sorted.begin(), sorted.end(), [&](const TKeyed& a, const TKeyed& b) {
            const int c = compareKeys(a, b);
            return c != 0 ? c < 0 : a.Index < b.Index;
        });

        std::vector<TKeyTree::TOrdered> merged;
        merged.reserve(Keys.Size() + added);
        std::vector<TSubList*> target(added); // the sublist of each entry of sorted
        const detail::TKeyLeaf* leaf = Keys.FirstLeaf();
        int slot = 0;
        const auto skipEmptyLeaves = [&] {
            while (leaf != nullptr && slot >= leaf->Count) {
                leaf = leaf->NextLeaf;
                slot = 0;
            }
        };
        skipEmptyLeaves();
        for (std::size_t i = 0; i < added || leaf != nullptr;) {
            const int order = i == added ? 1
                              : leaf == nullptr
                                  ? -1
                                  : detail::CompareKey(sorted[i].Prefix, keyOf(sorted[i].Index),
                                                       leaf->Prefix[slot], *leaf->Subs[slot].get());
            TSubList* sub = nullptr;
            if (order >= 0) {
                merged.push_back({leaf->Prefix[slot], leaf->Subs[slot]});
                sub = leaf->Subs[slot].get();
                ++slot;
                skipEmptyLeaves();
                if (order > 0)
                    continue;
            } else {
                merged.push_back({sorted[i].Prefix, detail::TSubRef::Make(keyOf(sorted[i].Index))});
                sub = merged.back().Sub.get();
            }
            const TKeyed& first = sorted[i];
            do
                target[i++] = sub;
            while (i < added && compareKeys(sorted[i], first) == 0);
        }
        TKeyTree::TLayout layout = TKeyTree::Allocate(merged.size());

        for (std::size_t i = 0; i < added; ++i)
            Link(Unordered[sorted[i].Index], target[i]);
        Keys.Build(merged, layout);
        std::vector<TEntryNode*>().swap(Unordered);
    }

    // Takes out the node that a lookup found in the given slot of the msgid table.
    void Remove(std::size_t slot) noexcept
    {
        TEntryNode* node = Ids.NodeAt(slot);
        Ids.Remove(slot);
        TSubList* sub = node->Sub;
        if (node->Prev != nullptr)
            node->Prev->Next = node->Next;
        else
            sub->First = node->Next;
        if (node->Next != nullptr)
            node->Next->Prev = node->Prev;
        else
            sub->Last = node->Prev;
        if (--sub->Count == 0)
            Keys.Remove(sub);
        Nodes.Destroy(node);
        --Count;
    }

    void Clear() noexcept
    {
        Unordered.clear();
        Keys.Clear();
        Ids.Clear();
        Nodes.Clear();
        Count = 0;
    }

    // The first entry of a sublist; an empty one would break the index's invariants.
    static const TPoEntry& FirstEntry(const TSubList& sub)
    {
        if (sub.First == nullptr)
            throw Exception(Translate(
                u"Internal error in TPoEntryList data structure. Sublist for searchkey was empty."));
        return sub.First->Entry;
    }
};

TPoEntryList::TPoEntryList() : list(std::make_unique<TIndex>()) {}

TPoEntryList::~TPoEntryList() = default;

void TPoEntryList::Clear()
{
    list->Clear();
}

std::u16string_view TPoEntryList::GetSearchKey(std::u16string_view MsgId)
{
    return MsgId.substr(0, MsgId.find(u'\n'));
}

void TPoEntryList::ReadHeader(std::u16string_view hs)
{
    FHeader.GetFromString(std::u16string(hs));
}

void TPoEntryList::PrepareToAdd(TPoEntry& entry, std::size_t hash)
{
    if (entry.IdEntry < 0)
        entry.IdEntry = GetTotalEntries() + 1;
    if (entry.MsgId.empty())
        ReadHeader(entry.MsgStr);
    if (list->Ids.Find(entry.MsgId, hash) != TMsgIdTable::kNone)
        throw Exception(detail::Format(Translate(u"This list of translations cannot handle MsgId duplicates. "
                                                 u"Please remove the duplicate of \"%s\"."),
                                       {detail::QuoteForMessage(entry.MsgId)}));
}

void TPoEntryList::AddEntry(TPoEntry& entry)
{
    const std::size_t hash = TMsgIdTable::HashOf(entry.MsgId);
    PrepareToAdd(entry, hash);
    list->Add(hash, [&entry](TPoEntry& stored) { stored.Assign(entry); });
}

void TPoEntryList::AddEntry(TPoEntry&& entry)
{
    AddHashedEntry(std::move(entry), TMsgIdTable::HashOf(entry.MsgId));
}

std::size_t TPoEntryList::HashAndFetch(std::u16string_view MsgId) const
{
    const std::size_t hash = TMsgIdTable::HashOf(MsgId);
    list->Ids.Prefetch(hash);
    return hash;
}

void TPoEntryList::AddHashedEntry(TPoEntry&& entry, std::size_t hash)
{
    PrepareToAdd(entry, hash);
    // Moved only once nothing can fail any more, so a failed addition leaves the
    // caller's entry whole.
    list->Add(hash, [&entry](TPoEntry& stored) noexcept { stored = std::move(entry); });
}

const TPoEntry* TPoEntryList::FindEntry(std::u16string_view MsgId) const
{
    const std::size_t slot = list->Ids.Find(MsgId, TMsgIdTable::HashOf(MsgId));
    return slot != TMsgIdTable::kNone ? &list->Ids.NodeAt(slot)->Entry : nullptr;
}

TPoEntry* TPoEntryList::FindEntry(std::u16string_view MsgId)
{
    return const_cast<TPoEntry*>(std::as_const(*this).FindEntry(MsgId));
}

bool TPoEntryList::DeleteEntry(std::u16string_view MsgId)
{
    const std::size_t slot = list->Ids.Find(MsgId, TMsgIdTable::HashOf(MsgId));
    if (slot == TMsgIdTable::kNone)
        return false;
    if (list->Ids.NodeAt(slot)->Sub == nullptr)
        list->Order();
    list->Remove(slot);
    return true;
}

const TPoEntry* TPoEntryList::FindFirst() const
{
    list->Order();
    const TSubList* first = list->Keys.First();
    return first != nullptr ? &TIndex::FirstEntry(*first) : nullptr;
}

TPoEntry* TPoEntryList::FindFirst()
{
    return const_cast<TPoEntry*>(std::as_const(*this).FindFirst());
}

const TPoEntry* TPoEntryList::FindNext(const TPoEntry* po) const
{
    if (po == nullptr)
        return nullptr;
    // Entries added since the last walk may come next.
    list->Order();
    if (const TEntryNode* node = list->Nodes.Owner(po)) {
        if (node->Next != nullptr)
            return &node->Next->Entry;
        const TSubList* next = list->Keys.Next(node->Sub);
        return next != nullptr ? &TIndex::FirstEntry(*next) : nullptr;
    }
    // Not one of ours: no error unless its key is one the list holds.
    if (list->Keys.Find(platform::CollationKey(GetSearchKey(po->MsgId))).Found)
        throw Exception(Translate(u"Error: Specified TPoEntry was not found in list."));
    return nullptr;
}

TPoEntry* TPoEntryList::FindNext(const TPoEntry* po)
{
    return const_cast<TPoEntry*>(std::as_const(*this).FindNext(po));
}

const TPoEntry* TPoEntryList::GetItem(std::int32_t Index) const
{
    list->Order();
    if (Index < 0 || static_cast<std::size_t>(Index) >= list->Keys.Size())
        return nullptr;
    return &TIndex::FirstEntry(*list->Keys.Nth(static_cast<std::size_t>(Index)));
}

TPoEntry* TPoEntryList::GetItem(std::int32_t Index)
{
    return const_cast<TPoEntry*>(std::as_const(*this).GetItem(Index));
}

std::int32_t TPoEntryList::EntryCount() const
{
    return static_cast<std::int32_t>(std::min<std::size_t>(list->Count, INT32_MAX));
}

void TPoEntryList::ForEachEntry(const std::function<void(const TPoEntry&)>& visit) const
{
    list->Nodes.ForEach([&visit](const TEntryNode& node) { visit(node.Entry); });
}

// Leaves out the sublist whose first entry is the header. Only the empty key's sublist,
// which comes first, can hold the header.
std::int32_t TPoEntryList::GetTotalEntries() const
{
    list->Order();
    std::size_t total = list->Count;
    if (const TSubList* first = list->Keys.First();
        first != nullptr && TIndex::FirstEntry(*first).MsgId.empty())
        total -= first->Count;
    return static_cast<std::int32_t>(std::min<std::size_t>(total, INT32_MAX));
}

const std::u16string& TPoEntryList::GetHeader(TPoHeaderIds Index) const
{
    return FHeader.GetHeaderItem(Index);
}

void TPoEntryList::SetHeader(TPoHeaderIds Index, std::u16string_view Val)
{
    if (FHeader.GetHeaderItem(Index) == Val)
        return;
    FHeader.SetHeaderItem(Index, Val);
    HdChanged = true;
}

void TPoEntryList::UpdateHeader(TPoEntry& pe)
{
    pe.MsgStr = FHeader.ToStringWithOtherLines(pe.MsgStr);
    HdChanged = false;
}

} // namespace poparser
