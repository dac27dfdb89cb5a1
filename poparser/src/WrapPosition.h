// Where the writer cuts a value into the pieces of its quoted strings.
//
// The cut of a piece depends on a few facts of its first code units (up to the width):
// the first and the last LF and the last space. ChooseWrapPosition states the rule on
// those facts once. FindWrapPosition finds them with a plain scan of the piece; the
// writer marks the LFs and the spaces of a whole value in one pass (TValueMarks) and
// reads the facts of each piece from the marks, so that a long value costs no more per
// piece than the piece. What is done for every piece is inline here; marking, once
// per value, is in WrapPosition.cpp.
#pragma once

#include "Internal.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace poparser::detail {

// The width of a piece in code units.
inline constexpr std::int32_t kWrapWidth = 70;

// How many code units of text the cut looks at: at most width. Only those matter, so
// the length is clamped rather than letting a huge text overflow the count.
inline std::int32_t WrapLimit(std::u16string_view text, std::int32_t width)
{
    return text.size() < static_cast<std::size_t>(width) ? static_cast<std::int32_t>(text.size()) : width;
}

// What the cut needs to know of the first limit code units of a text: the first and
// the last LF and the last space (1-based positions, 0 for none).
struct TWrapFacts {
    std::int32_t FirstLf = 0;
    std::int32_t LastLf = 0;
    std::int32_t Space = 0;
};

// The facts of the first limit code units of text, one unit after another.
TWrapFacts ScanForWrap(std::u16string_view text, std::int32_t limit);

// Where the first piece of text ends, from the facts of its first limit code units.
inline std::int32_t ChooseWrapPosition(std::u16string_view text, std::int32_t width, std::int32_t limit,
                                       const TWrapFacts& facts)
{
    const auto at = [&](std::int32_t position) { return text[static_cast<std::size_t>(position - 1)]; };
    if (facts.FirstLf >= 3 && facts.FirstLf < limit)
        return facts.FirstLf;
    if (facts.LastLf > 0)
        return facts.LastLf;
    const std::int32_t cut = facts.Space > width / 2 ? facts.Space : limit;
    if (cut < 2) {
        // A width of 1 would otherwise split a pair that begins the text.
        if (cut == 1 && text.size() > 1 && IsHighSurrogate(text[0]) && IsLowSurrogate(text[1]))
            return 2;
        return cut;
    }
    std::int32_t result = cut;
    if (at(cut) < 0x20) {
        // A run of control characters starts the next piece instead of ending this one.
        for (std::int32_t p = cut - 1; p >= 1; --p) {
            if (at(p) >= 0x20) {
                result = p;
                break;
            }
        }
    }
    // A piece never ends on the first half of a surrogate pair; a high surrogate with
    // text after it is moved to the next piece even when it is unpaired, which keeps
    // the look within the first width code units and costs nothing.
    if (result > 1 && static_cast<std::size_t>(result) < text.size() && IsHighSurrogate(at(result)))
        --result;
    return result;
}

// Where the LFs and the spaces of a value are, one bit per code unit in words of 64.
class TValueMarks {
public:
    void Mark(std::u16string_view text);
    // The facts of the piece that starts at position start and looks at limit units.
    // The pieces are asked for in order.
    TWrapFacts Facts(std::size_t start, std::int32_t limit);
    // Gives back the memory that an unusually long value took.
    void Reset();

private:
    static constexpr std::size_t kWord = 64;
    static constexpr std::size_t kKeptWords = std::size_t{1} << 14;

    // Makes room for the marks of size code units.
    void MakeRoom(std::size_t size);
    void Store(std::size_t word, std::uint64_t lf, std::uint64_t space);
    // The first marked position at or after from, or the size.
    std::size_t FirstMark(const std::vector<std::uint64_t>& words, std::size_t from) const;
    // The last marked position before to and at or after from, 1-based from from; 0 for
    // none.
    static std::int32_t LastMark(const std::vector<std::uint64_t>& words, std::size_t from, std::size_t to);

    std::vector<std::uint64_t> FLf;
    std::vector<std::uint64_t> FSpace;
    std::size_t FSize = 0;
    // The first LF at or after the start of the last piece asked for, or the size.
    std::size_t FNextLf = 0;
};

inline TWrapFacts TValueMarks::Facts(std::size_t start, std::int32_t limit)
{
    TWrapFacts facts;
    if (limit == 0)
        return facts;
    const std::size_t to = start + static_cast<std::size_t>(limit);
    facts.Space = LastMark(FSpace, start, to);
    if (FNextLf < start)
        FNextLf = FirstMark(FLf, start);
    if (FNextLf < to) {
        facts.FirstLf = static_cast<std::int32_t>(FNextLf - start) + 1;
        facts.LastLf = LastMark(FLf, start, to);
    }
    return facts;
}

inline std::size_t TValueMarks::FirstMark(const std::vector<std::uint64_t>& words, std::size_t from) const
{
    std::size_t word = from / kWord;
    std::uint64_t bits = words[word] & ~std::uint64_t{0} << from % kWord;
    const std::size_t lastWord = FSize / kWord;
    while (bits == 0) {
        if (word == lastWord)
            return FSize;
        bits = words[++word];
    }
    return word * kWord + static_cast<std::size_t>(std::countr_zero(bits));
}

inline std::int32_t TValueMarks::LastMark(const std::vector<std::uint64_t>& words, std::size_t from,
                                          std::size_t to)
{
    std::size_t word = (to - 1) / kWord;
    std::uint64_t bits = words[word] & ~std::uint64_t{0} >> (63 - (to - 1) % kWord);
    const std::size_t firstWord = from / kWord;
    while (bits == 0) {
        if (word == firstWord)
            return 0;
        bits = words[--word];
    }
    const std::size_t last = word * kWord + 63 - static_cast<std::size_t>(std::countl_zero(bits));
    return last >= from ? static_cast<std::int32_t>(last - from) + 1 : 0;
}

} // namespace poparser::detail
