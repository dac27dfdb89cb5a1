#include "EntryIndex.h"

#include "../Internal.h"
#include "../platform/Platform.h"

#include <string>
#include <string_view>

namespace poparser::detail {
namespace {

std::string CollationKeyOf(const TPoEntry& entry)
{
    return platform::CollationKey(TPoEntryList::GetSearchKey(entry.MsgId));
}

// Appends node to the end of sub.
void Link(TEntryNode* node, TSubList* sub) noexcept
{
    node->Sublist = sub;
    node->PrevInSublist = sub->LastEntry;
    if (sub->LastEntry != nullptr)
        sub->LastEntry->NextInSublist = node;
    else
        sub->FirstEntry = node;
    sub->LastEntry = node;
    ++sub->EntryCount;
    if (IsContextOrBlock(node->Entry))
        ++sub->ContextOrBlockCount;
}

// The collation keys of the entries waiting for the tree, ranked by key and, within a
// key, by order of adding.
class TRankedKeys {
public:
    explicit TRankedKeys(const std::vector<TEntryNode*>& waiting)
        : FEnds(waiting.size()), FRanked(waiting.size())
    {
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            FKeys += CollationKeyOf(waiting[i]->Entry);
            FEnds[i] = FKeys.size();
        }
        for (std::size_t i = 0; i < waiting.size(); ++i)
            FRanked[i] = {TKeyPrefix::Of(KeyOf(i)), i};
        std::sort(FRanked.begin(), FRanked.end(), [this](const TKeyed& a, const TKeyed& b) {
            const int c = Compare(a, b);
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
        const std::size_t begin = waiting == 0 ? 0 : FEnds[waiting - 1];
        return std::string_view(FKeys).substr(begin, FEnds[waiting] - begin);
    }

    int Compare(const TKeyed& a, const TKeyed& b) const
    {
        if (a.Prefix.Words != b.Prefix.Words)
            return a.Prefix.Words < b.Prefix.Words ? -1 : 1;
        return KeyOf(a.Waiting).compare(KeyOf(b.Waiting));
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
    merged.Sublists.reserve(tree.Size() + added.Size());
    merged.SublistByRank.resize(added.Size());
    TKeyTree::TCursor inTree = tree.Begin();
    for (std::size_t rank = 0; rank < added.Size() || !inTree.AtEnd();) {
        const int order = rank == added.Size() ? 1
                          : inTree.AtEnd()     ? -1
                                           : CompareKey(added.Prefix(rank), added.Key(rank), inTree.Prefix(),
                                                        *inTree.Sub().get());
        TSubList* sub = nullptr;
        if (order >= 0) {
            merged.Sublists.push_back({inTree.Prefix(), inTree.Sub()});
            sub = inTree.Sub().get();
            inTree.Advance();
            if (order > 0)
                continue;
        } else {
            merged.Sublists.push_back({added.Prefix(rank), TSubRef::Make(added.Key(rank))});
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
    std::size_t done = 0;
    try {
        for (; done < NotInTree.size(); ++done) {
            TEntryNode* node = NotInTree[done];
            const std::string sortKey = CollationKeyOf(node->Entry);
            const TKeyPrefix prefix = TKeyPrefix::Of(sortKey);
            const TKeyTree::TPosition at = Keys.Find(prefix, sortKey);
            Link(node, at.Found ? at.Sublist() : Keys.Commit(TKeyTree::Prepare(at, sortKey, prefix)));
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

    for (std::size_t rank = 0; rank < added.Size(); ++rank)
        Link(NotInTree[added.Waiting(rank)], merged.SublistByRank[rank]);
    Keys.Build(merged.Sublists, layout);
    std::vector<TEntryNode*>().swap(NotInTree);
}

void TEntryIndex::Remove(std::size_t slot) noexcept
{
    TEntryNode* node = Identities.NodeAt(slot);
    Identities.Remove(slot);
    TSubList* sub = node->Sublist;
    if (node->PrevInSublist != nullptr)
        node->PrevInSublist->NextInSublist = node->NextInSublist;
    else
        sub->FirstEntry = node->NextInSublist;
    if (node->NextInSublist != nullptr)
        node->NextInSublist->PrevInSublist = node->PrevInSublist;
    else
        sub->LastEntry = node->PrevInSublist;
    if (IsContextOrBlock(node->Entry))
        --sub->ContextOrBlockCount;
    if (--sub->EntryCount == 0)
        Keys.Remove(sub);
    Nodes.Destroy(node);
    --EntryCount;
}

void TEntryIndex::Clear() noexcept
{
    NotInTree.clear();
    Keys.Clear();
    Identities.Clear();
    Nodes.Clear();
    EntryCount = 0;
    BlockCount = 0;
}

void TEntryIndex::RaiseEmptySublist()
{
    throw Exception(
        Translate(u"Internal error in TPoEntryList data structure. Sublist for searchkey was empty."));
}

} // namespace poparser::detail
