// The sublists in collation order, in a B+-tree with counts: inner nodes count the
// sublists below each child, which gives rank lookups, and leaves are chained, so a
// walk goes from one leaf slot to the next. Separators in inner nodes hold a reference
// to a sublist record, whose sort key stays valid while referenced even after the
// sublist left the tree; so no tree operation ever allocates a key, and rebalancing
// after a deletion cannot fail. Insertions allocate every node that they will need
// before the tree changes.
#pragma once

#include "Prefetch.h"
#include "SubList.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace poparser::detail {

class TKeyInner;

class TKeyTreeNode {
public:
    explicit TKeyTreeNode(bool isLeaf) : IsLeaf(isLeaf) {}
    TKeyTreeNode(const TKeyTreeNode&) = delete;
    TKeyTreeNode& operator=(const TKeyTreeNode&) = delete;
    virtual ~TKeyTreeNode() = default;

    TKeyInner* Parent = nullptr;
    int KeyCount = 0; // a leaf's sublists; an inner node's separators
    const bool IsLeaf;
};

class TKeyLeaf final : public TKeyTreeNode {
public:
    static constexpr int kSlots = 32;
    static constexpr int kMinSlots = kSlots / 4;

    TKeyLeaf() : TKeyTreeNode(true) {}

    int IndexOf(const TSubList* sub) const
    {
        int i = 0;
        while (Sublists[i].get() != sub)
            ++i;
        return i;
    }

    TKeyLeaf* NextLeaf = nullptr;
    std::array<TKeyPrefix, kSlots> Prefixes;
    std::array<TSubRef, kSlots> Sublists;
};

class TKeyInner final : public TKeyTreeNode {
public:
    static constexpr int kSlots = 32; // separators
    static constexpr int kMinSlots = kSlots / 4;

    TKeyInner() : TKeyTreeNode(false) {}

    int IndexOf(const TKeyTreeNode* child) const
    {
        int i = 0;
        while (Children[i].get() != child)
            ++i;
        return i;
    }

    // Every key below Children[i] < Separators[i] <= every key below Children[i + 1].
    std::array<TKeyPrefix, kSlots> Prefixes;
    std::array<TSubRef, kSlots> Separators;
    std::array<std::unique_ptr<TKeyTreeNode>, kSlots + 1> Children;
    std::array<std::size_t, kSlots + 1> SublistsBelow{};
};

class TKeyTree {
public:
    struct TPosition {
        TKeyLeaf* Leaf = nullptr;
        int Slot = 0;
        bool Found = false;

        TSubList* Sublist() const { return Leaf->Sublists[Slot].get(); }
    };

    // What an insertion needs allocated before the tree changes: the sublist record
    // and a node for every split it will cause.
    struct TInsertion {
        TPosition At;
        TKeyPrefix Prefix;
        TSubRef Sub;
        std::vector<std::unique_ptr<TKeyTreeNode>> SpareNodes;
    };

    // A sublist of a tree built whole.
    struct TOrdered {
        TKeyPrefix Prefix;
        TSubRef Sub;
    };

    // The nodes of a tree of a given number of sublists, allocated before the tree is
    // touched, so that building it cannot fail.
    struct TLayout {
        std::vector<std::unique_ptr<TKeyTreeNode>> Leaves;
        std::vector<std::vector<std::unique_ptr<TKeyTreeNode>>> InnerLevels; // the lowest first
    };

    // The sublists in key order with their prefixes, leaf by leaf.
    class TCursor {
    public:
        explicit TCursor(const TKeyLeaf* leaf) : FLeaf(leaf) { SkipEmptyLeaves(); }
        bool AtEnd() const { return FLeaf == nullptr; }
        const TKeyPrefix& Prefix() const { return FLeaf->Prefixes[FSlot]; }
        const TSubRef& Sub() const { return FLeaf->Sublists[FSlot]; }
        void Advance()
        {
            ++FSlot;
            SkipEmptyLeaves();
        }

    private:
        void SkipEmptyLeaves()
        {
            while (FLeaf != nullptr && FSlot >= FLeaf->KeyCount) {
                FLeaf = FLeaf->NextLeaf;
                FSlot = 0;
            }
        }

        const TKeyLeaf* FLeaf;
        int FSlot = 0;
    };

    TKeyTree() : FRoot(std::make_unique<TKeyLeaf>()), FFirstLeaf(static_cast<TKeyLeaf*>(FRoot.get())) {}
    TKeyTree(const TKeyTree&) = delete;
    TKeyTree& operator=(const TKeyTree&) = delete;

    std::size_t Size() const { return SublistCount(*FRoot); }

    TPosition Find(std::string_view key) { return Find(TKeyPrefix::Of(key), key); }

    TPosition Find(const TKeyPrefix& prefix, std::string_view key)
    {
        TKeyTreeNode* n = FRoot.get();
        while (!n->IsLeaf) {
            const auto& inner = static_cast<const TKeyInner&>(*n);
            PrefetchFirst(inner.Prefixes, inner.KeyCount);
            PrefetchFirst(inner.Children, inner.KeyCount + 1);
            int lo = 0;
            int hi = inner.KeyCount;
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                if (CompareKey(prefix, key, inner.Prefixes[mid], *inner.Separators[mid].get()) < 0)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            n = inner.Children[lo].get();
        }
        auto* leaf = static_cast<TKeyLeaf*>(n);
        PrefetchFirst(leaf->Prefixes, leaf->KeyCount);
        int lo = 0;
        int hi = leaf->KeyCount;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (CompareKey(prefix, key, leaf->Prefixes[mid], *leaf->Sublists[mid].get()) > 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        const bool found = lo < leaf->KeyCount &&
                           CompareKey(prefix, key, leaf->Prefixes[lo], *leaf->Sublists[lo].get()) == 0;
        return {leaf, lo, found};
    }

    // Allocates everything that inserting a new sublist at the position found needs.
    static TInsertion Prepare(const TPosition& at, std::string_view sortKey, const TKeyPrefix& prefix);

    // Puts the prepared sublist into the tree; nothing in it can fail.
    TSubList* Commit(TInsertion&& insertion) noexcept
    {
        TKeyLeaf& leaf = *insertion.At.Leaf;
        TSubList* sub = insertion.Sub.get();
        if (leaf.KeyCount < TKeyLeaf::kSlots) {
            InsertIntoLeaf(leaf, insertion.At.Slot, insertion.Prefix, std::move(insertion.Sub));
            AddToPath(&leaf, 1);
        } else {
            SplitLeafAndInsert(leaf, insertion.At.Slot, insertion.Prefix, std::move(insertion.Sub),
                               insertion.SpareNodes);
        }
        return sub;
    }

    // Takes a sublist that has no entries left out of the tree.
    void Remove(TSubList* sub) noexcept;

    TSubList* First() const { return FFirstLeaf->KeyCount > 0 ? FFirstLeaf->Sublists[0].get() : nullptr; }
    TCursor Begin() const { return TCursor(FFirstLeaf); }

    static TLayout Allocate(std::size_t sublists);

    // Replaces the whole tree by these sublists, which must be in ascending key order,
    // spread evenly over the nodes laid out for their number: every node but the root
    // then holds at least half of what it can, well above what a deletion needs.
    void Build(std::vector<TOrdered>& subs, TLayout& layout) noexcept;

    // The sublist after sub in key order, or null. Starts fetching the sublists and
    // first entries a few steps ahead, which a walk reaches next.
    TSubList* Next(const TSubList* sub) const
    {
        const TKeyLeaf* leaf = sub->Leaf;
        const int slot = leaf->IndexOf(sub);
        if (const TSubList* ahead = At(leaf, slot + 8))
            Prefetch(ahead);
        if (const TSubList* near = At(leaf, slot + 4))
            Prefetch(near->FirstEntry);
        return At(leaf, slot + 1);
    }

    // The index-th sublist in key order (from 0), which must exist.
    TSubList* Nth(std::size_t index) const
    {
        const TKeyTreeNode* n = FRoot.get();
        while (!n->IsLeaf) {
            const auto& inner = static_cast<const TKeyInner&>(*n);
            PrefetchFirst(inner.SublistsBelow, inner.KeyCount + 1);
            PrefetchFirst(inner.Children, inner.KeyCount + 1);
            int c = 0;
            while (index >= inner.SublistsBelow[c])
                index -= inner.SublistsBelow[c++];
            n = inner.Children[c].get();
        }
        return static_cast<const TKeyLeaf*>(n)->Sublists[index].get();
    }

    // Keeps the leftmost leaf as the new, empty root, so that clearing needs no memory.
    void Clear() noexcept;

    // The first broken invariant of the tree, or the empty string.
    std::string Verify() const;

private:
    // Asks for all cache lines of an array that a search may visit at once, so that
    // their misses overlap instead of coming one after the other.
    template <class T, std::size_t N>
    static void PrefetchFirst(const std::array<T, N>& items, int count)
    {
        const auto* bytes = reinterpret_cast<const char*>(items.data());
        const std::size_t size = static_cast<std::size_t>(count) * sizeof(T);
        for (std::size_t offset = 0; offset < size; offset += 64)
            Prefetch(bytes + offset);
    }

    static std::size_t SublistCount(const TKeyTreeNode& n)
    {
        if (n.IsLeaf)
            return static_cast<std::size_t>(n.KeyCount);
        const auto& inner = static_cast<const TKeyInner&>(n);
        std::size_t total = 0;
        for (int i = 0; i <= inner.KeyCount; ++i)
            total += inner.SublistsBelow[i];
        return total;
    }

    // The sublist at a slot of this leaf or, past its end, of the next one; or null.
    static TSubList* At(const TKeyLeaf* leaf, int slot)
    {
        if (slot >= leaf->KeyCount) {
            slot -= leaf->KeyCount;
            leaf = leaf->NextLeaf;
            if (leaf == nullptr || slot >= leaf->KeyCount)
                return nullptr;
        }
        return leaf->Sublists[slot].get();
    }

    static void AddToPath(TKeyTreeNode* n, std::ptrdiff_t delta)
    {
        for (; n->Parent != nullptr; n = n->Parent) {
            std::size_t& size = n->Parent->SublistsBelow[n->Parent->IndexOf(n)];
            size = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(size) + delta);
        }
    }

    static void RecountPath(TKeyTreeNode* n)
    {
        for (; n->Parent != nullptr; n = n->Parent)
            n->Parent->SublistsBelow[n->Parent->IndexOf(n)] = SublistCount(*n);
    }

    static void InsertIntoLeaf(TKeyLeaf& leaf, int slot, const TKeyPrefix& prefix, TSubRef ref)
    {
        for (int i = leaf.KeyCount; i > slot; --i) {
            leaf.Prefixes[i] = leaf.Prefixes[i - 1];
            leaf.Sublists[i] = std::move(leaf.Sublists[i - 1]);
        }
        ref->Leaf = &leaf;
        leaf.Prefixes[slot] = prefix;
        leaf.Sublists[slot] = std::move(ref);
        ++leaf.KeyCount;
    }

    using TSpareNodes = std::vector<std::unique_ptr<TKeyTreeNode>>;

    void SplitLeafAndInsert(TKeyLeaf& leaf, int slot, const TKeyPrefix& prefix, TSubRef ref,
                            TSpareNodes& spare);
    void InsertIntoParent(TKeyTreeNode& left, const TKeyPrefix& prefix, TSubRef separator,
                          std::unique_ptr<TKeyTreeNode> right, TSpareNodes& spare, std::size_t nextSpare);
    void GrowRoot(const TKeyPrefix& prefix, TSubRef separator, std::unique_ptr<TKeyTreeNode> right,
                  std::unique_ptr<TKeyTreeNode> rootOwner);
    static void InsertIntoInner(TKeyInner& inner, int at, const TKeyPrefix& prefix, TSubRef separator,
                                std::unique_ptr<TKeyTreeNode> right);
    void SplitInnerAndInsert(TKeyInner& inner, int at, const TKeyPrefix& prefix, TSubRef separator,
                             std::unique_ptr<TKeyTreeNode> right, TSpareNodes& spare, std::size_t nextSpare);

    void RebalanceLeaf(TKeyLeaf& leaf);
    static void BorrowFromLeftLeaf(TKeyLeaf& leaf, TKeyLeaf& left, int at);
    static void BorrowFromRightLeaf(TKeyLeaf& leaf, TKeyLeaf& right, int at);
    void MergeLeaves(TKeyLeaf& left, TKeyLeaf& right);
    void RemoveFromInner(TKeyInner& inner, int at);
    void RebalanceInner(TKeyInner& node);
    static void BorrowFromLeftInner(TKeyInner& node, TKeyInner& left, int at);
    static void BorrowFromRightInner(TKeyInner& node, TKeyInner& right, int at);
    void MergeInner(TKeyInner& left, TKeyInner& right, int separator);

    std::unique_ptr<TKeyTreeNode> FRoot;
    // A split keeps the leftmost leaf as the left half, a merge keeps the left node, and
    // clearing keeps it as the root: only building the tree anew replaces it.
    TKeyLeaf* FFirstLeaf;
};

} // namespace poparser::detail
