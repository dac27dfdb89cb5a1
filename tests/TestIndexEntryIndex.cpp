// The index as a whole against a model in plain containers: entries (with and without a
// context, obsolete ones, blocks of comments alone) added, taken out by identity and put
// in key order, few at a time into a large tree and many at once, with the index's own
// check after every step; then the check finds what breaks the joins between its parts.
#include "index/EntryIndex.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using poparser::TPoEntry;
using poparser::TPoEntryList;
using poparser::detail::TEntryIdentity;
using poparser::detail::TEntryIndex;
using poparser::detail::TEntryNode;
using poparser::detail::TKeyTree;

namespace {

// An entry of a small world, so that keys, identities and sublists are often shared:
// msgids that agree up to an LF share a key, and a context or the obsolete mark keeps
// an identity apart. The serial number goes to IdEntry, for the model to tell entries
// apart.
TPoEntry RandomEntry(std::mt19937& random, std::int32_t serial)
{
    TPoEntry entry;
    entry.IdEntry = serial;
    if (random() % 8 == 0) {
        entry.CommentOnly = true;
        return entry;
    }
    // Keys past the 32 bytes of a prefix too, and enough of them for a tree of a few
    // levels.
    const std::u16string stems[] = {u"", u"m", u"\u00E9", std::u16string(40, u'k')};
    entry.MsgId = stems[random() % std::size(stems)];
    if (!entry.MsgId.empty() || random() % 4 != 0)
        entry.MsgId += poparser::ToDecimal(random() % 1500);
    if (random() % 3 == 0)
        entry.MsgId += u"\nline " + std::u16string(1, static_cast<char16_t>(u'0' + random() % 4));
    if (random() % 4 == 0) {
        entry.HasMsgCtxt = true;
        entry.MsgCtxt = random() % 2 == 0 ? u"" : u"ctx";
    }
    entry.Obsolete = random() % 10 == 0;
    return entry;
}

using TIdentityKey = std::tuple<std::u16string, bool, std::u16string, bool>;

TIdentityKey KeyOf(const TPoEntry& entry)
{
    return {entry.MsgId, entry.HasMsgCtxt, entry.HasMsgCtxt ? entry.MsgCtxt : u"", entry.Obsolete};
}

std::string CollationKeyOf(const TPoEntry& entry)
{
    return poparser::platform::CollationKey(TPoEntryList::GetSearchKey(entry.MsgId));
}

struct TModel {
    std::map<TIdentityKey, std::int32_t> Identities; // to the serial number
    std::map<std::string, std::vector<std::int32_t>> Sublists; // by key, in order of adding
    std::size_t Blocks = 0;
    std::size_t Entries = 0;
};

// The index's check, its counts, its lookups and, once in key order, its walk.
void ExpectMatches(const TEntryIndex& index, const TModel& model, bool walk)
{
    ASSERT_EQ(index.Verify(), "");
    ASSERT_EQ(index.EntryCount, model.Entries);
    ASSERT_EQ(index.BlockCount, model.Blocks);
    for (const auto& [key, serial] : model.Identities) {
        const TEntryIdentity identity(std::get<0>(key), std::get<2>(key), std::get<1>(key), std::get<3>(key));
        const TEntryNode* node = index.Find(identity, identity.Hash());
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->Entry.IdEntry, serial);
    }
    if (!walk)
        return;
    index.Order();
    ASSERT_TRUE(index.NotInTree.empty());
    std::map<std::string, std::vector<std::int32_t>> walked;
    std::vector<std::string> order;
    for (TKeyTree::TCursor it = index.Keys.Begin(); !it.AtEnd(); it.Advance()) {
        order.emplace_back(it.Sub()->SortKey());
        for (const TEntryNode* node = it.Sub()->FirstEntry; node != nullptr; node = node->NextInSublist)
            walked[order.back()].push_back(node->Entry.IdEntry);
    }
    ASSERT_EQ(walked, model.Sublists);
    std::vector<std::string> expectedOrder;
    for (const auto& sublist : model.Sublists)
        expectedOrder.push_back(sublist.first);
    ASSERT_EQ(order, expectedOrder);
    ASSERT_EQ(index.Verify(), "");
}

void Add(TEntryIndex& index, TModel& model, const TPoEntry& entry)
{
    if (!entry.CommentOnly && !model.Identities.emplace(KeyOf(entry), entry.IdEntry).second)
        return; // the list refuses duplicates before they reach the index
    index.Add(TEntryIdentity::Of(entry).Hash(), entry.CommentOnly,
              [&entry](TPoEntry& stored) { stored.Assign(entry); });
    model.Sublists[CollationKeyOf(entry)].push_back(entry.IdEntry);
    ++model.Entries;
    model.Blocks += entry.CommentOnly ? 1 : 0;
}

// Takes out the entry of an identity that the model holds, as the list deletes.
void RemoveOne(TEntryIndex& index, TModel& model, std::mt19937& random)
{
    if (model.Identities.empty())
        return;
    auto it =
        std::next(model.Identities.begin(), static_cast<std::ptrdiff_t>(random() % model.Identities.size()));
    const auto& [msgId, hasCtxt, ctxt, obsolete] = it->first;
    const TEntryIdentity identity(msgId, ctxt, hasCtxt, obsolete);
    const std::string key = poparser::platform::CollationKey(TPoEntryList::GetSearchKey(msgId));
    ASSERT_TRUE(index.Remove(identity));
    ASSERT_FALSE(index.Remove(identity));
    std::vector<std::int32_t>& sublist = model.Sublists[key];
    std::erase(sublist, it->second);
    if (sublist.empty())
        model.Sublists.erase(key);
    model.Identities.erase(it);
    --model.Entries;
}

} // namespace

// Growing to a few thousand entries, then shrinking and cleared, with the key order
// asked for now and then: a tree brought up to date entry by entry and built anew.
TEST(IndexEntryIndex, AddRemoveAndOrderAgreeWithAModel)
{
    std::mt19937 random(23);
    TEntryIndex index;
    TModel model;
    std::int32_t serial = 0;
    struct Phase {
        int steps;
        int addPercent;
        int orderPercent;
    };
    const Phase phases[] = {{3000, 90, 1}, {3000, 50, 4}, {3000, 20, 2}};
    for (int round = 0; round < 2; ++round) {
        for (const Phase& phase : phases) {
            for (int step = 0; step < phase.steps; ++step) {
                const int roll = static_cast<int>(random() % 100);
                if (roll < phase.addPercent)
                    Add(index, model, RandomEntry(random, serial++));
                else
                    ASSERT_NO_FATAL_FAILURE(RemoveOne(index, model, random));
                const bool walk = static_cast<int>(random() % 100) < phase.orderPercent;
                if (walk || model.Entries < 100 || step % 97 == 0) {
                    SCOPED_TRACE(step);
                    ASSERT_NO_FATAL_FAILURE(ExpectMatches(index, model, walk));
                }
            }
            ASSERT_NO_FATAL_FAILURE(ExpectMatches(index, model, true));
        }
        index.Clear();
        model = TModel{};
        ASSERT_NO_FATAL_FAILURE(ExpectMatches(index, model, true));
    }
}

// Each break of the joins between the store, the table and the tree is found, then put
// right again.
TEST(IndexEntryIndex, VerifyFindsBrokenJoins)
{
    TEntryIndex index;
    TModel model;
    std::mt19937 random(5);
    for (std::int32_t i = 0; i < 200; ++i)
        Add(index, model, RandomEntry(random, i));
    TPoEntry block;
    block.CommentOnly = true;
    Add(index, model, block);
    index.Order();
    ASSERT_EQ(index.Verify(), "");
    TEntryNode* node = index.Keys.Nth(index.Keys.Size() / 2)->FirstEntry;
    struct Case {
        const char* what;
        void (*breakIt)(TEntryIndex&, TEntryNode&);
        void (*mend)(TEntryIndex&, TEntryNode&);
    };
    const Case cases[] = {
        {"an entry counted too many", [](TEntryIndex& x, TEntryNode&) { ++x.EntryCount; },
         [](TEntryIndex& x, TEntryNode&) { --x.EntryCount; }},
        {"a block counted too few", [](TEntryIndex& x, TEntryNode&) { --x.BlockCount; },
         [](TEntryIndex& x, TEntryNode&) { ++x.BlockCount; }},
        {"an entry both in the tree and waiting",
         [](TEntryIndex& x, TEntryNode& n) { x.NotInTree.push_back(&n); },
         [](TEntryIndex& x, TEntryNode&) { x.NotInTree.clear(); }},
        {"an entry whose key is no longer its sublist's",
         [](TEntryIndex&, TEntryNode& n) { n.Entry.MsgId += u"~"; },
         [](TEntryIndex&, TEntryNode& n) { n.Entry.MsgId.pop_back(); }},
        {"an entry that the table cannot find",
         [](TEntryIndex&, TEntryNode& n) { n.Entry.Obsolete = !n.Entry.Obsolete; },
         [](TEntryIndex&, TEntryNode& n) { n.Entry.Obsolete = !n.Entry.Obsolete; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt(index, *node);
        EXPECT_NE(index.Verify(), "");
        c.mend(index, *node);
        EXPECT_EQ(index.Verify(), "");
    }
}
