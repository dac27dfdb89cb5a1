// EscapePoString: the escapes of the encoder with the text left in UTF-16.
#include "TextEncoder.h"

namespace poparser {

std::u16string EscapePoString(std::u16string_view text, bool withQuotes)
{
    std::u16string out;
    out.reserve(text.size() + 2);
    if (withQuotes)
        out += u'"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs that need no escape, most of any text, are copied whole.
        std::size_t run = i;
        while (run < text.size() && detail::IsPlainInString(text[run]))
            ++run;
        out.append(text.substr(i, run - i));
        if (run == text.size())
            break;
        i = run + 1;
        char16_t escape[4];
        const bool digitFollows = i < text.size() && detail::IsOctalDigit(text[i]);
        out.append(escape, detail::PutStringEscape(text[run], digitFollows, escape));
    }
    if (withQuotes)
        out += u'"';
    return out;
}

} // namespace poparser
