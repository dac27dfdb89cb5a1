// The cut of a value into pieces: the plain scan of FindWrapPosition, and the marking
// of a whole value whose marks the writer reads instead of scanning each piece (the
// rule and the reads are inline in WrapPosition.h).
#include "WrapPosition.h"
#include "Internal.h"
#include "WriterScans.h"

#include <algorithm>

namespace poparser {
namespace detail {

TWrapFacts ScanForWrap(std::u16string_view text, std::int32_t limit)
{
    TWrapFacts facts;
    for (std::int32_t position = 1; position <= limit; ++position) {
        const char16_t c = text[static_cast<std::size_t>(position - 1)];
        if (c == u'\n') {
            if (facts.FirstLf == 0)
                facts.FirstLf = position;
            facts.LastLf = position;
        } else if (c == u' ') {
            facts.Space = position;
        }
    }
    return facts;
}

namespace {

// The marks of one word of a value, or of the units that end it.
struct TWordMarks {
    std::uint64_t Lf = 0;
    std::uint64_t Space = 0;
};

// Marks blocks whole blocks of units at p into the word.
void MarkBlocks(const char16_t* p, std::size_t blocks, TWordMarks& word)
{
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::uint64_t found = LineBreakAndSpaceUnits(p + k * kWideBlock);
        word.Lf |= (found & 0xFFFF) << (k * kWideBlock);
        word.Space |= (found >> kWideBlock) << (k * kWideBlock);
    }
}

// LineBreakAndSpaceUnits of a text shorter than a block, which ends a block whose
// other units are neither LF nor space.
std::uint32_t MarkPadded(std::u16string_view text)
{
    char16_t padded[kWideBlock] = {};
    std::copy(text.begin(), text.end(), padded + kWideBlock - text.size());
    return LineBreakAndSpaceUnits(padded);
}

// The marks of the last units of text from position from on, fewer than a word's.
TWordMarks MarkLastUnits(std::u16string_view text, std::size_t from)
{
    constexpr std::size_t kWide = kWideBlock;
    TWordMarks marks;
    const std::size_t blocks = (text.size() - from) / kWide;
    MarkBlocks(text.data() + from, blocks, marks);
    const std::size_t done = blocks * kWide;
    const std::size_t left = text.size() - from - done;
    if (left == 0)
        return marks;
    // The units left are looked at in the block that ends with them, or, in a value
    // shorter than a block, in a copy behind units that are neither LF nor space.
    const std::uint32_t found =
        text.size() >= kWide ? LineBreakAndSpaceUnits(text.data() + text.size() - kWide) : MarkPadded(text);
    marks.Lf |= std::uint64_t{(found & 0xFFFF) >> (kWide - left)} << done;
    marks.Space |= std::uint64_t{found >> (2 * kWide - left)} << done;
    return marks;
}

} // namespace

void TValueMarks::Mark(std::u16string_view text)
{
    MakeRoom(text.size());
    const std::size_t wholeWords = text.size() / kWord;
    std::uint64_t anyLf = 0;
    for (std::size_t word = 0; word < wholeWords; ++word) {
        TWordMarks marks;
        MarkBlocks(text.data() + word * kWord, kWord / kWideBlock, marks);
        Store(word, marks.Lf, marks.Space);
        anyLf |= marks.Lf;
    }
    const TWordMarks last = MarkLastUnits(text, wholeWords * kWord);
    Store(wholeWords, last.Lf, last.Space);
    anyLf |= last.Lf;
    // Most values hold no LF, and then none is looked for.
    FNextLf = anyLf != 0 ? FirstMark(FLf, 0) : text.size();
}

void TValueMarks::Reset()
{
    if (FLf.size() > kKeptWords) {
        FLf = {};
        FSpace = {};
    }
}

void TValueMarks::MakeRoom(std::size_t size)
{
    const std::size_t words = size / kWord + 1;
    if (FLf.size() < words) {
        FLf.resize(words);
        FSpace.resize(words);
    }
    FSize = size;
}

void TValueMarks::Store(std::size_t word, std::uint64_t lf, std::uint64_t space)
{
    FLf[word] = lf;
    FSpace[word] = space;
}

} // namespace detail

std::int32_t FindWrapPosition(std::u16string_view text, std::int32_t width)
{
    if (width < 1)
        width = 1;
    const std::int32_t limit = detail::WrapLimit(text, width);
    return detail::ChooseWrapPosition(text, width, limit, detail::ScanForWrap(text, limit));
}

} // namespace poparser
