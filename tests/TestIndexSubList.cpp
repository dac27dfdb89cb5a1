// A sublist against a model of its entries: appending and taking out in any order keeps
// the links, the ends and both counts, checked by the sublist's own check after every
// step; the check finds each broken link; a record keeps its key, of any length, as long
// as one owner holds it.
#include "index/SubList.h"

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

using poparser::detail::MakeSubList;
using poparser::detail::TEntryNode;
using poparser::detail::TSubList;
using poparser::detail::TSubRef;

namespace {

// The sublist's entries forwards and backwards against the model.
void ExpectMatches(const TSubList& sub, const std::list<TEntryNode*>& model)
{
    ASSERT_EQ(sub.Verify(), "");
    std::vector<TEntryNode*> forwards;
    for (TEntryNode* node = sub.FirstEntry; node != nullptr; node = node->NextInSublist)
        forwards.push_back(node);
    ASSERT_EQ(forwards, std::vector<TEntryNode*>(model.begin(), model.end()));
    std::vector<TEntryNode*> backwards;
    for (TEntryNode* node = sub.LastEntry; node != nullptr; node = node->PrevInSublist)
        backwards.push_back(node);
    ASSERT_EQ(backwards, std::vector<TEntryNode*>(model.rbegin(), model.rend()));
    std::size_t contextsOrBlocks = 0;
    for (const TEntryNode* node : model)
        contextsOrBlocks += node->Entry.HasMsgCtxt || node->Entry.CommentOnly ? 1 : 0;
    EXPECT_EQ(sub.EntryCount, model.size());
    EXPECT_EQ(sub.ContextOrBlockCount, contextsOrBlocks);
}

} // namespace

TEST(IndexSubList, AppendAndUnlinkAgreeWithAModel)
{
    std::mt19937 random(7);
    std::vector<std::unique_ptr<TEntryNode>> nodes;
    for (int i = 0; i < 64; ++i) {
        nodes.push_back(std::make_unique<TEntryNode>());
        nodes.back()->Entry.HasMsgCtxt = i % 3 == 0;
        nodes.back()->Entry.CommentOnly = i % 5 == 0;
    }
    const TSubRef sub = MakeSubList("key");
    std::list<TEntryNode*> model;
    for (int step = 0; step < 4000; ++step) {
        TEntryNode* node = nodes[random() % nodes.size()].get();
        if (node->Sublist == nullptr) {
            sub->Append(node);
            model.push_back(node);
        } else {
            sub->Unlink(node);
            model.remove(node);
            ASSERT_EQ(node->Sublist, nullptr);
        }
        SCOPED_TRACE(step);
        ASSERT_NO_FATAL_FAILURE(ExpectMatches(*sub, model));
    }
    while (!model.empty()) {
        auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(random() % model.size()));
        sub->Unlink(*it);
        model.erase(it);
        ASSERT_NO_FATAL_FAILURE(ExpectMatches(*sub, model));
    }
}

// Each corruption is found, then put right again.
TEST(IndexSubList, VerifyFindsBrokenLinksAndCounts)
{
    TEntryNode nodes[4];
    nodes[2].Entry.HasMsgCtxt = true;
    const TSubRef sub = MakeSubList("");
    for (TEntryNode& node : nodes)
        sub->Append(&node);
    ASSERT_EQ(sub->Verify(), "");
    const TSubRef otherSub = MakeSubList("other");
    struct Case {
        const char* what;
        void (*breakIt)(TSubList&, TEntryNode*, TSubList&);
    };
    const Case cases[] = {
        {"a count too high", [](TSubList& s, TEntryNode*, TSubList&) { ++s.EntryCount; }},
        {"a count too low", [](TSubList& s, TEntryNode*, TSubList&) { --s.EntryCount; }},
        {"a context uncounted", [](TSubList& s, TEntryNode*, TSubList&) { --s.ContextOrBlockCount; }},
        {"a block unseen", [](TSubList&, TEntryNode* n, TSubList&) { n[1].Entry.CommentOnly = true; }},
        {"a link back skipping", [](TSubList&, TEntryNode* n, TSubList&) { n[2].PrevInSublist = &n[0]; }},
        {"a link on skipping", [](TSubList&, TEntryNode* n, TSubList&) { n[1].NextInSublist = &n[3]; }},
        {"an entry of another sublist", [](TSubList&, TEntryNode* n, TSubList& o) { n[3].Sublist = &o; }},
        {"a last entry short of the end", [](TSubList& s, TEntryNode* n, TSubList&) { s.LastEntry = &n[2]; }},
        {"a first entry that links back",
         [](TSubList&, TEntryNode* n, TSubList&) { n[0].PrevInSublist = &n[3]; }},
        {"only one end", [](TSubList& s, TEntryNode*, TSubList&) { s.FirstEntry = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TEntryNode saved[4] = {nodes[0], nodes[1], nodes[2], nodes[3]};
        const TSubList savedSub = *sub;
        c.breakIt(*sub, nodes, *otherSub);
        EXPECT_NE(sub->Verify(), "");
        for (int i = 0; i < 4; ++i)
            nodes[i] = saved[i];
        *sub = savedSub;
        EXPECT_EQ(sub->Verify(), "");
    }
}

// Keys of every length up to a few prefixes, empty and with NUL bytes, come back as
// made, from every owner and after the first owner is gone.
TEST(IndexSubList, RecordKeepsItsKeyWhileOwned)
{
    for (std::size_t length : {0, 1, 7, 8, 31, 32, 33, 100, 1000}) {
        std::string key;
        for (std::size_t i = 0; i < length; ++i)
            key += static_cast<char>(i * 37 % 256);
        SCOPED_TRACE(length);
        TSubRef first = MakeSubList(key);
        const TSubRef second = first;
        EXPECT_EQ(first->SortKey(), key);
        first.reset();
        EXPECT_EQ(second.use_count(), 1);
        EXPECT_EQ(second->SortKey(), key);
        EXPECT_EQ(second->EntryCount, 0u);
        EXPECT_EQ(second->Verify(), "");
    }
}
