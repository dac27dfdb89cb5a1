// Loading a whole PO file into the list and saving the list as a PO file.
#include "EntryReading.h"
#include "FileWriting.h"
#include "Internal.h"
#include "PoEntryList.h"
#include "PoLineParser.h"
#include "TextFile.h"
#include "platform/Platform.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace poparser {
namespace {

// The list keeps every entry for its whole life, so what the parser grew piece by
// piece (a value of several strings, a list of several comment lines) gives back the
// storage it does not use. Single strings and comment lines come made to measure, but
// for a long one, which comes in the buffer that it was decoded into: giving back its
// little room would copy it whole, and for a moment take twice its memory.
void ReleaseSlack(TPoEntry& entry)
{
    for (std::u16string* text : {&entry.MsgId, &entry.MsgStr}) {
        if (text->capacity() - text->size() > text->size() / 16)
            text->shrink_to_fit();
    }
    for (TStringList* list :
         {&entry.UserCommentList, &entry.AutoCommentList, &entry.HistCommentList, &entry.Flags}) {
        if (list->capacity() > list->size())
            list->shrink_to_fit();
    }
}

// Holds back each entry until the next one has been read, so that the part of the
// identity table that adding it looks at arrives from memory meanwhile. Every outcome
// comes in the order of the file all the same: an entry's duplicate failure before
// anything that reading on finds.
template <class Add>
class THeldEntry {
public:
    explicit THeldEntry(Add add) : FAdd(add) {}

    void Hold(TPoEntry& entry, std::size_t hash)
    {
        FEntry = std::move(entry);
        FHash = hash;
        FHolds = true;
    }

    // Adds the entry held, if there is one.
    void Release()
    {
        if (FHolds) {
            FHolds = false;
            FAdd(std::move(FEntry), FHash);
        }
    }

private:
    Add FAdd;
    TPoEntry FEntry;
    std::size_t FHash = 0;
    bool FHolds = false;
};

} // namespace

// The entries but the header by IdEntry, those with equal numbers in the walk's order.
// The numbers of a loaded catalogue are 0, 1, 2, …, each an entry's place in the
// result: then every entry goes straight to its place, in whatever order the list
// holds them, and the key order is not needed at all.
std::vector<const TPoEntry*> TPoEntryList::TImpl::EntriesByIdEntry(const TPoEntry* header) const
{
    std::vector<const TPoEntry*> order(list.EntryCount, nullptr);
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
    order.clear();
    for (const TPoEntry* po = First(); po != nullptr; po = Next(po)) {
        if (po != header)
            order.push_back(po);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const TPoEntry* a, const TPoEntry* b) { return CompareByIdEntry(*a, *b) < 0; });
    return order;
}

namespace {

// The blocks of comments alone that stood directly before the header in the file, with
// no message between them and it: the blocks that travel with the header. Of entries in
// file order, the header left out.
std::vector<const TPoEntry*> BlocksBeforeHeader(const std::vector<const TPoEntry*>& inFileOrder,
                                                const TPoEntry& header)
{
    auto end = std::partition_point(inFileOrder.begin(), inFileOrder.end(),
                                    [&header](const TPoEntry* po) { return po->IdEntry < header.IdEntry; });
    auto begin = end;
    while (begin != inFileOrder.begin() && (*std::prev(begin))->CommentOnly)
        --begin;
    return {begin, end};
}

} // namespace

// A block of comments alone travels with the message that followed it in the file, whose
// comments GNU gettext reads it as: before the header when the header followed it, with an
// obsolete message to the end, and blocks after the last message last of all. The header
// comes first; then the other entries (in file order, or the blocks in file order and the
// regular entries in the walk's order); the obsolete entries last, in the same order as
// the others.
void TPoEntryList::TImpl::WriteInSaveOrder(const TPoEntry* header, bool OrgOrder,
                                           const std::function<void(const TPoEntry&)>& write) const
{
    const auto byIdEntry = [](const TPoEntry* a, const TPoEntry* b) { return CompareByIdEntry(*a, *b) < 0; };
    std::vector<const TPoEntry*> order;
    std::vector<const TPoEntry*> headerBlocks;
    if (OrgOrder) {
        order = EntriesByIdEntry(header);
        if (header != nullptr)
            headerBlocks = BlocksBeforeHeader(order, *header);
    } else {
        std::vector<const TPoEntry*> regular;
        for (const TPoEntry* po = First(); po != nullptr; po = Next(po)) {
            if (po != header)
                (po->CommentOnly ? order : regular).push_back(po);
        }
        std::stable_sort(order.begin(), order.end(), byIdEntry);
        if (header != nullptr) {
            std::vector<const TPoEntry*> inFileOrder = order;
            inFileOrder.insert(inFileOrder.end(), regular.begin(), regular.end());
            std::stable_sort(inFileOrder.begin(), inFileOrder.end(), byIdEntry);
            headerBlocks = BlocksBeforeHeader(inFileOrder, *header);
        }
        order.insert(order.end(), regular.begin(), regular.end());
    }
    if (header != nullptr) {
        for (const TPoEntry* block : headerBlocks)
            write(*block);
        write(*header);
    }
    // The header's blocks are a run in file order, just before it.
    const auto travelsWithHeader = [&headerBlocks, header](const TPoEntry* po) {
        return !headerBlocks.empty() && po->CommentOnly && po->IdEntry >= headerBlocks.front()->IdEntry &&
               po->IdEntry < header->IdEntry;
    };
    std::vector<const TPoEntry*> obsolete;
    std::vector<const TPoEntry*> waiting;
    for (const TPoEntry* po : order) {
        if (travelsWithHeader(po))
            continue;
        if (OrgOrder && po->CommentOnly) {
            waiting.push_back(po);
        } else if (po->Obsolete) {
            obsolete.insert(obsolete.end(), waiting.begin(), waiting.end());
            obsolete.push_back(po);
            waiting.clear();
        } else {
            for (const TPoEntry* block : waiting)
                write(*block);
            write(*po);
            waiting.clear();
        }
    }
    for (const TPoEntry* po : obsolete)
        write(*po);
    for (const TPoEntry* po : waiting)
        write(*po);
}

std::int32_t CompareByIdEntry(const TPoEntry& a, const TPoEntry& b)
{
    if (a.IdEntry < b.IdEntry)
        return -1;
    return a.IdEntry > b.IdEntry ? 1 : 0;
}

void TPoEntryList::TImpl::StartLoad()
{
    Clear();
    FHeader = TPoHeader{};
    HdChanged = false;
    FLastLoadWarnings = TLoadWarnings{};
}

std::int32_t TPoEntryList::LoadFromFile(const std::filesystem::path& filename, const TLoadOptions& options)
{
    FImpl->StartLoad();
    platform::TInputFile file;
    // A file that cannot be opened yields no entries; closing it then raises "I/O
    // error 103", the failure that the caller sees.
    if (file.Open(filename, platform::TInputFile::TLongNames::Refused))
        FImpl->AddEntriesFrom(file, options);
    file.Close();
    return FImpl->FLastLoadError.Line;
}

std::int32_t TPoEntryList::LoadFrom(TByteSource& source, const TLoadOptions& options)
{
    FImpl->StartLoad();
    FImpl->AddEntriesFrom(source, options);
    return FImpl->FLastLoadError.Line;
}

void TPoEntryList::TImpl::AddEntriesFrom(TByteSource& source, const TLoadOptions& options)
{
    detail::TTextReader text(source);
    detail::TLineParser parser;
    // Options that strip every kind keep nothing: the lines then go unstored, as with
    // KeepAutoComments false.
    const bool keepSome =
        options.KeepAutoComments && !(options.Strip && detail::StripsEveryKind(*options.Strip));
    parser.SetKeepAutoComments(keepSome);
    std::optional<TCommentStripper> stripper;
    if (keepSome && options.Strip)
        stripper.emplace(*options.Strip);
    THeldEntry held([this](TPoEntry&& entry, std::size_t hash) {
        AddHashedEntry(std::move(entry), hash, &FLastLoadError);
    });
    platform::THeapGrowth heap;
    for (std::int32_t counter = 0;; ++counter) {
        TPoEntry* entry =
            detail::ReadNextEntryOrStop(parser, text, FLastLoadError, [&held] { held.Release(); });
        held.Release();
        if (entry == nullptr) {
            FLastLoadWarnings = parser.Warnings();
            return;
        }
        // Often enough that little of each step faults in page by page first.
        if (counter % 256 == 0)
            heap.Check();
        entry->IdEntry = counter;
        if (stripper)
            stripper->StripList(entry->AutoCommentList);
        ReleaseSlack(*entry);
        held.Hold(*entry, HashAndFetch(*entry));
    }
}

void TPoEntryList::SaveToFile(const std::filesystem::path& filename, bool OrgOrder,
                              const TSaveOptions& options)
{
    platform::TOutputFile file;
    file.Create(filename, options);
    try {
        SaveTo(file, OrgOrder, options);
    } catch (const Exception& failure) {
        if (file.LastError() == 0)
            throw;
        detail::RaiseFileWriteFailure(file, filename, failure.Message());
    }
    detail::CloseWrittenFile(file);
}

namespace detail {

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

} // namespace

void RaiseFileWriteFailure(const platform::TOutputFile& file, const std::filesystem::path& filename,
                           std::u16string_view streamFailure)
{
    RaiseWriteFailure(streamFailure,
                      Format(Translate(u"Cannot write file \"%s\". %s"),
                             {QuoteForMessage(platform::PathToText(platform::FullPath(filename))),
                              platform::SystemErrorText(file.LastError())}));
}

void CloseWrittenFile(platform::TOutputFile& file)
{
    try {
        file.Close();
    } catch (const Exception& failure) {
        // What was buffered could not be written: the same failure as a short write.
        if (file.LastError() == 0)
            throw;
        RaiseWriteFailure(Translate(u"Error when writing to stream."), failure.Message());
    }
}

} // namespace detail

void TPoEntryList::SaveTo(TByteStream& stream, bool OrgOrder, const TSaveOptions& options)
{
    const TWriteOptions layout{
        .LineEnds = options.LineEnds, .Width = options.Width, .NoWrap = options.NoWrap};
    TPoEntry* header = FImpl->FindHeader();
    if (header != nullptr && FImpl->HdChanged)
        UpdateHeader(*header);
    FImpl->WriteInSaveOrder(header, OrgOrder, [&](const TPoEntry& po) { po.WriteToStream(stream, layout); });
}

} // namespace poparser
