// The catalogue in memory. The index (index/EntryIndex.h) keeps the entries in a node
// store, finds them by identity through a hash table and orders their sublists in a
// B+-tree by collation key, computed once when a sublist is made; this file holds the
// list's rules on top of it: numbering, header fields, duplicates and the walk.
#include "PoEntryList.h"

#include "Internal.h"
#include "platform/Platform.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

namespace poparser {

using detail::TEntryIdentity;
using detail::TEntryIndex;
using detail::TEntryNode;
using detail::TSubList;

TPoEntryList::TPoEntryList() : FImpl(std::make_unique<TImpl>()) {}

TPoEntryList::~TPoEntryList() = default;

void TPoEntryList::TImpl::Clear()
{
    list.Clear();
    FLastLoadError = TLoadError{};
}

void TPoEntryList::Clear()
{
    FImpl->Clear();
}

// The key that groups entries into sublists: "File\nOpen" gives "File", and a msgid without a line
// feed gives itself, as find then returns npos. A msgid that begins with a line feed gives the
// empty key, the same as the header's. The result is a view into MsgId and lives no longer than
// that text.
std::u16string_view TPoEntryList::GetSearchKey(std::u16string_view MsgId)
{
    return MsgId.substr(0, MsgId.find(u'\n'));
}

void TPoEntryList::TImpl::ReadHeader(std::u16string_view hs)
{
    FHeader.GetFromString(hs);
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

// The stop stands at the second entry's line, while its text names the line of the first.
TLoadError DuplicateStop(const TPoEntry& entry, std::int32_t firstLine)
{
    return {entry.StartLine,
            Format(Translate(u"the same message was already defined at line %d"), {firstLine})};
}

} // namespace detail

// The checks that come before an addition. It throws on a duplicate before the list has been given
// the entry. The hash must be that of the entry's own identity, since the search relies on it.
void TPoEntryList::TImpl::PrepareToAdd(TPoEntry& entry, std::size_t hash, TLoadError* stop)
{
    // A negative number means none was given yet, as Clear leaves it. With a header and two plain
    // messages in the list the total is 2, so the next entry gets 3.
    if (entry.IdEntry < 0)
        entry.IdEntry = GetTotalEntries() + 1;
    if (detail::IsHeader(entry))
        ReadHeader(entry.MsgStr);
    // Blocks of comments have no message to identify them, so several may stand in one list.
    if (entry.CommentOnly)
        return;
    const TEntryNode* first = list.Find(TEntryIdentity::Of(entry), hash);
    if (first == nullptr)
        return;
    // Filled in before the throw, so a caller that catches the failure can still tell where the
    // catalogue stopped.
    if (stop != nullptr)
        *stop = detail::DuplicateStop(entry, first->Entry.StartLine);
    throw detail::DuplicateFailure(entry);
}

// Stores a copy, but the caller's entry changes too: it receives its number when it had none.
void TPoEntryList::AddEntry(TPoEntry& entry)
{
    const std::size_t hash = TEntryIdentity::Of(entry).Hash();
    FImpl->PrepareToAdd(entry, hash);
    FImpl->list.Add(hash, entry.CommentOnly, [&entry](TPoEntry& stored) { stored.Assign(entry); });
}

void TPoEntryList::AddEntry(TPoEntry&& entry)
{
    // std::move is only a cast here and the parameter is a reference, so the hash is taken from
    // the whole entry in whichever order the arguments are evaluated.
    FImpl->AddHashedEntry(std::move(entry), TEntryIdentity::Of(entry).Hash());
}

// Returns the hash that AddHashedEntry takes, so it is computed once, and starts the memory fetch
// early for the search that follows.
std::size_t TPoEntryList::TImpl::HashAndFetch(const TPoEntry& entry) const
{
    const std::size_t hash = TEntryIdentity::Of(entry).Hash();
    list.Identities.Prefetch(hash);
    return hash;
}

void TPoEntryList::TImpl::AddHashedEntry(TPoEntry&& entry, std::size_t hash, TLoadError* stop)
{
    PrepareToAdd(entry, hash, stop);
    // Moved only once nothing can fail any more, so a failed addition leaves the
    // caller's entry whole.
    list.Add(hash, entry.CommentOnly, [&entry](TPoEntry& stored) noexcept { stored = std::move(entry); });
}

// The last field of the identity, false, asks for an entry that is not obsolete; an obsolete one
// with the same msgid is another identity.
const TPoEntry* TPoEntryList::TImpl::FindIdentity(std::u16string_view MsgCtxt, bool HasMsgCtxt,
                                                  std::u16string_view MsgId) const
{
    const TEntryIdentity identity{MsgId, MsgCtxt, HasMsgCtxt, false};
    const TEntryNode* node = list.Find(identity, identity.Hash());
    return node != nullptr ? &node->Entry : nullptr;
}

const TPoEntry* TPoEntryList::FindEntry(std::u16string_view MsgId) const
{
    return FImpl->FindIdentity({}, false, MsgId);
}

// as_const selects the const overload; without it this function would call itself without end. The
// other pairs below work the same way.
TPoEntry* TPoEntryList::FindEntry(std::u16string_view MsgId)
{
    return const_cast<TPoEntry*>(std::as_const(*this).FindEntry(MsgId));
}

// An empty MsgCtxt here means a context that is empty, which differs from having none: the
// overload with a msgid alone does not find such an entry.
const TPoEntry* TPoEntryList::FindEntry(std::u16string_view MsgCtxt, std::u16string_view MsgId) const
{
    return FImpl->FindIdentity(MsgCtxt, true, MsgId);
}

TPoEntry* TPoEntryList::FindEntry(std::u16string_view MsgCtxt, std::u16string_view MsgId)
{
    return const_cast<TPoEntry*>(std::as_const(*this).FindEntry(MsgCtxt, MsgId));
}

// Builds the identity just as FindIdentity does, so both mean the same entry.
bool TPoEntryList::TImpl::DeleteIdentity(std::u16string_view MsgCtxt, bool HasMsgCtxt,
                                         std::u16string_view MsgId)
{
    return list.Remove(TEntryIdentity{MsgId, MsgCtxt, HasMsgCtxt, false});
}

bool TPoEntryList::DeleteEntry(std::u16string_view MsgId)
{
    return FImpl->DeleteIdentity({}, false, MsgId);
}

bool TPoEntryList::DeleteEntry(std::u16string_view MsgCtxt, std::u16string_view MsgId)
{
    return FImpl->DeleteIdentity(MsgCtxt, true, MsgId);
}

// Order has to run before Keys is read, because additions may not have reached their sorted places
// yet. An empty list gives null.
const TPoEntry* TPoEntryList::TImpl::First() const
{
    list.Order();
    const TSubList* first = list.Keys.First();
    return first != nullptr ? &TEntryIndex::FirstEntry(*first) : nullptr;
}

const TPoEntry* TPoEntryList::FindFirst() const
{
    return FImpl->First();
}

TPoEntry* TPoEntryList::FindFirst()
{
    return const_cast<TPoEntry*>(std::as_const(*this).FindFirst());
}

// One step of the walk: through the rest of the entry's sublist, then to the first entry of the
// sublist with the next key, and null after the last.
const TPoEntry* TPoEntryList::TImpl::Next(const TPoEntry* po) const
{
    if (po == nullptr)
        return nullptr;
    // Entries added since the last walk may come next.
    list.Order();
    // The node is looked up from the entry's address, not its texts, so a copy of a stored entry
    // does not continue the walk.
    if (const TEntryNode* node = list.Nodes.Owner(po)) {
        if (node->NextInSublist != nullptr)
            return &node->NextInSublist->Entry;
        const TSubList* next = list.Keys.Next(node->Sublist);
        return next != nullptr ? &TEntryIndex::FirstEntry(*next) : nullptr;
    }
    // Not one of ours: no error unless its key is one the list holds.
    if (list.Keys.Find(platform::CollationKey(GetSearchKey(po->MsgId))).Found)
        throw Exception(Translate(u"Error: Specified TPoEntry was not found in list."));
    return nullptr;
}

const TPoEntry* TPoEntryList::FindNext(const TPoEntry* po) const
{
    return FImpl->Next(po);
}

TPoEntry* TPoEntryList::FindNext(const TPoEntry* po)
{
    return const_cast<TPoEntry*>(std::as_const(*this).FindNext(po));
}

// Index counts sublists, not entries. The msgids "A", "A\nB" and "C" make two sublists, so 0 gives
// the first entry under "A", 1 gives "C" and 2 gives null, although EntryCount is 3.
const TPoEntry* TPoEntryList::GetItem(std::int32_t Index) const
{
    const TEntryIndex& index = FImpl->list;
    index.Order();
    if (Index < 0 || static_cast<std::size_t>(Index) >= index.Keys.Size())
        return nullptr;
    return &TEntryIndex::FirstEntry(*index.Keys.Nth(static_cast<std::size_t>(Index)));
}

TPoEntry* TPoEntryList::GetItem(std::int32_t Index)
{
    return const_cast<TPoEntry*>(std::as_const(*this).GetItem(Index));
}

// Counts the header too, unlike GetTotalEntries, and needs no ordering since it reads two running
// counts. The minimum is taken before the cast, so a huge count stays at INT32_MAX instead of
// turning negative.
std::int32_t TPoEntryList::EntryCount() const
{
    const TEntryIndex& index = FImpl->list;
    return static_cast<std::int32_t>(std::min<std::size_t>(index.EntryCount - index.BlockCount, INT32_MAX));
}

// Blocks of comments alone are never counted, nor the entries that the header leaves
// out. Only the empty key's sublist, which comes first, can hold the header.
std::int32_t TPoEntryList::TImpl::GetTotalEntries() const
{
    list.Order();
    std::size_t total = list.EntryCount - list.BlockCount;
    if (const TSubList* first = list.Keys.First(); first != nullptr) {
        // Finds the entry that decides the rule: the first of the sublist that has no context and
        // is no block.
        const TEntryNode* other = first->FirstEntry;
        while (other != nullptr && detail::IsContextOrBlock(other->Entry))
            other = other->NextInSublist;
        // Blocks are already out of total, so they must not be taken off again. If the sublist
        // holds the header, a block and an entry with a context, 3 - 2 = 1 is left out; with ten
        // entries in the list, one of them that block, the total is 9 - 1 = 8.
        total -= detail::LeftOutOfTotal(other != nullptr ? &other->Entry : nullptr, first->EntryCount,
                                        first->ContextOrBlockCount);
    }
    return static_cast<std::int32_t>(std::min<std::size_t>(total, INT32_MAX));
}

std::int32_t TPoEntryList::TotalEntries() const
{
    return FImpl->GetTotalEntries();
}

const std::u16string& TPoEntryList::GetHeader(TPoHeaderIds Index) const
{
    return FImpl->FHeader.GetHeaderItem(Index);
}

// Setting the value an item already has does not mark the header as changed.
void TPoEntryList::SetHeader(TPoHeaderIds Index, std::u16string_view Val)
{
    if (FImpl->FHeader.GetHeaderItem(Index) == Val)
        return;
    FImpl->FHeader.SetHeaderItem(Index, Val);
    FImpl->HdChanged = true;
}

// The old MsgStr is read for its other lines before the new text replaces it. Nothing here checks
// that pe is the header, so the caller must pass the right entry.
void TPoEntryList::UpdateHeader(TPoEntry& pe)
{
    pe.MsgStr = FImpl->FHeader.ToStringWithOtherLines(pe.MsgStr);
    FImpl->HdChanged = false;
}

// True from a SetHeader that altered an item until UpdateHeader has written the fields into an
// entry.
bool TPoEntryList::HeaderChanged() const
{
    return FImpl->HdChanged;
}

// Refers to the list's own record, which Clear resets to a default one; copy it to keep it longer.
const TLoadError& TPoEntryList::LastLoadError() const
{
    return FImpl->FLastLoadError;
}

const TLoadWarnings& TPoEntryList::LastLoadWarnings() const
{
    return FImpl->FLastLoadWarnings;
}

} // namespace poparser
