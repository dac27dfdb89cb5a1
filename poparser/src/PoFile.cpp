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

// An entry to be written, with its number beside it so that sorting does not have to
// visit the entries themselves.
struct TNumbered {
    std::int32_t IdEntry;
    const TPoEntry* Entry;
};

// Stable, so that entries with equal numbers keep the walk's order. The numbers of a
// loaded catalogue are 0, 1, 2, …: where they lie close together, as there, each entry
// is put in its place by counting instead of being sorted.
void SortByIdEntry(std::vector<TNumbered>& entries)
{
    if (entries.empty())
        return;
    const auto [low, high] =
        std::minmax_element(entries.begin(), entries.end(),
                            [](const TNumbered& a, const TNumbered& b) { return a.IdEntry < b.IdEntry; });
    const std::int64_t range = std::int64_t{high->IdEntry} - low->IdEntry + 1;
    if (range > 2 * static_cast<std::int64_t>(entries.size())) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const TNumbered& a, const TNumbered& b) { return a.IdEntry < b.IdEntry; });
        return;
    }
    const std::int32_t first = low->IdEntry;
    // starts[n - first] becomes the place of the first entry numbered n.
    std::vector<std::size_t> starts(static_cast<std::size_t>(range) + 1, 0);
    for (const TNumbered& numbered : entries)
        ++starts[static_cast<std::size_t>(std::int64_t{numbered.IdEntry} - first) + 1];
    for (std::size_t i = 1; i < starts.size(); ++i)
        starts[i] += starts[i - 1];
    std::vector<TNumbered> sorted(entries.size());
    for (const TNumbered& numbered : entries)
        sorted[starts[static_cast<std::size_t>(std::int64_t{numbered.IdEntry} - first)]++] = numbered;
    entries = std::move(sorted);
}

} // namespace

std::int32_t CompareByIdEntry(const TPoEntry& a, const TPoEntry& b)
{
    if (a.IdEntry < b.IdEntry)
        return -1;
    return a.IdEntry > b.IdEntry ? 1 : 0;
}

std::int32_t TPoEntryList::LoadFromFile(const std::filesystem::path& filename)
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
        while (true) {
            TPoEntry* entry = nullptr;
            try {
                entry = parser.ReadNextEntry(text);
            } catch (const EInOutError&) {
                // The file could not be read: that is no malformed line.
                throw;
            } catch (const Exception&) {
                result = parser.CurrentLineNumber();
            }
            if (entry == nullptr)
                break;
            entry->IdEntry = counter;
            ReleaseSlack(*entry);
            AddEntry(std::move(*entry));
            ++counter;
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
            header->WriteToStream(file);
        }
        // The walk visits the entries in key order, scattered over memory; it only
        // collects them, and the entries are read in the order they are written.
        std::vector<TNumbered> entries;
        entries.reserve(static_cast<std::size_t>(TotalEntries()) + 1);
        for (const TPoEntry* po = FindFirst(); po != nullptr; po = FindNext(po)) {
            if (po != header)
                entries.push_back({po->IdEntry, po});
        }
        if (OrgOrder)
            SortByIdEntry(entries);
        std::vector<const TPoEntry*> obsolete;
        for (const TNumbered& numbered : entries) {
            const TPoEntry& po = *numbered.Entry;
            if (po.Obsolete)
                obsolete.push_back(&po);
            else if (!po.MsgId.empty())
                po.WriteToStream(file);
        }
        for (const TPoEntry* po : obsolete)
            po->WriteToStream(file);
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
