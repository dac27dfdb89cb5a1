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
// the last LF and the last space, as positions after them (0 units for none). A
// position is a count of code units, or in UTF-8 text a count with its byte offset
// (EntryWriter.cpp).
template <class Position>
struct TWrapFactsAt {
    Position FirstLf{};
    Position LastLf{};
    Position Space{};
};

using TWrapFacts = TWrapFactsAt<std::int32_t>;

// The facts of the first limit code units of text, one unit after another.
TWrapFacts ScanForWrap(std::u16string_view text, std::int32_t limit);

// Where the first piece of a text ends, from the facts of its first limit code units:
// the rule of the cut for text of any encoding. Text says how many code units come
// before a position (Units), steps back one unit (Before), and tells whether the unit
// before a position is a control (ControlBefore) or the first half of a surrogate
// pair with text after it (HighSurrogateBefore), and whether the text begins with a
// pair (PairFirst, whose end AfterPair is).
template <class Text>
[[gnu::always_inline]] inline typename Text::TPosition
ChooseCut(const Text& text, std::int32_t width, typename Text::TPosition limit,
          const TWrapFactsAt<typename Text::TPosition>& facts)
{
    using TPosition = typename Text::TPosition;
    const auto units = [](const TPosition& position) { return Text::Units(position); };
    if (units(facts.FirstLf) >= 3 && units(facts.FirstLf) < units(limit))
        return facts.FirstLf;
    if (units(facts.LastLf) > 0)
        return facts.LastLf;
    const TPosition cut = units(facts.Space) > width / 2 ? facts.Space : limit;
    if (units(cut) < 2) {
        // A width of 1 would otherwise split a pair that begins the text.
        if (units(cut) == 1 && text.PairFirst())
            return text.AfterPair();
        return cut;
    }
    TPosition result = cut;
    if (text.ControlBefore(cut)) {
        // A run of control characters starts the next piece instead of ending this one.
        for (TPosition p = text.Before(cut); units(p) >= 1; p = text.Before(p)) {
            if (!text.ControlBefore(p)) {
                result = p;
                break;
            }
        }
    }
    // A piece never ends on the first half of a surrogate pair; a high surrogate with
    // text after it is moved to the next piece even when it is unpaired, which keeps
    // the look within the first width code units and costs nothing.
    if (units(result) > 1 && text.HighSurrogateBefore(result))
        result = text.Before(result);
    return result;
}

// UTF-16 text for ChooseCut: a position is the count of units before it.
class TUtf16CutText {
public:
    using TPosition = std::int32_t;

    explicit TUtf16CutText(std::u16string_view text) : FText(text) {}
    static std::int32_t Units(std::int32_t position) { return position; }
    static std::int32_t Before(std::int32_t position) { return position - 1; }
    bool ControlBefore(std::int32_t position) const { return At(position) < 0x20; }
    bool HighSurrogateBefore(std::int32_t position) const
    {
        return static_cast<std::size_t>(position) < FText.size() && IsHighSurrogate(At(position));
    }
    bool PairFirst() const
    {
        return FText.size() > 1 && IsHighSurrogate(FText[0]) && IsLowSurrogate(FText[1]);
    }
    static std::int32_t AfterPair() { return 2; }

private:
    char16_t At(std::int32_t position) const { return FText[static_cast<std::size_t>(position - 1)]; }

    std::u16string_view FText;
};

// Where the first piece of text ends, from the facts of its first limit code units.
inline std::int32_t ChooseWrapPosition(std::u16string_view text, std::int32_t width, std::int32_t limit,
                                       const TWrapFacts& facts)
{
    return ChooseCut(TUtf16CutText(text), width, limit, facts);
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
