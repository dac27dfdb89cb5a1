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

// The parser grows a text piece by piece, which can leave up to half of its storage
// unused; the list keeps every text for its whole life, so the slack is given back.
void ReleaseSlack(std::u16string& text)
{
    if (text.capacity() > text.size() + 16)
        text.shrink_to_fit();
}

// An entry to be written, with its number beside it so that sorting does not have to
// visit the entries themselves.
struct TNumbered {
    std::int32_t IdEntry;
    const TPoEntry* Entry;
};

void SortByIdEntry(std::vector<TNumbered>& entries)
{
    // Stable, so that entries with equal numbers keep the walk's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TNumbered& a, const TNumbered& b) { return a.IdEntry < b.IdEntry; });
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
            ReleaseSlack(entry->MsgId);
            ReleaseSlack(entry->MsgStr);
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
        RaiseWriteFailure(failure.Message(),
                          detail::Format(u"Cannot write file \"%s\". %s",
                                         {platform::PathToText(platform::FullPath(filename)),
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
