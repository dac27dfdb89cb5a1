// Arbitrary bytes read as a PO file by the line parser: it must either deliver entries
// or stop with a failure, never crash, hang or read out of bounds; everything it
// delivers can be written. The reader must not depend on how the source cuts its
// blocks: one read of everything, single bytes, and blocks of changing sizes give the
// same entries and the same failure at the same line. The one-pass strip reads what the
// parser reads (StripChecks.h), whether it decodes long strings a piece at a time or whole. Every entry, its
// texts in UTF-8, writes the same bytes through the one pass's writer as through its own, and that writer
// takes the input itself, valid UTF-8 or not, as the texts of an entry.
#include "ByteStreams.h"
#include "EntryDump.h"
#include "EntryWriter.h"
#include "PoLineParser.h"
#include "StripChecks.h"
#include "Utf8Entries.h"

#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Hands out at most the next of a cycle of block sizes per read.
class BytesSource final : public poparser::TByteSource {
public:
    BytesSource(const std::uint8_t* data, std::size_t size, std::vector<std::size_t> blocks)
        : FData(data), FSize(size), FBlocks(std::move(blocks))
    {
    }
    std::size_t Read(char* buffer, std::size_t capacity) override
    {
        std::size_t n = FSize - FPos;
        if (n > capacity)
            n = capacity;
        const std::size_t block = FBlocks[FNext++ % FBlocks.size()];
        if (n > block)
            n = block;
        for (std::size_t i = 0; i < n; ++i)
            buffer[i] = static_cast<char>(FData[FPos + i]);
        FPos += n;
        return n;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
    std::vector<std::size_t> FBlocks;
    std::size_t FNext = 0;
};

class NullStream final : public poparser::TByteStream {
public:
    std::size_t Write(const void*, std::size_t count) override { return count; }
};

struct Outcome {
    std::vector<poparser::TPoEntry> entries;
    bool failed = false;
    std::u16string message;
    std::int32_t line = 0;
    std::u16string reason;
    std::int32_t reasonLine = 0;
};

// The entry written by both writers under options that change the cut, the escapes
// at it and the line ends.
void CheckUtf8Writer(const poparser::TPoEntry& entry)
{
    const std::optional<poparser::detail::TUtf8Entry> utf8 = testutil::ToUtf8Entry(entry);
    if (!utf8)
        return;
    using poparser::TLineEnds;
    static const poparser::TWriteOptions kOptions[] = {{},
                                                       {.LineEnds = TLineEnds::Lf, .Width = 1},
                                                       {.Width = 3},
                                                       {.LineEnds = TLineEnds::Lf, .Width = 79},
                                                       {.NoWrap = true}};
    for (const poparser::TWriteOptions& options : kOptions) {
        testutil::TStringStream own;
        entry.WriteToStream(own, options);
        testutil::TStringStream onePass;
        poparser::detail::WriteEntry(onePass, *utf8, options);
        if (own.Bytes != onePass.Bytes) {
            std::fprintf(stderr, "the writers differ at width %d:\n%s\n%s\n", options.Width,
                         own.Bytes.c_str(), onePass.Bytes.c_str());
            std::abort();
        }
    }
}

// What the one pass's parser reads, with strings longer than piece bytes decoded a
// piece at a time (0: whole) and the line's bytes given back as they go.
struct Utf8Outcome {
    std::vector<poparser::detail::TUtf8Entry> entries;
    std::u16string message;
    std::int32_t line = 0;
    std::int32_t reasonLine = 0;
    std::u16string reason;
    bool operator==(const Utf8Outcome&) const = default;
};

Utf8Outcome ReadUtf8(const std::uint8_t* data, std::size_t size, std::size_t piece)
{
    BytesSource source(data, size, {static_cast<std::size_t>(-1)});
    poparser::detail::TTextReader reader(source);
    poparser::detail::TUtf8LineParser parser;
    parser.SetLongLinePieces(piece);
    Utf8Outcome outcome;
    try {
        while (const poparser::detail::TUtf8Entry* entry = parser.ReadNextEntry(reader))
            outcome.entries.push_back(*entry);
    } catch (const poparser::Exception& failure) {
        outcome.message = failure.Message();
        outcome.reasonLine = parser.LastError().Line;
        outcome.reason = parser.LastError().Reason;
    }
    outcome.line = parser.CurrentLineNumber();
    return outcome;
}

// The bytes as every text of an entry, written by the one pass's writer: whatever they
// are, it writes them without reading or writing out of bounds, and each value whole.
void CheckUtf8WriterOnBytes(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    poparser::detail::TUtf8Entry entry;
    entry.AutoCommentList = {bytes};
    entry.Flags = {bytes};
    entry.Fuzzy = true;
    entry.MsgCtxt = bytes;
    entry.HasMsgCtxt = true;
    entry.MsgId = bytes;
    entry.MsgStr = bytes;
    for (const std::int32_t width : {1, 2, 3, 70}) {
        testutil::TStringStream out;
        poparser::detail::WriteEntry(out, entry, {.Width = width});
        Check(out.Bytes.size() >= 3 * size);
    }
}

Outcome Parse(const std::uint8_t* data, std::size_t size, std::vector<std::size_t> blocks)
{
    // The writers are compared on the first of the reads only: they all give the same entries.
    const bool compareWriters = blocks.size() == 1;
    BytesSource source(data, size, std::move(blocks));
    poparser::TTextFile file(source);
    poparser::TPoParser parser;
    Outcome outcome;
    try {
        while (const poparser::TPoEntry* entry = parser.ReadNextEntry(file)) {
            NullStream sink;
            entry->WriteToStream(sink);
            outcome.entries.push_back(*entry);
            if (compareWriters)
                CheckUtf8Writer(*entry);
        }
    } catch (const poparser::Exception& failure) {
        outcome.failed = true;
        outcome.message = failure.Message();
        // A failure names a line that has been read, and says why in one line.
        const poparser::TLoadError& error = parser.LastError();
        Check(error.Line >= 1 && error.Line <= parser.CurrentLineNumber());
        Check(!error.Reason.empty() && error.Reason.find(u'\n') == std::u16string::npos);
        outcome.reason = error.Reason;
        outcome.reasonLine = error.Line;
    }
    outcome.line = parser.CurrentLineNumber();
    return outcome;
}

void CheckSame(const Outcome& a, const Outcome& b)
{
    Check(a.entries.size() == b.entries.size());
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        if (!testutil::SameEntry(a.entries[i], b.entries[i])) {
            std::fprintf(stderr, "entry %zu differs:\n%s\n%s\n", i, testutil::Dump(a.entries[i]).c_str(),
                         testutil::Dump(b.entries[i]).c_str());
            std::abort();
        }
    }
    Check(a.failed == b.failed && a.message == b.message && a.line == b.line && a.reason == b.reason &&
          a.reasonLine == b.reasonLine);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Outcome whole = Parse(data, size, {static_cast<std::size_t>(-1)});
    CheckSame(whole, Parse(data, size, {1}));
    // Sizes that fall on and beside CR LF pairs, escapes and multi-byte characters.
    CheckSame(whole, Parse(data, size, {7, 1, 2, 13, 3, 64, 5}));
    static const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() /
        ("kalvane-fuzz-parser-" + std::to_string(std::random_device{}()));
    stripcheck::CheckStrip(data, size, scratch);
    // Pieces so small that nearly every keyword line is read in pieces.
    const Utf8Outcome utf8 = ReadUtf8(data, size, 0);
    Check(ReadUtf8(data, size, 9) == utf8);
    Check(ReadUtf8(data, size, 40) == utf8);
    CheckUtf8WriterOnBytes(data, size);
    std::error_code ignored;
    std::filesystem::remove(scratch, ignored);
    return 0;
}
