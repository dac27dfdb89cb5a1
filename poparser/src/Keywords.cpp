// The names of the keywords, and their letter case.
#include "Keywords.h"

#include "Internal.h"

#include <algorithm>

namespace poparser::detail {

// Only MsgStrIndexed uses index: with 2 it gives msgstr[2]. The kinds that begin with no keyword
// give an empty name.
std::u16string KeywordName(TLineKind kind, int index)
{
    switch (kind) {
    case TLineKind::MsgCtxt:
        return u"msgctxt";
    case TLineKind::MsgId:
        return u"msgid";
    case TLineKind::MsgIdPlural:
        return u"msgid_plural";
    case TLineKind::MsgStr:
        return u"msgstr";
    case TLineKind::MsgStrIndexed:
        return u"msgstr[" + ToDecimal(index) + u"]";
    case TLineKind::Comment:
    case TLineKind::Flags:
    case TLineKind::String:
        break;
    }
    return {};
}

namespace {

// Folds only a to z of text, so letters outside ASCII must match as they are. The upper side is
// not folded: a small letter in it would never match.
template <class Char>
bool SameIgnoringCase(std::basic_string_view<Char> text, std::string_view upper)
{
    // With both ends given, texts of different lengths compare as unequal, and neither is read
    // past its end.
    return std::equal(text.begin(), text.end(), upper.begin(), upper.end(), [](Char c, char u) {
        return (c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c) == static_cast<Char>(u);
    });
}

} // namespace

bool EqualsIgnoringCase(std::u16string_view text, std::string_view upper)
{
    return SameIgnoringCase(text, upper);
}

bool EqualsIgnoringCase(std::string_view text, std::string_view upper)
{
    return SameIgnoringCase(text, upper);
}

} // namespace poparser::detail
