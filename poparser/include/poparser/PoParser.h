// poparser: an in-memory model of GNU gettext PO catalogues and their text form.
//
// Texts are UTF-16 (std::u16string); lengths and positions count code units. A line
// break inside a stored text is a single LF. File names are std::filesystem::path, so
// they keep the host's native form (bytes on POSIX, UTF-16 on Windows) untouched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace poparser {

// The implementations behind TTextFile and TPoParser, private to the library.
namespace detail {
class TTextReader;
class TLineParser;
class TStripState;
} // namespace detail

// ---------------------------------------------------------------------------
// Failures. Every failure carries its type name and a message; the type name is
// shown in wrapped parser messages and in the tool's failure report.

class Exception : public std::exception {
public:
    explicit Exception(std::u16string message);
    ~Exception() override;

    const std::u16string& Message() const noexcept { return FMessage; }
    virtual std::string_view ClassName() const noexcept { return "Exception"; }
    // The message as UTF-8.
    const char* what() const noexcept override;
    // The code address at which the failure was raised.
    const void* RaiseAddress() const noexcept { return FRaiseAddress; }

protected:
    Exception(std::u16string message, const void* raiseAddress);

private:
    std::u16string FMessage;
    std::string FWhat;
    const void* FRaiseAddress;
};

// A failed number conversion.
class EConvertError : public Exception {
public:
    explicit EConvertError(std::u16string message);
    std::string_view ClassName() const noexcept override { return "EConvertError"; }
};

// A file or console input/output failure with its numeric code.
class EInOutError : public Exception {
public:
    // The message "I/O error <code>".
    explicit EInOutError(int errorCode);
    EInOutError(int errorCode, std::u16string message);
    // With the system's own text for why a file could not be opened or read, which the
    // message may not show ("I/O error 103" does not).
    EInOutError(int errorCode, std::u16string message, std::u16string systemReason);
    std::string_view ClassName() const noexcept override { return "EInOutError"; }
    int ErrorCode() const noexcept { return FErrorCode; }
    // Empty when the failure is not the system's.
    const std::u16string& SystemReason() const noexcept { return FSystemReason; }

private:
    int FErrorCode;
    std::u16string FSystemReason;
};

// A file that cannot be created.
class EFCreateError : public Exception {
public:
    explicit EFCreateError(std::u16string message);
    std::string_view ClassName() const noexcept override { return "EFCreateError"; }
};

// Input/output error codes that the library raises with EInOutError.
inline constexpr int ioInvalidFileName = 3;
inline constexpr int ioFileNotOpen = 103;
inline constexpr int ioFileNotOpenForInput = 104;

// ---------------------------------------------------------------------------
// Shared helpers.

// An ordered list of lines, insertion order, duplicates allowed.
using TStringList = std::vector<std::u16string>;

// Every line followed by CR LF.
std::u16string StringListText(const TStringList& list);

// Removes every leading and trailing code unit at or below U+0020.
std::u16string_view Trim(std::u16string_view s);

// Strict conversions; UTF-8 that is not valid (overlong forms and encoded surrogates
// included) is refused with EConvertError. An unpaired surrogate becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Invalid UTF-8 sequences become U+FFFD: for texts that are only shown.
std::u16string Utf8ToUtf16Lenient(std::string_view utf8);

// Decimal digits of a number, with a minus sign when it is negative.
std::u16string ToDecimal(std::int64_t number);

// Text as it may appear inside a message or a console line: control characters (C0,
// DEL and C1) escaped as the writer escapes them, so that no catalogue or file name can
// send control sequences to a terminal or forge lines.
std::u16string QuoteForMessage(std::u16string_view text);

// The translation of one of the library's message texts for the user's language, or
// the text unchanged when there is none.
std::u16string Translate(std::u16string_view text);

// ---------------------------------------------------------------------------
// Byte streams that entries are written to and files are read from.

class TByteStream {
public:
    virtual ~TByteStream() = default;
    // Writes up to count bytes and returns how many were written; anything short of
    // count is a failed write.
    virtual std::size_t Write(const void* data, std::size_t count) = 0;
};

class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Reads up to capacity bytes into buffer; 0 means end of input. Raises EInOutError
    // when reading fails.
    virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
};

// ---------------------------------------------------------------------------
// One catalogue entry.

// The line end that the writer puts after every line of the text form.
enum class TLineEnds : std::uint8_t { CrLf, Lf };

// The line ends that keep a text's own: LF when its first line end is a lone LF; CR LF
// when that is CR LF or a lone CR, and for a text without any line end. Reads the
// source up to its first CR or LF only.
TLineEnds LineEndsToKeep(TByteSource& source);
// The same for a file; raises EInOutError "I/O error 103" when it cannot be opened, as
// loading does, and EInOutError when reading fails.
TLineEnds LineEndsToKeep(const std::filesystem::path& filename);

// How the writer lays out an entry's lines.
struct TWriteOptions {
    // The line end of every line written.
    TLineEnds LineEnds = TLineEnds::CrLf;
    // Values are cut into pieces of at most this many code units (below 1 counts as 1).
    std::int32_t Width = 70;
    // Values are not cut at the width: a value is one string on its keyword's line, and
    // one whose LFs do not all stand at its end is an empty string there and then one
    // string per line, each ending in its LF, as GNU gettext writes it without wrapping.
    // The header's value is one string per line under its keyword.
    bool NoWrap = false;
};

class TPoEntry {
public:
    TStringList UserCommentList; // "# " lines (and a lone "#")
    TStringList AutoCommentList; // every other "#" line but flags and "#~"
    TStringList HistCommentList; // "#~" lines, unparsed
    std::int32_t IdEntry = -1; // load order; -1 until numbered
    std::int32_t IdLine = 0; // line of the msgid keyword; 0 when not set
    std::u16string MsgId; // plural: singular U+0000 plural; header: empty
    std::u16string MsgStr; // plural forms separated by U+0000
    bool Fuzzy = false;
    TStringList Flags; // the "#," flags other than fuzzy, in order, no duplicates
    bool Obsolete = false; // made from "#~" lines; its MsgId is "##" and a number
    std::u16string MsgCtxt; // the message context; only with HasMsgCtxt
    bool HasMsgCtxt = false; // msgctxt "" is a context too, unlike none
    bool CommentOnly = false; // a block of comment lines that holds no message
    std::int32_t StartLine = 0; // the entry's first line in its file; 0 when not set

    TPoEntry();
    TPoEntry(const TPoEntry&) = default;
    TPoEntry(TPoEntry&&) noexcept = default;
    TPoEntry& operator=(const TPoEntry&) = default;
    TPoEntry& operator=(TPoEntry&&) noexcept = default;
    virtual ~TPoEntry();

    void Assign(const TPoEntry& po);
    void Clear();
    // Appends the entry's PO text form (UTF-8, every line ended as lineEnds says);
    // raises Exception "Error when writing to stream." when the stream falls short.
    void WriteToStream(TByteStream& str, TLineEnds lineEnds = TLineEnds::CrLf) const;
    // The same, laid out as the options say.
    void WriteToStream(TByteStream& str, const TWriteOptions& options) const;
};

// ---------------------------------------------------------------------------
// The kinds of auto comment, and the stripping of some of them.

// What a comment line is to stripping. Every comment line that is not a translator
// comment ("# ", or a lone "#"), a flag line ("#,") or a line of an obsolete entry
// ("#~", "#~|" included) is an auto comment, as the parser sorts them.
enum class TAutoCommentKind : std::uint8_t {
    None, // not an auto comment: never stripped
    Extracted, // "#."
    References, // "#:"
    Previous, // "#|"
    Other, // every other auto comment, such as "#TODO" or "## note"
};

// The kind of a comment line as read (without its line end), trimmed here as the
// parser trims it; None for a line that is no auto comment, or no comment at all.
TAutoCommentKind AutoCommentKind(std::string_view line);
TAutoCommentKind AutoCommentKind(std::u16string_view line);

// Which auto comments stripping removes; the default removes every kind.
struct TStripOptions {
    bool Extracted = true;
    bool References = true;
    bool Previous = true;
    bool Other = true;
    // "#:" lines are kept without the line numbers of their references (a trailing
    // ":DIGITS" of a reference, with a column after it), each file once in an entry,
    // in first-seen order. References overrides it.
    bool LineNumbers = false;
};

// What stripping does with one comment line.
enum class TStripAction : std::uint8_t {
    Keep, // the line stays as it is
    Drop, // the line goes
    Rewrite, // the line is replaced (TCommentStripper::Rewritten)
};

// Stripping of the comment lines of one entry after another, each line on its own: a
// "#:" line with LineNumbers needs the files that the entry's earlier lines named.
class TCommentStripper {
public:
    explicit TCommentStripper(const TStripOptions& options);
    TCommentStripper(const TCommentStripper&) = delete;
    TCommentStripper& operator=(const TCommentStripper&) = delete;
    ~TCommentStripper();

    // The lines that follow belong to another entry.
    void StartEntry();
    // What becomes of one line as read (UTF-8, without its line end) of the entry. A
    // "#:" line whose references all named files that the entry's earlier lines named
    // is dropped.
    TStripAction StripLine(std::string_view line);
    // The line that the last Rewrite replaced it with: "#:" and each file after one
    // space, with the blanks that stood before and after the trimmed line.
    const std::string& Rewritten() const;
    // An entry's auto comment lines as stripping leaves them, the entry's own rule on
    // each line. Starts a new entry.
    void StripList(TStringList& autoComments);

private:
    std::unique_ptr<detail::TStripState> FState;
};

// The entry's AutoCommentList as stripping with the options leaves it.
void StripAutoComments(TPoEntry& entry, const TStripOptions& options);

// The writer's rules one at a time, each a thin routine over the code that
// TPoEntry::WriteToStream runs (the escapes and the UTF-8 encoding of one encoder, the
// cut rule), which applies them to a whole entry in one pass. The text form of an
// entry with CR LF line ends can be put together from them.

// Writes the text as UTF-8 in one request (none for an empty text); an unpaired
// surrogate becomes U+FFFD. Raises Exception "Error when writing to stream." when the
// stream falls short.
void StreamWrite(TByteStream& str, std::u16string_view text);
// StreamWrite of the text, then of CR LF.
void StreamWriteLine(TByteStream& str, std::u16string_view text);
// The text as the inside of a PO string, in double quotes when withQuotes: \", \\,
// \n, \t, \r, the other control characters as three octal digits, and U+0000 as \0,
// or \000 where an octal digit follows it.
std::u16string EscapePoString(std::u16string_view text, bool withQuotes);
// How many code units of text the next piece of a value holds when values are cut
// into pieces of at most width code units.
std::int32_t FindWrapPosition(std::u16string_view text, std::int32_t width);

// ---------------------------------------------------------------------------
// The text file that the parser reads: splits a byte source into lines.
//
// A line ends at LF; carriage returns directly before an LF belong to the line end,
// and any other CR ends a line by itself. A 0x1A byte that is the last byte of the
// input ends it; one with anything after it is left in its line for the parser to
// refuse. A line longer than 2 GiB (2,147,483,648 bytes, with a CR LF after it if it is
// that long exactly) is refused, so that an input that never ends a line cannot take
// all the memory: reading it raises an Exception that says so, and the parser counts
// it as its current line.
class TTextFile {
public:
    explicit TTextFile(TByteSource& source);
    TTextFile(const TTextFile&) = delete;
    TTextFile& operator=(const TTextFile&) = delete;
    ~TTextFile();

    bool Eof();
    // The next line's bytes without its line end; valid until the next call.
    std::string_view ReadLine();

private:
    std::unique_ptr<detail::TTextReader> FReader;
};

// ---------------------------------------------------------------------------
// The line parser: lines in, entries out.

// Where and why reading stopped (the last LoadFromFile, a parser's last failure); Line
// 0 when nothing stopped it.
struct TLoadError {
    std::int32_t Line = 0;
    // One line in plain words; catalogue text in it is quoted through QuoteForMessage.
    std::u16string Reason;
};

// Where a catalogue was read as this library reads it but GNU msgfmt would refuse it
// (a message without msgstr, a keyword in capitals, ...): the first kMost warnings
// found, each a line and a reason, and the number of the others.
struct TLoadWarnings {
    static constexpr std::size_t kMost = 10;
    std::vector<TLoadError> First;
    std::int32_t More = 0;
};

class TPoParser {
public:
    TPoParser();
    TPoParser(const TPoParser&) = delete;
    TPoParser& operator=(const TPoParser&) = delete;
    virtual ~TPoParser();

    // Processes one line (without its line end; the empty string also stands for the
    // end of the input). Returns the completed entry, owned by the parser, or null.
    TPoEntry* AddLine(std::u16string_view line);
    // Feeds lines of the file to AddLine until an entry is complete; null at the end.
    TPoEntry* ReadNextEntry(TTextFile& file);
    std::int32_t CurrentLineNumber() const;
    // The line and reason of the last failure that AddLine or ReadNextEntry raised (the
    // line can be an earlier one than CurrentLineNumber: that of a value whose escaped
    // bytes turn out not to be UTF-8 where it ends).
    const TLoadError& LastError() const;
    // The warnings of every line read so far.
    const TLoadWarnings& Warnings() const;
    // Whether auto comments are stored in the entries (the default) or checked and
    // left out, for a reader that would only throw them away.
    void SetKeepAutoComments(bool keep);

private:
    std::unique_ptr<detail::TLineParser> FImpl;
};

// ---------------------------------------------------------------------------
// The twelve known header fields.

enum TPoHeaderIds : int {
    hiProjectId,
    hiCreationDate,
    hiRevisionDate,
    hiLastTranslator,
    hiLanguageTeam,
    hiLanguage,
    hiMIMEVersion,
    hiContentType,
    hiContentEncoding,
    hiPluralForms,
    hiXGenerator,
    hiXSourceCharset,
};
inline constexpr int PoHeaderCount = 12;

inline constexpr std::array<std::u16string_view, PoHeaderCount> PoHeaderKeys = {
    u"Project-Id-Version:", u"POT-Creation-Date:", u"PO-Revision-Date:",
    u"Last-Translator:",    u"Language-Team:",     u"Language:",
    u"MIME-Version:",       u"Content-Type:",      u"Content-Transfer-Encoding:",
    u"Plural-Forms:",       u"X-Generator:",       u"X-Poedit-SourceCharset:",
};

// Removes the first line (up to the first LF) from s and returns it without the LF.
std::u16string ExtractFirstLine(std::u16string& s);

struct TPoHeader {
    std::array<std::u16string, PoHeaderCount> FHeaderItems;

    void GetFromString(std::u16string_view hs);
    std::u16string ToString() const;
    // ToString, then every line of oldText (a header text) that starts with no known
    // key, in its order and each with an LF: the header text with the fields replaced.
    std::u16string ToStringWithOtherLines(std::u16string_view oldText) const;
    const std::u16string& GetHeaderItem(TPoHeaderIds Index) const { return FHeaderItems[Index]; }
    void SetHeaderItem(TPoHeaderIds Index, std::u16string_view Val);
};

// ---------------------------------------------------------------------------
// The catalogue: entries keyed by the text of their MsgId before its first LF.

// What LoadFromFile keeps of the file.
struct TLoadOptions {
    // When false, auto comment lines are checked like every other line but not
    // stored: for a reader that would only throw them away, which saves their memory
    // and the time to make and free them.
    bool KeepAutoComments = true;
    // With KeepAutoComments, the auto comments stored are those that stripping with
    // these options leaves, each entry's rewritten as stripping rewrites them; without
    // options, every one.
    std::optional<TStripOptions> Strip = std::nullopt;
};

// How SaveToFile creates its file.
struct TSaveOptions {
    // When set, whatever stands at the target path is removed first and the file is
    // created anew, readable by its owner only while it is written; before it is
    // closed it gets the permission bits (and owner and group, where the process may)
    // of this file. When empty, the file is created or truncated.
    std::filesystem::path AttributesFrom;
    // The line end of every line written.
    TLineEnds LineEnds = TLineEnds::CrLf;
    // The cut of values into pieces, as TWriteOptions has it.
    std::int32_t Width = 70;
    bool NoWrap = false;
};

class TPoEntryList {
public:
    TPoEntryList();
    TPoEntryList(const TPoEntryList&) = delete;
    TPoEntryList& operator=(const TPoEntryList&) = delete;
    virtual ~TPoEntryList();

    void Clear();
    // Stores a copy of entry; numbers it first when its IdEntry is negative (on the
    // caller's object too). Raises Exception on a duplicate: an entry of the same
    // context (or none) and MsgId, both obsolete or both not. A block of comments alone
    // is never a duplicate, nor the header.
    void AddEntry(TPoEntry& entry);
    // The same, taking over the entry's texts instead of copying them.
    void AddEntry(TPoEntry&& entry);
    // The entry with this MsgId and no context that is not obsolete; with MsgCtxt, the
    // one in that context.
    TPoEntry* FindEntry(std::u16string_view MsgId);
    const TPoEntry* FindEntry(std::u16string_view MsgId) const;
    TPoEntry* FindEntry(std::u16string_view MsgCtxt, std::u16string_view MsgId);
    const TPoEntry* FindEntry(std::u16string_view MsgCtxt, std::u16string_view MsgId) const;
    // Deletes the entry that FindEntry with the same arguments gives.
    bool DeleteEntry(std::u16string_view MsgId);
    bool DeleteEntry(std::u16string_view MsgCtxt, std::u16string_view MsgId);
    TPoEntry* FindFirst();
    const TPoEntry* FindFirst() const;
    TPoEntry* FindNext(const TPoEntry* po);
    const TPoEntry* FindNext(const TPoEntry* po) const;
    // The first entry of the Index-th sublist in key order, or null.
    TPoEntry* GetItem(std::int32_t Index);
    const TPoEntry* GetItem(std::int32_t Index) const;
    TPoEntry* operator[](std::int32_t Index) { return GetItem(Index); }
    const TPoEntry* operator[](std::int32_t Index) const { return GetItem(Index); }

    const std::u16string& GetHeader(TPoHeaderIds Index) const;
    void SetHeader(TPoHeaderIds Index, std::u16string_view Val);
    void UpdateHeader(TPoEntry& pe);
    bool HeaderChanged() const;
    std::int32_t TotalEntries() const;
    // Every stored entry that holds a message, the header and obsolete entries included:
    // a walk visits these and the blocks of comments alone.
    std::int32_t EntryCount() const;

    // 0 when the whole file was read, else the line number at which reading stopped.
    std::int32_t LoadFromFile(const std::filesystem::path& filename, const TLoadOptions& options = {});
    // The same for the text of a byte source, read to its end.
    std::int32_t LoadFrom(TByteSource& source, const TLoadOptions& options = {});
    void SaveToFile(const std::filesystem::path& filename, bool OrgOrder, const TSaveOptions& options = {});
    // The same text to a byte stream (options.AttributesFrom is not used); raises
    // Exception "Error when writing to stream." when the stream falls short.
    void SaveTo(TByteStream& stream, bool OrgOrder, const TSaveOptions& options = {});
    // The line and reason of the last load's stop, beside its line-number result.
    const TLoadError& LastLoadError() const;
    // The warnings of the last load, up to its end or its stop.
    const TLoadWarnings& LastLoadWarnings() const;

    static std::u16string_view GetSearchKey(std::u16string_view MsgId);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// The order of SaveToFile with OrgOrder: -1, 0 or 1 by IdEntry.
std::int32_t CompareByIdEntry(const TPoEntry& a, const TPoEntry& b);

// ---------------------------------------------------------------------------
// The tool's work in one pass: a catalogue read entry by entry with TPoParser (the same
// grammar, refusals and reasons as loading) and written as it is read, without its
// auto comments. Only what must move is held: what stands before the header, the
// obsolete entries, and the blocks of comments alone that travel with them.

// How the catalogue's text is written back.
enum class TLayout : std::uint8_t {
    // Each entry by its writer, in the order of SaveToFile with OrgOrder after a load.
    Regenerate,
    // Every line as it was read, its line end included, but the auto-comment lines; a
    // block whose lines were all auto comments goes with the blank line that ended it.
    Keep,
};

struct TStripRun {
    TLayout Layout = TLayout::Regenerate;
    // The line end of every line written. None: when regenerating, the line ends that
    // LineEndsToKeep gives for the catalogue; with the layout kept, each line's own.
    std::optional<TLineEnds> LineEnds = TLineEnds::CrLf;
    // Which auto comments go, as TLoadOptions::Strip leaves them after a load: every
    // kind by default.
    TStripOptions Strip;
    // The cut of values when regenerating, as TWriteOptions has it; the kept layout
    // cuts nothing.
    std::int32_t Width = 70;
    bool NoWrap = false;
};

struct TStripResult {
    // The number that EntryCount() gives after loading the same text.
    std::int32_t EntryCount = 0;
    // Where and why reading stopped, as LastLoadError() after loading it; also where a
    // duplicate was refused.
    TLoadError Stop;
    // What LastLoadWarnings() gives after loading it, once the pass reached its end or
    // stopped at a line.
    TLoadWarnings Warnings;
};

// Reads in to its end (or to where reading stops) and writes the catalogue to out as
// run says, filling result as it goes. Raises the failure of loading when a message
// repeats an earlier one's identity (result.Stop then names both lines), EInOutError
// when reading fails, and Exception "Error when writing to stream." when out falls
// short. After a stop or a failure what out holds is no catalogue.
void StripCatalogue(TByteSource& in, TByteStream& out, const TStripRun& run, TStripResult& result);

// StripCatalogue from a catalogue file into a new file. A failure to write the new file
// is held until Close, so that what reading finds (a stop, a duplicate, the count)
// comes first, as when loading came before saving. The new file is removed again unless
// Close was called.
class TStripOutput {
public:
    TStripOutput();
    TStripOutput(const TStripOutput&) = delete;
    TStripOutput& operator=(const TStripOutput&) = delete;
    ~TStripOutput();

    // Opens catalogue as LoadFromFile opens it (raising its failures, "I/O error 103"
    // when it cannot be opened), then creates output as SaveToFile creates its file with
    // save (whose LineEnds run replaces), and makes the pass. copy, when given, takes
    // every byte that the new file takes, as it goes to the file.
    void Strip(const std::filesystem::path& catalogue, const std::filesystem::path& output,
               const TStripRun& run, const TSaveOptions& save, TStripResult& result,
               TByteStream* copy = nullptr);
    // Completes the new file: raises what SaveToFile raises when writing or closing it
    // failed; a file whose writing failed is removed first.
    void Close();
    // Removes the new file without completing it, for a content that is not to be
    // kept: nothing of it is flushed to the disk. Raises what Close raises when
    // creating or writing the file failed.
    void Discard();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace poparser
