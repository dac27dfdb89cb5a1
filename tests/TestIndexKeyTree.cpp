// The key tree against a model of its keys: insertions that split leaves and inner
// nodes up to a new root, deletions that borrow, merge and shrink the root, and trees
// built whole, each followed by the tree's own check, a walk and rank lookups.
#include "index/KeyTree.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

using poparser::detail::TKeyPrefix;
using poparser::detail::TKeyTree;
using poparser::detail::TSubList;

namespace {

// Keys that often share more than the 32 bytes of a prefix, so that comparisons go on
// to the keys themselves.
std::string RandomKey(std::mt19937& random)
{
    std::string key = random() % 2 == 0 ? std::string(40, 'k') : std::string();
    const std::size_t length = 1 + random() % 6;
    for (std::size_t i = 0; i < length; ++i)
        key += static_cast<char>('a' + random() % 20);
    return key;
}

void Insert(TKeyTree& tree, const std::string& key)
{
    const TKeyPrefix prefix = TKeyPrefix::Of(key);
    const TKeyTree::TPosition at = tree.Find(prefix, key);
    if (!at.Found)
        tree.Commit(TKeyTree::Prepare(at, key, prefix));
}

void Remove(TKeyTree& tree, const std::string& key)
{
    const TKeyTree::TPosition at = tree.Find(key);
    if (at.Found)
        tree.Remove(at.Sublist());
}

// The tree's check, then its walk, its ranks and its lookups against the model.
void ExpectMatches(TKeyTree& tree, const std::set<std::string>& model)
{
    ASSERT_EQ(tree.Verify(), "");
    ASSERT_EQ(tree.Size(), model.size());
    std::vector<std::string> walked;
    for (const TSubList* sub = tree.First(); sub != nullptr; sub = tree.Next(sub))
        walked.emplace_back(sub->SortKey());
    ASSERT_EQ(walked, std::vector<std::string>(model.begin(), model.end()));
    std::size_t rank = 0;
    for (const std::string& key : model) {
        ASSERT_EQ(tree.Nth(rank++)->SortKey(), key);
        const TKeyTree::TPosition at = tree.Find(key);
        ASSERT_TRUE(at.Found);
        ASSERT_EQ(at.Sublist()->SortKey(), key);
    }
    std::vector<std::string> cursor;
    for (TKeyTree::TCursor it = tree.Begin(); !it.AtEnd(); it.Advance())
        cursor.emplace_back(it.Sub()->SortKey());
    EXPECT_EQ(cursor, walked);
}

void Build(TKeyTree& tree, const std::set<std::string>& keys)
{
    std::vector<TKeyTree::TOrdered> ordered;
    for (const std::string& key : keys)
        ordered.push_back({TKeyPrefix::Of(key), poparser::detail::MakeSubList(key)});
    TKeyTree::TLayout layout = TKeyTree::Allocate(ordered.size());
    tree.Build(ordered, layout);
}

} // namespace

// Up to some 3,000 keys (three levels) and down to none, checking at every step while
// the tree is small and every few steps once it is large.
TEST(IndexKeyTree, InsertAndRemoveAgreeWithAModel)
{
    std::mt19937 random(41);
    TKeyTree tree;
    std::set<std::string> model;
    struct Phase {
        int steps;
        int insertPercent;
    };
    const Phase phases[] = {{5000, 85}, {4000, 50}, {9000, 15}};
    int step = 0;
    for (const Phase& phase : phases) {
        for (int i = 0; i < phase.steps; ++i, ++step) {
            const std::string key = RandomKey(random);
            if (static_cast<int>(random() % 100) < phase.insertPercent) {
                Insert(tree, key);
                model.insert(key);
            } else {
                // Mostly a key that is there, so that deletions keep pace.
                auto it = model.lower_bound(key);
                const std::string victim = it != model.end() ? *it : key;
                Remove(tree, victim);
                model.erase(victim);
            }
            if (model.size() < 200 || step % 101 == 0) {
                SCOPED_TRACE(step);
                ASSERT_NO_FATAL_FAILURE(ExpectMatches(tree, model));
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectMatches(tree, model));
    }
    const std::set<std::string> remaining = model;
    for (const std::string& key : remaining) {
        Remove(tree, key);
        model.erase(key);
    }
    ExpectMatches(tree, model);
}

// Trees built whole at the sizes around one leaf, one inner level and two, then changed
// one key at a time, then cleared.
TEST(IndexKeyTree, BuiltTreesHoldTheirInvariantsThroughChanges)
{
    const std::size_t sizes[] = {0, 1, 31, 32, 33, 1056, 1057, 1200};
    std::mt19937 random(43);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::set<std::string> model;
        while (model.size() < size)
            model.insert(RandomKey(random) + RandomKey(random));
        TKeyTree tree;
        Build(tree, model);
        ASSERT_NO_FATAL_FAILURE(ExpectMatches(tree, model));
        for (int i = 0; i < 300; ++i) {
            const std::string key = RandomKey(random);
            if (i % 2 == 0 && !model.empty()) {
                const std::string victim = *model.begin();
                Remove(tree, victim);
                model.erase(victim);
            } else {
                Insert(tree, key);
                model.insert(key);
            }
            ASSERT_EQ(tree.Verify(), "") << "change " << i;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectMatches(tree, model));
        tree.Clear();
        model.clear();
        ExpectMatches(tree, model);
    }
}

// Corruptions reachable through a sublist record, each found by the check and then put
// right again. A record's owners are counted by its shared owner, so none can be missed;
// one held outside the tree is found.
TEST(IndexKeyTree, VerifyFindsBrokenRecords)
{
    TKeyTree tree;
    for (int i = 0; i < 100; ++i)
        Insert(tree, "key" + std::to_string(1000 + i));
    ASSERT_EQ(tree.Verify(), "");
    TSubList* sub = tree.Find("key1050").Sublist();
    {
        const poparser::detail::TSubRef outside = sub->Leaf->Sublists[sub->Leaf->IndexOf(sub)];
        EXPECT_NE(tree.Verify(), "") << "an owner outside the tree";
    }
    EXPECT_EQ(tree.Verify(), "");
    poparser::detail::TKeyLeaf* leaf = sub->Leaf;
    sub->Leaf = nullptr;
    EXPECT_NE(tree.Verify(), "") << "out of the tree by its record";
    sub->Leaf = leaf;
    EXPECT_EQ(tree.Verify(), "");
}
