// The one-pass strip: each entry that the parser completes is counted, tested for a
// duplicate and written at once. Regenerated, an entry goes to the output unless the
// save order moves it: what comes before the header waits for it, and the obsolete
// entries (with the blocks of comments alone that travel with them) wait for the end.
// With the layout kept the parser's listener copies each line as it is read, and the
// entries serve only the count and the duplicate test: the parser then stores only
// their identities. The entries' texts are UTF-8 throughout.
#include "EntryReading.h"
#include "EntryWriter.h"
#include "FileWriting.h"
#include "IdentitySet.h"
#include "Internal.h"
#include "PoLineParser.h"
#include "TextFile.h"
#include "Utf8Entry.h"
#include "platform/Platform.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace poparser {

namespace {

using detail::TCommentKind;
using detail::TReadLine;
using detail::TUtf8Entry;
using detail::TUtf8List;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Bytes held in memory.
class THeldBytes final : public TByteStream {
public:
    std::size_t Write(const void* data, std::size_t count) override
    {
        FBytes.append(static_cast<const char*>(data), count);
        return count;
    }
    std::string_view Bytes() const { return FBytes; }
    std::string Take() { return std::exchange(FBytes, std::string()); }

private:
    std::string FBytes;
};

std::string_view WithoutByteOrderMark(std::string_view line)
{
    return line.starts_with(kByteOrderMark) ? line.substr(kByteOrderMark.size()) : line;
}

void WriteBytes(TByteStream& out, std::string_view bytes)
{
    if (!bytes.empty() && out.Write(bytes.data(), bytes.size()) != bytes.size())
        throw Exception(Translate(u"Error when writing to stream."));
}

std::string_view LineEndBytes(TLineEnds lineEnds)
{
    return lineEnds == TLineEnds::Lf ? "\n" : "\r\n";
}

// The entry's auto comments as TCommentStripper::StripList leaves them: the same rule
// (StripLine) on each line, which is UTF-8 already.
void StripList(TCommentStripper& stripper, TUtf8List& autoComments)
{
    stripper.StartEntry();
    std::size_t kept = 0;
    for (std::string& line : autoComments) {
        const TStripAction action = stripper.StripLine(line);
        if (action == TStripAction::Drop)
            continue;
        if (action == TStripAction::Rewrite)
            line = stripper.Rewritten();
        if (&autoComments[kept] != &line)
            autoComments[kept] = std::move(line);
        ++kept;
    }
    autoComments.resize(kept);
}

// An entry whose texts hold at least this many bytes is held as itself, not as its text
// form: that would take its size once more while the entry is written, and again while
// it is held.
constexpr std::size_t kLargeEntry = std::size_t{1} << 16;

bool IsLarge(const TUtf8Entry& entry)
{
    std::size_t bytes = entry.MsgId.size() + entry.MsgStr.size() + entry.MsgCtxt.size();
    for (const TUtf8List* list : {&entry.UserCommentList, &entry.AutoCommentList, &entry.HistCommentList}) {
        for (const std::string& line : *list)
            bytes += line.size();
    }
    return bytes >= kLargeEntry;
}

// Output held until its place comes: the text form of entries, and large entries
// themselves, which are written only then.
class THeldOutput {
public:
    // Takes the entry's texts when it is large.
    void Hold(TUtf8Entry& entry, const TWriteOptions& layout)
    {
        if (!IsLarge(entry)) {
            detail::WriteEntry(FBytes, entry, layout);
            return;
        }
        FLarge.push_back({FBytes.Take(), std::move(entry)});
    }

    void Append(THeldOutput&& other)
    {
        if (!other.FLarge.empty()) {
            other.FLarge.front().Before.insert(0, FBytes.Take());
            for (THeld& held : other.FLarge)
                FLarge.push_back(std::move(held));
        }
        WriteBytes(FBytes, other.FBytes.Bytes());
        other = THeldOutput();
    }

    void WriteTo(TByteStream& out, const TWriteOptions& layout)
    {
        for (THeld& held : FLarge) {
            WriteBytes(out, held.Before);
            detail::WriteEntry(out, held.Entry, layout);
            held = THeld();
        }
        WriteBytes(out, FBytes.Bytes());
        *this = THeldOutput();
    }

private:
    struct THeld {
        std::string Before; // the text held before the entry
        TUtf8Entry Entry;
    };
    std::vector<THeld> FLarge;
    THeldBytes FBytes; // after the last large entry
};

// The save order of a loaded catalogue, kept as entries come: the header first, the
// regular entries in file order, the obsolete entries last in file order; a block of
// comments alone goes with the message that followed it (before the header when that
// was the header), and the blocks after the last message last of all.
class TRegenerator {
public:
    TRegenerator(TByteStream& out, const TStripRun& run)
        : FOut(out), FLayout{.Width = run.Width, .NoWrap = run.NoWrap}
    {
        if (!detail::StripsEveryKind(run.Strip))
            FStripper.emplace(run.Strip);
    }

    // Whether the entries come with their auto comments, for the stripper to filter.
    bool KeepsAutoComments() const { return FStripper.has_value(); }
    void SetLineEnds(TLineEnds lineEnds) { FLayout.LineEnds = lineEnds; }

    void Take(TUtf8Entry& entry)
    {
        if (FStripper)
            StripList(*FStripper, entry.AutoCommentList);
        if (entry.CommentOnly) {
            FBlocks.Hold(entry, FLayout);
        } else if (entry.Obsolete) {
            FObsolete.Append(std::move(FBlocks));
            FObsolete.Hold(entry, FLayout);
        } else if (detail::IsHeader(entry)) {
            FBlocks.WriteTo(FOut, FLayout);
            detail::WriteEntry(FOut, entry, FLayout);
            FBeforeHeader.WriteTo(FOut, FLayout);
            FHeaderWritten = true;
        } else if (FHeaderWritten) {
            FBlocks.WriteTo(FOut, FLayout);
            detail::WriteEntry(FOut, entry, FLayout);
        } else {
            FBeforeHeader.Append(std::move(FBlocks));
            FBeforeHeader.Hold(entry, FLayout);
        }
    }

    void Finish()
    {
        FBeforeHeader.WriteTo(FOut, FLayout);
        FObsolete.WriteTo(FOut, FLayout);
        FBlocks.WriteTo(FOut, FLayout);
    }

private:
    TByteStream& FOut;
    std::optional<TCommentStripper> FStripper; // unless every auto comment goes
    TWriteOptions FLayout;
    bool FHeaderWritten = false;
    THeldOutput FBeforeHeader; // the messages before the header, with their blocks
    THeldOutput FObsolete; // the obsolete entries, with their blocks
    THeldOutput FBlocks; // the blocks since the last message
};

// Notes the line end of the first line, which the regenerated text keeps.
class TFirstLineEnd final : public detail::TLineListener {
public:
    void LineRead(const TReadLine& line) override
    {
        if (!FFound) {
            FFound = true;
            FLineEnds = detail::LineEndsKeeping(line.End);
        }
    }
    bool Found() const { return FFound; }
    TLineEnds LineEnds() const { return FLineEnds; }

private:
    bool FFound = false;
    TLineEnds FLineEnds = TLineEnds::CrLf;
};

// The kept layout: each line copied as the parser read it, but the auto comments.
// Lines copied as they stand lie next to each other in the reader's buffer: a run of
// them goes out in one write, before the reader changes its buffer, before any other
// byte is written, and at the end of each entry.
class TLineCopier final : public detail::TLineListener, public detail::TBufferWatcher {
public:
    TLineCopier(TByteStream& out, const TStripRun& run) : FOut(out), FRun(run), FStripper(run.Strip) {}

    void LineRead(const TReadLine& line) override
    {
        if (line.Blank) {
            const bool blockLeftOut = FBlockHasLines && !FBlockKept;
            FBlockHasLines = false;
            FBlockKept = false;
            if (blockLeftOut) {
                LeaveOut(line);
            } else {
                Copy(line.Raw, line.End, line);
                FLastWrittenBlank = true;
            }
            return;
        }
        FBlockHasLines = true;
        if (line.StartsEntry)
            FStripper.StartEntry();
        if (line.Comment && line.Kind == TCommentKind::Auto) {
            const std::string_view bytes = WithoutByteOrderMark(line.Raw);
            switch (FStripper.StripLine(bytes)) {
            case TStripAction::Drop:
                if (line.StartsEntry)
                    FEntryStartLeftOut.assign(line.End.empty() ? std::string_view("\n") : line.End);
                LeaveOut(line);
                return;
            case TStripAction::Rewrite: {
                FBlockKept = true;
                std::string rewritten(bytes.size() < line.Raw.size() ? kByteOrderMark : "");
                rewritten += FStripper.Rewritten();
                CopyNonBlank(line, rewritten);
                return;
            }
            case TStripAction::Keep:
                break;
            }
        }
        FBlockKept = true;
        CopyNonBlank(line, line.Raw);
    }

    void BufferChanges() override { Flush(); }

    // Writes the run of lines held.
    void Flush()
    {
        if (FPending.empty())
            return;
        WriteNow(FPending);
        FPending = {};
    }

    void Finish(bool eofMark)
    {
        if (FByteOrderMarkLeft)
            Write(kByteOrderMark);
        if (eofMark)
            Write("\x1A");
    }

    // Whether the output fell short: the parser, which calls the copier, takes every
    // failure raised on its way for a refused line.
    bool WriteFailed() const { return FWriteFailed; }

private:
    // The catalogue's byte-order mark stays when its first line goes; a line that goes
    // takes any other with it.
    void LeaveOut(const TReadLine& line)
    {
        FByteOrderMarkLeft = FByteOrderMarkLeft || (FAtStart && line.Raw.starts_with(kByteOrderMark));
        FAtStart = false;
    }

    // Obsolete lines right after a message's lines belong to that message: where the
    // line that began their own entry was left out, with no empty line before it, its
    // line end stays as an empty line, so that they keep an entry of their own.
    void CopyNonBlank(const TReadLine& line, std::string_view raw)
    {
        if (!FEntryStartLeftOut.empty() && !FLastWrittenBlank && line.Comment &&
            line.Kind == TCommentKind::Obsolete)
            Copy({}, FEntryStartLeftOut, line);
        FEntryStartLeftOut.clear();
        FLastWrittenBlank = false;
        Copy(raw, line.End, line);
    }

    void WriteNow(std::string_view bytes)
    {
        if (!FWriteFailed && !bytes.empty())
            FWriteFailed = FOut.Write(bytes.data(), bytes.size()) != bytes.size();
    }

    void Write(std::string_view bytes)
    {
        Flush();
        WriteNow(bytes);
    }

    // Bytes of the line as the reader holds them: they join the run when they follow it.
    void WriteHeld(std::string_view bytes)
    {
        if (bytes.empty())
            return;
        if (!FPending.empty() && FPending.data() + FPending.size() == bytes.data()) {
            FPending = std::string_view(FPending.data(), FPending.size() + bytes.size());
            return;
        }
        Flush();
        FPending = bytes;
    }

    // raw and end are held where they are the line's own.
    void Copy(std::string_view raw, std::string_view end, const TReadLine& line)
    {
        if (FByteOrderMarkLeft && !raw.starts_with(kByteOrderMark))
            Write(kByteOrderMark);
        const bool markWritten = FByteOrderMarkLeft;
        FByteOrderMarkLeft = false;
        FAtStart = false;
        if (raw.data() == line.Raw.data())
            WriteHeld(raw);
        else
            Write(raw);
        if (end.empty())
            return;
        if (FRun.LineEnds) {
            Write(LineEndBytes(*FRun.LineEnds));
            return;
        }
        // A lone CR that a left-out line separated from an empty line's LF would join it
        // into one line end, and the empty line would vanish: the empty line ends with a
        // lone CR too.
        if (FLastEndLoneCr && raw.empty() && !markWritten && end.find('\n') != std::string_view::npos)
            end = "\r";
        FLastEndLoneCr = end == "\r";
        if (end.data() == line.End.data())
            WriteHeld(end);
        else
            Write(end);
    }

    TByteStream& FOut;
    const TStripRun& FRun;
    TCommentStripper FStripper;
    bool FBlockHasLines = false; // since the last blank line
    bool FBlockKept = false; // a line of the block was written
    bool FAtStart = true; // no line was taken yet
    bool FByteOrderMarkLeft = false;
    bool FLastEndLoneCr = false;
    bool FWriteFailed = false;
    bool FLastWrittenBlank = true; // the start of the file separates like an empty line
    std::string FEntryStartLeftOut; // the line end of an entry's first line left out
    std::string_view FPending; // the run: in the reader's buffer, not written yet
};

// The duplicate test and the count of every entry the parser completes. Each entry's
// identity is held until the next entry has been read, so that the part of the table
// that its test looks at arrives from memory meanwhile; every outcome still comes in
// the order of the file, a duplicate before anything that reading on finds.
class TEntryCheck {
public:
    explicit TEntryCheck(TStripResult& result) : FResult(result) {}

    // Tests the entry held before, then this one: at once when its identity is long,
    // which would cost a copy to hold, and otherwise once the next entry comes.
    void Check(const TUtf8Entry& entry)
    {
        Release();
        if (entry.CommentOnly)
            return;
        // Obsolete entries are numbered as they come: no two share an identity.
        if (entry.Obsolete) {
            ++FResult.EntryCount;
            return;
        }
        FDigest = detail::IdentityDigest(entry);
        if (entry.MsgId.size() + entry.MsgCtxt.size() > kHeldIdentity) {
            Test(entry);
            return;
        }
        FIdentities.Prefetch(FDigest);
        // What the refusal of a duplicate names, kept since the parser reuses the entry.
        FHeld.MsgId.assign(entry.MsgId);
        FHeld.MsgCtxt.assign(entry.MsgCtxt);
        FHeld.HasMsgCtxt = entry.HasMsgCtxt;
        FHeld.StartLine = entry.StartLine;
        FHolds = true;
    }

    // Tests the entry held, if there is one.
    void Release()
    {
        if (std::exchange(FHolds, false))
            Test(FHeld);
    }

private:
    TStripResult& FResult;
    detail::TIdentitySet FIdentities;
    // Tests and counts the entry whose digest FDigest holds.
    void Test(const TUtf8Entry& entry)
    {
        if (const std::int32_t first = FIdentities.FindOrAdd(FDigest, entry.StartLine); first != 0) {
            // The refusal names the message as loading names it.
            TPoEntry duplicate;
            duplicate.MsgId = Utf8ToUtf16(entry.MsgId);
            duplicate.MsgCtxt = Utf8ToUtf16(entry.MsgCtxt);
            duplicate.HasMsgCtxt = entry.HasMsgCtxt;
            duplicate.StartLine = entry.StartLine;
            FResult.Stop = detail::DuplicateStop(duplicate, first);
            throw detail::DuplicateFailure(duplicate);
        }
        ++FResult.EntryCount;
    }

    static constexpr std::size_t kHeldIdentity = 256;

    bool FHolds = false;
    detail::TDigest FDigest;
    TUtf8Entry FHeld;
};

} // namespace

void StripCatalogue(TByteSource& in, TByteStream& out, const TStripRun& run, TStripResult& result)
{
    result = TStripResult{};
    detail::TTextReader text(in);
    detail::TUtf8LineParser parser;
    TEntryCheck check(result);
    const auto next = [&] {
        TUtf8Entry* entry =
            detail::ReadNextEntryOrStop(parser, text, result.Stop, [&check] { check.Release(); });
        if (entry == nullptr) {
            result.Warnings = parser.Warnings();
            check.Release();
        }
        return entry;
    };
    if (run.Layout == TLayout::Keep) {
        parser.SetKeepAutoComments(false);
        parser.SetIdentityOnly(true);
        TLineCopier copier(out, run);
        parser.SetLineListener(&copier);
        text.SetBufferWatcher(&copier);
        // Each entry's lines are out before its write failure is told, as they were
        // when each line went out at once.
        const auto checkWritten = [&copier] {
            copier.Flush();
            if (copier.WriteFailed())
                throw Exception(Translate(u"Error when writing to stream."));
        };
        try {
            while (const TUtf8Entry* entry = next()) {
                checkWritten();
                text.ReleaseLongLine();
                check.Check(*entry);
            }
        } catch (...) {
            copier.Flush();
            throw;
        }
        checkWritten();
        if (result.Stop.Line == 0)
            copier.Finish(text.EndedWithEofMark());
        checkWritten();
        return;
    }
    TRegenerator regenerator(out, run);
    parser.SetKeepAutoComments(regenerator.KeepsAutoComments());
    // Nothing here reads a line once the parser has it, so a long value is held once.
    parser.SetLongLinePieces(detail::kReadBlock);
    TFirstLineEnd firstLineEnd;
    if (run.LineEnds)
        regenerator.SetLineEnds(*run.LineEnds);
    else
        parser.SetLineListener(&firstLineEnd);
    while (TUtf8Entry* entry = next()) {
        text.ReleaseLongLine();
        if (firstLineEnd.Found()) {
            // Heard once: the other lines need no listener.
            regenerator.SetLineEnds(firstLineEnd.LineEnds());
            parser.SetLineListener(nullptr);
        }
        check.Check(*entry);
        regenerator.Take(*entry);
    }
    if (result.Stop.Line == 0)
        regenerator.Finish();
}

// ---------------------------------------------------------------------------

namespace {

// Passes writes on to the file until one fails; after that, and when there is no file,
// it takes every write and drops it, so that the pass goes on to say what it found.
// The copy, if any, takes every write.
class TWriteFailureHeld final : public TByteStream {
public:
    TWriteFailureHeld(platform::TOutputFile* file, TByteStream* copy) : FFile(file), FCopy(copy) {}

    std::size_t Write(const void* data, std::size_t count) override
    {
        if (FFile != nullptr && !FFailed && FFile->Write(data, count) != count)
            FFailed = true;
        if (FCopy != nullptr)
            FCopy->Write(data, count);
        return count;
    }
    bool Failed() const { return FFailed; }

private:
    platform::TOutputFile* FFile;
    TByteStream* FCopy;
    bool FFailed = false;
};

} // namespace

struct TStripOutput::TImpl {
    std::optional<platform::TOutputFile> File; // once created, until closed or removed
    std::filesystem::path Path;
    bool CreatedAnew = false; // with the attributes of a file, which the platform removes
    std::exception_ptr CreateFailure;
    bool WriteFailed = false;

    // Raises what creating or writing the file met, removing a file that was not
    // written whole.
    void RaiseHeldFailure();
    // Closes the file quietly and removes it.
    void Remove()
    {
        if (!File)
            return;
        File.reset();
        if (CreatedAnew)
            return;
        std::error_code ignored;
        std::filesystem::remove(Path, ignored);
    }
};

TStripOutput::TStripOutput() : FImpl(std::make_unique<TImpl>()) {}

TStripOutput::~TStripOutput()
{
    FImpl->Remove();
}

void TStripOutput::Strip(const std::filesystem::path& catalogue, const std::filesystem::path& output,
                         const TStripRun& run, const TSaveOptions& save, TStripResult& result,
                         TByteStream* copy)
{
    result = TStripResult{};
    FImpl->Remove();
    FImpl->CreateFailure = nullptr;
    FImpl->WriteFailed = false;
    platform::TInputFile input;
    // A catalogue that cannot be opened fails as loading fails: closing it raises.
    if (!input.Open(catalogue)) {
        input.Close();
        return;
    }
    // A file that cannot be created fails where saving would have failed: after the
    // catalogue was read.
    FImpl->File.emplace();
    try {
        FImpl->File->Create(output, save);
        FImpl->Path = output;
        FImpl->CreatedAnew = !save.AttributesFrom.empty();
    } catch (const Exception&) {
        FImpl->File.reset();
        FImpl->CreateFailure = std::current_exception();
    }
    TWriteFailureHeld sink(FImpl->File ? &*FImpl->File : nullptr, copy);
    StripCatalogue(input, sink, run, result);
    FImpl->WriteFailed = sink.Failed();
    input.Close();
}

void TStripOutput::TImpl::RaiseHeldFailure()
{
    if (CreateFailure)
        std::rethrow_exception(std::exchange(CreateFailure, nullptr));
    if (File && WriteFailed) {
        try {
            detail::RaiseFileWriteFailure(*File, Path, Translate(u"Error when writing to stream."));
        } catch (const Exception&) {
            Remove();
            throw;
        }
    }
}

void TStripOutput::Close()
{
    FImpl->RaiseHeldFailure();
    if (!FImpl->File)
        return;
    try {
        detail::CloseWrittenFile(*FImpl->File);
    } catch (const Exception&) {
        // A file that could not be written holds no catalogue; one that was written but
        // could not take the catalogue's access rights keeps the new content.
        if (FImpl->File->LastError() != 0)
            FImpl->Remove();
        else
            FImpl->File.reset();
        throw;
    }
    FImpl->File.reset();
}

void TStripOutput::Discard()
{
    FImpl->RaiseHeldFailure();
    FImpl->Remove();
}

} // namespace poparser
