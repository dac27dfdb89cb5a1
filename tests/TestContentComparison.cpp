// The streamed comparison of a new content with the original that it would replace.
#include "ContentComparison.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using kalvane::CopyContent;
using kalvane::TContentComparison;
using testutil::MemorySource;
using testutil::MemoryStream;

// A source that counts what is read of it.
class CountingSource : public poparser::TByteSource {
public:
    explicit CountingSource(std::string bytes) : FSource(std::move(bytes)) {}
    std::size_t Read(char* buffer, std::size_t capacity) override
    {
        const std::size_t n = FSource.Read(buffer, capacity);
        // Counts the bytes delivered, not the capacity asked for, so a short or empty read adds
        // only what really came.
        BytesRead += n;
        return n;
    }
    std::size_t BytesRead = 0;

private:
    MemorySource FSource;
};

// Writes text in pieces of random sizes.
void WriteInPieces(poparser::TByteStream& stream, const std::string& text, std::mt19937& random)
{
    for (std::size_t at = 0; at < text.size();) {
        // Pieces run from 1 to 70,000 bytes, cut to what is left, so 262,144 bytes take at least
        // four writes and a chunk's end can fall inside a piece.
        const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + random() % 70'000);
        // A failed ASSERT returns from this helper only, which must therefore be void; the calling
        // test goes on.
        ASSERT_EQ(stream.Write(text.data() + at, n), n);
        at += n;
    }
}

// The verdict is asked for after the last write, because an original that goes on past the written
// bytes cannot be told from an equal one before that.
bool Compare(const std::string& original, const std::string& written, std::mt19937& random)
{
    MemorySource source(original, 1 + random() % 300'000);
    TContentComparison comparison(source);
    WriteInPieces(comparison, written, random);
    return comparison.Same();
}

TEST(ContentComparison, SameOnlyForTheSameBytes)
{
    std::mt19937 random(20270102);
    // 256 << 10 is 262,144: the sizes lie one below, on and one above that boundary, and 700,000
    // covers two such chunks and a part of a third.
    const std::size_t sizes[] = {0, 1, 2, 1000, (256 << 10) - 1, 256 << 10, (256 << 10) + 1, 700'000};
    for (const std::size_t size : sizes) {
        std::string original(size, '\0');
        for (char& c : original)
            c = static_cast<char>(random());
        SCOPED_TRACE(size);
        EXPECT_TRUE(Compare(original, original, random));
        EXPECT_FALSE(Compare(original, original + "x", random)) << "longer";
        // With size 0 there is nothing to shorten or change: size - 1 would wrap around, the
        // "shorter" text would equal the original, and random() % size would divide by zero.
        if (size == 0)
            continue;
        EXPECT_FALSE(Compare(original, original.substr(0, size - 1), random)) << "shorter";
        EXPECT_FALSE(Compare(original, "", random)) << "empty";
        for (const std::size_t at :
             {std::size_t{0}, size / 2, size - 1, static_cast<std::size_t>(random() % size)}) {
            std::string changed = original;
            // Flipping one bit guarantees a different byte, where a random new value could equal
            // the old one.
            changed[at] = static_cast<char>(changed[at] ^ (1 << (random() % 8)));
            EXPECT_FALSE(Compare(original, changed, random)) << "a bit changed at " << at;
        }
    }
}

TEST(ContentComparison, ReadsNoFurtherOnceADifferenceIsFound)
{
    const std::string original(3'000'000, 'a');
    CountingSource source(original);
    TContentComparison comparison(source);
    // A difference is no write error: the byte still counts as taken.
    EXPECT_EQ(comparison.Write("b", 1), 1u);
    const std::size_t readAtTheDifference = source.BytesRead;
    EXPECT_LT(readAtTheDifference, original.size());
    // The rest matches the original and brings the length to the same 3,000,000, so only the first
    // byte can make the contents differ.
    const std::string rest(original.size() - 1, 'a');
    EXPECT_EQ(comparison.Write(rest.data(), rest.size()), rest.size());
    EXPECT_FALSE(comparison.Same());
    EXPECT_EQ(source.BytesRead, readAtTheDifference);
}

// The original is not read much past the first difference, wherever it lies, and
// the same bytes are read to its end.
TEST(ContentComparison, ReadsTheOriginalNoFurtherThanTheChunkOfTheFirstDifference)
{
    constexpr std::size_t kChunk = 256 << 10;
    std::mt19937 random(7);
    std::string original(5'000'000, '\0');
    // The period 251 does not divide the chunk size: byte 262,144 holds 100 where byte 0 holds 0,
    // so chunks mixed up would not compare equal.
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<char>(i % 251);
    for (const std::size_t at :
         {std::size_t{0}, kChunk - 1, kChunk, std::size_t{3'000'000}, original.size() - 1}) {
        SCOPED_TRACE(at);
        std::string changed = original;
        changed[at] = static_cast<char>(changed[at] + 1);
        CountingSource old(original);
        TContentComparison comparison(old);
        WriteInPieces(comparison, changed, random);
        EXPECT_FALSE(comparison.Same());
        // The bound is tight at a chunk's first byte: a difference at 262,144 lies in the second
        // chunk, which ends at 524,288, exactly at + kChunk.
        EXPECT_LE(old.BytesRead, at + kChunk);
    }
    CountingSource old(original);
    TContentComparison comparison(old);
    WriteInPieces(comparison, original, random);
    EXPECT_TRUE(comparison.Same());
    EXPECT_EQ(old.BytesRead, original.size());
    CountingSource longer(original);
    TContentComparison shorter(longer);
    // All ten bytes written match, so only the missing rest can make the result false.
    WriteInPieces(shorter, original.substr(0, 10), random);
    EXPECT_FALSE(shorter.Same());
}

// A source whose reads fail once limit bytes are read.
class FailingSource : public poparser::TByteSource {
public:
    FailingSource(std::string bytes, std::size_t limit) : FSource(std::move(bytes)), FLimit(limit) {}
    std::size_t Read(char* buffer, std::size_t capacity) override
    {
        // Counted before the throw, so that failing reads show in the count too.
        ++Reads;
        if (FRead >= FLimit)
            throw poparser::EInOutError(5);
        // The cap keeps FRead from passing FLimit; the check above ensures that at least one byte
        // may still be asked for.
        const std::size_t n = FSource.Read(buffer, std::min(capacity, FLimit - FRead));
        FRead += n;
        return n;
    }
    int Reads = 0;

private:
    MemorySource FSource;
    std::size_t FLimit;
    std::size_t FRead = 0;
};

// A failure to read the original never comes out of a write, where the pass writing
// would take it for its own; the content is then not the same, the original is read no
// more, and the failure is raised when asked for. Without one nothing is raised.
TEST(ContentComparison, AFailureToReadTheOriginalIsHeldUntilAskedFor)
{
    std::mt19937 random(11);
    const std::string original(1'000'000, 'a');
    for (const std::size_t limit :
         {std::size_t{0}, std::size_t{256 << 10}, original.size() - 1, original.size()}) {
        SCOPED_TRACE(limit);
        FailingSource source(original, limit);
        TContentComparison comparison(source);
        WriteInPieces(comparison, original, random);
        const int reads = source.Reads;
        EXPECT_FALSE(comparison.Same());
        // With the limit at the full size every byte arrives and matches, and only the one read in
        // Same() that looks for the end fails. With smaller limits the failure came during the
        // writes, so Same() reads nothing.
        EXPECT_EQ(source.Reads, reads + (limit == original.size() ? 1 : 0));
        try {
            comparison.RaiseReadFailure();
            ADD_FAILURE() << "the failure was not raised";
        } catch (const poparser::EInOutError& failure) {
            EXPECT_EQ(failure.ErrorCode(), 5);
        }
    }
    MemorySource source(original);
    TContentComparison comparison(source);
    WriteInPieces(comparison, original, random);
    EXPECT_TRUE(comparison.Same());
    EXPECT_NO_THROW(comparison.RaiseReadFailure());
}

TEST(ContentComparison, CopyContentCopiesEverythingAndRaisesWhenTheTargetFallsShort)
{
    std::string bytes(600'000, '\0');
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so byte 256 is 1 where
    // byte 0 is 0, and a misplaced block shows.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    MemorySource source(bytes, 1000);
    MemoryStream copy;
    CopyContent(source, copy);
    EXPECT_EQ(copy.Bytes, bytes);

    MemorySource again(bytes);
    MemoryStream full(1000);
    EXPECT_THROW(CopyContent(again, full), poparser::Exception);
    // What fitted before the failure stays in the target; the copy is not undone.
    EXPECT_EQ(full.Bytes, bytes.substr(0, 1000));
}

} // namespace
