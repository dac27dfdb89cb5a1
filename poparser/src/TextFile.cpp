// The text file that the parser reads: lines by the line end rules, from a buffer that
// is filled a block at a time (how the buffer is kept is told in TextFile.h).
//
// A line ends at LF, and the CRs directly before an LF belong to that line end; any
// other CR is a line end by itself, which shows only once the run of CRs has ended. A
// 0x1A byte that is the last byte of the input ends it and is no line; one with
// anything after it stays in its line, marked, for the parser to refuse.
#include "TextFile.h"

#include "Internal.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace poparser {

namespace detail {

std::uint8_t FindLineMarks(std::string_view line)
{
    return static_cast<std::uint8_t>((line.find(kEofMark) != std::string_view::npos ? kLineHasEofMark : 0) |
                                     (line.find('\0') != std::string_view::npos ? kLineHasNul : 0));
}

ELineTooLong::ELineTooLong(std::size_t maxLine)
    : Exception(Format(Translate(u"a line longer than %d bytes"), {static_cast<std::int64_t>(maxLine)}))
{
}

void TTextReader::Resize(std::size_t capacity)
{
    void* const resized = std::realloc(FBuffer.get(), capacity + kPadding);
    if (resized == nullptr)
        throw std::bad_alloc();
    static_cast<void>(FBuffer.release());
    FBuffer.reset(static_cast<char*>(resized));
    FCapacity = capacity;
}

void TTextReader::Fill()
{
    if (FWatcher != nullptr)
        FWatcher->BufferChanges();
    // Once a long line is done, what follows it is read a block at a time again.
    const bool shrink = FCapacity > FBlock && FEnd - FBegin < FBlock;
    if (FCapacity == 0) {
        Resize(std::min(FBlock, FMaxLine + 1));
    } else if (FBegin > 0 && (FEnd == FCapacity || shrink)) {
        // Only the unfinished line moves, and it moves once: until it ends it stays at
        // the start of the buffer, which grows instead.
        ShiftToStart();
        if (shrink)
            Resize(FBlock);
    } else if (FEnd == FCapacity) {
        if (FCapacity > FMaxLine)
            throw ELineTooLong(FMaxLine);
        Resize(std::min(FCapacity * 2, FMaxLine + 1));
    }
    const std::size_t n = FSource.Read(FBuffer.get() + FEnd, FCapacity - FEnd);
    FEnd += n;
    std::memset(FBuffer.get() + FEnd, 0, kPadding);
    if (n > 0)
        return;
    FSourceDone = true;
    // A final end-of-file mark ends the input; any other stays in its line. A scan
    // that noted it was right to, since which bytes a line holds is found again.
    if (FEnd > FBegin && FBuffer[FEnd - 1] == kEofMark) {
        --FEnd;
        FEofMarkDropped = true;
        FFinalEofMark = FEnd == FBegin ? TEofMark::OnALineOfItsOwn : TEofMark::InLastLine;
        FScan = std::min(FScan, FEnd);
        FCrRunEnd = std::min(FCrRunEnd, FEnd);
    }
}

void TTextReader::ShiftToStart()
{
    const std::size_t shift = FBegin;
    std::memmove(FBuffer.get(), FBuffer.get() + shift, FEnd - shift);
    FBegin = 0;
    FLineEndBegin = 0;
    FEnd -= shift;
    FScan -= shift;
    FCrRunEnd = FCrRunEnd > shift ? FCrRunEnd - shift : 0;
}

void TTextReader::ReleaseLongLine()
{
    if (FCapacity <= FBlock || FEnd - FBegin >= FBlock)
        return;
    if (FWatcher != nullptr)
        FWatcher->BufferChanges();
    ShiftToStart();
    Resize(FBlock);
    std::memset(FBuffer.get() + FEnd, 0, kPadding);
}

void TTextReader::ReleaseLineBytes(std::string_view bytes) noexcept
{
    // The pages are reached from the buffer's own start, which the reader may change;
    // bytes that do not lie in the buffer are left alone.
    char* const data = FBuffer.get();
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    if (begin < start || begin + bytes.size() > start + FCapacity)
        return;
    platform::ReleasePages(data + (begin - start), bytes.size());
}

bool TTextReader::Eof()
{
    // A single 0x1A left may be the final end-of-file mark, which is no line.
    while (!FSourceDone && (FBegin == FEnd || (FEnd - FBegin == 1 && FBuffer[FBegin] == kEofMark)))
        Fill();
    return FBegin == FEnd;
}

std::string_view TTextReader::ReadLine()
{
    if (Eof())
        return {};
    while (true) {
        const char* const data = FBuffer.get();
        const std::size_t found = FindLineBreak();
        if (found == FEnd) {
            FScan = FEnd;
            if (FSourceDone)
                return TakeLine(FEnd, FEnd);
            Fill();
            continue;
        }
        if (data[found] == '\n')
            return TakeLine(found, found + 1);
        const std::size_t cr = found;
        FScan = cr;
        if (FCrRunEnd <= cr)
            FCrRunEnd = cr;
        while (FCrRunEnd < FEnd && data[FCrRunEnd] == '\r')
            ++FCrRunEnd;
        if (FCrRunEnd == FEnd && !FSourceDone) {
            Fill();
            continue;
        }
        if (FCrRunEnd < FEnd && data[FCrRunEnd] == '\n')
            return TakeLine(cr, FCrRunEnd + 1);
        return TakeLine(cr, cr + 1);
    }
}

} // namespace detail

TTextFile::TTextFile(TByteSource& source) : FReader(std::make_unique<detail::TTextReader>(source)) {}

TTextFile::~TTextFile() = default;

bool TTextFile::Eof()
{
    return FReader->Eof();
}

std::string_view TTextFile::ReadLine()
{
    return FReader->ReadLine();
}

} // namespace poparser
