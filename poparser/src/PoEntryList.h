// What stands behind TPoEntryList: the index of its entries (index/EntryIndex.h), the
// header's fields and the outcome of the last load, with the list's rules over them.
// The rules of adding, finding and walking live in PoEntryList.cpp; loading and the
// order of saving in PoFile.cpp.
#pragma once

#include "index/EntryIndex.h"

#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace poparser {

struct TPoEntryList::TImpl {
    detail::TEntryIndex list;
    TPoHeader FHeader;
    bool HdChanged = false;
    TLoadError FLastLoadError;
    TLoadWarnings FLastLoadWarnings;

    // Empties the list and the last load's stop; the header fields stay.
    void Clear();
    // Empties the list, its header fields and the last load's stop, as every load
    // begins.
    void StartLoad();

    // The known fields of a header text.
    void ReadHeader(std::u16string_view hs);
    // The steps of adding before the entry is stored: numbering, header fields, the
    // duplicate test. A duplicate found while loading also sets where the load stopped.
    void PrepareToAdd(TPoEntry& entry, std::size_t hash, TLoadError* stop = nullptr);
    // The hash by which this entry is stored; starts fetching the part of the table
    // that adding it will look at.
    std::size_t HashAndFetch(const TPoEntry& entry) const;
    // Adding an entry whose hash HashAndFetch gave, taking over its texts.
    void AddHashedEntry(TPoEntry&& entry, std::size_t hash, TLoadError* stop = nullptr);
    // The loop of loading: numbers and adds the entries of the source's text until its
    // end or the line where reading stops, which goes to FLastLoadError.
    void AddEntriesFrom(TByteSource& source, const TLoadOptions& options);

    const TPoEntry* FindIdentity(std::u16string_view MsgCtxt, bool HasMsgCtxt,
                                 std::u16string_view MsgId) const;
    bool DeleteIdentity(std::u16string_view MsgCtxt, bool HasMsgCtxt, std::u16string_view MsgId);
    // The entry that IsHeader holds for, or null: it has the identity of an empty msgid
    // alone, and blocks of comments alone have no identity.
    TPoEntry* FindHeader() { return const_cast<TPoEntry*>(FindIdentity({}, false, u"")); }

    // The walk in key order.
    const TPoEntry* First() const;
    const TPoEntry* Next(const TPoEntry* po) const;
    // Every stored entry once, in no particular order, without putting them in key
    // order first.
    template <class Visit>
    void ForEachEntry(Visit visit) const
    {
        list.Nodes.ForEach([&visit](const detail::TEntryNode& node) { visit(node.Entry); });
    }
    std::int32_t GetTotalEntries() const;

    // The order of saving with OrgOrder, the header left out.
    std::vector<const TPoEntry*> EntriesByIdEntry(const TPoEntry* header) const;
    // Hands every entry to write in the order that SaveToFile writes them.
    void WriteInSaveOrder(const TPoEntry* header, bool OrgOrder,
                          const std::function<void(const TPoEntry&)>& write) const;
};

} // namespace poparser
