// The kinds of auto comment and the stripping of a comment line.
//
// Which line is an auto comment is the parser's classification (ClassifyComment on the
// parser's trimming); the kind is then the character after the number sign. One rule,
// on a line's UTF-8 bytes, says what stripping does with it; a UTF-16 line is looked at
// through its first two code units for the kind, and encoded only for the rare rewrite
// of a "#:" line whose line numbers go.
//
// A reference's line number is only a trailing ":DIGITS" after a non-empty file name,
// as GNU gettext reads "#:" lines: "C:\src\a.c:12" names "C:\src\a.c", "a:b.c:3" names
// "a:b.c", and a reference without one stays whole. A column after the line number
// goes with it ("a.c:12:5" names "a.c").
#include "Internal.h"
#include "PoLineParser.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace poparser {

namespace detail {

class TStripState {
public:
    explicit TStripState(const TStripOptions& options) : Options(options) {}

    TStripOptions Options;
    // The files that the entry's "#:" lines named so far.
    std::unordered_set<std::string> SeenFiles;
    std::string Rewritten;
    std::string Encoded;
};

} // namespace detail

namespace {

// The kind of a line that the parser's trimming left.
TAutoCommentKind KindOfTrimmed(std::string_view line)
{
    if (line.empty() || line[0] != '#' || detail::ClassifyComment(line) != detail::TCommentKind::Auto)
        return TAutoCommentKind::None;
    switch (line[1]) {
    case '.':
        return TAutoCommentKind::Extracted;
    case ':':
        return TAutoCommentKind::References;
    case '|':
        return TAutoCommentKind::Previous;
    default:
        return TAutoCommentKind::Other;
    }
}

// What the options do with a line of this kind; Rewrite means that a "#:" line's
// references decide.
TStripAction ActionForKind(TAutoCommentKind kind, const TStripOptions& options)
{
    switch (kind) {
    case TAutoCommentKind::None:
        return TStripAction::Keep;
    case TAutoCommentKind::Extracted:
        return options.Extracted ? TStripAction::Drop : TStripAction::Keep;
    case TAutoCommentKind::References:
        if (options.References)
            return TStripAction::Drop;
        return options.LineNumbers ? TStripAction::Rewrite : TStripAction::Keep;
    case TAutoCommentKind::Previous:
        return options.Previous ? TStripAction::Drop : TStripAction::Keep;
    case TAutoCommentKind::Other:
        return options.Other ? TStripAction::Drop : TStripAction::Keep;
    }
    return TStripAction::Keep;
}

bool IsReferenceBlank(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The file of a reference: the reference without its trailing ":DIGITS", and without
// any further one before it (a column after the line), so that the file of a file is
// itself and a second run changes nothing.
std::string_view FileOf(std::string_view reference)
{
    while (true) {
        std::size_t digits = reference.size();
        while (digits > 0 && IsDigit(reference[digits - 1]))
            --digits;
        if (digits == reference.size() || digits < 2 || reference[digits - 1] != ':')
            return reference;
        reference = reference.substr(0, digits - 1);
    }
}

// The "#:" line (trimmed) without line numbers and without the files named before in
// the entry, into rewritten; Keep when that is the line itself, Drop when no file is
// left.
TStripAction RewriteReferences(std::string_view line, detail::TStripState& state)
{
    std::string& rewritten = state.Rewritten;
    rewritten.assign("#:");
    bool changed = false;
    bool anyFile = false;
    std::string_view rest = line.substr(2);
    while (true) {
        const auto start = std::find_if_not(rest.begin(), rest.end(), IsReferenceBlank);
        if (start == rest.end())
            break;
        const auto end = std::find_if(start, rest.end(), IsReferenceBlank);
        const std::string_view reference(&*start, static_cast<std::size_t>(end - start));
        rest.remove_prefix(static_cast<std::size_t>(end - rest.begin()));
        const std::string_view file = FileOf(reference);
        changed = changed || file.size() != reference.size();
        if (!state.SeenFiles.emplace(file).second) {
            changed = true;
            continue;
        }
        anyFile = true;
        rewritten += ' ';
        rewritten += file;
    }
    if (!changed)
        return TStripAction::Keep;
    return anyFile ? TStripAction::Rewrite : TStripAction::Drop;
}

} // namespace

TAutoCommentKind AutoCommentKind(std::string_view line)
{
    return KindOfTrimmed(detail::TrimBytes(line));
}

TAutoCommentKind AutoCommentKind(std::u16string_view line)
{
    const std::u16string_view trimmed = Trim(line);
    // The kind is told by the first two characters, all ASCII where they matter: any
    // other code unit stands in as a byte that no rule names.
    char probe[2] = {};
    const std::size_t size = std::min<std::size_t>(trimmed.size(), 2);
    for (std::size_t i = 0; i < size; ++i)
        probe[i] = trimmed[i] < 0x80 ? static_cast<char>(trimmed[i]) : '\x7F';
    return KindOfTrimmed({probe, size});
}

TCommentStripper::TCommentStripper(const TStripOptions& options)
    : FState(std::make_unique<detail::TStripState>(options))
{
}

TCommentStripper::~TCommentStripper() = default;

void TCommentStripper::StartEntry()
{
    FState->SeenFiles.clear();
}

TStripAction TCommentStripper::StripLine(std::string_view line)
{
    const std::string_view trimmed = detail::TrimBytes(line);
    const TStripAction action = ActionForKind(KindOfTrimmed(trimmed), FState->Options);
    if (action != TStripAction::Rewrite)
        return action;
    const TStripAction rewrite = RewriteReferences(trimmed, *FState);
    if (rewrite == TStripAction::Rewrite) {
        // The blanks around the line stay, for a caller that keeps each line's layout.
        const auto before = static_cast<std::size_t>(trimmed.data() - line.data());
        FState->Rewritten.insert(0, line.substr(0, before));
        FState->Rewritten += line.substr(before + trimmed.size());
    }
    return rewrite;
}

const std::string& TCommentStripper::Rewritten() const
{
    return FState->Rewritten;
}

void TCommentStripper::StripList(TStringList& autoComments)
{
    StartEntry();
    std::size_t kept = 0;
    for (std::u16string& line : autoComments) {
        TStripAction action = ActionForKind(AutoCommentKind(line), FState->Options);
        if (action == TStripAction::Rewrite) {
            FState->Encoded.clear();
            detail::AppendUtf16(line, FState->Encoded);
            action = StripLine(FState->Encoded);
            if (action == TStripAction::Rewrite)
                line = Utf8ToUtf16(FState->Rewritten);
        }
        if (action == TStripAction::Drop)
            continue;
        if (&autoComments[kept] != &line)
            autoComments[kept] = std::move(line);
        ++kept;
    }
    autoComments.resize(kept);
}

void StripAutoComments(TPoEntry& entry, const TStripOptions& options)
{
    TCommentStripper(options).StripList(entry.AutoCommentList);
}

} // namespace poparser
