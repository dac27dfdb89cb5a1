/*
 * Moves waiting entries into the key tree, takes entries out of the index and checks the index
 * against itself. New entries wait in NotInTree with a null Sublist until Order() picks one of two
 * routes: InsertEach looks up a place in the tree for each, while Rebuild ranks them all, merges
 * the ranking with the tree's sublists and lays the tree out again. Removal starts from a slot of
 * the identity table and needs the entry to be in a sublist, so it may have to run Order() first.
 * Verify recomputes keys and identities from the entries and compares them with what the
 * structures hold.
 */
#include "EntryIndex.h"

#include "../Internal.h"
#include "../platform/Platform.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace poparser::detail {
namespace {

std::string CollationKeyOf(const TPoEntry& entry)
{
    return platform::CollationKey(TPoEntryList::GetSearchKey(entry.MsgId));
}

// The collation keys of the entries waiting for the tree, ranked by key and, within a
// key, by order of adding.
class TRankedKeys {
public:
    explicit TRankedKeys(const std::vector<TEntryNode*>& waiting)
        : FEnds(waiting.size()), FRanked(waiting.size())
    {
        // All keys are joined before any view of them is taken, since FKeys may move its
        // characters as it grows.
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            FKeys += CollationKeyOf(waiting[i]->Entry);
            FEnds[i] = FKeys.size();
        }
        for (std::size_t i = 0; i < waiting.size(); ++i)
            FRanked[i] = {TKeyPrefix::Of(KeyOf(i)), i};
        std::sort(FRanked.begin(), FRanked.end(), [this](const TKeyed& a, const TKeyed& b) {
            const int c = Compare(a, b);
            // std::sort does not keep equal elements in order, so the place in the waiting list
            // decides between equal keys.
            return c != 0 ? c < 0 : a.Waiting < b.Waiting;
        });
    }

    std::size_t Size() const { return FRanked.size(); }
    // The place among the waiting entries of the entry of this rank.
    std::size_t Waiting(std::size_t rank) const { return FRanked[rank].Waiting; }
    std::string_view Key(std::size_t rank) const { return KeyOf(FRanked[rank].Waiting); }
    const TKeyPrefix& Prefix(std::size_t rank) const { return FRanked[rank].Prefix; }
    bool SameKey(std::size_t rank, std::size_t other) const
    {
        return Compare(FRanked[rank], FRanked[other]) == 0;
    }

private:
    struct TKeyed {
        TKeyPrefix Prefix;
        std::size_t Waiting;
    };

    std::string_view KeyOf(std::size_t waiting) const
    {
        // A key begins where the one before it ends: for the keys "ab" and "c", FEnds is {2, 3}
        // and KeyOf(1) takes one character from offset 2.
        const std::size_t begin = waiting == 0 ? 0 : FEnds[waiting - 1];
        return std::string_view(FKeys).substr(begin, FEnds[waiting] - begin);
    }

    int Compare(const TKeyed& a, const TKeyed& b) const
    {
        return CompareKey(a.Prefix, KeyOf(a.Waiting), b.Prefix, KeyOf(b.Waiting));
    }

    std::string FKeys; // one after the other
    std::vector<std::size_t> FEnds;
    std::vector<TKeyed> FRanked;
};

// The sublists of a tree built anew, in key order, and the sublist that each waiting
// entry joins, by the entry's rank.
struct TMerged {
    std::vector<TKeyTree::TOrdered> Sublists;
    std::vector<TSubList*> SublistByRank;
};

// The sublists of the tree with a new one for every key that only waiting entries
// have. The tree does not change.
TMerged MergeWithTree(const TKeyTree& tree, const TRankedKeys& added)
{
    TMerged merged;
    // The upper bound, reached when no waiting entry shares a key with the tree or with another
    // waiting entry.
    merged.Sublists.reserve(tree.Size() + added.Size());
    merged.SublistByRank.resize(added.Size());
    TKeyTree::TCursor inTree = tree.Begin();
    for (std::size_t rank = 0; rank < added.Size() || !inTree.AtEnd();) {
        // With b and d in the tree and b, b, c waiting, the first round gives 0 and sends both b
        // entries to the tree's b; the second gives -1 and makes a sublist for c; then the waiting
        // side is used up, which gives 1 and carries d over.
        const int order = rank == added.Size() ? 1
                          : inTree.AtEnd()     ? -1
                                           : CompareKey(added.Prefix(rank), added.Key(rank), inTree.Prefix(),
                                                        *inTree.Sub().get());
        TSubList* sub = nullptr;
        if (order >= 0) {
            merged.Sublists.push_back({inTree.Prefix(), inTree.Sub()});
            sub = inTree.Sub().get();
            inTree.Advance();
            // No waiting entry has this key. Past this point rank is below added.Size(), which the
            // loop below relies on for its first, untested step.
            if (order > 0)
                continue;
        } else {
            merged.Sublists.push_back({added.Prefix(rank), MakeSubList(added.Key(rank))});
            sub = merged.Sublists.back().Sub.get();
        }
        const std::size_t first = rank;
        do
            merged.SublistByRank[rank++] = sub;
        while (rank < added.Size() && added.SameKey(rank, first));
    }
    return merged;
}

} // namespace

// Each insertion is whole or not made, so a failure leaves the entries not yet
// inserted waiting as before.
void TEntryIndex::InsertEach() const
{
    // Counts the entries fully inserted. If the third of five throws, done is 2: the first two
    // leave the waiting list and the other three stay, the failed one included.
    std::size_t done = 0;
    try {
        for (; done < NotInTree.size(); ++done) {
            TEntryNode* node = NotInTree[done];
            const std::string sortKey = CollationKeyOf(node->Entry);
            const TKeyPrefix prefix = TKeyPrefix::Of(sortKey);
            const TKeyTree::TPosition at = Keys.Find(prefix, sortKey);
            (at.Found ? at.Sublist() : Keys.Commit(TKeyTree::Prepare(at, sortKey, prefix)))->Append(node);
        }
    } catch (...) {
        NotInTree.erase(NotInTree.begin(), NotInTree.begin() + static_cast<std::ptrdiff_t>(done));
        throw;
    }
    NotInTree.clear();
}

// Everything is allocated before anything changes.
void TEntryIndex::Rebuild() const
{
    const TRankedKeys added(NotInTree);
    TMerged merged = MergeWithTree(Keys, added);
    TKeyTree::TLayout layout = TKeyTree::Allocate(merged.Sublists.size());

    // Going by rank appends entries of equal key in order of adding, behind those their sublist
    // already holds.
    for (std::size_t rank = 0; rank < added.Size(); ++rank)
        merged.SublistByRank[rank]->Append(NotInTree[added.Waiting(rank)]);
    Keys.Build(merged.Sublists, layout);
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity
    // of a large load.
    std::vector<TEntryNode*>().swap(NotInTree);
}

// An entry that waits for the tree is in no sublist yet: the tree takes it in first.
bool TEntryIndex::Remove(const TEntryIdentity& identity)
{
    const std::size_t slot = Identities.Find(identity, identity.Hash());
    if (slot == TIdentityTable::kNone)
        return false;
    // Without this, RemoveAt would follow a null Sublist and NotInTree would keep a pointer to a
    // destroyed node. Order() leaves the identity table alone, so slot stays valid.
    if (Identities.NodeAt(slot)->Sublist == nullptr)
        Order();
    RemoveAt(slot);
    return true;
}

// The entry must already be in a sublist. BlockCount needs no change, because a block of comments
// alone has no slot to be removed by.
void TEntryIndex::RemoveAt(std::size_t slot) noexcept
{
    TEntryNode* node = Identities.NodeAt(slot);
    Identities.Remove(slot);
    TSubList* sub = node->Sublist;
    sub->Unlink(node);
    // Verify rejects a sublist without entries in the tree, and FirstEntry throws on one.
    if (sub->EntryCount == 0)
        Keys.Remove(sub);
    Nodes.Destroy(node);
    --EntryCount;
}

void TEntryIndex::Clear() noexcept
{
    // The structures that refer to nodes are emptied before the nodes go.
    NotInTree.clear();
    Keys.Clear();
    Identities.Clear();
    Nodes.Clear();
    EntryCount = 0;
    BlockCount = 0;
}

std::string TEntryIndex::Verify() const
{
    for (std::string broken : {Nodes.Verify(), Identities.Verify(), Keys.Verify()})
        if (!broken.empty())
            return broken;
    // A set drops repeats, so a smaller size than the list's reveals a node that waits twice.
    const std::unordered_set<const TEntryNode*> waiting(NotInTree.begin(), NotInTree.end());
    if (waiting.size() != NotInTree.size())
        return "an entry waits for the tree twice";
    std::size_t live = 0;
    std::size_t blocks = 0;
    std::string broken;
    // The callback cannot return from Verify, so the walk goes on after a failure and the last
    // message found is the one reported.
    Nodes.ForEach([&](const TEntryNode& node) {
        ++live;
        if (node.Entry.CommentOnly) {
            ++blocks;
        } else {
            const TEntryIdentity identity = TEntryIdentity::Of(node.Entry);
            const std::size_t slot = Identities.Find(identity, identity.Hash());
            // Comparing the node's address also catches two entries of equal identity, as the
            // lookup can return only one of them.
            if (slot == TIdentityTable::kNone || Identities.NodeAt(slot) != &node)
                broken = "an entry is not found by its identity";
        }
        if ((node.Sublist == nullptr) != (waiting.count(&node) == 1))
            broken = "an entry is in a sublist and waiting, or neither";
    });
    if (!broken.empty())
        return broken;
    if (live != EntryCount || blocks != BlockCount)
        return "the counts of entries and blocks differ from the store";
    // Each entry with an identity was found at its own slot above, so a larger table holds
    // something else.
    if (Identities.Size() != live - blocks)
        return "the identity table holds a block of comments alone";
    std::size_t inSublists = 0;
    for (TKeyTree::TCursor it = Keys.Begin(); !it.AtEnd(); it.Advance()) {
        const TSubList& sub = *it.Sub();
        if (broken = sub.Verify(); !broken.empty())
            return broken;
        if (sub.EntryCount == 0)
            return "an empty sublist stays in the tree";
        for (const TEntryNode* node = sub.FirstEntry; node != nullptr; node = node->NextInSublist) {
            if (Nodes.Owner(&node->Entry) != node)
                return "a sublist holds an entry that the store does not";
            if (CollationKeyOf(node->Entry) != sub.SortKey())
                return "an entry's key is not that of its sublist";
        }
        inSublists += sub.EntryCount;
    }
    // With 10 live entries and 3 waiting, the tree's sublists must hold 7. An entry whose Sublist
    // is not in the tree passes the null test above but leaves this sum short.
    return inSublists + NotInTree.size() == live ? std::string()
                                                 : "an entry is in a sublist outside the tree";
}

void TEntryIndex::RaiseEmptySublist()
{
    throw Exception(
        Translate(u"Internal error in TPoEntryList data structure. Sublist for searchkey was empty."));
}

} // namespace poparser::detail
