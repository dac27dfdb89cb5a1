// The reader behind TTextFile: splits a byte source into lines where they lie in one
// buffer, read a block at a time, and notes in one scan both where a line ends and
// whether it holds a NUL or a 0x1A byte, so that the parser needs no second look at
// the bytes for them.
//
// The buffer holds the unfinished line at its start and grows only while a line is
// longer than it, in place where the allocator can (a long line is not copied at each
// step, so it costs about its own size), up to a limit: a line that never ends (a
// pseudo-file that reads forever) is refused once it passes that, instead of taking
// all the memory there is. Once a long line is done the buffer shrinks back.
// kPadding zero bytes follow whatever was read, so that the line's scans (and the
// parser's, which read a line a block at a time) may read whole blocks up to and past
// its last byte. The per-line steps are inline here: the parser calls them for every
// line.
#pragma once

#include "ReaderScans.h"

#include <poparser/PoParser.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace poparser::detail {

// What a line holds besides its text, as one byte of these marks, written and read
// whole, so that the read right after the write is not delayed.
inline constexpr std::uint8_t kLineHasEofMark = 1;
inline constexpr std::uint8_t kLineHasNul = 2;
// Only a line given as UTF-16 can have one.
inline constexpr std::uint8_t kLineHasUnpairedSurrogate = 4;

inline constexpr char kEofMark = '\x1A';

inline constexpr std::size_t kReadBlock = std::size_t{1} << 20;

// The longest line that the reader takes, in bytes. The reader holds at most one byte
// more of a line, so a CR LF right after a line of exactly this length does not fit
// beside it and is refused with it.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 31;

// The reader's refusal of a line longer than its limit: a failure to read the text,
// like a read error, not a malformed line; its message is the reason in plain words.
class ELineTooLong : public Exception {
public:
    explicit ELineTooLong(std::size_t maxLine);
    std::string_view ClassName() const noexcept override { return "ELineTooLong"; }
};

// Told before the reader moves or overwrites the bytes of the lines it has returned,
// for a caller that holds on to them past the next line.
class TBufferWatcher {
public:
    virtual void BufferChanges() = 0;

protected:
    ~TBufferWatcher() = default;
};

class TTextReader {
public:
    // Readable bytes after the end of every line.
    static constexpr std::size_t kPadding = 16;

    // maxLine: the longest line taken, at least one byte; block: the bytes read at a
    // time, and the buffer's size while lines are shorter (small ones for tests).
    explicit TTextReader(TByteSource& source, std::size_t maxLine = kMaxLineBytes,
                         std::size_t block = kReadBlock)
        : FSource(source), FMaxLine(maxLine), FBlock(block)
    {
    }

    bool Eof();
    std::string_view ReadLine();
    // ReadLine for a reader that has not asked Eof first: false at the end of the
    // input. A line that ends in the buffer at an LF is taken without more ado.
    bool NextLine(std::string_view& line);
    // The marks of the line that ReadLine or NextLine returned last.
    std::uint8_t LineMarks() const { return FLineMarks; }
    // The line end of that line as it stood in the input (empty for a last line without
    // one); valid until the next call.
    std::string_view LineEnd() const { return {FBuffer.get() + FLineEndBegin, FBegin - FLineEndBegin}; }
    // Whether the input ended with the end-of-file mark that is no line; unlike
    // TakeFinalEofMark, asked any number of times.
    bool EndedWithEofMark() const { return FEofMarkDropped; }
    // Gives back the room that a long line took once the caller is done with the line:
    // otherwise it stays until the reader next reads from its source.
    void ReleaseLongLine();
    // Bytes of the line returned last that the caller is done with: the whole pages
    // among them go back to the system (where the host can), and read as zeros from
    // now on.
    void ReleaseLineBytes(std::string_view bytes) noexcept;
    // Where the 0x1A byte that ended the input stood, which is no line; told once.
    enum class TEofMark : std::uint8_t { None, InLastLine, OnALineOfItsOwn };
    TEofMark TakeFinalEofMark() { return std::exchange(FFinalEofMark, TEofMark::None); }
    // Who hears of each change to the buffer; none by default.
    void SetBufferWatcher(TBufferWatcher* watcher) { FWatcher = watcher; }
    // The buffer's size without its padding: what reading costs in memory.
    std::size_t Capacity() const { return FCapacity; }

private:
    struct TFreeBuffer {
        void operator()(char* buffer) const noexcept { std::free(buffer); }
    };

    // Reads the next block from the source, making room first.
    void Fill();
    // Gives the buffer room for capacity bytes and the padding.
    void Resize(std::size_t capacity);
    // Moves the unfinished line to the start of the buffer.
    void ShiftToStart();
    std::string_view TakeLine(std::size_t lineEnd, std::size_t next);
    // The first CR or LF in [FScan, FEnd), or FEnd: lines are short, so they are
    // searched a block at a time in place, with no call per line. Notes the NUL and
    // 0x1A bytes that it passes in FRareByte.
    std::size_t FindLineBreak();

    TByteSource& FSource;
    TBufferWatcher* FWatcher = nullptr;
    std::size_t FMaxLine;
    std::size_t FBlock;
    // Not initialised: only what is read is touched, and the kPadding bytes after the
    // end of what was read, which are zero. The C allocator's, which can grow a large
    // block in place.
    std::unique_ptr<char[], TFreeBuffer> FBuffer;
    std::size_t FCapacity = 0;
    std::size_t FBegin = 0; // start of the next line
    std::size_t FEnd = 0; // end of the bytes read
    // [FBegin, FScan) holds no CR or LF; the bytes from the CR at FScan up to
    // FCrRunEnd are all CRs.
    std::size_t FScan = 0;
    std::size_t FCrRunEnd = 0;
    // Whether the bytes of the unfinished line that the line break scan has passed may
    // hold a NUL or a 0x1A byte: they are rare, so the scan only notes that it met one,
    // and which the line holds is found when it ends.
    bool FRareByte = false;
    std::uint8_t FLineMarks = 0;
    std::size_t FLineEndBegin = 0; // where the line end of the last line taken begins
    bool FSourceDone = false;
    bool FEofMarkDropped = false;
    TEofMark FFinalEofMark = TEofMark::None;
};

// Which of the marks the bytes of line deserve, found the slow way once a scan met
// one of the bytes.
std::uint8_t FindLineMarks(std::string_view line);

inline std::string_view TTextReader::TakeLine(std::size_t lineEnd, std::size_t next)
{
    const std::string_view line(FBuffer.get() + FBegin, lineEnd - FBegin);
    FLineMarks = FRareByte ? FindLineMarks(line) : 0;
    FRareByte = false;
    FLineEndBegin = lineEnd;
    FBegin = next;
    FScan = next;
    return line;
}

inline std::size_t TTextReader::FindLineBreak()
{
    const char* const data = FBuffer.get();
    for (std::size_t at = FScan; at < FEnd; at += kByteBlock) {
        // Tabs and the other control characters are met here too, but seldom.
        for (unsigned found = LowControlBytes(data + at); found != 0; found &= found - 1) {
            const std::size_t position = at + static_cast<std::size_t>(std::countr_zero(found));
            // The zero padding after FEnd ends the scan.
            if (position >= FEnd)
                return FEnd;
            const char c = data[position];
            if (c == '\n' || c == '\r')
                return position;
            FRareByte = FRareByte || c == '\0' || c == kEofMark;
        }
    }
    return FEnd;
}

inline bool TTextReader::NextLine(std::string_view& line)
{
    const std::size_t found = FindLineBreak();
    if (found < FEnd && FBuffer[found] == '\n') {
        line = TakeLine(found, found + 1);
        return true;
    }
    FScan = found;
    if (Eof())
        return false;
    line = ReadLine();
    return true;
}

} // namespace poparser::detail
