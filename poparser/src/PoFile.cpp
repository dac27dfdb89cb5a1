// Loading a whole PO file into the list and saving the list as a PO file.
#include "Internal.h"
#include "platform/Platform.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace poparser {
namespace {

// The writer's failure text followed by why the file could not be written (a full
// disk, say), so that the user learns more than that a stream fell short.
[[noreturn]] void RaiseWriteFailure(std::u16string_view streamFailure, std::u16string_view fileFailure)
{
    std::u16string message(streamFailure);
    message += u' ';
    message += fileFailure;
    throw Exception(std::move(message));
}

// The list keeps every entry for its whole life, so what the parser grew piece by
// piece (a value of several strings, a list of several comment lines) gives back the
// storage it does not use. Single strings and comment lines come made to measure.
void ReleaseSlack(TPoEntry& entry)
{
    for (std::u16string* text : {&entry.MsgId, &entry.MsgStr}) {
        if (text->capacity() > text->size())
            text->shrink_to_fit();
    }
    for (TStringList* list :
         {&entry.UserCommentList, &entry.AutoCommentList, &entry.HistCommentList, &entry.Flags}) {
        if (list->capacity() > list->size())
            list->shrink_to_fit();
    }
}

// An entry with its number beside it, so that sorting does not have to visit the
// entries themselves.
struct TNumbered {
    std::int32_t IdEntry;
    const TPoEntry* Entry;
};

} // namespace

// The entries but the header by IdEntry, those with equal numbers in the walk's order.
// The numbers of a loaded catalogue are 0, 1, 2, …, each an entry's place in the
// result: then every entry goes straight to its place, in whatever order the list
// holds them, and the key order is not needed at all.
std::vector<const TPoEntry*> TPoEntryList::EntriesByIdEntry(const TPoEntry* header) const
{
    std::vector<const TPoEntry*> order(static_cast<std::size_t>(EntryCount()), nullptr);
    bool placed = true;
    ForEachEntry([&](const TPoEntry& po) {
        if (&po == header || !placed)
            return;
        const auto at = static_cast<std::size_t>(po.IdEntry);
        if (po.IdEntry < 0 || at >= order.size() || order[at] != nullptr)
            placed = false;
        else
            order[at] = &po;
    });
    if (placed) {
        std::erase(order, nullptr); // the header's number and any other gap
        return order;
    }
    // Numbers outside that range or repeated: sorted, stably.
    std::vector<TNumbered> numbered;
    numbered.reserve(order.size());
    for (const TPoEntry* po = FindFirst(); po != nullptr; po = FindNext(po)) {
        if (po != header)
            numbered.push_back({po->IdEntry, po});
    }
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const TNumbered& a, const TNumbered& b) { return a.IdEntry < b.IdEntry; });
    order.clear();
    for (const TNumbered& entry : numbered)
        order.push_back(entry.Entry);
    return order;
}

std::int32_t CompareByIdEntry(const TPoEntry& a, const TPoEntry& b)
{
    if (a.IdEntry < b.IdEntry)
        return -1;
    return a.IdEntry > b.IdEntry ? 1 : 0;
}

std::int32_t TPoEntryList::LoadFromFile(const std::filesystem::path& filename, const TLoadOptions& options)
{
    Clear();
    FHeader = TPoHeader{};
    HdChanged = false;
    std::int32_t result = 0;
    std::int32_t counter = 0;
    platform::TInputFile file;
    // A file that cannot be opened yields no entries; closing it then raises "I/O
    // error 103", the failure that the caller sees.
    if (file.Open(filename)) {
        TTextFile text(file);
        TPoParser parser;
        parser.SetKeepAutoComments(options.KeepAutoComments);
        // Each entry is added once the next one has been read, so that the part of
        // the msgid table that adding it looks at arrives from memory meanwhile. Every
        // outcome comes in the order of the file all the same: an entry's duplicate
        // failure before anything that reading on finds.
        TPoEntry pending;
        std::size_t pendingHash = 0;
        platform::THeapGrowth heap;
        bool hasPending = false;
        const auto addPending = [&] {
            if (hasPending) {
                hasPending = false;
                AddHashedEntry(std::move(pending), pendingHash);
            }
        };
        while (true) {
            TPoEntry* entry = nullptr;
            try {
                entry = parser.ReadNextEntry(text);
            } catch (const EInOutError&) {
                // The file could not be read: that is no malformed line.
                addPending();
                throw;
            } catch (const Exception&) {
                result = parser.CurrentLineNumber();
            }
            addPending();
            if (entry == nullptr)
                break;
            // Often enough that little of each step faults in page by page first.
            if (counter % 256 == 0)
                heap.Check();
            entry->IdEntry = counter++;
            ReleaseSlack(*entry);
            pending = std::move(*entry);
            pendingHash = HashAndFetch(pending.MsgId);
            hasPending = true;
        }
    }
    file.Close();
    return result;
}

void TPoEntryList::SaveToFile(const std::filesystem::path& filename, bool OrgOrder,
                              const TSaveOptions& options)
{
    platform::TOutputFile file;
    file.Create(filename, options);
    try {
        TPoEntry* header = FindEntry(u"");
        if (header != nullptr) {
            if (HdChanged)
                UpdateHeader(*header);
            header->WriteToStream(file, options.LineEnds);
        }
        // Obsolete entries go last, in the same order as the others.
        std::vector<const TPoEntry*> obsolete;
        const auto write = [&](const TPoEntry& po) {
            if (po.Obsolete)
                obsolete.push_back(&po);
            else if (!po.MsgId.empty())
                po.WriteToStream(file, options.LineEnds);
        };
        if (OrgOrder) {
            for (const TPoEntry* po : EntriesByIdEntry(header))
                write(*po);
        } else {
            for (const TPoEntry* po = FindFirst(); po != nullptr; po = FindNext(po)) {
                if (po != header)
                    write(*po);
            }
        }
        for (const TPoEntry* po : obsolete)
            po->WriteToStream(file, options.LineEnds);
    } catch (const Exception& failure) {
        if (file.LastError() == 0)
            throw;
        RaiseWriteFailure(
            failure.Message(),
            detail::Format(u"Cannot write file \"%s\". %s",
                           {detail::QuoteForMessage(platform::PathToText(platform::FullPath(filename))),
                            platform::SystemErrorText(file.LastError())}));
    }
    try {
        file.Close();
    } catch (const Exception& failure) {
        // What was buffered could not be written: the same failure as a short write.
        if (file.LastError() == 0)
            throw;
        RaiseWriteFailure(Translate(u"Error when writing to stream."), failure.Message());
    }
}

} // namespace poparser
