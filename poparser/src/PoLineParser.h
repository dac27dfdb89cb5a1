// The line parser behind TPoParser: its state, and the grammar's steps over it.
#pragma once

#include "PoStrings.h"
#include "TextFile.h"

#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace poparser::detail {

// What a line is to the order of an entry's lines.
enum class TLineKind : std::uint8_t {
    Comment,
    Flags,
    String,
    MsgCtxt,
    MsgId,
    MsgIdPlural,
    MsgStr,
    MsgStrIndexed
};

// Which list a trimmed comment line (one that begins with "#") goes to.
enum class TCommentKind : std::uint8_t { Obsolete, Flags, Translator, Auto };
TCommentKind ClassifyComment(std::string_view line);
// The line without the bytes up to 0x20 at either end, as the parser trims every line.
std::string_view TrimBytes(std::string_view s);

// The keywords at the start of a keyword or string line, and what follows them.
struct TKeywords;

// Texts of at least this many code units go into the entry in the buffer that they
// were decoded into, not copied: a long line then costs it no second copy.
inline constexpr std::size_t kLongText = std::size_t{1} << 16;

class TLineParser {
public:
    TLineParser();

    TPoEntry* AddLine(std::u16string_view line);
    TPoEntry* ReadNextEntry(TTextReader& file);
    std::int32_t CurrentLineNumber() const { return LineNumber; }
    const TLoadError& LastError() const { return FLastError; }
    void SetKeepAutoComments(bool keep) { FKeepAutoComments = keep; }

private:
    // Which keyword lines the entry under construction has had.
    enum class TStage : std::uint8_t { None, MsgCtxt, MsgId, MsgIdPlural, MsgStr, MsgStrIndexed };
    // The text that decoded strings go to.
    enum class TTarget : std::uint8_t { MsgStr, MsgId, MsgCtxt };

    // One line's bytes (at least kByteBlock - 1 readable bytes after them) and their
    // marks: its number, the failure that its processing raises wrapped with it, and
    // the entry that a blank line completes.
    TPoEntry* AddBytes(std::string_view bytes, std::uint8_t marks);
    void CountLine();
    [[noreturn]] void RaiseInLine(const Exception& e, std::int32_t line);
    TPoEntry* EndLine(bool nonBlank);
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
    [[noreturn]] void RefuseNotUtf8() const;
    // The charset that the catalogue's header declares, or empty.
    std::u16string DeclaredCharset() const;
    // line: trimmed, begins with "#".
    void AddComment(std::string_view line);
    void AddFlags(std::u16string_view flags);
    // line: trimmed, not blank, no comment. nul: the line may hold a NUL byte.
    void AddKeywordLine(std::string_view line, bool nul);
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
    [[noreturn]] void RefuseOutOfOrder(TLineKind kind, int index) const;
    std::u16string LastKeyword() const;
    // The line's bytes as UTF-16 in FLine; refuses bytes that are not UTF-8.
    std::u16string_view DecodeLine(std::string_view line);
    // Room for units more units, in FLine and after the value.
    char16_t* LineBuffer(std::size_t units);
    void GrowLine(std::size_t units);
    char16_t* ValueEnd(std::size_t units);
    // The first units of FLine as a text of their own, taking its buffer.
    std::u16string TakeLine(std::size_t units);
    // Adds text, which DecodeLine gave, to the list: a long one takes FLine's buffer
    // instead of a copy.
    void AddDecodedLine(TStringList& list, std::u16string_view text);
    // Decoded text goes to FValue first, and into the entry's MsgCtxt, MsgId or MsgStr
    // (as FTarget says) only when another one or the next entry comes: a value of many
    // strings is stored at its exact length at once.
    void SelectValue(TTarget target);
    // Makes room for units more units after the value.
    void GrowValue(std::size_t units);
    // Appends the first units of FLine to the value; a long line that begins a value
    // becomes the value instead of being copied.
    void AppendDecodedLine(std::size_t units);
    void AppendValue(std::u16string_view text);
    void FlushValue();

    std::int32_t HistCount = 0;
    std::int32_t LineNumber = 0;
    TTarget FTarget = TTarget::MsgStr;
    std::unique_ptr<TPoEntry> entry;
    // The entry that a line which begins the next message completed; FDone holds it.
    TPoEntry* FCompleted = nullptr;
    std::unique_ptr<TPoEntry> FDone;
    bool entryhasdata = false;

    TStage FStage = TStage::None;
    bool FKeepAutoComments = true;
    int FLastIndex = -1; // index of the last msgstr[n] line of the entry
    // The buffers' sizes are their room: only the units before FValueSize are the
    // value's, and which of FLine's are the line's the caller knows. They are strings
    // so that a long text can go into the entry without a copy.
    std::u16string FLine; // the line being read, decoded; reused

    std::string FEncoded; // a line given as UTF-16, encoded; reused
    TStringScratch FScratch;
    std::u16string FValue; // the value not stored in the entry yet
    std::size_t FValueSize = 0;
    std::int32_t FPendingLine = 0; // the line that left FScratch.Bytes pending
    bool FHeaderSeen = false;
    std::u16string FCharset; // declared by the header, when FHeaderSeen
    TLoadError FLastError;
};

} // namespace poparser::detail
