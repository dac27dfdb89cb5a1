// The node store against a model of the live nodes: every number and every entry
// address leads back to its node, freed slots are reused, and nothing else counts as
// one of the store's entries.
#include "index/NodeStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>

using poparser::TPoEntry;
using poparser::detail::TEntryNode;
using poparser::detail::TNodeStore;

namespace {

struct TLive {
    TEntryNode* Node;
    std::u16string Mark;
};

// Checks the store against the model: the invariants, every number and address, and
// that a walk visits the live nodes and no others.
void ExpectMatches(const TNodeStore& store, const std::map<std::uint32_t, TLive>& live)
{
    ASSERT_EQ(store.Verify(), "");
    for (const auto& [number, node] : live) {
        ASSERT_TRUE(store.IsLiveNumber(number));
        ASSERT_EQ(store.At(number), node.Node);
        ASSERT_EQ(store.Owner(&node.Node->Entry), node.Node);
        ASSERT_EQ(node.Node->Entry.MsgId, node.Mark);
    }
    std::set<const TEntryNode*> expected;
    for (const auto& entry : live)
        expected.insert(entry.second.Node);
    std::set<const TEntryNode*> visited;
    store.ForEach([&](const TEntryNode& node) { EXPECT_TRUE(visited.insert(&node).second); });
    EXPECT_EQ(visited, expected);
}

} // namespace

TEST(IndexNodeStore, CreateAndDestroyAgreeWithAModel)
{
    struct Case {
        int steps;
        int createPercent;
    };
    // Growing, steady and shrinking mixes; the first crosses several slab sizes.
    const Case cases[] = {{20000, 80}, {20000, 50}, {20000, 30}};
    std::mt19937 random(13);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.createPercent);
        TNodeStore store;
        std::map<std::uint32_t, TLive> live;
        for (int step = 0; step < c.steps; ++step) {
            if (live.empty() || static_cast<int>(random() % 100) < c.createPercent) {
                const TNodeStore::TCreated created = store.Create();
                ASSERT_EQ(live.count(created.Number), 0u) << "a number handed out twice";
                const std::u16string mark = u"#" + std::u16string(1, static_cast<char16_t>(u'a' + step % 26));
                created.Node->Entry.MsgId = mark;
                live[created.Number] = {created.Node, mark};
            } else {
                auto it = live.begin();
                std::advance(it, random() % live.size());
                TEntryNode* node = it->second.Node;
                const std::uint32_t number = it->first;
                live.erase(it);
                store.Destroy(node);
                ASSERT_FALSE(store.IsLiveNumber(number));
                ASSERT_EQ(store.Owner(&node->Entry), nullptr);
                // A freed slot is the next one handed out.
                const TNodeStore::TCreated again = store.Create();
                ASSERT_EQ(again.Node, node);
                ASSERT_EQ(again.Number, number);
                again.Node->Entry.MsgId = u"#again";
                live[again.Number] = {again.Node, u"#again"};
                store.Destroy(again.Node);
                live.erase(again.Number);
            }
            if (step % 997 == 0)
                ExpectMatches(store, live);
        }
        ExpectMatches(store, live);
        store.Clear();
        live.clear();
        ExpectMatches(store, live);
    }
}

TEST(IndexNodeStore, OwnerKnowsNoOtherAddress)
{
    TNodeStore store;
    const TNodeStore::TCreated created = store.Create();
    TPoEntry elsewhere;
    const auto* inside =
        reinterpret_cast<const TPoEntry*>(reinterpret_cast<const char*>(&created.Node->Entry) + 1);
    const TPoEntry* const pointers[] = {nullptr, &elsewhere, inside};
    for (const TPoEntry* p : pointers)
        EXPECT_EQ(store.Owner(p), nullptr);
    EXPECT_EQ(store.Owner(&created.Node->Entry), created.Node);
    EXPECT_FALSE(store.IsLiveNumber(created.Number + 1));
    EXPECT_EQ(store.Verify(), "");
}
