// The catalogue in memory. The index (PoEntryListIndex.h) keeps the entries in a node
// store, finds them by exact msgid through a hash table and orders their sublists in a
// B+-tree by collation key, computed once when a sublist is made; this file holds the
// list's rules on top of it: numbering, header fields, duplicates and the walk.
#include "PoEntryListIndex.h"

#include "Internal.h"
#include "platform/Platform.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

namespace poparser {

using detail::TEntryNode;
using detail::TKeyPrefix;
using detail::TKeyTree;
using detail::TMsgIdTable;
using detail::TSubList;

struct TPoEntryList::TIndex {
    detail::TNodeStore Nodes;
    TMsgIdTable Ids;
    TKeyTree Keys;
    std::size_t Count = 0;

    // Stores a new entry under its key; fill puts the entry's contents into the node.
    // Everything that can fail comes first, so that a failure leaves the list as it
    // was: no entry added, no sublist made.
    template <class Fill>
    void Add(std::u16string_view msgId, std::size_t hash, Fill fill)
    {
        std::string sortKey = platform::CollationKey(GetSearchKey(msgId));
        const TKeyPrefix prefix = TKeyPrefix::Of(sortKey);
        Ids.ReserveOneMore();
        const TKeyTree::TPosition at = Keys.Find(prefix, sortKey);
        std::optional<TKeyTree::TInsertion> insertion;
        if (!at.Found)
            insertion = TKeyTree::Prepare(at, sortKey, prefix);
        TEntryNode* node = Nodes.Create();
        try {
            fill(node->Entry);
        } catch (...) {
            Nodes.Destroy(node);
            throw;
        }
        TSubList* sub = at.Found ? at.Leaf->Subs[at.Slot].get() : Keys.Commit(std::move(*insertion));
        node->Sub = sub;
        node->Prev = sub->Last;
        if (sub->Last != nullptr)
            sub->Last->Next = node;
        else
            sub->First = node;
        sub->Last = node;
        ++sub->Count;
        Ids.Insert(node, hash);
        ++Count;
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

std::size_t TPoEntryList::PrepareToAdd(TPoEntry& entry)
{
    if (entry.IdEntry < 0)
        entry.IdEntry = GetTotalEntries() + 1;
    if (entry.MsgId.empty())
        ReadHeader(entry.MsgStr);
    const std::size_t hash = TMsgIdTable::HashOf(entry.MsgId);
    if (list->Ids.Find(entry.MsgId, hash) != TMsgIdTable::kNone)
        throw Exception(detail::Format(Translate(u"This list of translations cannot handle MsgId duplicates. "
                                                 u"Please remove the duplicate of \"%s\"."),
                                       {detail::QuoteForMessage(entry.MsgId)}));
    return hash;
}

void TPoEntryList::AddEntry(TPoEntry& entry)
{
    const std::size_t hash = PrepareToAdd(entry);
    list->Add(entry.MsgId, hash, [&entry](TPoEntry& stored) { stored.Assign(entry); });
}

void TPoEntryList::AddEntry(TPoEntry&& entry)
{
    const std::size_t hash = PrepareToAdd(entry);
    // Moved only once nothing can fail any more, so a failed addition leaves the
    // caller's entry whole.
    list->Add(entry.MsgId, hash, [&entry](TPoEntry& stored) noexcept { stored = std::move(entry); });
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
    list->Remove(slot);
    return true;
}

const TPoEntry* TPoEntryList::FindFirst() const
{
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
    if (Index < 0 || static_cast<std::size_t>(Index) >= list->Keys.Size())
        return nullptr;
    return &TIndex::FirstEntry(*list->Keys.Nth(static_cast<std::size_t>(Index)));
}

TPoEntry* TPoEntryList::GetItem(std::int32_t Index)
{
    return const_cast<TPoEntry*>(std::as_const(*this).GetItem(Index));
}

// Leaves out the sublist whose first entry is the header. Only the empty key's sublist,
// which comes first, can hold the header.
std::int32_t TPoEntryList::GetTotalEntries() const
{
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
