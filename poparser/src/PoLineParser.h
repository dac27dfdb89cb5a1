// The line parser behind TPoParser: its state, and the grammar's steps over it.
#pragma once

#include "Keywords.h"
#include "LineBuffers.h"
#include "PoStrings.h"
#include "TextFile.h"
#include "Utf8Entry.h"

#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace poparser::detail {

// Which list a trimmed comment line (one that begins with "#") goes to.
enum class TCommentKind : std::uint8_t { Obsolete, Flags, Translator, Auto };
TCommentKind ClassifyComment(std::string_view line);
// The line without the bytes up to 0x20 at either end, as the parser trims every line.
std::string_view TrimBytes(std::string_view s);

// A line of the file as the parser read it, for a writer that copies lines: its bytes
// as they stood (a byte-order mark included), its line end, and what the grammar took
// it for. Valid only while the listener is called.
struct TReadLine {
    std::string_view Raw;
    std::string_view End;
    std::string_view Text; // trimmed, without a byte-order mark
    bool Blank = false;
    bool Comment = false;
    bool StartsEntry = false; // the first line of an entry or of a block of comments
    TCommentKind Kind = TCommentKind::Auto; // with Comment
};

class TLineListener {
public:
    // After each line of the file that the parser took without refusing it.
    virtual void LineRead(const TReadLine& line) = 0;

protected:
    ~TLineListener() = default;
};

// One grammar for both kinds of entry: TPoEntry, whose texts are UTF-16, and TUtf8Entry,
// whose texts are the catalogue's UTF-8 with the escapes unescaped. Refusals, warnings
// and line numbers are the same for both.
template <class Entry>
class TBasicLineParser {
public:
    using TEntry = Entry;
    // char16_t or char.
    using TUnit = typename decltype(Entry::MsgId)::value_type;
    using TText = std::basic_string<TUnit>;
    using TTextView = std::basic_string_view<TUnit>;

    TBasicLineParser();

    Entry* AddLine(std::u16string_view line);
    Entry* ReadNextEntry(TTextReader& file);
    // The same through the text file's public interface.
    Entry* ReadNextEntry(TTextFile& file);
    std::int32_t CurrentLineNumber() const { return LineNumber; }
    const TLoadError& LastError() const { return FLastError; }
    const TLoadWarnings& Warnings() const { return FWarnings; }
    void SetKeepAutoComments(bool keep) { FKeepAutoComments = keep; }
    // With UTF-8 texts: stores only what tells an entry's identity and kind (msgctxt,
    // msgid, whether it is obsolete or a block of comments alone, its lines); every
    // other text is checked exactly as it is when stored, but dropped. The header's
    // msgstr stays, for the charset that a refusal names.
    void SetIdentityOnly(bool identityOnly) requires std::is_same_v<TUnit, char>
    {
        FIdentityOnly = identityOnly;
    }
    // Who hears of every line that ReadNextEntry takes; none by default.
    void SetLineListener(TLineListener* listener) { FListener = listener; }
    // With UTF-8 texts: a keyword or string line whose strings take more than twice
    // piece bytes is checked whole, then decoded piece bytes at a time, and a reader's
    // line gives back its bytes as they are decoded (ReleaseLineBytes), so that a long
    // value is held once, not twice. Only for a caller that reads no line's bytes once
    // the parser took it: a listener may find them zeroed. 0 (the default): off.
    void SetLongLinePieces(std::size_t piece) requires std::is_same_v<TUnit, char> { FPiece = piece; }

private:
    // Lines: a reader of lines with their marks (NextLine, LineMarks) that tells of a
    // final end-of-file mark (TakeFinalEofMark).
    template <class Lines>
    Entry* ReadEntry(Lines& lines);
    // Which keyword lines the entry under construction has had.
    enum class TStage : std::uint8_t { None, MsgCtxt, MsgId, MsgIdPlural, MsgStr, MsgStrIndexed };
    // The text that decoded strings go to.
    enum class TTarget : std::uint8_t { MsgStr, MsgId, MsgCtxt };

    // One line's bytes (at least kByteBlock - 1 readable bytes after them) and their
    // marks: its number, the failure that its processing raises wrapped with it, and
    // the entry that a blank line completes.
    [[gnu::always_inline]] Entry* AddBytes(std::string_view bytes, std::uint8_t marks);
    void CountLine();
    // reason: that of the failure, its message's when empty.
    [[noreturn]] void RaiseInLine(const Exception& e, std::int32_t line, std::u16string reason = {});
    // Notes where the catalogue reads, but GNU msgfmt would refuse it.
    [[gnu::cold]] void Warn(std::int32_t line, std::u16string reason);
    // Warns of an obsolete line that GNU msgfmt cannot read; text: after "#~".
    void CheckObsoleteLine(std::string_view text);
    Entry* EndLine(bool nonBlank);
    // Sorts one line into the entry; false for a blank line.
    bool ProcessLine(std::string_view bytes, std::uint8_t marks);
    // Starts the next entry where the last one is complete, or where a line that may
    // begin a message follows the entry's msgstr lines: the entry that this completes
    // goes to FCompleted.
    void PrepareEntry(bool beginsMessage);
    // The steps of an entry that is complete.
    void CompleteEntry();
    // Refuses a value whose escaped bytes end in the middle of a UTF-8 sequence, at
    // the line of the value's last string.
    void EndValue();
    // The charset that the catalogue's header declares, or empty.
    std::u16string DeclaredCharset() const;
    // line: trimmed, begins with "#".
    void AddComment(std::string_view line);
    void AddFlags(TTextView flags);
    // line: trimmed, not blank, no comment. nul: the line may hold a NUL byte.
    [[gnu::flatten]] void AddKeywordLine(std::string_view line, bool nul);
    // The steps of a keyword or string line from its decoding, into out (a pointer to
    // room for its text, or TCheckOnly): returns the end of the text.
    template <class Out>
    Out DecodeKeywordLine(const TKeywords& keywords, std::string_view line, bool nul, Out out);
    // The steps that the keywords of a line take in the entry, in their order.
    void TakeKeywords(const TKeywords& keywords);
    void BeginMsgCtxt();
    void BeginMsgIdPlural();
    void BeginMsgId();
    // index: that of msgstr[index], or -1 for a plain msgstr.
    void BeginMsgStr(int index);
    // Which line may come now: refuses one that the entry cannot take at this point,
    // since it would be merged into the wrong message.
    void CheckMayCome(TLineKind kind, int index = 0) const;
    bool MayCome(TLineKind kind, int index) const;
    std::u16string LastKeyword() const;
    // The line's text (UTF-16 in FLine, or the line's own bytes); refuses bytes that are
    // not UTF-8.
    TTextView DecodeLine(std::string_view line);
    // Adds a text that DecodeLine gave to one of the entry's lists.
    void AddText(std::vector<TText>& list, TTextView text);
    // Whether the text of the keyword line or string line with these keywords is only
    // checked, not stored (SetIdentityOnly).
    bool DropsText(const TKeywords& keywords) const;
    // Decoded text goes to FValue first, and into the entry's MsgCtxt, MsgId or MsgStr
    // (as FTarget says) only when another one or the next entry comes.
    void SelectValue(TTarget target);
    void FlushValue();

    std::int32_t HistCount = 0;
    std::int32_t LineNumber = 0;
    TTarget FTarget = TTarget::MsgStr;
    std::unique_ptr<Entry> entry;
    // The entry that a line which begins the next message completed; FDone holds it.
    Entry* FCompleted = nullptr;
    std::unique_ptr<Entry> FDone;
    bool entryhasdata = false;

    TStage FStage = TStage::None;
    bool FKeepAutoComments = true;
    bool FIdentityOnly = false;
    int FLastIndex = -1; // index of the last msgstr[n] line of the entry
    TLineBuffer<TUnit> FLine; // the line being read, decoded

    std::string FEncoded; // a line given as UTF-16, encoded; reused
    TStringScratch FScratch;
    TValueBuffer<TUnit> FValue; // the value not stored in the entry yet
    std::int32_t FPendingLine = 0; // the line that left FScratch.Bytes pending
    bool FHeaderSeen = false;
    std::u16string FCharset; // declared by the header, when FHeaderSeen
    TLoadError FLastError;
    TLoadWarnings FWarnings;
    // The line being processed, as read.
    std::string_view FLineRead;
    // The last comment line other than "#~", whose text GNU msgfmt does not read.
    std::int32_t FCommentLine = 0;
    TLineListener* FListener = nullptr;
    TReadLine FLineHeard; // what the listener hears of the line just taken
    std::size_t FPiece = 0;
    TTextReader* FReader = nullptr; // the reader that ReadNextEntry read from last
    std::string FPieceBytes; // a piece of a long string, quoted
};

extern template class TBasicLineParser<TPoEntry>;
extern template class TBasicLineParser<TUtf8Entry>;

// The parser of loading, and of the public TPoParser (which names it ahead).
class TLineParser : public TBasicLineParser<TPoEntry> {};
// The parser of the one-pass strip.
using TUtf8LineParser = TBasicLineParser<TUtf8Entry>;

} // namespace poparser::detail
