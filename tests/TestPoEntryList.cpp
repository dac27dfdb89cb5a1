/*
 * Checks a list of translation entries that is grouped into sublists by the first line of each
 * msgid, and the platform collation key that puts those sublists in order. Small tests build
 * entries with Entry or OfKind, add them, and compare what Walk (entry by entry) and Items (first
 * entry of each sublist) read back with exact expected lists. Failures are caught by FailureOf and
 * compared by type name and message. Two property tests run long random sequences against a map
 * keyed by collation key, and the last tests cover contexts, obsolete entries and comment-only
 * blocks. Sort order depends on the process locale, so tests that expect one collation hold a
 * LocaleGuard while they run.
 */
#include "TestUtil.h"
#include "platform/Platform.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace poparser;
using testutil::LocaleGuard;
using testutil::ToUtf8;

namespace {

// The tests compare whole messages with this text, so it must match the list's own wording to the
// letter. DuplicateMessage puts the quoted msgid in place of %s.
constexpr std::u16string_view kDuplicate =
    u"This list of translations cannot handle MsgId duplicates. Please remove the duplicate of \"%s\".";
// FindNext raises this when the given entry's key is in the list but the entry itself is not.
constexpr std::u16string_view kNotFound = u"Error: Specified TPoEntry was not found in list.";

// The default number of -1 means unnumbered: AddEntry then assigns the next number. Zero and above
// are kept as given.
TPoEntry Entry(std::u16string_view msgId, std::u16string_view msgStr = u"", std::int32_t idEntry = -1)
{
    TPoEntry entry;
    entry.MsgId = msgId;
    entry.MsgStr = msgStr;
    entry.IdEntry = idEntry;
    return entry;
}

// Replaces the two characters of %s directly instead of formatting, so per cent signs inside the
// quoted msgid stay as they are. The pattern must occur in kDuplicate, because replace throws when
// find returns npos.
std::u16string DuplicateMessage(std::u16string_view quoted)
{
    std::u16string text(kDuplicate);
    return text.replace(text.find(u"%s"), 2, quoted);
}

// The msgids in walk order.
std::vector<std::u16string> Walk(const TPoEntryList& list)
{
    std::vector<std::u16string> ids;
    for (const TPoEntry* e = list.FindFirst(); e != nullptr; e = list.FindNext(e))
        ids.push_back(e->MsgId);
    return ids;
}

// The msgid of the first entry of every sublist, through Items.
std::vector<std::u16string> Items(const TPoEntryList& list)
{
    std::vector<std::u16string> ids;
    // The loop has no count to go by. It relies on the index operator returning null just past the
    // last sublist.
    for (std::int32_t i = 0; list[i] != nullptr; ++i)
        ids.push_back(list[i]->MsgId);
    return ids;
}

// The type name and message of the failure that f raises.
template <class F>
std::pair<std::string, std::u16string> FailureOf(F f)
{
    // Both texts are copied into the result, so they outlive the exception. An exception of
    // another type is not caught here and fails the test by itself.
    try {
        f();
    } catch (const Exception& e) {
        return {std::string(e.ClassName()), e.Message()};
    }
    // ADD_FAILURE does not stop the test. The empty pair returned after it also differs from any
    // expected failure, so the caller's comparison fails as well.
    ADD_FAILURE() << "nothing was raised";
    return {};
}

// GTEST_FAIL returns from the enclosing function, so this can be used only in a function returning
// void. The guard must be a named variable, since it is evaluated more than once and has to stay
// alive for the rest of the test. The final semicolon comes from the place of use.
#define REQUIRE_LOCALE(guard)                                                                                \
    if (!(guard).Ok())                                                                                       \
    GTEST_FAIL() << (guard).Missing()

// Code points of a UTF-16 text; an unpaired surrogate stands for its own value.
std::u32string CodePoints(std::u16string_view s)
{
    std::u32string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // The length test comes before s[i + 1] is read, so a high surrogate at the very end is
        // kept as it is. As an example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // The low half has been used up. Without this step it would be appended again as an
            // unpaired surrogate.
            ++i;
        }
        out += c;
    }
    return out;
}

// Reduces a comparison result to -1, 0 or 1. string::compare and wcscoll define only the sign of
// what they return, so their raw values cannot be compared with each other.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

TEST(PoEntryList, EmptyListHasNothing)
{
    TPoEntryList list;
    const TPoEntryList& view = list;
    EXPECT_EQ(list.FindFirst(), nullptr);
    EXPECT_EQ(view.FindFirst(), nullptr);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(view[0], nullptr);
    EXPECT_EQ(list.TotalEntries(), 0);
    EXPECT_EQ(list.FindEntry(u""), nullptr);
    EXPECT_EQ(view.FindEntry(u"x"), nullptr);
    EXPECT_FALSE(list.DeleteEntry(u""));
    // An entry whose search key the list does not hold yields null from FindNext, not an
    // exception. In an empty list that is the case for each entry.
    TPoEntry foreign = Entry(u"x");
    EXPECT_EQ(list.FindNext(&foreign), nullptr);
    EXPECT_FALSE(list.HeaderChanged());
    for (int i = 0; i < PoHeaderCount; ++i)
        EXPECT_EQ(list.GetHeader(static_cast<TPoHeaderIds>(i)), u"");
}

// The search key decides which sublist an entry joins. A msgid that starts with LF has the empty
// key, the same one the header has.
TEST(PoEntryList, SearchKeyIsTheTextBeforeTheFirstLf)
{
    EXPECT_EQ(TPoEntryList::GetSearchKey(u""), u"");
    EXPECT_EQ(TPoEntryList::GetSearchKey(u"abc"), u"abc");
    EXPECT_EQ(TPoEntryList::GetSearchKey(u"ab\ncd\nef"), u"ab");
    EXPECT_EQ(TPoEntryList::GetSearchKey(u"\nabc"), u"");
    // The lengths are given because a NUL is ordinary content here and must not end the key. Of
    // the five characters a, NUL, b, LF, c the first three remain.
    EXPECT_EQ(TPoEntryList::GetSearchKey(std::u16string_view(u"a\0b\nc", 5)),
              std::u16string_view(u"a\0b", 3));
}

// The number given to an unnumbered entry is TotalEntries plus one, taken before the entry is
// added. The first entry of an empty list therefore gets 0 + 1 = 1, and the caller's object shows
// it too when it was passed as an lvalue.
TEST(PoEntryList, NumbersUnnumberedEntriesOnTheCallersObjectToo)
{
    TPoEntryList list;
    TPoEntry first = Entry(u"first");
    list.AddEntry(first);
    EXPECT_EQ(first.IdEntry, 1);
    EXPECT_EQ(list.FindEntry(u"first")->IdEntry, 1);

    TPoEntryList numbered;
    // The header carries number 0 and is not part of the total. With three more entries the total
    // is 3, so the next unnumbered entry becomes 4 and not 5.
    TPoEntry header = Entry(u"", u"Language: de\n", 0);
    numbered.AddEntry(header);
    for (std::int32_t i = 1; i <= 3; ++i) {
        TPoEntry e = Entry(u"e" + testutil::ToUtf16(std::to_string(i)), u"", i);
        numbered.AddEntry(e);
    }
    TPoEntry next = Entry(u"next");
    numbered.AddEntry(std::move(next));
    EXPECT_EQ(numbered.FindEntry(u"next")->IdEntry, 4);
    EXPECT_EQ(numbered.FindEntry(u"")->IdEntry, 0);
    // A number given by the caller is stored unchanged, even when it leaves a gap: 17 follows 4
    // here.
    TPoEntry kept = Entry(u"kept", u"", 17);
    numbered.AddEntry(kept);
    EXPECT_EQ(numbered.FindEntry(u"kept")->IdEntry, 17);
}

TEST(PoEntryList, AddEntryCopiesEveryFieldAndKeepsTheCallersEntry)
{
    TPoEntry entry = Entry(u"Hello\nWorld", u"Hallo\nWelt", 7);
    entry.UserCommentList = {u"# note"};
    entry.AutoCommentList = {u"#: a.c:1"};
    entry.HistCommentList = {u"#~ msgid \"x\""};
    entry.IdLine = 12;
    entry.Fuzzy = true;
    entry.Flags = {u"c-format"};
    entry.HasMsgCtxt = true;
    entry.MsgCtxt = u"menu";
    entry.StartLine = 9;
    TPoEntryList list;
    list.AddEntry(entry);
    // The entry has a context, so it must be looked up by context and msgid together. The msgid
    // alone would not find it.
    TPoEntry* stored = list.FindEntry(u"menu", u"Hello\nWorld");
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, &entry);
    EXPECT_EQ(stored->IdEntry, 7);
    // EntryDifference gives an empty text when it finds no difference.
    EXPECT_EQ(testutil::EntryDifference(*stored, entry), "");
    // The caller's entry is its own: changing it leaves the stored copy alone.
    entry.MsgStr = u"changed";
    EXPECT_EQ(stored->MsgStr, u"Hallo\nWelt");
}

// Moving hands over the heap buffers, which shows in the data pointers staying the same. The texts
// have to be long for this: a short string is usually kept inside the string object itself, and
// its address changes with the move.
TEST(PoEntryList, AddEntryFromATemporaryTakesOverTheTexts)
{
    TPoEntry entry =
        Entry(u"A source text long enough to live on the heap", u"And a translation, on the heap too");
    entry.AutoCommentList = {u"#: file.c:1", u"#: file.c:2"};
    // The pointers are read before the move, since afterwards the moved-from strings no longer
    // hold those buffers.
    const char16_t* msgId = entry.MsgId.data();
    const char16_t* msgStr = entry.MsgStr.data();
    const std::u16string* comments = entry.AutoCommentList.data();
    TPoEntryList list;
    list.AddEntry(std::move(entry));
    const TPoEntry* stored = list.FindEntry(u"A source text long enough to live on the heap");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->MsgId.data(), msgId);
    EXPECT_EQ(stored->MsgStr.data(), msgStr);
    EXPECT_EQ(stored->AutoCommentList.data(), comments);
    EXPECT_EQ(stored->IdEntry, 1);

    // A refused entry is not taken: the caller still has all of it.
    TPoEntry again = Entry(u"A source text long enough to live on the heap", u"second translation");
    // The duplicate check must come before anything is moved out of the argument. If it came
    // later, the caller would lose the texts of an entry that the list did not accept.
    EXPECT_THROW(list.AddEntry(std::move(again)), Exception);
    EXPECT_EQ(again.MsgId, u"A source text long enough to live on the heap");
    EXPECT_EQ(again.MsgStr, u"second translation");
}

// The quoted msgid has its control characters written as escapes, so the message stays on one line
// and cannot send control sequences to a terminal. Each case is tried through the copying and the
// moving overload, and neither may change the list.
TEST(PoEntryList, DuplicateMsgIdIsRefusedWithTheMsgIdQuotedSafely)
{
    struct Case {
        std::u16string_view msgId;
        std::u16string_view quoted;
    };
    // Characters without a short escape appear as the octal values of their UTF-8 bytes. ESC 0x1B
    // becomes \033, DEL 0x7F becomes \177, and U+009B is the two bytes C2 9B, hence \302\233. The
    // length of 16 covers seven characters, the NUL and eight more.
    const Case cases[] = {
        {u"Hello", u"Hello"},
        {u"", u""},
        {u"two\nlines", u"two\\nlines"},
        {std::u16string_view(u"%d file\0%d files", 16), u"%d file\\000%d files"},
        {u"esc\x1B[2J\r\t\x7F\u009B", u"esc\\033[2J\\r\\t\\177\\302\\233"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.msgId));
        TPoEntryList list;
        TPoEntry original = Entry(c.msgId, u"first");
        list.AddEntry(original);
        list.AddEntry(Entry(u"other"));
        const auto walkBefore = Walk(list);
        TPoEntry copy = Entry(c.msgId, u"second");
        EXPECT_EQ(FailureOf([&] { list.AddEntry(copy); }),
                  std::make_pair(std::string("Exception"), DuplicateMessage(c.quoted)));
        EXPECT_EQ(FailureOf([&] { list.AddEntry(Entry(c.msgId)); }),
                  std::make_pair(std::string("Exception"), DuplicateMessage(c.quoted)));
        EXPECT_EQ(Walk(list), walkBefore);
        EXPECT_EQ(list.FindEntry(c.msgId)->MsgStr, u"first");
    }
}

TEST(PoEntryList, HeaderFieldsComeOnlyFromTheEntryWithAnEmptyMsgId)
{
    TPoEntryList list;
    TPoEntry header = Entry(u"", u"Project-Id-Version: demo\nLanguage: de\n", 0);
    list.AddEntry(header);
    EXPECT_EQ(list.GetHeader(hiLanguage), u"de");
    EXPECT_EQ(list.GetHeader(hiProjectId), u"demo");
    EXPECT_FALSE(list.HeaderChanged());

    // An LF-initial msgid shares the header's key, but is no header.
    list.AddEntry(Entry(u"\nnot a header", u"Language: fr\n"));
    EXPECT_EQ(list.GetHeader(hiLanguage), u"de");
    // Both entries have the empty search key, so they form a single sublist and Items shows only
    // its first entry. The second one is reached through FindNext.
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u""}));
    EXPECT_EQ(list.FindNext(list.FindEntry(u"")), list.FindEntry(u"\nnot a header"));

    // A second header re-reads the fields, then fails as a duplicate.
    EXPECT_EQ(FailureOf([&] { list.AddEntry(Entry(u"", u"Language: it\nX-Generator: gen\n")); }),
              std::make_pair(std::string("Exception"), DuplicateMessage(u"")));
    // The fields are read before the duplicate is refused, and only those named in the new text
    // are replaced. Language and the generator change, the project id keeps its old value, and the
    // stored header entry keeps its old text.
    EXPECT_EQ(list.GetHeader(hiLanguage), u"it");
    EXPECT_EQ(list.GetHeader(hiXGenerator), u"gen");
    EXPECT_EQ(list.GetHeader(hiProjectId), u"demo");
    EXPECT_EQ(list.FindEntry(u"")->MsgStr, u"Project-Id-Version: demo\nLanguage: de\n");
    EXPECT_EQ(Walk(list), (std::vector<std::u16string>{u"", u"\nnot a header"}));
    EXPECT_FALSE(list.HeaderChanged());

    // Deleting the header leaves the fields.
    EXPECT_TRUE(list.DeleteEntry(u""));
    EXPECT_EQ(list.GetHeader(hiLanguage), u"it");
    EXPECT_EQ(list.FindEntry(u""), nullptr);
}

// The change mark is set when a field receives a different value and cleared by UpdateHeader,
// which writes the fields back into an entry's text. Setting the value a field already has leaves
// the mark as it was, whether set or not.
TEST(PoEntryList, SetHeaderAndUpdateHeader)
{
    TPoEntryList list;
    list.AddEntry(
        Entry(u"", u"Project-Id-Version: demo\nReport-Msgid-Bugs-To: bugs@x\nlanguage: de\nX-Extra: 1\n"));
    list.SetHeader(hiLanguage, u"de");
    EXPECT_FALSE(list.HeaderChanged());
    list.SetHeader(hiLanguage, u"fr");
    EXPECT_TRUE(list.HeaderChanged());
    EXPECT_EQ(list.GetHeader(hiLanguage), u"fr");
    list.SetHeader(hiLanguage, u"fr");
    EXPECT_TRUE(list.HeaderChanged());

    TPoEntry* header = list.FindEntry(u"");
    list.UpdateHeader(*header);
    EXPECT_FALSE(list.HeaderChanged());
    // The fields the list holds come first, in the list's own order and spelling, so "language"
    // after the bug address becomes "Language" before it. The remaining lines, here
    // Report-Msgid-Bugs-To and X-Extra, are taken from the entry's own text and follow in their
    // old order.
    EXPECT_EQ(header->MsgStr,
              u"Project-Id-Version: demo\nLanguage: fr\nReport-Msgid-Bugs-To: bugs@x\nX-Extra: 1\n");

    // Any entry can be given; its text is rebuilt the same way.
    TPoEntry other = Entry(u"x", u"Language: xx\nX-Own: 2");
    list.SetHeader(hiProjectId, u"");
    list.UpdateHeader(other);
    // The emptied project id gets no line. Report-Msgid-Bugs-To is missing because it stood in the
    // header entry's text and not among the list's fields. The last line gains the LF it lacked.
    EXPECT_EQ(other.MsgStr, u"Language: fr\nX-Own: 2\n");
    EXPECT_FALSE(list.HeaderChanged());
}

// Clear drops the entries only. A caller that reuses the list for other contents still sees the
// old header fields until a new header or SetHeader replaces them.
TEST(PoEntryList, ClearKeepsHeaderFieldsAndTheirChangeMark)
{
    TPoEntryList list;
    list.AddEntry(Entry(u"", u"Language: de\n"));
    list.AddEntry(Entry(u"a"));
    list.AddEntry(Entry(u"a\nb"));
    list.SetHeader(hiXGenerator, u"gen");
    list.Clear();
    EXPECT_EQ(list.FindFirst(), nullptr);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(list.TotalEntries(), 0);
    EXPECT_EQ(list.FindEntry(u"a"), nullptr);
    EXPECT_EQ(list.GetHeader(hiLanguage), u"de");
    EXPECT_EQ(list.GetHeader(hiXGenerator), u"gen");
    EXPECT_TRUE(list.HeaderChanged());
    // The same msgids can be added again.
    list.AddEntry(Entry(u"a"));
    list.AddEntry(Entry(u""));
    // The header was added last but comes first, because its empty key sorts before the others.
    EXPECT_EQ(Walk(list), (std::vector<std::u16string>{u"", u"a"}));
}

// Sublists are ordered by key, but inside a sublist only the order of adding counts. That is why
// "b\n2" stays ahead of "b\n1", and "\nx" ahead of the header.
TEST(PoEntryList, SharedFirstLinesShareASublistInOrderOfAdding)
{
    TPoEntryList list;
    for (const auto* id : {u"b\n2", u"a", u"b\n1", u"b", u"c", u"b\n3\n4", u"\nx", u""})
        list.AddEntry(Entry(id));
    EXPECT_EQ(Walk(list),
              (std::vector<std::u16string>{u"\nx", u"", u"a", u"b\n2", u"b\n1", u"b", u"b\n3\n4", u"c"}));
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"\nx", u"a", u"b\n2", u"c"}));
    for (const auto* id : {u"b\n2", u"b\n1", u"b", u"b\n3\n4", u"", u"\nx"})
        EXPECT_EQ(list.FindEntry(id)->MsgId, id);
    // The sublist for "b" exists, but a lookup compares the whole msgid, and none of its entries
    // is "b" followed by a bare LF.
    EXPECT_EQ(list.FindEntry(u"b\n"), nullptr);
    EXPECT_EQ(list.FindNext(list.FindEntry(u"b\n2")), list.FindEntry(u"b\n1"));
    EXPECT_EQ(list.FindNext(list.FindEntry(u"b\n3\n4")), list.FindEntry(u"c"));
    EXPECT_EQ(list[4], nullptr);
    // A negative index gives null just as one past the end does, down to the smallest value.
    EXPECT_EQ(list[-1], nullptr);
    EXPECT_EQ(list[INT32_MIN], nullptr);
}

TEST(PoEntryList, MsgIdsThatDifferInCaseHaveKeysOfTheirOwn)
{
    TPoEntryList list;
    for (const auto* id : {u"file", u"File", u"FILE", u"File\nmore"})
        list.AddEntry(Entry(id));
    EXPECT_EQ(Items(list).size(), 3u);
    for (const auto* id : {u"file", u"File", u"FILE", u"File\nmore"})
        EXPECT_EQ(list.FindEntry(id)->MsgId, id);
    // "File\nmore" has the key "File", so it follows that entry directly and joins neither "file"
    // nor "FILE".
    EXPECT_EQ(list.FindNext(list.FindEntry(u"File")), list.FindEntry(u"File\nmore"));
}

TEST(PoEntryList, DeletingKeepsOrderAndDropsEmptySublists)
{
    TPoEntryList list;
    for (const auto* id : {u"a", u"b\n1", u"b\n2", u"b\n3", u"c"})
        list.AddEntry(Entry(id));
    EXPECT_TRUE(list.DeleteEntry(u"b\n2"));
    EXPECT_FALSE(list.DeleteEntry(u"b\n2"));
    // "b" is the key of a sublist but not the msgid of an entry, so nothing is deleted. The
    // sublist must not be taken as a match.
    EXPECT_FALSE(list.DeleteEntry(u"b"));
    EXPECT_EQ(Walk(list), (std::vector<std::u16string>{u"a", u"b\n1", u"b\n3", u"c"}));
    EXPECT_TRUE(list.DeleteEntry(u"b\n1"));
    // Once the first entry of a sublist is gone, the next one stands for it at the same index.
    EXPECT_EQ(list[1]->MsgId, u"b\n3");
    EXPECT_TRUE(list.DeleteEntry(u"b\n3"));
    // A sublist that loses its last entry disappears, so "c" moves from index 2 to 1. An empty
    // sublist left behind would make Items stop early or FindNext fail to reach "c".
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"a", u"c"}));
    EXPECT_EQ(list.FindNext(list.FindEntry(u"a")), list.FindEntry(u"c"));
    EXPECT_EQ(list.FindEntry(u"b\n3"), nullptr);
    EXPECT_TRUE(list.DeleteEntry(u"a"));
    EXPECT_EQ(list.FindFirst()->MsgId, u"c");
    EXPECT_TRUE(list.DeleteEntry(u"c"));
    EXPECT_EQ(list.FindFirst(), nullptr);
    EXPECT_EQ(list.TotalEntries(), 0);
}

// FindNext has three outcomes for an entry: the successor or null for one the list owns, an
// exception for a foreign one whose key is present, and null for a foreign one whose key is
// absent.
TEST(PoEntryList, FindNextKnowsTheListsOwnEntriesByIdentity)
{
    TPoEntryList list;
    list.AddEntry(Entry(u"a"));
    list.AddEntry(Entry(u"a\nb"));
    list.AddEntry(Entry(u"c"));
    const auto raised = std::make_pair(std::string("Exception"), std::u16string(kNotFound));
    const TPoEntryList& view = list;
    // The first two msgids are in the list and the third only shares its key with them. All three
    // raise, because entries are compared by address and not by contents.
    for (const auto* id : {u"a", u"a\nb", u"a\nz"}) {
        SCOPED_TRACE(ToUtf8(id));
        // An entry with the same contents is still not one of the list's own.
        const TPoEntry foreign = Entry(id);
        EXPECT_EQ(FailureOf([&] { list.FindNext(&foreign); }), raised);
        EXPECT_EQ(FailureOf([&] { view.FindNext(&foreign); }), raised);
    }
    const TPoEntry unknownKey = Entry(u"b\na");
    EXPECT_EQ(list.FindNext(&unknownKey), nullptr);
    EXPECT_EQ(view.FindNext(&unknownKey), nullptr);

    // Changing what the walk hands out, MsgId aside, is safe and lasts.
    for (TPoEntry* e = list.FindFirst(); e != nullptr; e = list.FindNext(e)) {
        e->MsgStr = e->MsgId + u"!";
        e->AutoCommentList.clear();
    }
    EXPECT_EQ(view.FindEntry(u"a\nb")->MsgStr, u"a\nb!");
    EXPECT_EQ(view.FindNext(view.FindFirst()), view.FindEntry(u"a\nb"));
}

// The numbers are compared as text, so "##10" sorts between "##1" and "##2". With no LF in them,
// each msgid is a key of its own, and Items gives the same order as Walk.
TEST(PoEntryList, ObsoleteNumbersWalkDigitByDigit)
{
    TPoEntryList list;
    for (int i = 1; i <= 12; ++i)
        list.AddEntry(Entry(u"##" + testutil::ToUtf16(std::to_string(i))));
    const std::vector<std::u16string> expected = {u"##1", u"##10", u"##11", u"##12", u"##2", u"##3",
                                                  u"##4", u"##5",  u"##6",  u"##7",  u"##8", u"##9"};
    EXPECT_EQ(Walk(list), expected);
    EXPECT_EQ(Items(list), expected);
}

// The total leaves out the whole first sublist if the header is its first entry, and nothing
// otherwise. Header, "\nx" and "a" give 3 - 2 = 1, while "\nx", header and "a" give 3. Deleting
// the header from the first of these puts "\nx" in front, and the total rises to 2.
TEST(PoEntryList, TotalEntriesLeavesOutTheSublistThatTheHeaderStarts)
{
    struct Case {
        std::vector<std::u16string> add;
        std::vector<std::u16string> remove;
        std::int32_t total;
    };
    const Case cases[] = {
        {{}, {}, 0},
        {{u""}, {}, 0},
        {{u"", u"a", u"b"}, {}, 2},
        {{u"", u"\nx", u"a"}, {}, 1},
        {{u"\nx", u"", u"a"}, {}, 3},
        {{u"", u"\nx", u"a"}, {u""}, 2},
        {{u"a", u"b\nc", u"b\nd"}, {}, 3},
        {{u"", u"a"}, {u"a"}, 0},
    };
    for (const auto& c : cases) {
        TPoEntryList list;
        for (const auto& id : c.add)
            list.AddEntry(Entry(id));
        // Removal comes after all entries are added, so the total has to follow a change of the
        // first entry in the sublist.
        for (const auto& id : c.remove)
            EXPECT_TRUE(list.DeleteEntry(id));
        EXPECT_EQ(list.TotalEntries(), c.total);
    }
}

TEST(PoEntryList, MessagesPassThroughTheTranslationLookup)
{
    KALVANE_POSIX_ONLY();
    // The guard has to be in place before the failures are raised, since the messages are looked
    // up at that moment. Only the fixed text is translated; the quoted msgid stays the same.
    const LocaleGuard locale("de_DE.UTF-8", "de");
    REQUIRE_LOCALE(locale);
    TPoEntryList list;
    list.AddEntry(Entry(u"a\nb"));
    const auto duplicate = FailureOf([&] { list.AddEntry(Entry(u"a\nb")); });
    const TPoEntry foreign = Entry(u"a");
    const auto notFound = FailureOf([&] { list.FindNext(&foreign); });
    EXPECT_EQ(duplicate.second,
              u"Diese Liste von Übersetzungen kann doppelte MsgIds nicht verarbeiten. Bitte "
              u"entfernen Sie das Duplikat von \"a\\nb\".");
    EXPECT_EQ(notFound.second, u"Fehler: Der angegebene TPoEntry wurde in der Liste nicht gefunden.");
}

// All entries share one key, which makes a single sublist of 300,000 entries. If freeing one entry
// led to a nested call for the next, that many levels could exhaust the stack.
TEST(PoEntryList, LongWalksOfOneKeyAreFreedWithoutRecursion)
{
    constexpr int kEntries = 300000;
    TPoEntryList list;
    for (int i = 0; i < kEntries; ++i) {
        std::u16string key = u"\n";
        key += testutil::ToUtf16(std::to_string(i));
        list.AddEntry(Entry(key));
    }
    // Without a header at the front of the sublist, all its entries count.
    EXPECT_EQ(list.TotalEntries(), kEntries);
    for (int i = 0; i < kEntries; i += 2)
        ASSERT_TRUE(list.DeleteEntry(u"\n" + testutil::ToUtf16(std::to_string(i))));
    // After the even numbers are deleted, 1, 3, ... 299999 remain. The counter goes up by two with
    // each entry and ends at 299999 + 2 = kEntries + 1, which also proves that none is missing at
    // the end.
    int next = 1;
    for (const TPoEntry* e = list.FindFirst(); e != nullptr; e = list.FindNext(e), next += 2)
        ASSERT_EQ(e->MsgId, u"\n" + testutil::ToUtf16(std::to_string(next)));
    EXPECT_EQ(next, kEntries + 1);
    list.Clear();
    for (int i = 0; i < kEntries; ++i)
        list.AddEntry(Entry(u"shared first line\n" + testutil::ToUtf16(std::to_string(i))));
    // The list is left full on purpose, so that the destructor has one long sublist to free, as
    // Clear had before.
    EXPECT_EQ(Items(list).size(), 1u);
    // The destructor frees them.
}

// The list against a plain model over a long random sequence of operations: entries
// grouped by the collation key of their search key, groups in the order of those keys,
// entries of a group in order of adding. Under the German collation some distinct keys
// collate equal and share a group.
void CheckAgainstModel(unsigned seed)
{
    // LF is listed twice so that shared first lines come up often. The unpaired surrogate and the
    // NUL check that odd contents survive, and U+0378 and U+0379 are distinct keys that collate
    // equal in German.
    const std::u16string_view pieces[] = {
        u"a",      u"A",      u"b",          u"\n",     u"\n",     u"#",      u"1",
        u"\u00E4", u"\uFF21", u"\U0001F600", u"\xD800", u"\u0378", u"\u0379", std::u16string_view(u"\0", 1)};
    std::mt19937 random(seed);
    const auto randomId = [&] {
        std::u16string id;
        // Zero to four pieces. Zero gives the empty msgid, so headers are added and deleted often
        // during the run.
        const int n = static_cast<int>(random() % 5);
        for (int i = 0; i < n; ++i)
            id += pieces[random() % std::size(pieces)];
        return id;
    };
    const auto groupOf = [](const std::u16string& id) {
        return platform::CollationKey(TPoEntryList::GetSearchKey(id));
    };

    struct Stored {
        std::u16string msgStr;
        std::int32_t idEntry;
    };
    // std::map keeps the collation keys in byte order, which is the order the list's sublists must
    // have.
    std::map<std::string, std::vector<std::u16string>> sublists; // collation key -> msgids
    std::map<std::u16string, Stored> stored;
    const auto modelWalk = [&] {
        std::vector<std::u16string> walk;
        for (const auto& [key, ids] : sublists)
            walk.insert(walk.end(), ids.begin(), ids.end());
        return walk;
    };
    // Repeats the rule for TotalEntries. The empty key sorts first, so only the first group can
    // hold the header. Calling front() requires that no empty group stays in the map, which the
    // delete branch takes care of.
    const auto modelTotal = [&] {
        std::int32_t total = static_cast<std::int32_t>(stored.size());
        if (!sublists.empty() && sublists.begin()->second.front().empty())
            total -= static_cast<std::int32_t>(sublists.begin()->second.size());
        return total;
    };
    // About half of the picks come from the stored msgids. With random texts alone, lookups and
    // deletions would seldom hit an entry.
    const auto anyId = [&] {
        if (stored.empty() || random() % 2 == 0)
            return randomId();
        auto it = stored.begin();
        std::advance(it, random() % stored.size());
        return it->first;
    };

    TPoEntryList list;
    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE(step);
        // Of 100 steps, on average 40 add, 15 look up, 20 delete, 10 ask for a successor, 5 ask
        // with a foreign entry, 9 compare everything and 1 clears the list.
        const unsigned op = random() % 100;
        if (op < 40) {
            const std::u16string id = randomId();
            // One entry in three brings a number from 0 to 49. These may repeat, as the list does
            // not require numbers to be unique.
            TPoEntry entry =
                Entry(id, randomId(), random() % 3 == 0 ? static_cast<std::int32_t>(random() % 50) : -1);
            // Worked out before the entry is added, because the new number is based on the total
            // without it.
            const std::int32_t expectedId = entry.IdEntry < 0 ? modelTotal() + 1 : entry.IdEntry;
            const bool duplicate = stored.count(id) != 0;
            const std::u16string msgStr = entry.MsgStr;
            const bool move = random() % 2 == 0;
            try {
                if (move)
                    list.AddEntry(std::move(entry));
                else
                    list.AddEntry(entry);
                // Reached only if AddEntry did not throw, so the model must not have held this
                // msgid.
                ASSERT_FALSE(duplicate);
                // A moved-from entry is not inspected. Its number is checked later through the
                // stored copy, when a lookup step hits it.
                if (!move) {
                    EXPECT_EQ(entry.IdEntry, expectedId);
                }
            } catch (const Exception&) {
                ASSERT_TRUE(duplicate);
                // A refused entry still has its msgid, whichever overload was used. The model is
                // left alone, since the list must not have changed either.
                EXPECT_EQ(entry.MsgId, id);
                continue;
            }
            stored[id] = {msgStr, expectedId};
            sublists[groupOf(id)].push_back(id);
        } else if (op < 55) {
            const std::u16string id = anyId();
            const TPoEntry* found = list.FindEntry(id);
            const auto it = stored.find(id);
            ASSERT_EQ(found != nullptr, it != stored.end());
            if (found != nullptr) {
                EXPECT_EQ(found->MsgId, id);
                EXPECT_EQ(found->MsgStr, it->second.msgStr);
                EXPECT_EQ(found->IdEntry, it->second.idEntry);
            }
        } else if (op < 75) {
            const std::u16string id = anyId();
            const bool present = stored.erase(id) != 0;
            ASSERT_EQ(list.DeleteEntry(id), present);
            if (present) {
                const auto key = groupOf(id);
                auto& ids = sublists[key];
                ids.erase(std::find(ids.begin(), ids.end(), id));
                // An emptied group has to go, as the list drops its sublist too, and front() on an
                // empty vector is undefined.
                if (ids.empty())
                    sublists.erase(key);
            }
        } else if (op < 85) {
            if (stored.empty())
                continue;
            const std::u16string id = anyId();
            const TPoEntry* held = list.FindEntry(id);
            if (held == nullptr)
                continue;
            const auto walk = modelWalk();
            const auto at = std::find(walk.begin(), walk.end(), id);
            // The successor must be the very object that a lookup of the model's next msgid
            // returns, including across the border between two groups.
            const TPoEntry* next = list.FindNext(held);
            if (at + 1 == walk.end())
                EXPECT_EQ(next, nullptr);
            else
                EXPECT_EQ(next, list.FindEntry(*(at + 1)));
        } else if (op < 90) {
            const TPoEntry foreign = Entry(randomId());
            // What FindNext does with a foreign entry depends on the group alone. Under the German
            // collation that group may exist through a different key that collates equal.
            const bool keyHeld = sublists.count(groupOf(foreign.MsgId)) != 0;
            if (keyHeld)
                EXPECT_THROW(list.FindNext(&foreign), Exception);
            else
                EXPECT_EQ(list.FindNext(&foreign), nullptr);
        } else if (op < 99) {
            ASSERT_EQ(Walk(list), modelWalk());
            std::vector<std::u16string> firsts;
            for (const auto& [key, ids] : sublists)
                firsts.push_back(ids.front());
            ASSERT_EQ(Items(list), firsts);
            EXPECT_EQ(list[static_cast<std::int32_t>(firsts.size())], nullptr);
            EXPECT_EQ(list[-1], nullptr);
            EXPECT_EQ(list.TotalEntries(), modelTotal());
        } else {
            // Keeps the list from growing without limit and makes it start again from nothing many
            // times in one run.
            list.Clear();
            stored.clear();
            sublists.clear();
        }
    }
    EXPECT_EQ(Walk(list), modelWalk());
}

TEST(PoEntryList, PropertyAgreesWithAReferenceModel)
{
    LocaleGuard locale(LC_COLLATE, "C");
    CheckAgainstModel(4711);
}

TEST(PoEntryList, PropertyAgreesWithAReferenceModelUnderTheGermanCollation)
{
    KALVANE_POSIX_ONLY();
    LocaleGuard locale(LC_COLLATE, "de_DE.UTF-8");
    REQUIRE_LOCALE(locale);
    CheckAgainstModel(4711);
}

// Tens of thousands of keys, added and deleted in waves, so that the index grows several
// levels deep and shrinks again, against the same kind of model.
TEST(PoEntryList, PropertyLargeListsGrowAndShrinkAgainstAModel)
{
    const std::u16string_view words[] = {u"open", u"file",   u"the",   u"a",   u"save", u"Cancel",
                                         u"%s",   u"%d",     u"error", u"of",  u"to",   u"print",
                                         u"new",  u"window", u"name",  u"Zoom"};
    std::mt19937 random(1234);
    const auto randomId = [&] {
        std::u16string id;
        // At least one word, so the empty msgid never occurs. There is no header to leave out, and
        // the total equals the length of the walk.
        const int n = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                id += u' ';
            id += words[random() % std::size(words)];
        }
        // One msgid in eight gets a second line, which makes sublists with more than one entry.
        if (random() % 8 == 0)
            id += u"\n" + std::u16string(words[random() % std::size(words)]);
        return id;
    };
    const auto groupOf = [](const std::u16string& id) {
        return platform::CollationKey(TPoEntryList::GetSearchKey(id));
    };
    std::map<std::string, std::vector<std::u16string>> sublists; // collation key -> msgids
    std::vector<std::u16string> held;
    TPoEntryList list;
    const auto check = [&] {
        std::vector<std::u16string> walk;
        std::vector<std::u16string> firsts;
        for (const auto& [key, ids] : sublists) {
            walk.insert(walk.end(), ids.begin(), ids.end());
            firsts.push_back(ids.front());
        }
        // An ASSERT inside a lambda leaves only the lambda. The test then goes on with the next
        // wave, and the failure is still reported.
        ASSERT_EQ(Walk(list), walk);
        ASSERT_EQ(Items(list), firsts);
        ASSERT_EQ(list.TotalEntries(), static_cast<std::int32_t>(walk.size()));
    };
    const auto add = [&](std::size_t count) {
        while (count > 0) {
            const std::u16string id = randomId();
            // Short texts repeat soon, so this also tests refusal in a large list. Only new msgids
            // count, so a wave adds exactly the number asked for.
            if (list.FindEntry(id) != nullptr) {
                EXPECT_THROW(list.AddEntry(Entry(id)), Exception);
                continue;
            }
            list.AddEntry(Entry(id, id));
            sublists[groupOf(id)].push_back(id);
            held.push_back(id);
            --count;
        }
    };
    const auto remove = [&](std::size_t keep) {
        // Deleting in random order removes entries from all over the index rather than from one
        // end.
        std::shuffle(held.begin(), held.end(), random);
        while (held.size() > keep) {
            // A copy, because pop_back destroys the string that back() refers to.
            const std::u16string id = held.back();
            held.pop_back();
            ASSERT_TRUE(list.DeleteEntry(id));
            ASSERT_EQ(list.FindEntry(id), nullptr);
            auto& ids = sublists[groupOf(id)];
            ids.erase(std::find(ids.begin(), ids.end(), id));
            if (ids.empty())
                sublists.erase(groupOf(id));
        }
    };
    // Each pair is the number to add and the number to keep. The list grows to 20000 and shrinks
    // to 15000, then 23000 to 300, 12300 to 11990, and 16990 to 0.
    const std::pair<std::size_t, std::size_t> waves[] = {
        {20000, 15000}, {8000, 300}, {12000, 11990}, {5000, 0}};
    for (const auto& [grow, keep] : waves) {
        SCOPED_TRACE(grow);
        add(grow);
        check();
        // Each entry was added with its msgid as its translation as well, so a lookup that returns
        // the wrong entry shows up here.
        for (const auto& id : held)
            ASSERT_EQ(list.FindEntry(id)->MsgStr, id);
        remove(keep);
        check();
    }
    EXPECT_EQ(list.FindFirst(), nullptr);
}

TEST(PoEntryListCollation, WalkFollowsTheLocalesCollation)
{
    KALVANE_POSIX_ONLY();
    struct Case {
        const char* locale;
        std::vector<std::u16string> walk;
    };
    // In the C locale the order is by code point: '#' is 0x23, '1' is 0x31, 'B' is 0x42, '_' is
    // 0x5F and 'a' is 0x61. "##10" precedes "##2" because '1' is less than '2'.
    const Case cases[] = {
        // '#' is ignored at the first level of the German collation, and lower case
        // comes before upper case.
        {"de_DE.UTF-8", {u"##10", u"10", u"##2", u"a", u"\u00E4", u"b", u"B", u"_x", u"x"}},
        {"C", {u"##10", u"##2", u"10", u"B", u"_x", u"a", u"b", u"x", u"\u00E4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        LocaleGuard locale(LC_COLLATE, c.locale);
        REQUIRE_LOCALE(locale);
        TPoEntryList list;
        for (const auto* id : {u"b", u"x", u"a", u"B", u"\u00E4", u"_x", u"##2", u"10", u"##10"})
            list.AddEntry(Entry(id));
        EXPECT_EQ(Walk(list), c.walk);
        // No two of these msgids share a key in either locale, so each one starts its own sublist.
        EXPECT_EQ(Items(list), c.walk);
    }
}

TEST(PoEntryListCollation, KeysThatCollateEqualShareASublist)
{
    KALVANE_POSIX_ONLY();
    LocaleGuard locale(LC_COLLATE, "de_DE.UTF-8");
    REQUIRE_LOCALE(locale);
    // Unassigned code points have one common weight in the German collation.
    const std::u16string first = u"x\u0378";
    const std::u16string second = u"x\u0379";
    // The rest of the test rests on this. If the locale's data gave the two different keys, the
    // failure would show here and not in the expectations below.
    ASSERT_EQ(platform::CollationKey(first), platform::CollationKey(second));
    TPoEntryList list;
    list.AddEntry(Entry(u"y"));
    list.AddEntry(Entry(first, u"1"));
    list.AddEntry(Entry(u"a"));
    list.AddEntry(Entry(second, u"2"));
    list.AddEntry(Entry(second + u"\nmore", u"3"));
    // The second text joins the sublist of the first although their search keys differ, because
    // sublists are formed by collation key. Lookup and the duplicate check still compare the full
    // msgid.
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"a", first, u"y"}));
    EXPECT_EQ(Walk(list), (std::vector<std::u16string>{u"a", first, second, second + u"\nmore", u"y"}));
    EXPECT_EQ(list.FindEntry(first)->MsgStr, u"1");
    EXPECT_EQ(list.FindEntry(second)->MsgStr, u"2");
    EXPECT_THROW(list.AddEntry(Entry(second)), Exception);
    // U+0380 is unassigned too and gets the same weight, so the sublist is found. The entry is not
    // in it, hence the exception instead of null.
    const TPoEntry foreign = Entry(u"x\u0380");
    EXPECT_THROW(list.FindNext(&foreign), Exception);
    EXPECT_TRUE(list.DeleteEntry(first));
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"a", second, u"y"}));
    // Five entries were added and one deleted. There is no header, so all four count.
    EXPECT_EQ(list.TotalEntries(), 4);
}

// Comparing two keys byte by byte must give the same sign as wcscoll on the texts themselves. None
// of the pieces contains a NUL, which would end the text early for wcscoll.
TEST(CollationKey, OrdersLikeTheCLibrarysCollation)
{
    KALVANE_POSIX_ONLY();
    const std::u16string_view pieces[] = {
        u"a", u"B", u"b", u"\u00E4", u"\u00C4", u"ss",         u"\u00DF", u"1",      u"2",     u" ",
        u"-", u"#", u"_", u"\x01",   u"\t",     u"\U0001F600", u"\u0378", u"\u4E2D", u"\uFF21"};
    std::mt19937 random(99);
    const auto randomText = [&] {
        std::u16string text;
        const int n = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < n; ++i)
            text += pieces[random() % std::size(pieces)];
        return text;
    };
    // One wchar_t per code point, as wcscoll expects here. Copying the UTF-16 units would split
    // U+1F600 into two surrogates.
    const auto wide = [](std::u16string_view s) {
        std::wstring w;
        for (const char32_t c : CodePoints(s))
            w += static_cast<wchar_t>(c);
        return w;
    };
    for (const char* name : {"de_DE.UTF-8", "C"}) {
        SCOPED_TRACE(name);
        LocaleGuard locale(LC_COLLATE, name);
        REQUIRE_LOCALE(locale);
        EXPECT_EQ(platform::CollationKey(u""), "");
        for (int i = 0; i < 3000; ++i) {
            const std::u16string a = randomText();
            const std::u16string b = randomText();
            SCOPED_TRACE(ToUtf8(a) + " / " + ToUtf8(b));
            const std::string ka = platform::CollationKey(a);
            const std::string kb = platform::CollationKey(b);
            // Only the empty text may have the empty key. Otherwise a text whose characters the
            // collation ignores could land in the header's sublist.
            EXPECT_GT(ka, "");
            EXPECT_EQ(Sign(ka.compare(kb)), Sign(std::wcscoll(wide(a).c_str(), wide(b).c_str())));
        }
    }
}

TEST(CollationKey, CodePointOrderInTheCLocaleKeepsDistinctKeysApart)
{
    KALVANE_POSIX_ONLY();
    LocaleGuard locale(LC_COLLATE, "C");
    // Ascending code points; the lone surrogates stand for their own values.
    const std::u16string keys[] = {
        std::u16string(u"\0", 1),
        u"\x01",
        u"a",
        std::u16string(u"a\0", 2),
        std::u16string(u"a\0b", 3),
        u"a\x01",
        u"ab",
        u"\u00E4",
        u"\uD7FF",
        u"\xD800",
        u"\xD800\xD800",
        u"\xDBFF",
        u"\xDC00",
        u"\uE000",
        u"\uFF21",
        u"\uFFFD",
        u"\U00010000",
        u"\U0001F600",
        u"\U0010FFFF",
    };
    for (std::size_t i = 0; i + 1 < std::size(keys); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(platform::CollationKey(keys[i]), platform::CollationKey(keys[i + 1]));
        EXPECT_GT(platform::CollationKey(keys[i]), "");
    }
}

// A NUL separates the plural form from the msgid. "a" with anything after the NUL must come after
// plain "a" but before "a\x01", so the NUL has to rank below the lowest character and still count.
TEST(CollationKey, PluralSeparatorSortsBeforeAnyCharacter)
{
    KALVANE_POSIX_ONLY();
    LocaleGuard locale(LC_COLLATE, "de_DE.UTF-8");
    REQUIRE_LOCALE(locale);
    const std::u16string keys[] = {
        u"a", std::u16string(u"a\0", 2), std::u16string(u"a\0a", 3), std::u16string(u"a\0b", 3), u"a\x01",
        u"ab"};
    for (std::size_t i = 0; i + 1 < std::size(keys); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(platform::CollationKey(keys[i]), platform::CollationKey(keys[i + 1]));
    }
    // A lone NUL must not vanish from the key, or its entry would share the empty key with the
    // header.
    EXPECT_GT(platform::CollationKey(std::u16string(u"\0", 1)), "");
}

namespace {

// An entry of a given kind for the identity tests.
enum class Kind { Plain, Context, Obsolete, Block };

// The context argument is used only for Kind::Context. There an empty context still sets
// HasMsgCtxt, which makes it different from having none.
TPoEntry OfKind(Kind kind, std::u16string_view msgId, std::u16string_view context = u"")
{
    TPoEntry e = Entry(msgId);
    e.HasMsgCtxt = kind == Kind::Context;
    if (e.HasMsgCtxt)
        e.MsgCtxt = context;
    e.Obsolete = kind == Kind::Obsolete;
    e.CommentOnly = kind == Kind::Block;
    return e;
}

} // namespace

// Two entries are duplicates when msgid, context and obsolete mark all agree, where an empty
// context is not the same as no context. Comment-only blocks never clash, neither with each other
// nor with the header, although their msgid is empty.
TEST(PoEntryList, IdentityIsContextMsgIdAndTheObsoleteMark)
{
    struct Case {
        const char* name;
        TPoEntry first;
        TPoEntry second;
        bool duplicate;
        // With a context, the message shows context, EOT and msgid, the form gettext uses for its
        // keys. EOT is escaped as \004, so "menu" and "Open" appear as menu\004Open.
        std::u16string_view quoted; // as the duplicate message shows it
    };
    const Case cases[] = {
        {"same msgid, no context", OfKind(Kind::Plain, u"Open"), OfKind(Kind::Plain, u"Open"), true, u"Open"},
        {"with and without a context", OfKind(Kind::Plain, u"Open"), OfKind(Kind::Context, u"Open", u"menu"),
         false, u""},
        {"empty context and none", OfKind(Kind::Plain, u"Open"), OfKind(Kind::Context, u"Open", u""), false,
         u""},
        {"two contexts", OfKind(Kind::Context, u"Open", u"menu"), OfKind(Kind::Context, u"Open", u"file"),
         false, u""},
        {"same context", OfKind(Kind::Context, u"Open", u"menu"), OfKind(Kind::Context, u"Open", u"menu"),
         true, u"menu\\004Open"},
        {"same empty context", OfKind(Kind::Context, u"", u""), OfKind(Kind::Context, u"", u""), true,
         u"\\004"},
        {"context quoted safely", OfKind(Kind::Context, u"x", u"a\nb\x1B"),
         OfKind(Kind::Context, u"x", u"a\nb\x1B"), true, u"a\\nb\\033\\004x"},
        {"a real msgid ##1 and the first obsolete entry", OfKind(Kind::Plain, u"##1"),
         OfKind(Kind::Obsolete, u"##1"), false, u""},
        {"two obsolete entries of one number", OfKind(Kind::Obsolete, u"##1"), OfKind(Kind::Obsolete, u"##1"),
         true, u"##1"},
        {"two blocks", OfKind(Kind::Block, u""), OfKind(Kind::Block, u""), false, u""},
        {"a block and the header", OfKind(Kind::Plain, u""), OfKind(Kind::Block, u""), false, u""},
        {"the header and a block", OfKind(Kind::Block, u""), OfKind(Kind::Plain, u""), false, u""},
        {"the header and an empty msgid in a context", OfKind(Kind::Plain, u""),
         OfKind(Kind::Context, u"", u"c"), false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPoEntryList list;
        // The table is const, so each entry is copied first and the temporary goes to the moving
        // overload.
        list.AddEntry(TPoEntry(c.first));
        if (c.duplicate) {
            EXPECT_EQ(FailureOf([&] { list.AddEntry(TPoEntry(c.second)); }),
                      std::make_pair(std::string("Exception"), DuplicateMessage(c.quoted)));
            EXPECT_EQ(Walk(list).size(), 1u);
        } else {
            list.AddEntry(TPoEntry(c.second));
            EXPECT_EQ(Walk(list).size(), 2u);
        }
    }
}

TEST(PoEntryList, FindAndDeleteReachOneIdentityEach)
{
    TPoEntryList list;
    list.AddEntry(Entry(u"Open", u"none"));
    list.AddEntry(OfKind(Kind::Context, u"Open", u"menu"));
    // OfKind leaves MsgStr empty. The text set through the lookup marks the entry, so the checks
    // below can tell which "Open" was found.
    list.FindEntry(u"menu", u"Open")->MsgStr = u"menu";
    list.AddEntry(OfKind(Kind::Context, u"Open", u""));
    list.FindEntry(u"", u"Open")->MsgStr = u"empty";
    list.AddEntry(OfKind(Kind::Context, u"Save", u"menu"));
    list.AddEntry(Entry(u"##1", u"real"));
    list.AddEntry(OfKind(Kind::Obsolete, u"##2"));
    const TPoEntryList& view = list;

    EXPECT_EQ(view.FindEntry(u"Open")->MsgStr, u"none");
    EXPECT_EQ(view.FindEntry(u"menu", u"Open")->MsgStr, u"menu");
    EXPECT_EQ(view.FindEntry(u"", u"Open")->MsgStr, u"empty");
    EXPECT_EQ(view.FindEntry(u"file", u"Open"), nullptr);
    // A msgid alone reaches only the entry without a context.
    EXPECT_EQ(view.FindEntry(u"Save"), nullptr);
    // This finds the ordinary msgid "##1". The obsolete "##2" on the next line is not reachable by
    // its msgid, and the deletion below misses it as well.
    EXPECT_EQ(view.FindEntry(u"##1")->MsgStr, u"real");
    EXPECT_EQ(view.FindEntry(u"##2"), nullptr);

    EXPECT_FALSE(list.DeleteEntry(u"Save"));
    EXPECT_FALSE(list.DeleteEntry(u"##2"));
    // The empty context given here selects the entry with an empty context only. The "Open"
    // without a context and the one under "menu" must both survive.
    EXPECT_TRUE(list.DeleteEntry(u"", u"Open"));
    EXPECT_EQ(list.FindEntry(u"", u"Open"), nullptr);
    EXPECT_EQ(list.FindEntry(u"Open")->MsgStr, u"none");
    EXPECT_EQ(list.FindEntry(u"menu", u"Open")->MsgStr, u"menu");
    EXPECT_TRUE(list.DeleteEntry(u"Open"));
    EXPECT_EQ(list.FindEntry(u"menu", u"Open")->MsgStr, u"menu");
    EXPECT_FALSE(list.DeleteEntry(u"Open"));
    EXPECT_TRUE(list.DeleteEntry(u"menu", u"Save"));
    // The remaining "Open" is the one with the context "menu". "##2" is still there because a walk
    // visits obsolete entries too.
    EXPECT_EQ(Walk(list), (std::vector<std::u16string>{u"##1", u"##2", u"Open"}));
}

// A block and an entry with a context can both have an empty msgid, but neither is the header.
// Their texts must not fill the fields, and a lookup of the empty msgid must not return them.
TEST(PoEntryList, OnlyTheRealHeaderGivesHeaderFields)
{
    TPoEntryList list;
    TPoEntry block = OfKind(Kind::Block, u"");
    block.MsgStr = u"Language: xx\n";
    list.AddEntry(block);
    TPoEntry context = OfKind(Kind::Context, u"", u"c");
    context.MsgStr = u"Language: yy\n";
    list.AddEntry(context);
    EXPECT_EQ(list.GetHeader(hiLanguage), u"");
    EXPECT_EQ(list.FindEntry(u""), nullptr);
    list.AddEntry(Entry(u"", u"Language: de\n"));
    EXPECT_EQ(list.GetHeader(hiLanguage), u"de");
    EXPECT_EQ(list.FindEntry(u"")->MsgStr, u"Language: de\n");
}

// EntryCount takes in all entries except blocks. TotalEntries also leaves out the context-free
// entries of the first sublist when the header comes first among them; blocks and entries with a
// context are passed over in deciding that.
TEST(PoEntryList, BlocksAreNeverCounted)
{
    struct Case {
        const char* name;
        std::vector<TPoEntry> add;
        std::int32_t total;
        std::int32_t count;
    };
    // For a context entry, the header and "\nx", the header is the first without a context. It and
    // "\nx" drop out, which leaves a total of 1 and a count of 3.
    const Case cases[] = {
        {"blocks alone", {OfKind(Kind::Block, u""), OfKind(Kind::Block, u"")}, 0, 0},
        {"a block before the header", {OfKind(Kind::Block, u""), Entry(u""), Entry(u"a")}, 1, 2},
        {"blocks after the header",
         {Entry(u""), OfKind(Kind::Block, u""), Entry(u"a"), OfKind(Kind::Block, u"")},
         1,
         2},
        {"a block before an LF-initial msgid and the header",
         {OfKind(Kind::Block, u""), Entry(u"\nx"), Entry(u"")},
         2,
         2},
        {"a block before the header and an LF-initial msgid",
         {OfKind(Kind::Block, u""), Entry(u""), Entry(u"\nx")},
         0,
         2},
        {"contexts in the header's sublist count",
         {Entry(u""), OfKind(Kind::Context, u"", u"c"), OfKind(Kind::Context, u"\nx", u"c")},
         2,
         3},
        {"a context before the header", {OfKind(Kind::Context, u"", u"c"), Entry(u""), Entry(u"\nx")}, 1, 3},
        {"without a header", {OfKind(Kind::Block, u""), OfKind(Kind::Context, u"", u"c"), Entry(u"a")}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPoEntryList list;
        for (const TPoEntry& e : c.add)
            list.AddEntry(TPoEntry(e));
        EXPECT_EQ(list.TotalEntries(), c.total);
        EXPECT_EQ(list.EntryCount(), c.count);
        // The walk visits every entry, blocks too.
        EXPECT_EQ(Walk(list).size(), c.add.size());
    }
}
