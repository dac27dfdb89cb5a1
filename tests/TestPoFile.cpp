// Loading and saving whole PO files: round trips over generated catalogues, the order
// of the saved entries, and every failure that this host can produce.
#include "Generators.h"
#include "TestUtil.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <functional>
#include <set>
#if defined(_WIN32)
#include "platform/windows/WinApi.h"
#else
#include <sys/mount.h>
#include <sys/stat.h>
#endif

using namespace poparser;
using testutil::LocaleGuard;
using testutil::ReadBytes;
using testutil::ScratchDir;
using testutil::ToUtf16;
using testutil::ToUtf8;
using testutil::WriteBytes;

namespace {

// --- Helpers ------------------------------------------------------------------------

// The entries of a list in load order (by IdEntry; the walk order breaks ties).
std::vector<TPoEntry> EntriesByIdEntry(const TPoEntryList& list)
{
    // The result holds copies, so a caller may change the list or edit the vector afterwards.
    // CheckRoundTrips relies on this when it empties comment lists between two comparisons.
    std::vector<TPoEntry> out;
    for (const TPoEntry* po = list.FindFirst(); po != nullptr; po = list.FindNext(po))
        out.push_back(*po);
    std::stable_sort(out.begin(), out.end(),
                     [](const TPoEntry& a, const TPoEntry& b) { return a.IdEntry < b.IdEntry; });
    return out;
}

// The generated catalogues do not say on which line each entry begins.
void ExpectSameEntry(const TPoEntry& expected, const TPoEntry& actual, bool compareIdLine)
{
    SCOPED_TRACE("msgid " + ToUtf8(expected.MsgId));
    // EntryDifference answers with text, and an empty text means that the chosen parts agree. The
    // parts are flags in a bit mask, and efIdLine joins them only on request, because an entry
    // keeps its number through a save in file order but not its line.
    EXPECT_EQ(testutil::EntryDifference(actual, expected,
                                        testutil::efContent | testutil::efIdEntry |
                                            (compareIdLine ? testutil::efIdLine : 0u)),
              "");
}

void ExpectSameEntries(const std::vector<TPoEntry>& expected, const std::vector<TPoEntry>& actual,
                       bool compareIdLine)
{
    // ASSERT_EQ leaves only this helper, not the test that called it. It has to come first, since
    // the loop indexes actual by the size of expected and would run past the end of a shorter
    // vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ExpectSameEntry(expected[i], actual[i], compareIdLine);
}

// Callers compare two counts taken around an action, so only the difference matters. On Linux the
// directory iterator holds a descriptor of its own, which is counted in both calls and cancels
// out. On Windows the number covers the process's handles of every kind, not files alone.
std::size_t OpenDescriptorCount()
{
#if defined(_WIN32)
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    return handles;
#else
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
#endif
}

// What an action threw, flattened into plain values for comparison. The code stays -1 and
// systemReason empty for an exception that is not an EInOutError, and also when nothing was
// thrown.
struct Failure {
    std::string type;
    std::string message;
    int code = -1;
    std::string systemReason = {}; // of an EInOutError
};

// Turns a throwing action into a Failure. Handlers are tried in order, so the one that reads an
// error code stands before the general one. ClassName names the class really thrown, which is how
// tests can tell EFCreateError from the type that caught it. An exception of another kind passes
// on to the test framework, and a clean return yields the type "none".
Failure CatchFailure(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EInOutError& e) {
        return {std::string(e.ClassName()), ToUtf8(e.Message()), e.ErrorCode(), ToUtf8(e.SystemReason())};
    } catch (const Exception& e) {
        return {std::string(e.ClassName()), ToUtf8(e.Message())};
    }
    return {"none", ""};
}

#if !defined(_WIN32)
// The text is looked up at the moment of the call, so expected messages built with it follow the
// locale then in force instead of fixed English words.
std::string Reason(int error)
{
    return std::strerror(error);
}

// Messages name the absolute path even when the caller gave a relative one. absolute only puts the
// current directory in front; it does not resolve symbolic links, so a link is named as itself and
// not as its target.
std::string FullText(const std::filesystem::path& path)
{
    return std::filesystem::absolute(path).string();
}
#endif

// What SaveToFile writes, which SaveTo writes to a stream as well.
std::string SaveAndRead(TPoEntryList& list, const std::filesystem::path& path, bool orgOrder)
{
    // Both writers run with the same order and default options on the same list, one after the
    // other. A test that uses this helper therefore checks the stream path as well, and an
    // existing file at the path is overwritten.
    list.SaveToFile(path, orgOrder);
    std::string bytes = ReadBytes(path);
    testutil::MemoryStream stream;
    list.SaveTo(stream, orgOrder);
    // A non-fatal check, because the ASSERT macros return without a value and cannot stand in a
    // function that returns a string.
    EXPECT_EQ(stream.Bytes, bytes) << "SaveTo and SaveToFile differ";
    return bytes;
}

// The text goes to disk byte for byte, so cases can carry their own line ends and malformed bytes.
// The result is 0 when the whole file was read, otherwise the line, counted from 1, at which
// reading stopped. A duplicate msgid arrives as an exception instead.
std::int32_t LoadText(TPoEntryList& list, const std::filesystem::path& path, std::string_view text)
{
    WriteBytes(path, text);
    return list.LoadFromFile(path);
}

// The msgid lines of a saved file in order: `msgid "x"` for a regular entry and
// `#~ msgid "x"` for an obsolete one.
std::vector<std::string> MsgIdLines(std::string_view bytes)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Lines are split at CR LF only, the default line end of a save; text with bare LF would
        // come out as one long line.
        std::size_t end = bytes.find("\r\n", pos);
        // A last line without a line end runs to the end of the text. For the four bytes of
        // "a\r\nb", the first line ends at 1 and the next starts at 3; there the end becomes 4,
        // pos becomes 6, and the loop stops before substr could see a position beyond the text.
        if (end == std::string_view::npos)
            end = bytes.size();
        const std::string_view line = bytes.substr(pos, end - pos);
        // The blank after the keyword matters: it keeps msgid_plural lines out of the result.
        if (line.starts_with("msgid ") || line.starts_with("#~ msgid "))
            out.emplace_back(line);
        pos = end + 2;
    }
    return out;
}

// --- Generated catalogues ------------------------------------------------------------

// --- Round trips -----------------------------------------------------------------------

struct RoundTripCase {
    int catalogues;
    int regular;
    // Has two meanings, told apart in CheckRoundTrips: up to 10 it is the upper end of a range
    // that the catalogues cycle through, above 10 it is the exact number for each catalogue.
    int obsoleteMax;
};

// Takes each catalogue through loading, saving in file order, loading again and saving in key
// order. The steps share one list and depend on their order: its auto comments are emptied
// halfway, so the text in saved must be taken before that, and the key order check at the end
// works on entries without auto comments. The fixed seed lets a failure be repeated.
void CheckRoundTrips(const RoundTripCase& c, std::uint32_t seed)
{
    ScratchDir dir;
    testutil::TFileCatalogueGenerator generator(seed);
    for (int n = 0; n < c.catalogues; ++n) {
        SCOPED_TRACE("catalogue " + std::to_string(n));
        // With obsoleteMax 4, catalogues 0 to 5 get 0, 1, 2, 3, 4 and 0 obsolete entries; with 12,
        // each gets 12.
        const int obsolete = c.obsoleteMax > 10 ? c.obsoleteMax : n % (c.obsoleteMax + 1);
        const auto catalogue = generator.Make(c.regular, obsolete);

        TPoEntryList list;
        ASSERT_EQ(LoadText(list, dir / "in.po", catalogue.text), 0) << catalogue.text;
        // Line numbers are compared here and for the stripped list, because both read the
        // generated text itself. Comparisons after a save leave them out, since saving lays the
        // lines out anew.
        ExpectSameEntries(catalogue.entries, EntriesByIdEntry(list), true);
        if (!catalogue.entries.empty() && catalogue.entries[0].MsgId.empty()) {
            EXPECT_EQ(ToUtf8(list.GetHeader(hiLanguage)), "de");
        }

        const std::string saved = SaveAndRead(list, dir / "a.po", true);
        // Saving must leave the list as it was; a save that renumbered or reordered entries would
        // show in the second file.
        EXPECT_EQ(SaveAndRead(list, dir / "b.po", true), saved) << "saving twice";
        // The three bytes are the UTF-8 byte order mark, which loading accepts at the start of a
        // file but saving does not write.
        EXPECT_FALSE(saved.starts_with("\xEF\xBB\xBF"));

        // Leaving the auto comments out while reading gives what emptying every
        // entry's list afterwards gives, and saves the same bytes.
        TPoEntryList stripped;
        ASSERT_EQ(stripped.LoadFromFile(dir / "in.po", TLoadOptions{.KeepAutoComments = false}), 0);
        std::vector<TPoEntry> withoutAutoComments = catalogue.entries;
        for (TPoEntry& po : withoutAutoComments)
            po.AutoCommentList.clear();
        ExpectSameEntries(withoutAutoComments, EntriesByIdEntry(stripped), true);
        EXPECT_EQ(stripped.EntryCount(), static_cast<std::int32_t>(catalogue.entries.size()));
        for (TPoEntry* po = list.FindFirst(); po != nullptr; po = list.FindNext(po))
            po->AutoCommentList.clear();
        // Both lists have now lost their auto comments, one while reading and one by hand, so
        // equal bytes show that the load option touches nothing else.
        EXPECT_EQ(SaveAndRead(stripped, dir / "s.po", true), SaveAndRead(list, dir / "t.po", true));

        TPoEntryList again;
        ASSERT_EQ(again.LoadFromFile(dir / "a.po"), 0) << saved;
        ExpectSameEntries(catalogue.entries, EntriesByIdEntry(again), false);
        EXPECT_EQ(SaveAndRead(again, dir / "c.po", true), saved) << "saving what was loaded";

        // Key order: the header, the regular entries in walk order, then the obsolete
        // entries in walk order, which loading numbers anew.
        std::vector<TPoEntry> expected;
        std::vector<TPoEntry> obsoleteEntries;
        // The header is written first wherever the walk meets it, so it is fetched by its empty
        // msgid. The loop below then skips regular entries with an empty msgid, or the header
        // would be expected twice.
        if (const TPoEntry* header = list.FindEntry(u""))
            expected.push_back(*header);
        for (const TPoEntry* po = list.FindFirst(); po != nullptr; po = list.FindNext(po)) {
            if (po->Obsolete)
                obsoleteEntries.push_back(*po);
            else if (!po->MsgId.empty())
                expected.push_back(*po);
        }
        // Obsolete entries are keyed "##" plus a number, and the walk orders these keys as text:
        // ##1, ##10, ##11, ##12, ##2. Loading numbers them by their place in the file, so the
        // entry that was ##10 comes back as ##2. The expected keys are rewritten in the same way.
        for (std::size_t k = 0; k < obsoleteEntries.size(); ++k) {
            obsoleteEntries[k].MsgId = u"##" + ToUtf16(std::to_string(k + 1));
            expected.push_back(obsoleteEntries[k]);
        }
        // Loading counts entries from 0 in file order, so after a save in key order the position
        // in expected is the new IdEntry.
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i].IdEntry = static_cast<std::int32_t>(i);
        TPoEntryList keyOrder;
        ASSERT_EQ(LoadText(keyOrder, dir / "d.po", SaveAndRead(list, dir / "e.po", false)), 0);
        ExpectSameEntries(expected, EntriesByIdEntry(keyOrder), false);
    }
}

TEST(PoFileRoundTrip, GeneratedCataloguesKeepEntriesAndBytes)
{
    // Forty catalogues with 0 to 4 obsolete entries, so each of the five counts occurs eight
    // times.
    CheckRoundTrips({40, 30, 4}, 20240501);
}

TEST(PoFileRoundTrip, ADozenObsoleteEntriesKeepTheirOrder)
{
    // Twelve obsolete entries reach two-digit numbers, where order by number and order by text
    // differ: ##2 comes before ##10 by number, but after it as text.
    CheckRoundTrips({6, 8, 12}, 77);
}

// --- Loading ---------------------------------------------------------------------------

std::vector<std::string> MsgIdsByIdEntry(const TPoEntryList& list)
{
    // Gives a compact picture of what a load kept. An obsolete entry appears under its key, such
    // as "##1", and not under its old msgid; the header and a block of comments alone both appear
    // as an empty string.
    std::vector<std::string> out;
    for (const auto& po : EntriesByIdEntry(list))
        out.push_back(ToUtf8(po.MsgId));
    return out;
}

TEST(PoFileLoad, NumbersEntriesInFileOrder)
{
    ScratchDir dir;
    TPoEntryList list;
    // The file starts with a byte order mark, has its header second and ends without a line end.
    // Numbers must therefore come from the position in the file, and the last entry must be taken
    // without a line end to close it.
    const std::string text = "\xEF\xBB\xBFmsgid \"b\"\nmsgstr \"B\"\n\n"
                             "msgid \"\"\nmsgstr \"Language: de\\n\"\n\n"
                             "#~ msgid \"old\"\n#~ msgstr \"alt\"\n\n"
                             "msgid \"a\"\nmsgstr \"A\"";
    ASSERT_EQ(LoadText(list, dir / "in.po", text), 0);
    const auto entries = EntriesByIdEntry(list);
    ASSERT_EQ(entries.size(), 4u);
    // The obsolete entry is stored under the key "##1", although its text in the file says "old".
    const char* const msgids[] = {"b", "", "##1", "a"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].IdEntry, i);
        EXPECT_EQ(ToUtf8(entries[i].MsgId), msgids[i]);
        EXPECT_EQ(entries[i].Obsolete, i == 2);
    }
    EXPECT_EQ(ToUtf8(list.GetHeader(hiLanguage)), "de");
}

TEST(PoFileLoad, ReadsWholeFilesOfEveryShape)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> msgids;
    };
    // Shapes that must load completely, with result 0. The byte 0x1A passes here because it is the
    // very last one; the test of lines that cannot be read shows the same byte stopping the load
    // when more follows it or when it stands within a string or comment.
    const Case cases[] = {
        {"empty file", "", {}},
        {"blank lines only", "\n  \r\n\t\n\n", {}},
        {"last entry without line end", "msgid \"a\"\nmsgstr \"A\"\n\nmsgid \"b\"\nmsgstr \"B\"", {"a", "b"}},
        {"0x1A as the last byte", "msgid \"a\"\nmsgstr \"A\"\n\x1A", {"a"}},
        {"comment-only block", "# note\n#. extracted\n\nmsgid \"a\"\nmsgstr \"A\"\n", {"", "a"}},
        {"CR-only line ends", "msgid \"a\"\rmsgstr \"A\"\r\rmsgid \"b\"\rmsgstr \"B\"\r", {"a", "b"}},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPoEntryList list;
        EXPECT_EQ(LoadText(list, dir / "in.po", c.text), 0);
        EXPECT_EQ(MsgIdsByIdEntry(list), c.msgids);
    }
}

TEST(PoFileLoad, StopsAtTheLineThatCannotBeReadAndKeepsEarlierEntries)
{
    // Lines 1-9: a header and two entries; the failing line is the case's own.
    const std::string head = "msgid \"\"\nmsgstr \"Language: de\\n\"\n\n"
                             "msgid \"one\"\nmsgstr \"eins\"\n\n"
                             "msgid \"two\"\nmsgstr \"zwei\"\n\n";
    struct Case {
        const char* name;
        std::string text;
        // The expected result of LoadFromFile: the number of the line that stopped it, counted
        // over the whole file including the nine lines of head.
        std::int32_t line;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"malformed line 12",
         head + "msgid \"three\"\nmsgstr \"drei\"\nbogus\n\nmsgid \"four\"\n",
         12,
         {"", "one", "two"}},
        {"invalid UTF-8",
         head + "msgid \"three\"\nmsgstr \"dr\xC3\x28i\"\n\nmsgid \"four\"\n",
         11,
         {"", "one", "two"}},
        {"overlong UTF-8", head + "msgid \"\xC0\xAF\"\nmsgstr \"\"\n", 10, {"", "one", "two"}},
        {"invalid UTF-8 in a comment",
         head + "# caf\xE9\nmsgid \"three\"\nmsgstr \"\"\n",
         10,
         {"", "one", "two"}},
        {"0x1A inside a string",
         head + "msgid \"th\x1Aree\"\nmsgstr \"\"\n\nmsgid \"four\"\n",
         10,
         {"", "one", "two"}},
        {"0x1A with more after it", head + "\x1A\nmsgid \"three\"\nmsgstr \"\"\n", 10, {"", "one", "two"}},
        // Auto comment lines are checked alike whether they are kept or not.
        {"invalid UTF-8 in a reference",
         head + "#: caf\xE9.c:1\nmsgid \"three\"\nmsgstr \"\"\n",
         10,
         {"", "one", "two"}},
        {"0x1A in an extracted comment",
         head + "#. a\x1A\nmsgid \"three\"\nmsgstr \"\"\n",
         10,
         {"", "one", "two"}},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (keep ? "" : ", auto comments left out"));
            TPoEntryList list;
            WriteBytes(dir / "in.po", c.text);
            EXPECT_EQ(list.LoadFromFile(dir / "in.po", TLoadOptions{.KeepAutoComments = keep}), c.line);
            EXPECT_EQ(MsgIdsByIdEntry(list), c.kept);
        }
    }
}

TEST(PoFileLoad, StartsWithEmptyHeaderFields)
{
    ScratchDir dir;
    TPoEntryList list;
    ASSERT_EQ(LoadText(list, dir / "a.po", "msgid \"\"\nmsgstr \"Language: de\\nX-Generator: gen\\n\"\n"), 0);
    // Leaves a header change unsaved before the second load, so the test can see that loading
    // drops both the value and the changed mark.
    list.SetHeader(hiLanguageTeam, u"team");
    ASSERT_TRUE(list.HeaderChanged());
    // This header has one field, so a value that survived from the first file would show in the
    // fields checked below.
    ASSERT_EQ(LoadText(list, dir / "b.po", "msgid \"\"\nmsgstr \"Project-Id-Version: p\\n\"\n"), 0);
    EXPECT_EQ(ToUtf8(list.GetHeader(hiProjectId)), "p");
    EXPECT_EQ(ToUtf8(list.GetHeader(hiLanguage)), "");
    EXPECT_EQ(ToUtf8(list.GetHeader(hiXGenerator)), "");
    EXPECT_EQ(ToUtf8(list.GetHeader(hiLanguageTeam)), "");
    EXPECT_FALSE(list.HeaderChanged());
}

TEST(PoFileLoad, ADuplicatePassesToTheCallerAndKeepsEarlierEntries)
{
    struct Case {
        const char* name;
        std::string text;
        // The msgid as the message shows it, in its escaped form: for the msgid with a tab, the
        // message has a backslash and a "t", while kept holds the real tab character.
        std::string duplicate;
        std::vector<std::string> kept;
    };
    // Reading ends at the duplicate, so what follows it is not loaded: in the first case the entry
    // "a" after the second header is missing from kept.
    const Case cases[] = {
        // A block of comments alone before the header is no header of its own (see the
        // placement tests of such blocks); a second header is a duplicate.
        {"the header twice",
         "msgid \"\"\nmsgstr \"Language: de\\n\"\n\nmsgid \"\"\nmsgstr \"\"\n\nmsgid \"a\"\n",
         "",
         {""}},
        {"the same msgid twice",
         "msgid \"a\"\nmsgstr \"\"\n\nmsgid \"b\\tc\"\nmsgstr \"\"\n\nmsgid \"b\\tc\"\n",
         "b\\tc",
         {"a", "b\tc"}},
        // The duplicate comes first in the file, so it is what the caller learns.
        {"a duplicate, then a malformed line",
         "msgid \"a\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"\"\n\nbogus\n",
         "a",
         {"a"}},
        {"a duplicate, then invalid UTF-8", "msgid \"a\"\n\nmsgid \"a\"\n\n# \xFF\n", "a", {"a"}},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPoEntryList list;
        WriteBytes(dir / "in.po", c.text);
        // Compared again after the exception, to show that the file is closed when loading leaves
        // by a throw.
        const std::size_t descriptors = OpenDescriptorCount();
        const Failure failure = CatchFailure([&] { list.LoadFromFile(dir / "in.po"); });
        EXPECT_EQ(failure.type, "Exception");
        EXPECT_EQ(failure.message,
                  "This list of translations cannot handle MsgId duplicates. Please remove the "
                  "duplicate of \"" +
                      c.duplicate + "\".");
        EXPECT_EQ(MsgIdsByIdEntry(list), c.kept);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
}

// FIFOs, devices, errno texts, symbolic links, mounts and permission bits: the Windows
// counterparts are in TestWindows.cpp.
#if !defined(_WIN32)
TEST(PoFileLoad, FilesThatCannotBeReadRaiseAndLeaveTheListEmpty)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "dir");
    // Opening a FIFO for reading normally blocks until a writer comes. None ever does here, so a
    // loader that simply opened the path would hang this test instead of failing it.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // 300 characters are beyond the 255 bytes that common Linux file systems allow for one name.
    const auto tooLong = dir / std::string(300, 'n');
    struct Case {
        const char* name;
        std::filesystem::path path;
        int code;
        std::string message;
        std::string systemReason = {}; // only where the system refused to open or read
    };
    const std::string notRegular = "Not a regular file";
    // The cases fail at different stages: the path cannot be opened, it opens but is not a regular
    // file, or reading itself fails. For the last, /proc/self/mem can be opened, but a read at its
    // start meets address zero, which is not mapped, and gives EIO. The system's reason is
    // expected apart from the message only for failures to open or read, not for the checks on the
    // kind of file or the length of its name.
    const Case cases[] = {
        {"missing file", dir / "missing.po", ioFileNotOpen, "I/O error 103", Reason(ENOENT)},
        {"missing folder", dir / "missing" / "de.po", ioFileNotOpen, "I/O error 103", Reason(ENOENT)},
        {"a file as a folder", dir / "good.po" / "de.po", ioFileNotOpen, "I/O error 103", Reason(ENOTDIR)},
        {"directory", dir / "dir", ioFileNotOpenForInput,
         "Cannot read file \"" + FullText(dir / "dir") + "\". " + notRegular},
        {"FIFO", dir / "fifo", ioFileNotOpenForInput,
         "Cannot read file \"" + FullText(dir / "fifo") + "\". " + notRegular},
        {"device", "/dev/null", ioFileNotOpenForInput, "Cannot read file \"/dev/null\". " + notRegular},
        {"name too long", tooLong, ioInvalidFileName,
         "Cannot open file \"" + FullText(tooLong) + "\". " + Reason(ENAMETOOLONG)},
        {"read error", "/proc/self/mem", EIO, "Cannot read file \"/proc/self/mem\". " + Reason(EIO),
         Reason(EIO)},
    };
    // Must exist before the loop. It is loaded before each failing case, and the case "a file as a
    // folder" needs a real file at this name to get ENOTDIR instead of ENOENT.
    WriteBytes(dir / "good.po", "msgid \"\"\nmsgstr \"Language: de\\n\"\n\nmsgid \"a\"\nmsgstr \"b\"\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPoEntryList list;
        // Fills the list first, so that finding it empty afterwards shows that the failed load
        // cleared the entries and the header fields, and did not merely add nothing.
        ASSERT_EQ(list.LoadFromFile(dir / "good.po"), 0);
        const std::size_t descriptors = OpenDescriptorCount();
        const Failure failure = CatchFailure([&] { list.LoadFromFile(c.path); });
        EXPECT_EQ(failure.type, "EInOutError");
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.systemReason, c.systemReason);
        EXPECT_EQ(list.FindFirst(), nullptr);
        EXPECT_EQ(ToUtf8(list.GetHeader(hiLanguage)), "");
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
}
#endif

// --- Saving ------------------------------------------------------------------------------

TEST(PoFileSave, WritesHeaderFirstThenEntriesThenObsoleteEntries)
{
    // A header that is not first, and obsolete entries ##1 to ##12 spread over the file.
    std::string text = "msgid \"zeta\"\nmsgstr \"Z\"\n\n#~ msgid \"o1\"\n\n"
                       "msgid \"\"\nmsgstr \"Language: de\\n\"\n\n"
                       "msgid \"alpha\"\nmsgstr \"A\"\n\n";
    // The obsolete entries are met in the order o1 to o12, so their names match the numbers that
    // loading gives them. "mid" goes in after o5 to split the run.
    for (int k = 2; k <= 12; ++k) {
        text += "#~ msgid \"o" + std::to_string(k) + "\"\n\n";
        if (k == 5)
            text += "msgid \"mid\"\nmsgstr \"M\"\n\n";
    }
    std::vector<std::string> obsoleteByNumber;
    for (int k = 1; k <= 12; ++k)
        obsoleteByNumber.push_back("#~ msgid \"o" + std::to_string(k) + "\"");
    std::vector<std::string> obsoleteAsText;
    // Order by key compares the numbers as text, so 10, 11 and 12 come between 1 and 2.
    for (const int k : {1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9})
        obsoleteAsText.push_back("#~ msgid \"o" + std::to_string(k) + "\"");
    auto expect = [](std::vector<std::string> regular, const std::vector<std::string>& obsolete) {
        regular.insert(regular.end(), obsolete.begin(), obsolete.end());
        return regular;
    };

    ScratchDir dir;
    TPoEntryList list;
    ASSERT_EQ(LoadText(list, dir / "in.po", text), 0);
    const std::string fileOrder = SaveAndRead(list, dir / "org.po", true);
    // In file order the header is still moved to the front, although it was the third entry, and
    // obsolete entries go behind the regular ones, although o1 was second. Within each group the
    // order of the file stays.
    EXPECT_EQ(MsgIdLines(fileOrder),
              expect({"msgid \"\"", "msgid \"zeta\"", "msgid \"alpha\"", "msgid \"mid\""}, obsoleteByNumber));
    EXPECT_TRUE(fileOrder.starts_with("msgid \"\"\r\n"));
    EXPECT_EQ(MsgIdLines(SaveAndRead(list, dir / "key.po", false)),
              expect({"msgid \"\"", "msgid \"alpha\"", "msgid \"mid\"", "msgid \"zeta\""}, obsoleteAsText));

    // The tool's own output stays as it is.
    TPoEntryList again;
    ASSERT_EQ(again.LoadFromFile(dir / "org.po"), 0);
    EXPECT_EQ(SaveAndRead(again, dir / "org2.po", true), fileOrder);
}

TEST(PoFileSave, LfLineEndsLoadBackToTheSameEntries)
{
    ScratchDir dir;
    testutil::TFileCatalogueGenerator generator(31337);
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE("catalogue " + std::to_string(n));
        const auto catalogue = generator.Make(30, n % 4);
        TPoEntryList list;
        ASSERT_EQ(LoadText(list, dir / "in.po", catalogue.text), 0) << catalogue.text;
        const std::string crLf = SaveAndRead(list, dir / "crlf.po", true);
        TSaveOptions lfLineEnds;
        lfLineEnds.LineEnds = TLineEnds::Lf;
        list.SaveToFile(dir / "lf.po", true, lfLineEnds);
        const std::string lf = ReadBytes(dir / "lf.po");
        EXPECT_EQ(lf.find('\r'), std::string::npos);
        std::string shortened = crLf;
        // Erasing the CR moves the LF to the same index, so the search can go on from there.
        // "a\r\n\r\nb" becomes "a\n\r\nb" and then "a\n\nb". The result must equal the LF file,
        // which shows that the option changes line ends and nothing else.
        for (std::size_t at = shortened.find("\r\n"); at != std::string::npos;
             at = shortened.find("\r\n", at))
            shortened.erase(at, 1);
        EXPECT_EQ(lf, shortened);

        TPoEntryList fromCrLf;
        ASSERT_EQ(fromCrLf.LoadFromFile(dir / "crlf.po"), 0);
        TPoEntryList fromLf;
        ASSERT_EQ(fromLf.LoadFromFile(dir / "lf.po"), 0) << lf;
        ExpectSameEntries(catalogue.entries, EntriesByIdEntry(fromLf), false);
        // Both files have the same number of lines in the same order, so here even the line
        // numbers of the entries must agree.
        ExpectSameEntries(EntriesByIdEntry(fromCrLf), EntriesByIdEntry(fromLf), true);
    }
}

TEST(PoFileSave, CompareByIdEntryOrdersByNumber)
{
    struct Case {
        std::int32_t a, b, expected;
    };
    // The comparison must give exactly -1, 0 or 1 over the whole range. The pairs with INT32_MIN
    // and INT32_MAX, and with INT32_MAX and -1, rule out a plain subtraction, whose result does
    // not fit into 32 bits.
    const Case cases[] = {{0, 1, -1},        {1, 0, 1}, {7, 7, 0}, {-1, 0, -1}, {INT32_MIN, INT32_MAX, -1},
                          {INT32_MAX, -1, 1}};
    for (const auto& c : cases) {
        TPoEntry a;
        TPoEntry b;
        a.IdEntry = c.a;
        b.IdEntry = c.b;
        EXPECT_EQ(CompareByIdEntry(a, b), c.expected) << c.a << " " << c.b;
    }
}

TEST(PoFileSave, OrdersByIdEntryAndKeepsTheWalkOrderForEqualNumbers)
{
    TPoEntryList list;
    // Added out of order on purpose. The walk goes a, b, c, d, e with the numbers 5, 1, 3, 3, 0,
    // so sorting gives e, b, c, d, a. "c" comes before "d" although "d" was added first: the walk
    // decides a tie, not the order of adding.
    for (const auto& [msgid, id] :
         std::vector<std::pair<std::u16string, int>>{{u"a", 5}, {u"d", 3}, {u"b", 1}, {u"c", 3}, {u"e", 0}}) {
        TPoEntry po;
        po.MsgId = msgid;
        po.IdEntry = id;
        list.AddEntry(po);
    }
    ScratchDir dir;
    const std::string saved = SaveAndRead(list, dir / "out.po", true);
    EXPECT_EQ(MsgIdLines(saved), (std::vector<std::string>{"msgid \"e\"", "msgid \"b\"", "msgid \"c\"",
                                                           "msgid \"d\"", "msgid \"a\""}));
    EXPECT_TRUE(saved.starts_with("msgid \"e\"\r\n")) << "no header: the first entry comes first";
}

TEST(PoFileSave, OrdersByIdEntryWhateverTheNumbers)
{
    // Each number once and close together (as loading gives them), numbers repeated,
    // and numbers spread over the whole range; whichever, the order is the walk's,
    // stably sorted.
    std::mt19937 random(20240717);
    const std::int32_t spread[] = {INT32_MIN, INT32_MIN + 1, -7, 0, 1, 1000, 123456789, INT32_MAX};
    ScratchDir dir;
    // The remainder of round by 3 picks the kind of numbers, which gives thirty lists of each kind
    // with 1 to 50 entries.
    for (int round = 0; round < 90; ++round) {
        const int count = 1 + static_cast<int>(random() % 50);
        std::vector<std::int32_t> numbers;
        for (int i = 0; i < count; ++i) {
            switch (round % 3) {
            case 0:
                numbers.push_back(i + static_cast<std::int32_t>(random() % 2));
                break;
            case 1:
                numbers.push_back(static_cast<std::int32_t>(random() % (count + 2)));
                break;
            default:
                numbers.push_back(spread[random() % std::size(spread)]);
            }
        }
        // Adding 0 or 1 to i can give the same number twice: 0+1, 1+0 and 2+1 give 1, 1, 3.
        // Sorting and unique leave 1, 3, so the numbers are distinct and close together with small
        // gaps. Shuffling then separates them from the order of adding. unique needs the sort, as
        // it removes only neighbours that are equal.
        if (round % 3 == 0) {
            std::sort(numbers.begin(), numbers.end());
            numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
            std::shuffle(numbers.begin(), numbers.end(), random);
        }
        TPoEntryList list;
        for (const std::int32_t number : numbers) {
            TPoEntry po;
            po.MsgId = u"m";
            po.MsgId += testutil::ToUtf16(std::to_string(random() % 1000));
            po.MsgId += u'.';
            // The random part may repeat, but the number of entries already in the list does not,
            // so the msgids stay distinct, as in "m417.3". A repeated msgid could not be added as
            // a second entry.
            po.MsgId += testutil::ToUtf16(std::to_string(list.TotalEntries()));
            list.AddEntry(po);
            // Set afterwards: adding would number a negative one anew.
            list.FindEntry(po.MsgId)->IdEntry = number;
        }
        std::vector<std::pair<std::int32_t, std::string>> walk;
        for (const TPoEntry* po = list.FindFirst(); po != nullptr; po = list.FindNext(po))
            walk.emplace_back(po->IdEntry, "msgid \"" + testutil::ToUtf8(po->MsgId) + "\"");
        // The expected order is worked out here from the walk with a plain stable sort,
        // independently of the way the list sorts itself when saving.
        std::stable_sort(walk.begin(), walk.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> expected;
        for (const auto& numbered : walk)
            expected.push_back(numbered.second);
        SCOPED_TRACE(round);
        EXPECT_EQ(MsgIdLines(SaveAndRead(list, dir / "out.po", true)), expected);
    }
}

TEST(PoFileSave, AnEmptyListTruncatesToAnEmptyFile)
{
    ScratchDir dir;
    // The old content is longer than the new, which is nothing, so leftovers would show if the
    // file were opened without being truncated.
    WriteBytes(dir / "out.po", "old content");
    TPoEntryList list;
    list.SaveToFile(dir / "out.po", true);
    EXPECT_EQ(ReadBytes(dir / "out.po"), "");
}

TEST(PoFileSave, RebuildsAChangedHeader)
{
    ScratchDir dir;
    TPoEntryList list;
    ASSERT_EQ(LoadText(list, dir / "in.po", "msgid \"\"\nmsgstr \"Language: de\\nX-Custom: kept\\n\"\n\n"),
              0);
    // Marks the header as changed, so that saving has to build its msgstr again from the fields.
    // X-Custom is not set here and must be carried over from the loaded text. The save also clears
    // the mark, as the check after it shows.
    list.SetHeader(hiLanguage, u"fr");
    list.SaveToFile(dir / "out.po", true);
    EXPECT_FALSE(list.HeaderChanged());
    TPoEntryList again;
    ASSERT_EQ(again.LoadFromFile(dir / "out.po"), 0);
    EXPECT_EQ(ToUtf8(again.GetHeader(hiLanguage)), "fr");
    ASSERT_NE(again.FindEntry(u""), nullptr);
    EXPECT_NE(again.FindEntry(u"")->MsgStr.find(u"X-Custom: kept\n"), std::u16string::npos);
}

// FIFOs, devices, errno texts, symbolic links, mounts and permission bits: the Windows
// counterparts are in TestWindows.cpp.
#if !defined(_WIN32)
TEST(PoFileSave, FilesThatCannotBeCreatedRaiseEFCreateError)
{
    ScratchDir dir;
    std::filesystem::create_directory(dir / "dir");
    WriteBytes(dir / "target.po", "target");
    std::filesystem::create_symlink(dir / "target.po", dir / "link.po");
    WriteBytes(dir / "catalogue.po", "catalogue");
    // A relative path, while the expected message names the absolute one.
    const std::filesystem::path relative = "kalvane-no-such-dir/out.po";
    const auto tooLong = dir / std::string(300, 'n');
    struct Case {
        const char* name;
        std::filesystem::path path;
        // An empty path writes the file in place; a given one makes the file anew and takes the
        // attributes from the file named here.
        std::filesystem::path attributesFrom;
        std::string reason;
    };
    // None of the cases rests on missing permissions, which would not stop root, so the test gives
    // the same results for root and for other users. ELOOP is what open reports when it is told
    // not to follow a link and meets one.
    const Case cases[] = {
        {"missing directory, relative path", relative, "", Reason(ENOENT)},
        {"missing directory, keeping attributes", dir / "missing" / "out.po", dir / "catalogue.po",
         Reason(ENOENT)},
        {"directory at the path", dir / "dir", "", Reason(EISDIR)},
        {"directory at the path, keeping attributes", dir / "dir", dir / "catalogue.po", Reason(EISDIR)},
        {"symbolic link at the path", dir / "link.po", "", Reason(ELOOP)},
        {"name too long", tooLong, "", Reason(ENAMETOOLONG)},
        {"attributes from a missing file", dir / "new.po", dir / "gone.po",
         "Cannot read the attributes of \"" + FullText(dir / "gone.po") + "\". " + Reason(ENOENT)},
    };
    TPoEntryList list;
    TPoEntry po;
    po.MsgId = u"a";
    list.AddEntry(po);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t descriptors = OpenDescriptorCount();
        const Failure failure = CatchFailure([&] { list.SaveToFile(c.path, true, {c.attributesFrom}); });
        EXPECT_EQ(failure.type, "EFCreateError");
        EXPECT_EQ(failure.message, "Cannot create file \"" + FullText(c.path) + "\". " + c.reason);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
    EXPECT_EQ(ReadBytes(dir / "target.po"), "target") << "never written through a symbolic link";
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.po"));
    // The file was not left behind when the attributes it should have taken could not be read.
    EXPECT_FALSE(std::filesystem::exists(dir / "new.po"));
}

// A small file system of its own, to make writing run out of space.
class TmpfsMount {
public:
    TmpfsMount(const std::filesystem::path& dir, const std::string& size) : FDir(dir)
    {
        std::filesystem::create_directory(dir);
        // Mounting needs privileges that a test run may lack, so a failure is only recorded, and
        // tests ask Mounted and skip themselves.
        FMounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    // A copy would unmount the same directory a second time.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    ~TmpfsMount()
    {
        // Detaching succeeds even while a file there is still open, as it may be after a failed
        // test. Without the check on FMounted, a failed mount would be followed by an attempt to
        // unmount something that this object did not mount.
        if (FMounted)
            umount2(FDir.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }

private:
    std::filesystem::path FDir;
    bool FMounted = false;
};

void FillList(TPoEntryList& list, int count)
{
    // IdEntry follows the loop, so a save in file order runs by number: 2 before 10. Saved, an
    // entry takes a little over 150 bytes, because its msgid and msgstr are each wrapped onto a
    // second line. 3000 entries thus come to more than 450,000 bytes, far beyond the 65,536 of the
    // small file systems.
    for (int i = 0; i < count; ++i) {
        TPoEntry po;
        po.MsgId = u"Message number " + ToUtf16(std::to_string(i)) + u" with some text to fill the line";
        po.MsgStr =
            u"Nachricht Nummer " + ToUtf16(std::to_string(i)) + u" mit etwas Text, der die Zeile füllt";
        po.AutoCommentList = {u"#: src/file.cpp:" + ToUtf16(std::to_string(i))};
        po.IdEntry = i;
        list.AddEntry(po);
    }
}

TEST(PoFileSave, AWriteThatFallsShortRaisesWithTheReason)
{
    ScratchDir dir;
    // Declared after dir, so it is destroyed first and the file system is unmounted before the
    // scratch directory goes away.
    TmpfsMount small(dir / "small", "64k");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here: " << Reason(errno);
    // The first is written out only when the file is closed, the second already while
    // entries are written.
    for (const int count : {3000, 30000}) {
        SCOPED_TRACE(count);
        TPoEntryList list;
        FillList(list, count);
        // Written where there is room, as the measure for the shortened file: what reached the
        // full file system must be the beginning of exactly these bytes.
        const std::string complete = SaveAndRead(list, dir / "complete.po", true);
        const auto path = dir / "small" / "out.po";
        const std::size_t descriptors = OpenDescriptorCount();
        const Failure failure = CatchFailure([&] { list.SaveToFile(path, true); });
        EXPECT_EQ(failure.type, "Exception");
        EXPECT_EQ(failure.message, "Error when writing to stream. Cannot write file \"" + FullText(path) +
                                       "\". " + Reason(ENOSPC));
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        const std::string partial = ReadBytes(path);
        EXPECT_LE(partial.size(), 64u * 1024);
        EXPECT_EQ(partial, complete.substr(0, partial.size())) << "the file holds what was written";
        // Frees the space for the next count, which would otherwise start on a file system that is
        // already full.
        std::filesystem::remove(path);
    }
}

// The failure of the file goes through the translations like the stream's, whether it
// comes while entries are written or when the rest is flushed at the end.
TEST(PoFileSave, AWriteThatFallsShortIsReportedInTheUsersLanguage)
{
    KALVANE_POSIX_ONLY();
    ScratchDir dir;
    TmpfsMount small(dir / "small", "64k");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here: " << Reason(errno);
    // Reason is called below while this guard is in force, so the expected system text follows the
    // same locale as the message. The escaped bytes there are the German opening and closing
    // quotation marks.
    const LocaleGuard locale("de_DE.UTF-8", "de");
    ASSERT_TRUE(locale.Ok()) << locale.Missing();
    for (const int count : {3000, 30000}) {
        SCOPED_TRACE(count);
        TPoEntryList list;
        FillList(list, count);
        const auto path = dir / "small" / "out.po";
        const Failure failure = CatchFailure([&] { list.SaveToFile(path, true); });
        EXPECT_EQ(failure.message, "Fehler beim Schreiben in den Datenstrom. Die Datei \xE2\x80\x9E" +
                                       FullText(path) + "\xE2\x80\x9C kann nicht geschrieben werden. " +
                                       Reason(ENOSPC));
        std::filesystem::remove(path);
    }
}

// A file made to replace another is either complete or gone: a partial new content
// must never be taken for the new catalogue.
TEST(PoFileSave, AWriteThatFallsShortRemovesTheFileMadeAnew)
{
    ScratchDir dir;
    TmpfsMount small(dir / "small", "64k");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here: " << Reason(errno);
    WriteBytes(dir / "small" / "de.po", "the catalogue");
    for (const int count : {3000, 30000}) {
        SCOPED_TRACE(count);
        TPoEntryList list;
        FillList(list, count);
        const auto path = dir / "small" / "de.po.tmp";
        const std::size_t descriptors = OpenDescriptorCount();
        // Naming a file to take attributes from is what makes the difference to the test of a
        // plain short write: there the partial file stays, here it is removed. The catalogue
        // itself lies on the same full file system and must keep its content.
        const Failure failure = CatchFailure([&] { list.SaveToFile(path, true, {dir / "small" / "de.po"}); });
        EXPECT_EQ(failure.type, "Exception");
        EXPECT_EQ(failure.message, "Error when writing to stream. Cannot write file \"" + FullText(path) +
                                       "\". " + Reason(ENOSPC));
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(ReadBytes(dir / "small" / "de.po"), "the catalogue");
    }
}

// Without Close (a failure of the writer in between), the file made anew goes too, and
// only that file: another that took its name meanwhile stays.
TEST(OutputFile, AFileMadeAnewAndNeverClosedIsRemoved)
{
    ScratchDir dir;
    WriteBytes(dir / "de.po", "the catalogue");
    {
        platform::TOutputFile file;
        file.Create(dir / "de.po.tmp", {dir / "de.po"});
        ASSERT_EQ(file.Write("abc", 3), 3u);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "de.po.tmp"));
    {
        // The file made here is moved away and a different one takes its name before the
        // destructor runs. Removing by name alone would delete the newcomer.
        platform::TOutputFile file;
        file.Create(dir / "de.po.tmp", {dir / "de.po"});
        std::filesystem::rename(dir / "de.po.tmp", dir / "moved");
        WriteBytes(dir / "de.po.tmp", "someone else's");
    }
    EXPECT_EQ(ReadBytes(dir / "de.po.tmp"), "someone else's");
    EXPECT_EQ(ReadBytes(dir / "de.po"), "the catalogue");
    {
        platform::TOutputFile file;
        // Without a file to take attributes from, the output is written in place, and leaving the
        // scope without Close does not remove it.
        file.Create(dir / "out.po", {});
        ASSERT_EQ(file.Write("abc", 3), 3u);
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "out.po")) << "a file written in place is the caller's";
}

TEST(PoFileSave, AStreamThatFallsShortRaises)
{
    TPoEntryList list;
    FillList(list, 50);
    TSaveOptions lf;
    lf.LineEnds = TLineEnds::Lf;
    testutil::MemoryStream whole;
    list.SaveTo(whole, true, lf);
    // The limits cover a stream that takes nothing, one that takes a single byte, one that breaks
    // off in the middle and one that lacks just the last byte, which a writer that ignored its
    // final result would miss. The accepted bytes must be an exact prefix of the whole text. A
    // stream has no system reason, so the message is the bare sentence.
    for (const std::size_t limit :
         {std::size_t{0}, std::size_t{1}, whole.Bytes.size() / 2, whole.Bytes.size() - 1}) {
        SCOPED_TRACE(limit);
        testutil::MemoryStream shortStream(limit);
        const Failure failure = CatchFailure([&] { list.SaveTo(shortStream, true, lf); });
        EXPECT_EQ(failure.type, "Exception");
        EXPECT_EQ(failure.message, "Error when writing to stream.");
        EXPECT_EQ(shortStream.Bytes, whole.Bytes.substr(0, limit));
    }
}

TEST(PoFileSave, KeepingAttributesReplacesWhatStandsAtThePath)
{
    ScratchDir dir;
    WriteBytes(dir / "catalogue.po", "catalogue");
    WriteBytes(dir / "target.po", "target");
    WriteBytes(dir / "other.po", "other");
    // Two ways in which a name can share content with another file. Writing in place would change
    // target.po through the symbolic link and other.po through the hard link, so both are read
    // again at the end. Without attributes to keep, the same kind of symbolic link is refused.
    std::filesystem::create_symlink(dir / "target.po", dir / "link.po");
    std::filesystem::create_hard_link(dir / "other.po", dir / "hard.po");
    TPoEntryList list;
    FillList(list, 2);
    // Long texts are broken after a blank, and the blank stays at the end of the first piece, so
    // that joining the pieces gives the original text. The letter ü is saved as the two bytes C3
    // BC.
    const std::string expected = "#: src/file.cpp:0\r\n"
                                 "msgid \"Message number 0 with some text to fill the \"\r\n"
                                 "\"line\"\r\n"
                                 "msgstr \"Nachricht Nummer 0 mit etwas Text, der die Zeile \"\r\n"
                                 "\"f\xC3\xBCllt\"\r\n"
                                 "\r\n"
                                 "#: src/file.cpp:1\r\n"
                                 "msgid \"Message number 1 with some text to fill the \"\r\n"
                                 "\"line\"\r\n"
                                 "msgstr \"Nachricht Nummer 1 mit etwas Text, der die Zeile \"\r\n"
                                 "\"f\xC3\xBCllt\"\r\n"
                                 "\r\n";
    for (const char* name : {"link.po", "hard.po", "fresh.po"}) {
        SCOPED_TRACE(name);
        list.SaveToFile(dir / name, true, {dir / "catalogue.po"});
        EXPECT_FALSE(std::filesystem::is_symlink(dir / name));
        EXPECT_EQ(ReadBytes(dir / name), expected);
    }
    EXPECT_EQ(ReadBytes(dir / "target.po"), "target");
    EXPECT_EQ(ReadBytes(dir / "other.po"), "other");
}

TEST(PoFileSave, KeepingAttributesCopiesPermissionBitsAndOwner)
{
    ScratchDir dir;
    WriteBytes(dir / "catalogue.po", "catalogue");
    // Only root may give a file to another user, so foreign ids are tested only then. For other
    // users the new file is expected to carry the ids of the process.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir / "catalogue.po").c_str(), 1234, 5678), 0);
    }
    TPoEntryList list;
    FillList(list, 2);
    // Modes such as 0664 would be cut down by a common umask if they were only passed when
    // creating the file, so they have to be set explicitly. After 0444 the existing out.po is
    // read-only, and the next round must still succeed because the file is replaced and not opened
    // for writing.
    for (const mode_t mode : {0600, 0640, 0604, 0664, 0444, 0755}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod((dir / "catalogue.po").c_str(), mode), 0);
        list.SaveToFile(dir / "out.po", true, {dir / "catalogue.po"});
        struct stat info;
        ASSERT_EQ(stat((dir / "out.po").c_str(), &info), 0);
        // The mask keeps the set-user-id, set-group-id and sticky bits along with the permissions,
        // so an extra bit would be noticed too.
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(info.st_uid, root ? 1234u : geteuid());
        EXPECT_EQ(info.st_gid, root ? 5678u : getegid());
    }
}

// The new content takes the catalogue's name in each way; without a backup path, an old
// backup stays exactly as it was, and the failure says where everything is.
TEST(ReplaceCatalogue, KeepsABackupOnlyWhenGivenAPath)
{
    struct Case {
        const char* name;
        bool withBackup;
        bool oldBackup;
        bool newContentMissing;
    };
    const Case cases[] = {
        {"backup, none before", true, false, false},
        {"backup over an old one", true, true, false},
        {"no backup, none before", false, false, false},
        {"no backup, an old one stays", false, true, false},
        {"no backup, nothing to put in place", false, true, true},
        {"backup, nothing to put in place", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto catalogue = dir / "de.po";
        const auto temporary = dir / "de.po.tmp";
        const auto backup = dir / "de.po.bak";
        WriteBytes(catalogue, "old");
        if (!c.newContentMissing)
            WriteBytes(temporary, "new");
        if (c.oldBackup)
            WriteBytes(backup, "older");
        const platform::TReplaceResult result =
            platform::ReplaceCatalogue(catalogue, temporary, c.withBackup ? backup : std::filesystem::path());
        if (c.newContentMissing) {
            EXPECT_FALSE(result.Done);
            EXPECT_EQ(ToUtf8(result.Problem),
                      "Cannot put the new content in place of \"" + catalogue.string() +
                          "\": " + Reason(ENOENT) + ". The catalogue \"" + catalogue.string() +
                          "\" is unchanged; the new content is in \"" + temporary.string() + "\".");
            EXPECT_EQ(ReadBytes(catalogue), "old");
            // The backup is made before the new content is moved in. When that move fails, an old
            // backup has therefore already been replaced by the current catalogue, while the
            // catalogue itself still has its content. Without a backup path, the "older" file is
            // untouched.
            EXPECT_EQ(ReadBytes(backup), c.withBackup ? "old" : "older");
            continue;
        }
        EXPECT_TRUE(result.Done);
        EXPECT_EQ(ToUtf8(result.Problem), "");
        EXPECT_EQ(ReadBytes(catalogue), "new");
        EXPECT_FALSE(std::filesystem::exists(temporary));
        if (c.withBackup)
            EXPECT_EQ(ReadBytes(backup), "old");
        else if (c.oldBackup)
            EXPECT_EQ(ReadBytes(backup), "older");
        else
            EXPECT_FALSE(std::filesystem::exists(backup));
    }
}

TEST(OutputFile, IsPrivateUntilClosed)
{
    ScratchDir dir;
    WriteBytes(dir / "catalogue.po", "catalogue");
    ASSERT_EQ(chmod((dir / "catalogue.po").c_str(), 0644), 0);
    platform::TOutputFile file;
    file.Create(dir / "out.po", {dir / "catalogue.po"});
    struct stat info;
    ASSERT_EQ(stat((dir / "out.po").c_str(), &info), 0);
    // While it is being written, the file is open to its owner alone, although the catalogue is
    // readable by others. The catalogue's mode is applied by Close, so code that needs the final
    // mode must look after Close and not before.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(file.Write("abc", 3), 3u);
    file.Close();
    ASSERT_EQ(stat((dir / "out.po").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadBytes(dir / "out.po"), "abc");
}
#endif

TEST(OutputFile, WritesEveryByteWhateverTheSizesOfTheWrites)
{
    ScratchDir dir;
    std::mt19937 random(5);
    // The sizes include an empty write, small ones, and ones just below, at, just above and well
    // above 1 MiB, so that small and large writes meet in many combinations. Each Write must
    // report the full length, 0 included.
    const std::size_t sizes[] = {0, 1, 7, 4096, (1u << 20) - 1, 1u << 20, (1u << 20) + 1, 3u << 20};
    std::string expected;
    platform::TOutputFile file;
    file.Create(dir / "out.bin", {});
    for (int i = 0; i < 60; ++i) {
        std::string chunk(sizes[random() % std::size(sizes)], '\0');
        // Arbitrary bytes, among them zeros and line ends, so a string ending at a zero or a
        // translation of line ends would change the content.
        for (auto& c : chunk)
            c = static_cast<char>(random());
        ASSERT_EQ(file.Write(chunk.data(), chunk.size()), chunk.size());
        expected += chunk;
    }
    file.Close();
    EXPECT_EQ(ReadBytes(dir / "out.bin"), expected);
}

TEST(OutputFile, ClosingTwiceIsAnError)
{
    ScratchDir dir;
    platform::TOutputFile file;
    file.Create(dir / "out.po", {});
    file.Close();
    // The first Close gives the file up, so the second finds none open and raises instead of
    // passing quietly. Code that may reach Close twice has to allow for that.
    const Failure failure = CatchFailure([&] { file.Close(); });
    EXPECT_EQ(failure.type, "EInOutError");
    EXPECT_EQ(failure.code, ioFileNotOpen);
}

} // namespace

// Blocks of comments alone and entries with a context, added as loading numbers them
// (the parser that reads them is not needed to place them).
TEST(PoFileSave, BlocksStayInTheirPlaceAndContextsAmongTheEntries)
{
    const auto block = [](std::u16string_view comment, std::int32_t idEntry) {
        TPoEntry e;
        e.CommentOnly = true;
        e.UserCommentList = {std::u16string(comment)};
        e.IdEntry = idEntry;
        return e;
    };
    // A context is both the text and the HasMsgCtxt flag, and they are set together here. With a
    // context, even an empty msgid is an ordinary message and not the header.
    const auto entry = [](std::u16string_view msgId, std::int32_t idEntry,
                          const char16_t* context = nullptr) {
        TPoEntry e;
        e.MsgId = msgId;
        e.IdEntry = idEntry;
        if (context != nullptr) {
            e.MsgCtxt = context;
            e.HasMsgCtxt = true;
        }
        return e;
    };
    // The numbers give the place in the file, from 0 to 8. Without a header the number 2 is left
    // out, which makes a gap, and "# first block" is then followed by the message with the
    // context.
    const auto fill = [&](TPoEntryList& list, bool withHeader) {
        list.AddEntry(entry(u"zeta", 0));
        list.AddEntry(block(u"# first block", 1));
        if (withHeader)
            list.AddEntry(entry(u"", 2));
        list.AddEntry(entry(u"", 3, u"ctx"));
        list.AddEntry(block(u"# second block", 4));
        TPoEntry obsolete = entry(u"##1", 5);
        obsolete.Obsolete = true;
        // The obsolete entry carries its original line here, and this is what is written for it;
        // its key "##1" does not appear in the file.
        obsolete.HistCommentList = {u"#~ msgid \"old\""};
        list.AddEntry(obsolete);
        list.AddEntry(entry(u"alpha", 6));
        TPoEntry emptied = block(u"", 7);
        // Clears the one empty line that block has put in, so the entry is a block without
        // content.
        emptied.UserCommentList.clear();
        list.AddEntry(emptied);
        list.AddEntry(block(u"# last block", 8));
    };
    // The first line of every entry written.
    const auto firstLines = [](const std::string& text) {
        // An entry starts at the first line that is not empty after an empty one. A msgctxt line
        // is joined with the line after it: for msgctxt "ctx" the end is at 13 and the msgid
        // starts at 15. This relies on the text ending its last line with CR LF too, as a save
        // does.
        std::vector<std::string> lines;
        bool start = true;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find("\r\n", at);
            const std::string line = text.substr(at, end - at);
            if (start && !line.empty())
                lines.push_back(line.starts_with("msgctxt")
                                    ? line + " " + text.substr(end + 2, text.find("\r\n", end + 2) - end - 2)
                                    : line);
            start = line.empty();
            at = end + 2;
        }
        return lines;
    };
    struct Case {
        const char* name;
        bool withHeader;
        bool orgOrder;
        std::vector<std::string> expected;
    };
    // In file order each block stays before the message that followed it, the obsolete
    // one too, which is written last; the last block stays last.
    const Case cases[] = {
        {"file order",
         true,
         true,
         {"# first block", "msgid \"\"", "msgid \"zeta\"", "msgctxt \"ctx\" msgid \"\"", "msgid \"alpha\"",
          "# second block", "#~ msgid \"old\"", "# last block"}},
        {"key order",
         true,
         false,
         {"# first block", "msgid \"\"", "# second block", "# last block", "msgctxt \"ctx\" msgid \"\"",
          "msgid \"alpha\"", "msgid \"zeta\"", "#~ msgid \"old\""}},
        {"file order without a header",
         false,
         true,
         {"msgid \"zeta\"", "# first block", "msgctxt \"ctx\" msgid \"\"", "msgid \"alpha\"",
          "# second block", "#~ msgid \"old\"", "# last block"}},
        {"key order without a header",
         false,
         false,
         {"# first block", "# second block", "# last block", "msgctxt \"ctx\" msgid \"\"", "msgid \"alpha\"",
          "msgid \"zeta\"", "#~ msgid \"old\""}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fixes the collation for filling as well as saving, so the expected key order does not
        // depend on the locale of the test run.
        LocaleGuard locale(LC_COLLATE, "C");
        TPoEntryList list;
        fill(list, c.withHeader);
        const std::string text = SaveAndRead(list, dir / "out.po", c.orgOrder);
        EXPECT_EQ(firstLines(text), c.expected) << text;
        // The emptied block leaves not even an empty line.
        EXPECT_EQ(text.find("\r\n\r\n\r\n"), std::string::npos);
    }
}

// A block of comments alone travels with the message that followed it in the file, in
// every order of header, obsolete and regular messages; so saving what was saved and
// loaded again gives the same bytes.
TEST(PoFileSave, ABlockTravelsWithTheMessageThatFollowedIt)
{
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<std::string> expected; // the block and msgid lines, in the order written
    };
    // The cases differ in where the header and the obsolete entry stand in relation to the block
    // "# b". In the first, the block comes first in the file but is written after the header,
    // because the obsolete entry it belongs to goes there. In the last, the collected lines leave
    // out the "#~" line, since it carries no msgid.
    const Case cases[] = {
        {"before an obsolete entry that stands before the header",
         "# b\n\n#~ msgid \"old\"\n#~ msgstr \"o\"\n\nmsgid \"\"\nmsgstr \"h\"\n",
         {"msgid \"\"", "# b", "#~ msgid \"old\""}},
        {"before a message that stands before the header",
         "# b\n\nmsgid \"a\"\nmsgstr \"A\"\n\nmsgid \"\"\nmsgstr \"h\"\n",
         {"msgid \"\"", "# b", "msgid \"a\""}},
        {"directly before the header",
         "msgid \"a\"\nmsgstr \"A\"\n\n# b\n\n# c\n\nmsgid \"\"\nmsgstr \"h\"\n",
         {"# b", "# c", "msgid \"\"", "msgid \"a\""}},
        {"after the last message",
         "#~ msgid \"old\"\n#~ msgstr \"o\"\n\nmsgid \"\"\nmsgstr \"h\"\n\n# b\n",
         {"msgid \"\"", "#~ msgid \"old\"", "# b"}},
        {"the smallest catalogue that showed it", "#\n\n#~\n\nmsgid\"", {"msgid \"\"", "#"}},
    };
    const auto blockAndMsgIdLines = [](std::string_view bytes) {
        std::vector<std::string> out;
        for (std::size_t pos = 0; pos < bytes.size();) {
            // npos is the largest value of its type, so min turns a missing line end into the end
            // of the text.
            const std::size_t end = std::min(bytes.find("\r\n", pos), bytes.size());
            const std::string_view line = bytes.substr(pos, end - pos);
            if (line.starts_with("msgid ") || line.starts_with("#~ msgid ") || line.starts_with("# ") ||
                line == "#")
                out.emplace_back(line);
            pos = end + 2;
        }
        return out;
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPoEntryList list;
        ASSERT_EQ(LoadText(list, dir / "in.po", c.text), 0);
        const std::string saved = SaveAndRead(list, dir / "a.po", true);
        EXPECT_EQ(blockAndMsgIdLines(saved), c.expected) << saved;
        TPoEntryList again;
        ASSERT_EQ(again.LoadFromFile(dir / "a.po"), 0);
        // One save settles the order: loading its output and saving again must not move a block
        // any further.
        EXPECT_EQ(SaveAndRead(again, dir / "b.po", true), saved);
    }
}

// Where a load stops and why, with and without the auto comments kept: a duplicate is
// told at the line where its entry begins (its comments included), against the line
// where the first began; and only the header, never an entry with a context and an
// empty msgid, names the character set that a line which is not UTF-8 is likely in.
TEST(LoadFrom, AStopNamesTheEntrysFirstLineAndTheHeadersCharset)
{
    const std::string advice =
        "; the header declares charset=ISO-8859-1 (convert the catalogue to UTF-8 first, "
        "for example with msgconv --to-code=UTF-8)";
    // A continuation line of the msgstr before it, which makes it a single line in the counts
    // below.
    const std::string latin1 = "\"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n";
    struct Case {
        const char* what;
        std::string text;
        std::int32_t line;
        std::string reason;
        // Decides whether LoadFrom is expected to throw or to return the line.
        bool raises = false; // a duplicate, which the failure report tells as well
    };
    const Case cases[] = {
        {"a duplicate after comments",
         "msgid \"\"\nmsgstr \"\"\n\n#: a.c:1\nmsgid \"a\"\nmsgstr \"x\"\n\n#: b.c:2\n#. note\nmsgid "
         "\"a\"\nmsgstr \"y\"\n",
         8, "the same message was already defined at line 4", true},
        {"a duplicate in a context, after a translator comment",
         "# first\nmsgctxt \"m\"\nmsgid \"a\"\nmsgstr \"\"\n\n# second\n#, fuzzy\nmsgctxt \"m\"\nmsgid "
         "\"a\"\nmsgstr \"\"\n",
         6, "the same message was already defined at line 1", true},
        {"after a context entry that declares a charset",
         "msgctxt \"c\"\nmsgid \"\"\nmsgstr \"\"\n" + latin1 + "\nmsgid \"caf\xE9\"\nmsgstr \"\"\n", 6,
         "The line is not valid UTF-8"},
        {"inside a context entry that declares a charset",
         "msgctxt \"c\"\nmsgid \"\"\nmsgstr \"\"\n" + latin1 + "\"J\xF6rg\\n\"\n", 5,
         "The line is not valid UTF-8"},
        {"the header after a context entry",
         "msgctxt \"c\"\nmsgid \"\"\nmsgstr \"\"\n\nmsgid \"\"\nmsgstr \"\"\n" + latin1 +
             "\nmsgid \"caf\xE9\"\n",
         9, "The line is not valid UTF-8" + advice},
    };
    for (const bool keep : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (keep ? ", auto comments kept" : ""));
            testutil::MemorySource source(c.text);
            TPoEntryList list;
            if (c.raises)
                EXPECT_THROW(list.LoadFrom(source, TLoadOptions{keep}), Exception);
            else
                EXPECT_EQ(list.LoadFrom(source, TLoadOptions{keep}), c.line);
            // LastLoadError is filled whether the load returned a line or threw, so both outcomes
            // are checked in the same way.
            EXPECT_EQ(list.LastLoadError().Line, c.line);
            EXPECT_EQ(ToUtf8(list.LastLoadError().Reason), c.reason);
        }
    }
}
