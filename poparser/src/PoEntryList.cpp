// The catalogue in memory. The index (index/EntryIndex.h) keeps the entries in a node
// store, finds them by identity through a hash table and orders their sublists in a
// B+-tree by collation key, computed once when a sublist is made; this file holds the
// list's rules on top of it: numbering, header fields, duplicates and the walk.
#include "index/EntryIndex.h"

#include "Internal.h"
#include "platform/Platform.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <utility>

namespace poparser {

using detail::TEntryIdentity;
using detail::TEntryNode;
using detail::TIdentityTable;
using detail::TSubList;

TPoEntryList::TPoEntryList() : list(std::make_unique<TIndex>()) {}

TPoEntryList::~TPoEntryList() = default;

void TPoEntryList::Clear()
{
    list->Clear();
    FLastLoadError = TLoadError{};
}

std::u16string_view TPoEntryList::GetSearchKey(std::u16string_view MsgId)
{
    return MsgId.substr(0, MsgId.find(u'\n'));
}

void TPoEntryList::ReadHeader(std::u16string_view hs)
{
    FHeader.GetFromString(std::u16string(hs));
}

namespace detail {

namespace {

// The text of a message in failure messages: its context, U+0004 and its msgid when it
// has a context, as compiled catalogues key it.
std::u16string MessageText(const TPoEntry& entry)
{
    if (!entry.HasMsgCtxt)
        return QuoteForMessage(entry.MsgId);
    std::u16string text = entry.MsgCtxt;
    text += u'\x04';
    text += entry.MsgId;
    return QuoteForMessage(text);
}

} // namespace

Exception DuplicateFailure(const TPoEntry& entry)
{
    return Exception(Format(Translate(u"This list of translations cannot handle MsgId duplicates. "
                                      u"Please remove the duplicate of \"%s\"."),
                            {MessageText(entry)}));
}

TLoadError DuplicateStop(const TPoEntry& entry, std::int32_t firstLine)
{
    return {entry.StartLine,
            Format(Translate(u"the same message was already defined at line %d"), {firstLine})};
}

} // namespace detail

void TPoEntryList::PrepareToAdd(TPoEntry& entry, std::size_t hash, TLoadError* stop)
{
    if (entry.IdEntry < 0)
        entry.IdEntry = GetTotalEntries() + 1;
    if (detail::IsHeader(entry))
        ReadHeader(entry.MsgStr);
    if (entry.CommentOnly)
        return;
    const std::size_t slot = list->Identities.Find(TEntryIdentity::Of(entry), hash);
    if (slot == TIdentityTable::kNone)
        return;
    if (stop != nullptr)
        *stop = detail::DuplicateStop(entry, list->Identities.NodeAt(slot)->Entry.StartLine);
    throw detail::DuplicateFailure(entry);
}

void TPoEntryList::AddEntry(TPoEntry& entry)
{
    const std::size_t hash = TEntryIdentity::Of(entry).Hash();
    PrepareToAdd(entry, hash);
    list->Add(hash, entry.CommentOnly, [&entry](TPoEntry& stored) { stored.Assign(entry); });
}

void TPoEntryList::AddEntry(TPoEntry&& entry)
{
    AddHashedEntry(std::move(entry), TEntryIdentity::Of(entry).Hash());
}

std::size_t TPoEntryList::HashAndFetch(const TPoEntry& entry) const
{
    const std::size_t hash = TEntryIdentity::Of(entry).Hash();
    list->Identities.Prefetch(hash);
    return hash;
}

void TPoEntryList::AddHashedEntry(TPoEntry&& entry, std::size_t hash, TLoadError* stop)
{
    PrepareToAdd(entry, hash, stop);
    // Moved only once nothing can fail any more, so a failed addition leaves the
    // caller's entry whole.
    list->Add(hash, entry.CommentOnly, [&entry](TPoEntry& stored) noexcept { stored = std::move(entry); });
}

const TPoEntry* TPoEntryList::FindIdentity(std::u16string_view MsgCtxt, bool HasMsgCtxt,
                                           std::u16string_view MsgId) const
{
    const TEntryIdentity identity{MsgId, MsgCtxt, HasMsgCtxt, false};
    const std::size_t slot = list->Identities.Find(identity, identity.Hash());
    return slot != TIdentityTable::kNone ? &list->Identities.NodeAt(slot)->Entry : nullptr;
}

const TPoEntry* TPoEntryList::FindEntry(std::u16string_view MsgId) const
{
    return FindIdentity({}, false, MsgId);
}

TPoEntry* TPoEntryList::FindEntry(std::u16string_view MsgId)
{
    return const_cast<TPoEntry*>(std::as_const(*this).FindEntry(MsgId));
}

const TPoEntry* TPoEntryList::FindEntry(std::u16string_view MsgCtxt, std::u16string_view MsgId) const
{
    return FindIdentity(MsgCtxt, true, MsgId);
}

TPoEntry* TPoEntryList::FindEntry(std::u16string_view MsgCtxt, std::u16string_view MsgId)
{
    return const_cast<TPoEntry*>(std::as_const(*this).FindEntry(MsgCtxt, MsgId));
}

bool TPoEntryList::DeleteIdentity(std::u16string_view MsgCtxt, bool HasMsgCtxt, std::u16string_view MsgId)
{
    const TEntryIdentity identity{MsgId, MsgCtxt, HasMsgCtxt, false};
    const std::size_t slot = list->Identities.Find(identity, identity.Hash());
    if (slot == TIdentityTable::kNone)
        return false;
    if (list->Identities.NodeAt(slot)->Sublist == nullptr)
        list->Order();
    list->Remove(slot);
    return true;
}

bool TPoEntryList::DeleteEntry(std::u16string_view MsgId)
{
    return DeleteIdentity({}, false, MsgId);
}

bool TPoEntryList::DeleteEntry(std::u16string_view MsgCtxt, std::u16string_view MsgId)
{
    return DeleteIdentity(MsgCtxt, true, MsgId);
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
        if (node->NextInSublist != nullptr)
            return &node->NextInSublist->Entry;
        const TSubList* next = list->Keys.Next(node->Sublist);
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
    return static_cast<std::int32_t>(std::min<std::size_t>(list->EntryCount - list->BlockCount, INT32_MAX));
}

void TPoEntryList::ForEachEntry(const std::function<void(const TPoEntry&)>& visit) const
{
    list->Nodes.ForEach([&visit](const TEntryNode& node) { visit(node.Entry); });
}

// Blocks of comments alone are never counted. Of the other entries, those of the
// sublist whose first one is the header are left out, except the entries with a
// context, which no catalogue of the first version held. Only the empty key's sublist,
// which comes first, can hold the header.
std::int32_t TPoEntryList::GetTotalEntries() const
{
    list->Order();
    std::size_t total = list->EntryCount - list->BlockCount;
    if (const TSubList* first = list->Keys.First(); first != nullptr) {
        const TPoEntry* entry = &TIndex::FirstEntry(*first);
        for (const TEntryNode* next = first->FirstEntry->NextInSublist;
             next != nullptr && detail::IsContextOrBlock(*entry); next = next->NextInSublist)
            entry = &next->Entry;
        if (detail::IsHeader(*entry))
            total -= first->EntryCount - first->ContextOrBlockCount;
    }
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
