// The quoted strings of a PO line, decoded into UTF-16 code units, into UTF-8 bytes, or
// only checked: where the strings are, and what their text and escapes stand for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace poparser::detail {

// Whether s begins and ends with a double quote (a lone quote does both).
inline bool IsQuoted(std::string_view s)
{
    return !s.empty() && s.front() == '"' && s.back() == '"';
}

// The position of the quote that closes the string opened at open (a backslash escapes
// the byte after it), or s.size() when none does. At least kByteBlock - 1 bytes after
// s are readable.
std::size_t ClosingQuote(std::string_view s, std::size_t open);

// Whether s is strings with nothing but blanks between them, each closed; with
// readable bytes after it as for ClosingQuote.
bool IsStringSequence(std::string_view s);

// Buffers that DecodeStrings reuses from line to line.
struct TStringScratch {
    std::vector<std::string_view> Texts;
    // Between calls: the escaped bytes that began a character at the end of the last
    // string, for the value's next string to complete; empty when there are none.
    std::string Bytes;
    // The first escape that reads as its character but that GNU msgfmt refuses (\' or
    // \?) since the caller last cleared it; 0 when none came.
    char GnuRefusedEscape = 0;
};

// Where decoded text goes that is only checked: every write is dropped.
struct TCheckOnly {
    struct TUnit {
        template <class Unit>
        TUnit& operator=(Unit /*unit*/)
        {
            return *this;
        }
    };
    TUnit operator*() const { return {}; }
    TCheckOnly& operator++() { return *this; }
    TCheckOnly operator++(int) { return *this; }
    TCheckOnly& operator+=(std::size_t /*units*/) { return *this; }
};

// The kernels below write through Out: a char16_t* (UTF-16), a char* (UTF-8, which is
// the line's own bytes with the escapes unescaped) or a TCheckOnly.
//
// quoted (bytes that IsQuoted) is the rest of a keyword or string line, and at least
// kByteBlock - 1 bytes after it are readable; out has room for kByteBlock units more
// than quoted has bytes.
//
// Decodes quoted in one pass when it is a sequence of strings with nothing but blanks
// between them, whose escapes are all single characters and whose bytes are valid
// UTF-8; moves out to the end of what it wrote and returns true, or returns false for
// anything else, having changed nothing but what out points to.
template <class Out>
bool TryDecodeSimpleStrings(std::string_view quoted, Out& out);

// The same into code units or bytes: returns the end of what it wrote, or null.
template <class Unit>
Unit* DecodeSimpleStrings(std::string_view quoted, Unit* out)
{
    return TryDecodeSimpleStrings(quoted, out) ? out : nullptr;
}

// Decodes quoted, whose bytes are valid UTF-8, whatever it holds: returns the end of
// what it wrote. Sets zero when an escape stood for U+0000. Raises EConvertError for a
// malformed hexadecimal escape and Exception for an unknown escape, an escape that
// other readers read otherwise, for escaped bytes that are not UTF-8, and for a quote that is neither
// escaped nor one that opens or closes a string.
template <class Out>
Out DecodeStrings(std::string_view quoted, Out out, TStringScratch& scratch, bool& zero);

} // namespace poparser::detail
