// The identity table against a model: lookups, insertions and the deletions that move
// later slots back, over a small alphabet so that hash bits collide in the table and
// probe sequences wrap around its end.
#include "index/IdentityTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

using poparser::TPoEntry;
using poparser::detail::TEntryIdentity;
using poparser::detail::TEntryNode;
using poparser::detail::TIdentityTable;
using poparser::detail::TNodeStore;

namespace {

// Builds zero to three characters from a four-character set and then one digit, so the result is
// never empty. That gives (1 + 4 + 16 + 64) * 10 = 850 possible strings, with the short ones drawn
// most often.
std::u16string RandomMsgId(std::mt19937& random)
{
    std::u16string id;
    const std::size_t length = random() % 4;
    for (std::size_t i = 0; i < length; ++i)
        id += static_cast<char16_t>(u"ab\n\u00e9"[random() % 4]);
    id += static_cast<char16_t>(u'0' + random() % 10);
    return id;
}

// Finds msgId and checks that the table agrees with the model.
void ExpectFound(const TIdentityTable& table, const std::map<std::u16string, std::uint32_t>& model,
                 const std::u16string& msgId)
{
    const TEntryIdentity identity{msgId};
    const std::size_t slot = table.Find(identity, identity.Hash());
    const auto it = model.find(msgId);
    if (it == model.end()) {
        EXPECT_EQ(slot, TIdentityTable::kNone);
        return;
    }
    // Stops this helper before NodeAt could be called with kNone; the calling test itself goes on.
    ASSERT_NE(slot, TIdentityTable::kNone);
    EXPECT_EQ(table.NodeAt(slot)->Entry.MsgId, msgId);
}

} // namespace

TEST(IndexIdentityTable, AgreesWithAModelThroughGrowthAndDeletion)
{
    struct Case {
        int steps;
        int insertPercent;
    };
    // The first mix mostly grows the table, while the other two delete about as often as they
    // insert. Each case starts with an empty table, but the generator carries on from the previous
    // one.
    const Case cases[] = {{4000, 90}, {6000, 55}, {6000, 45}};
    // The fixed seed makes a failing step repeatable.
    std::mt19937 random(29);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.insertPercent);
        TNodeStore nodes;
        TIdentityTable table(nodes);
        std::map<std::u16string, std::uint32_t> model;
        for (int step = 0; step < c.steps; ++step) {
            // The suffix cycles through 40 characters, 'A' to 'h', so an id can recur only at
            // steps that are equal modulo 40.
            const std::u16string msgId = RandomMsgId(random) + std::u16string(1, char16_t(u'A' + step % 40));
            const TEntryIdentity identity{msgId};
            const std::size_t hash = identity.Hash();
            const std::size_t slot = table.Find(identity, hash);
            ASSERT_EQ(slot != TIdentityTable::kNone, model.count(msgId) == 1);
            if (static_cast<int>(random() % 100) < c.insertPercent) {
                if (slot != TIdentityTable::kNone)
                    continue;
                // Room is made before the insertion, and the msgid is set before Insert so that
                // the stored entry matches the hash passed with it.
                table.ReserveOneMore();
                const TNodeStore::TCreated created = nodes.Create();
                created.Node->Entry.MsgId = msgId;
                table.Insert(created.Number, hash);
                model[msgId] = created.Number;
            } else if (slot != TIdentityTable::kNone) {
                // The node has to be looked up through its slot before Remove, which may put a
                // later entry there.
                nodes.Destroy(table.NodeAt(slot));
                table.Remove(slot);
                model.erase(msgId);
            }
            ASSERT_EQ(table.Verify(), "") << "step " << step;
            ExpectFound(table, model, msgId);
        }
        // Each step looks up only the id it touched; this sweep finds survivors that a later
        // deletion misplaced.
        for (const auto& [msgId, number] : model)
            ExpectFound(table, model, msgId);
        table.Clear();
        EXPECT_EQ(table.Verify(), "");
        EXPECT_EQ(table.Find(TEntryIdentity{u"a0A"}, TEntryIdentity{u"a0A"}.Hash()), TIdentityTable::kNone);
    }
}

// A stored entry whose msgid changed in place no longer sits where its identity
// leads: the check says so.
TEST(IndexIdentityTable, VerifyFindsAnEntryChangedInPlace)
{
    TNodeStore nodes;
    TIdentityTable table(nodes);
    for (const std::u16string_view msgId : {u"one", u"two", u"three"}) {
        table.ReserveOneMore();
        const TNodeStore::TCreated created = nodes.Create();
        created.Node->Entry.MsgId = msgId;
        table.Insert(created.Number, TEntryIdentity{msgId}.Hash());
    }
    ASSERT_EQ(table.Verify(), "");
    const TEntryIdentity two{u"two"};
    // The entry keeps the slot chosen by the hash of "two" while its text now reads "one".
    table.NodeAt(table.Find(two, two.Hash()))->Entry.MsgId = u"one";
    EXPECT_NE(table.Verify(), "");
}

// Every part of an identity tells entries apart on its own: the comparison that the
// table makes once the hash bits agree, case by case.
TEST(IndexIdentityTable, IdentitiesDifferInEachPart)
{
    struct Case {
        const char* what;
        TEntryIdentity identity;
        bool same;
    };
    TPoEntry entry;
    entry.MsgId = u"open";
    entry.HasMsgCtxt = true;
    entry.MsgCtxt = u"menu";
    const Case cases[] = {
        {"the same", {u"open", u"menu", true, false}, true},
        {"another context text", {u"open", u"file", true, false}, false},
        {"the empty context", {u"open", u"", true, false}, false},
        {"no context", TEntryIdentity{u"open"}, false},
        {"another msgid", {u"close", u"menu", true, false}, false},
        {"obsolete", {u"open", u"menu", true, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.identity.IsThatOf(entry), c.same);
    }
    // Without a context, the context text that an identity carries does not count.
    TPoEntry plain;
    plain.MsgId = u"open";
    EXPECT_TRUE((TEntryIdentity{u"open", u"ignored", false, false}.IsThatOf(plain)));
}

// Two identities whose hashes are equal, as two of a million entries' may be: the table
// tells them apart by the identity itself. The hash is passed in, so the test makes the
// collision.
TEST(IndexIdentityTable, EqualHashesAreToldApartByTheIdentity)
{
    TNodeStore nodes;
    TIdentityTable table(nodes);
    constexpr std::size_t kHash = 0x1234;
    const auto add = [&](std::u16string_view ctxt) {
        const TNodeStore::TCreated created = nodes.Create();
        created.Node->Entry.MsgId = u"open";
        created.Node->Entry.HasMsgCtxt = true;
        created.Node->Entry.MsgCtxt = ctxt;
        table.ReserveOneMore();
        table.Insert(created.Number, kHash);
        return created.Node;
    };
    const TEntryNode* menu = add(u"menu");
    const TEntryNode* file = add(u"file");
    const auto found = [&](std::u16string_view ctxt) {
        const std::size_t slot = table.Find(TEntryIdentity{u"open", ctxt, true, false}, kHash);
        return slot == TIdentityTable::kNone ? nullptr : table.NodeAt(slot);
    };
    EXPECT_EQ(found(u"menu"), menu);
    EXPECT_EQ(found(u"file"), file);
    EXPECT_EQ(found(u"edit"), nullptr);
    EXPECT_EQ(table.Find(TEntryIdentity{u"open"}, kHash), TIdentityTable::kNone);
}
