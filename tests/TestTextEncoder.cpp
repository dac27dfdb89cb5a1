// The one encoder of the writer against a plain UTF-8 encoder written here, one code
// point at a time: every code unit at every offset of its blocks, in PO strings and in
// plain text, and long texts that Utf16ToUtf8 takes a stretch at a time.
#include "TestUtil.h"
#include "TextEncoder.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace poparser;

namespace {

// Decodes and writes one code point per turn of the loop, sharing no code with the encoder under
// test. A surrogate without its partner becomes U+FFFD, the bytes EF BF BD.
std::string PlainUtf8(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bound is checked before the next unit is read, so a high surrogate at the very end
        // falls to the replacement below. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 =
        // 0x1F600, and ++i consumes the low half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The shift binds tighter than the bitwise or: U+00E4 gives 0xC0 | 3 = C3, then 0x80 |
            // 0x24 = A4.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The encoder's bytes for the text, which it may read up to its end only.
std::string Encoded(std::u16string_view text, bool poString)
{
    // The buffer outlives the call and only grows, which spares an allocation in most of the
    // millions of calls. Bytes behind the returned end may stem from an earlier text, so the
    // result is cut there.
    static std::vector<char> out;
    out.resize(std::max(out.size(), detail::EncodedRoom(text.size())));
    const char* const end = poString ? detail::EncodePoString(text, text.size(), out.data())
                                     : detail::EncodeUtf8(text, text.size(), out.data());
    return std::string(out.data(), static_cast<std::size_t>(end - out.data()));
}

} // namespace

TEST(TextEncoder, EveryCodeUnitAtEveryOffsetOfItsBlocks)
{
    // Fillers that are plain ASCII, non-ASCII text and an octal digit, which decides
    // the escape of a U+0000 before it.
    for (const char16_t filler : {u'a', u'\u0436', u'7'}) {
        // The counter is wider than a code unit: a char16_t cannot exceed 0xFFFF, so the loop
        // would not end.
        for (std::uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
            // The offsets lie at the start, on both sides of 8 and 16, and near the end of the 33
            // units.
            for (const std::size_t at : {0, 1, 7, 8, 15, 16, 17, 30}) {
                std::u16string text(33, filler);
                text[at] = static_cast<char16_t>(unit);
                const std::string expected = PlainUtf8(EscapePoString(text, false));
                // A plain comparison with FAIL leaves the test at the first mismatch instead of
                // reporting thousands.
                if (Encoded(text, true) != expected)
                    FAIL() << "PO string, unit " << unit << " at " << at << " among " << int{filler};
                if (Encoded(text, false) != PlainUtf8(text))
                    FAIL() << "plain text, unit " << unit << " at " << at << " among " << int{filler};
            }
        }
    }
}

TEST(TextEncoder, ShortTextsAtEveryLength)
{
    const std::u16string pieces[] = {u"x", u"\u00E4", u"\u4E2D", u"\U0001F600", u"\xD800", u"\"", u"\n"};
    for (const auto& piece : pieces) {
        for (std::size_t length = 0; length <= 40; ++length) {
            std::u16string text;
            // Pieces are appended whole, so a two-unit piece can overshoot: lengths 1 and 2 both
            // give one complete pair.
            while (text.size() < length)
                text += piece;
            SCOPED_TRACE(testutil::ToUtf8(text));
            EXPECT_EQ(Encoded(text, true), PlainUtf8(EscapePoString(text, false)));
            EXPECT_EQ(Encoded(text, false), PlainUtf8(text));
        }
    }
}

TEST(TextEncoder, Utf16ToUtf8EqualsThePlainEncodingAcrossStretches)
{
    struct Case {
        const char* name;
        std::u16string text;
    };
    // The first two texts have their surrogate at index 1023, the third at index 1024, which is
    // where one stretch of 1024 units ends and the next begins.
    std::vector<Case> cases = {
        {"pair across a stretch", std::u16string(1023, u'a') + u"\U0001F600b"},
        {"high surrogate at the end of a stretch", std::u16string(1023, u'a') + u"\xD800" + u"b"},
        {"low surrogate at the start of a stretch", std::u16string(1024, u'a') + u"\xDC00" + u"b"},
        {"pairs only",
         [] {
             std::u16string text;
             for (int i = 0; i < 2000; ++i)
                 text += u"\U0001F600";
             return text;
         }()},
    };
    // U+0000 needs an explicit length, or the view would be empty. The lone halves D83D and DE00
    // can land side by side and then count as a pair.
    static const std::u16string_view kPieces[] = {u"a",
                                                  u"word ",
                                                  u"\u00E9",
                                                  u"\u0416\u0436",
                                                  u"\u4E2D",
                                                  u"\uFFFF",
                                                  std::u16string_view(u"\0", 1),
                                                  u"\U0001F600",
                                                  u"\xD83D",
                                                  u"\xDE00",
                                                  u"\x7F",
                                                  u"0123456789abcdef"};
    // The seed is fixed and the raw numbers are used, so a failing round comes back in every run.
    std::mt19937 random(1024);
    for (int round = 0; round < 200; ++round) {
        std::u16string text;
        const std::size_t length = random() % 5000;
        while (text.size() < length)
            text += kPieces[random() % std::size(kPieces)];
        cases.push_back({"generated", text});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Utf16ToUtf8(c.text), PlainUtf8(c.text));
    }
}
