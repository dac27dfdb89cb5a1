// The twelve known header fields: read from the lines of a header text, written back
// in their fixed order.
#include "Internal.h"
#include "platform/Platform.h"

#include <string>
#include <string_view>

namespace poparser {
namespace {

constexpr int kNoKey = -1;

// The field whose key starts the line, letter case ignored, or kNoKey. Every key ends
// in its only colon, so no key is a prefix of another and at most one matches.
int FindKeyOfLine(std::u16string_view line)
{
    for (int i = 0; i < PoHeaderCount; ++i) {
        const std::u16string_view key = PoHeaderKeys[i];
        if (line.size() >= key.size() && platform::SameTextIgnoreCase(line.substr(0, key.size()), key))
            return i;
    }
    return kNoKey;
}

// Takes the first line off the front of rest and returns it: the text up to the first
// LF, which is dropped, or all of rest when it has no LF.
std::u16string_view TakeFirstLine(std::u16string_view& rest)
{
    const std::size_t end = rest.find(u'\n');
    const std::u16string_view line = rest.substr(0, end);
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    return line;
}

// Calls f with every line of text. A final LF ends the last line without starting
// another; the empty text is one empty line. Walks the lines by position: taking them
// off the front of a string one by one would copy the rest of it for every line.
template <class F>
void ForEachLine(std::u16string_view text, F f)
{
    do
        f(TakeFirstLine(text));
    while (!text.empty());
}

} // namespace

std::u16string ExtractFirstLine(std::u16string& s)
{
    std::u16string_view rest = s;
    std::u16string line(TakeFirstLine(rest));
    s.erase(0, s.size() - rest.size());
    return line;
}

void TPoHeader::GetFromString(std::u16string_view hs)
{
    ForEachLine(hs, [this](std::u16string_view line) {
        const int field = FindKeyOfLine(line);
        if (field != kNoKey)
            FHeaderItems[field] = Trim(line.substr(PoHeaderKeys[field].size()));
    });
}

std::u16string TPoHeader::ToString() const
{
    std::u16string text;
    for (int i = 0; i < PoHeaderCount; ++i) {
        if (FHeaderItems[i].empty())
            continue;
        text += PoHeaderKeys[i];
        text += u' ';
        text += FHeaderItems[i];
        text += u'\n';
    }
    return text;
}

std::u16string TPoHeader::ToStringWithOtherLines(std::u16string_view oldText) const
{
    std::u16string text = ToString();
    if (oldText.empty())
        return text;
    ForEachLine(oldText, [&text](std::u16string_view line) {
        if (FindKeyOfLine(line) == kNoKey) {
            text += line;
            text += u'\n';
        }
    });
    return text;
}

void TPoHeader::SetHeaderItem(TPoHeaderIds Index, std::u16string_view Val)
{
    FHeaderItems[Index] = Val;
}

} // namespace poparser
