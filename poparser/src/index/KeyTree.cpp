/*
 * Carries out the structural changes of the counted B+-tree, and checks the result. Prepare
 * gathers the record and spare nodes of an insertion without touching the tree; a split then uses
 * up the spares from the leaf towards the root. Removal goes the other way round: a leaf left too
 * small borrows from a sibling or merges with it, and a merge takes a child from the parent, which
 * may send the same repair up to the root. Allocate and Build pair up in the same manner to
 * replace the whole tree. Each step must keep parent links, counts, separators, the leaf chain and
 * each record's Leaf in agreement, which Verify tests.
 */
#include "KeyTree.h"

#include <unordered_map>
#include <utility>

namespace poparser::detail {
namespace {

// The size of part i when total items are spread over parts as evenly as can be.
std::size_t Share(std::size_t total, std::size_t parts, std::size_t i)
{
    // The first total % parts parts take one more each: 70 sublists over 3 leaves give 24, 23 and
    // 23.
    return total / parts + (i < total % parts ? 1 : 0);
}

// Finds the leaf that holds the smallest key below n. Build takes its separators from there, since
// the first key below a child is the bound between that child and the one to its left.
const TKeyLeaf& LeftmostLeaf(const TKeyTreeNode& n)
{
    const TKeyTreeNode* node = &n;
    while (!node->IsLeaf)
        node = static_cast<const TKeyInner*>(node)->Children[0].get();
    return static_cast<const TKeyLeaf&>(*node);
}

} // namespace

// Works out which nodes the insertion will split by following full nodes upward from the leaf. The
// position must still hold when the insertion is committed, so the tree must not change in
// between.
TKeyTree::TInsertion TKeyTree::Prepare(const TPosition& at, std::string_view sortKey,
                                       const TKeyPrefix& prefix)
{
    TInsertion insertion;
    insertion.At = at;
    insertion.Prefix = prefix;
    insertion.Sub = MakeSubList(sortKey);
    const TKeyTreeNode* n = at.Leaf;
    // The order of the spares is a contract with the split methods: the leaf first, then one inner
    // node for each full ancestor from the bottom up, then a new root if needed. A full leaf below
    // a full root needs three: a leaf, a sibling for the root and the new root.
    if (n->KeyCount == TKeyLeaf::kSlots) {
        insertion.SpareNodes.push_back(std::make_unique<TKeyLeaf>());
        for (n = n->Parent; n != nullptr && n->KeyCount == TKeyInner::kSlots; n = n->Parent)
            insertion.SpareNodes.push_back(std::make_unique<TKeyInner>());
        // The walk ran past the root, so every node on the path is full and the tree grows by one
        // level. A full leaf that is itself the root ends here too, with two spares in all.
        if (n == nullptr) // a new root
            insertion.SpareNodes.push_back(std::make_unique<TKeyInner>());
    }
    return insertion;
}

// Closes the gap in the leaf, then either corrects the counts above or mends a leaf that became
// too small. Separators that refer to the sublist stay as they are: the removed key still divides
// its neighbours correctly, and the reference keeps its record alive.
void TKeyTree::Remove(TSubList* sub) noexcept
{
    TKeyLeaf* leaf = sub->Leaf;
    const int slot = leaf->IndexOf(sub);
    // Must come before the slot is overwritten: the tree's reference may be the last one, and sub
    // may then be gone. If a separator still holds the record, the null shows that it is in no
    // leaf.
    sub->Leaf = nullptr;
    for (int i = slot; i + 1 < leaf->KeyCount; ++i) {
        leaf->Prefixes[i] = leaf->Prefixes[i + 1];
        leaf->Sublists[i] = std::move(leaf->Sublists[i + 1]);
    }
    // Empties the slot past the new end, so that no reference lingers there. If sub was in the
    // last slot, this is where the leaf lets go of it.
    leaf->Sublists[--leaf->KeyCount] = TSubRef();
    // A root leaf may hold any number down to zero. Otherwise fewer than 8 sublists call for a
    // repair, which brings the counts up to date itself, so the path is not adjusted twice.
    if (leaf->Parent == nullptr || leaf->KeyCount >= TKeyLeaf::kMinSlots)
        AddToPath(leaf, -1);
    else
        RebalanceLeaf(*leaf);
}

// Lays out the fewest nodes that can hold the sublists, level by level from the leaves up. For
// 1100 sublists that is 35 leaves, then 2 inner nodes, then 1 root.
TKeyTree::TLayout TKeyTree::Allocate(std::size_t sublists)
{
    TLayout layout;
    // Rounds up, and gives one leaf even for no sublists, because the tree has a root leaf even
    // when empty.
    std::size_t nodes = std::max<std::size_t>(1, (sublists + TKeyLeaf::kSlots - 1) / TKeyLeaf::kSlots);
    layout.Leaves.reserve(nodes);
    for (std::size_t i = 0; i < nodes; ++i)
        layout.Leaves.push_back(std::make_unique<TKeyLeaf>());
    // An inner node has one child more than separators, so 33 nodes fit below one parent.
    constexpr std::size_t kChildren = TKeyInner::kSlots + 1;
    while (nodes > 1) {
        nodes = (nodes + kChildren - 1) / kChildren;
        auto& level = layout.InnerLevels.emplace_back();
        level.reserve(nodes);
        for (std::size_t i = 0; i < nodes; ++i)
            level.push_back(std::make_unique<TKeyInner>());
    }
    return layout;
}

// Fills the leaves first and then each inner level from the one below it, moving ownership upward
// until one node is left. The layout must come from Allocate for the same number of sublists, or
// the shares would not fit the nodes.
void TKeyTree::Build(std::vector<TOrdered>& subs, TLayout& layout) noexcept
{
    std::vector<std::unique_ptr<TKeyTreeNode>>& leaves = layout.Leaves;
    std::size_t next = 0;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        auto& leaf = static_cast<TKeyLeaf&>(*leaves[i]);
        leaf.KeyCount = static_cast<int>(Share(subs.size(), leaves.size(), i));
        for (int j = 0; j < leaf.KeyCount; ++j, ++next) {
            // The record is reached through Sub, so its leaf must be set before the reference
            // moves into the slot.
            subs[next].Sub->Leaf = &leaf;
            leaf.Prefixes[j] = subs[next].Prefix;
            leaf.Sublists[j] = std::move(subs[next].Sub);
        }
        leaf.NextLeaf = i + 1 < leaves.size() ? static_cast<TKeyLeaf*>(leaves[i + 1].get()) : nullptr;
    }
    // Must be read now: the loop below moves the leaves out of this vector into their parents. The
    // chain above is linked before that for the same reason.
    FFirstLeaf = static_cast<TKeyLeaf*>(leaves.front().get());
    std::vector<std::unique_ptr<TKeyTreeNode>>* below = &leaves;
    for (std::vector<std::unique_ptr<TKeyTreeNode>>& level : layout.InnerLevels) {
        std::size_t child = 0;
        for (std::size_t i = 0; i < level.size(); ++i) {
            auto& inner = static_cast<TKeyInner&>(*level[i]);
            const std::size_t children = Share(below->size(), level.size(), i);
            for (std::size_t j = 0; j < children; ++j, ++child) {
                std::unique_ptr<TKeyTreeNode>& node = (*below)[child];
                node->Parent = &inner;
                // Right for inner children too, since the level below was completed, counts
                // included, before this one began.
                inner.SublistsBelow[j] = SublistCount(*node);
                // The first child has no separator in this node; its lower bound is found further
                // up, or is open on the tree's left edge.
                if (j > 0) {
                    const TKeyLeaf& leftmost = LeftmostLeaf(*node);
                    inner.Prefixes[j - 1] = leftmost.Prefixes[0];
                    // A copy, not a move: the leaf slot and the separator each own a reference to
                    // the record.
                    inner.Separators[j - 1] = leftmost.Sublists[0];
                }
                inner.Children[j] = std::move(node);
            }
            inner.KeyCount = static_cast<int>(children) - 1;
        }
        below = &level;
    }
    // The top level has a single node, or there are no inner levels and it is the only leaf. The
    // assignment frees the old tree with its references.
    FRoot = std::move(below->front());
    FRoot->Parent = nullptr;
}

void TKeyTree::Clear() noexcept
{
    std::unique_ptr<TKeyTreeNode>* leftmost = &FRoot;
    while (!(*leftmost)->IsLeaf)
        leftmost = &static_cast<TKeyInner&>(**leftmost).Children[0];
    // The leaf is taken out of its parent before the old root is replaced, so that freeing the
    // other nodes does not take it along. As it is the same node as before, FFirstLeaf stays
    // valid.
    std::unique_ptr<TKeyTreeNode> kept = std::move(*leftmost);
    FRoot = std::move(kept);
    auto& leaf = static_cast<TKeyLeaf&>(*FRoot);
    for (int i = 0; i < leaf.KeyCount; ++i)
        leaf.Sublists[i] = TSubRef();
    leaf.KeyCount = 0;
    // Both links may still point to nodes that were just freed.
    leaf.Parent = nullptr;
    leaf.NextLeaf = nullptr;
}

// All kSlots + 1 sublists in order, then the upper half to a new right leaf.
void TKeyTree::SplitLeafAndInsert(TKeyLeaf& leaf, int slot, const TKeyPrefix& prefix, TSubRef ref,
                                  TSpareNodes& spare)
{
    // Room for one more than a leaf holds, so the new sublist finds its place before the division
    // and may land in either half. Slot can be kSlots, when the new key goes after all others.
    std::array<TKeyPrefix, TKeyLeaf::kSlots + 1> prefixes;
    std::array<TSubRef, TKeyLeaf::kSlots + 1> all;
    for (int i = 0, j = 0; i <= TKeyLeaf::kSlots; ++i) {
        if (i == slot) {
            prefixes[i] = prefix;
            all[i] = std::move(ref);
        } else {
            prefixes[i] = leaf.Prefixes[j];
            all[i] = std::move(leaf.Sublists[j++]);
        }
    }
    // The first spare is the leaf that Prepare made; the inner nodes follow it.
    std::unique_ptr<TKeyTreeNode> rightOwner = std::move(spare.front());
    auto& right = static_cast<TKeyLeaf&>(*rightOwner);
    // Of 33 sublists 16 stay and 17 go to the right, both well above the least of 8.
    const int keep = (TKeyLeaf::kSlots + 1) / 2;
    leaf.KeyCount = 0;
    for (int i = 0; i <= TKeyLeaf::kSlots; ++i) {
        TKeyLeaf& target = i < keep ? leaf : right;
        // Needed in both halves: the new sublist has no leaf yet, and the ones that move right
        // still name the old leaf.
        all[i]->Leaf = &target;
        target.Prefixes[target.KeyCount] = prefixes[i];
        target.Sublists[target.KeyCount++] = std::move(all[i]);
    }
    right.NextLeaf = leaf.NextLeaf;
    leaf.NextLeaf = &right;
    // Copies the reference, because in a leaf split the first sublist on the right stays in its
    // leaf and also serves as the separator.
    TSubRef separator = right.Sublists[0];
    InsertIntoParent(leaf, right.Prefixes[0], std::move(separator), std::move(rightOwner), spare, 1);
}

// Puts a new right sibling with its separator after left in left's parent; spare
// nodes from nextSpare on are for the inner nodes that this splits and a new root.
void TKeyTree::InsertIntoParent(TKeyTreeNode& left, const TKeyPrefix& prefix, TSubRef separator,
                                std::unique_ptr<TKeyTreeNode> right, TSpareNodes& spare,
                                std::size_t nextSpare)
{
    // At this point left has already given up its upper half, but its parent still has the old
    // count. Each of the branches below corrects that.
    TKeyInner* parent = left.Parent;
    if (parent == nullptr) {
        GrowRoot(prefix, std::move(separator), std::move(right), std::move(spare[nextSpare]));
        return;
    }
    const int at = parent->IndexOf(&left);
    if (parent->KeyCount < TKeyInner::kSlots) {
        InsertIntoInner(*parent, at, prefix, std::move(separator), std::move(right));
        // InsertIntoInner sets the counts inside parent; this carries the new total to the nodes
        // above.
        RecountPath(parent);
    } else {
        SplitInnerAndInsert(*parent, at, prefix, std::move(separator), std::move(right), spare, nextSpare);
    }
}

// The old root and its new right sibling become the two children of a new root.
void TKeyTree::GrowRoot(const TKeyPrefix& prefix, TSubRef separator, std::unique_ptr<TKeyTreeNode> right,
                        std::unique_ptr<TKeyTreeNode> rootOwner)
{
    auto& root = static_cast<TKeyInner&>(*rootOwner);
    FRoot->Parent = &root;
    right->Parent = &root;
    // The counts are taken while both nodes still have their owners here; the moves below leave
    // those pointers null. FRoot must also be moved into the new root before it is overwritten.
    root.SublistsBelow[0] = SublistCount(*FRoot);
    root.SublistsBelow[1] = SublistCount(*right);
    root.Children[0] = std::move(FRoot);
    root.Children[1] = std::move(right);
    root.Prefixes[0] = prefix;
    root.Separators[0] = std::move(separator);
    root.KeyCount = 1;
    FRoot = std::move(rootOwner);
}

// Puts right with its separator after child at of an inner node that has room.
void TKeyTree::InsertIntoInner(TKeyInner& inner, int at, const TKeyPrefix& prefix, TSubRef separator,
                               std::unique_ptr<TKeyTreeNode> right)
{
    // Runs from the end so that nothing is overwritten before it has moved. Child at stays in
    // place, so children shift one position further right than separators.
    for (int i = inner.KeyCount; i > at; --i) {
        inner.Prefixes[i] = inner.Prefixes[i - 1];
        inner.Separators[i] = std::move(inner.Separators[i - 1]);
        inner.Children[i + 1] = std::move(inner.Children[i]);
        inner.SublistsBelow[i + 1] = inner.SublistsBelow[i];
    }
    right->Parent = &inner;
    // The left node was split, so its old count is too high: a leaf that held 32 now holds 16,
    // with 17 in its new sibling.
    inner.SublistsBelow[at] = SublistCount(*inner.Children[at]);
    inner.SublistsBelow[at + 1] = SublistCount(*right);
    inner.Prefixes[at] = prefix;
    inner.Separators[at] = std::move(separator);
    inner.Children[at + 1] = std::move(right);
    ++inner.KeyCount;
}

// A full inner node: lays out all kSlots + 1 separators and kSlots + 2 children,
// keeps the lower half, moves the upper half to a new sibling and the middle
// separator up.
void TKeyTree::SplitInnerAndInsert(TKeyInner& inner, int at, const TKeyPrefix& prefix, TSubRef separator,
                                   std::unique_ptr<TKeyTreeNode> right, TSpareNodes& spare,
                                   std::size_t nextSpare)
{
    // With 33 separators and 34 children, 16 separators and 17 children stay, the separator at
    // index 16 moves up, and the sibling gets the other 16 and 17.
    constexpr int kSeparators = TKeyInner::kSlots + 1;
    std::array<TKeyPrefix, kSeparators> prefixes;
    std::array<TSubRef, kSeparators> separators;
    std::array<std::unique_ptr<TKeyTreeNode>, kSeparators + 1> children;
    std::array<std::size_t, kSeparators + 1> sizes;
    for (int i = 0, j = 0; i < kSeparators; ++i) {
        if (i == at) {
            prefixes[i] = prefix;
            separators[i] = std::move(separator);
        } else {
            prefixes[i] = inner.Prefixes[j];
            separators[i] = std::move(inner.Separators[j++]);
        }
    }
    // Read before right is moved into the array below.
    const std::size_t rightSize = SublistCount(*right);
    for (int i = 0, j = 0; i <= kSeparators; ++i) {
        if (i == at + 1) {
            children[i] = std::move(right);
        } else {
            sizes[i] = inner.SublistsBelow[j];
            children[i] = std::move(inner.Children[j++]);
        }
    }
    // The count copied from the node dates from before the child at this place was split.
    sizes[at] = SublistCount(*children[at]);
    sizes[at + 1] = rightSize;
    std::unique_ptr<TKeyTreeNode> siblingOwner = std::move(spare[nextSpare]);
    auto& sibling = static_cast<TKeyInner&>(*siblingOwner);
    const int keep = kSeparators / 2; // separators that stay; the next one moves up
    // Writes one half into a node, and points every child at it, which the new child needs even in
    // the node that stays.
    const auto fill = [&](TKeyInner& node, int from, int separatorCount) {
        node.KeyCount = separatorCount;
        for (int i = 0; i < separatorCount; ++i) {
            node.Prefixes[i] = prefixes[from + i];
            node.Separators[i] = std::move(separators[from + i]);
        }
        for (int i = 0; i <= separatorCount; ++i) {
            children[from + i]->Parent = &node;
            node.SublistsBelow[i] = sizes[from + i];
            node.Children[i] = std::move(children[from + i]);
        }
    };
    fill(inner, 0, keep);
    // Skips the separator at keep, which moves up instead of being copied: in inner nodes it only
    // divides children, and it now divides these two nodes.
    fill(sibling, keep + 1, kSeparators - keep - 1);
    // May split the next ancestor in turn, with the next spare. The recursion ends at a parent
    // with room or at a new root, and the counts above are settled there.
    InsertIntoParent(inner, prefixes[keep], std::move(separators[keep]), std::move(siblingOwner), spare,
                     nextSpare + 1);
}

// Takes a sublist from a sibling that can spare one, the left one first, and otherwise merges.
// Only neighbours under the same parent are used, so that one separator in that parent is all that
// needs changing.
void TKeyTree::RebalanceLeaf(TKeyLeaf& leaf)
{
    TKeyInner& parent = *leaf.Parent;
    const int at = parent.IndexOf(&leaf);
    auto* left = at > 0 ? static_cast<TKeyLeaf*>(parent.Children[at - 1].get()) : nullptr;
    auto* right = at < parent.KeyCount ? static_cast<TKeyLeaf*>(parent.Children[at + 1].get()) : nullptr;
    if (left != nullptr && left->KeyCount > TKeyLeaf::kMinSlots) {
        BorrowFromLeftLeaf(leaf, *left, at);
        // The borrowing has set both counts in parent, so the recount starts with parent's own
        // entry one level up.
        RecountPath(&parent);
    } else if (right != nullptr && right->KeyCount > TKeyLeaf::kMinSlots) {
        BorrowFromRightLeaf(leaf, *right, at);
        RecountPath(&parent);
    } else if (left != nullptr) {
        MergeLeaves(*left, leaf);
    } else {
        // With no left sibling there must be a right one, as an inner node has at least two
        // children.
        MergeLeaves(leaf, *right);
    }
}

// The left sibling's last sublist becomes leaf's first; at is leaf's place in the parent.
void TKeyTree::BorrowFromLeftLeaf(TKeyLeaf& leaf, TKeyLeaf& left, int at)
{
    TKeyInner& parent = *leaf.Parent;
    // Lowered first, so that KeyCount is now the index of the sublist to take, and the slot
    // emptied by the move lies past left's end.
    --left.KeyCount;
    InsertIntoLeaf(leaf, 0, left.Prefixes[left.KeyCount], std::move(left.Sublists[left.KeyCount]));
    // The moved key is now the smallest in leaf, so it becomes the bound between the two.
    parent.Prefixes[at - 1] = leaf.Prefixes[0];
    parent.Separators[at - 1] = leaf.Sublists[0];
    parent.SublistsBelow[at - 1] = SublistCount(left);
    parent.SublistsBelow[at] = SublistCount(leaf);
}

// The right sibling's first sublist becomes leaf's last; at is leaf's place in the parent.
void TKeyTree::BorrowFromRightLeaf(TKeyLeaf& leaf, TKeyLeaf& right, int at)
{
    TKeyInner& parent = *leaf.Parent;
    // Copied out because the shift below overwrites the first slot.
    const TKeyPrefix movedPrefix = right.Prefixes[0];
    TSubRef moved = std::move(right.Sublists[0]);
    for (int i = 0; i + 1 < right.KeyCount; ++i) {
        right.Prefixes[i] = right.Prefixes[i + 1];
        right.Sublists[i] = std::move(right.Sublists[i + 1]);
    }
    --right.KeyCount;
    InsertIntoLeaf(leaf, leaf.KeyCount, movedPrefix, std::move(moved));
    // The bound is right's new first key; the old one has moved to the left of it.
    parent.Prefixes[at] = right.Prefixes[0];
    parent.Separators[at] = right.Sublists[0];
    parent.SublistsBelow[at] = SublistCount(leaf);
    parent.SublistsBelow[at + 1] = SublistCount(right);
}

// Moves everything of right into left and drops right from their parent.
void TKeyTree::MergeLeaves(TKeyLeaf& left, TKeyLeaf& right)
{
    // InsertIntoLeaf raises left.KeyCount on each pass, so every sublist is appended, and it
    // points the record to left.
    for (int i = 0; i < right.KeyCount; ++i)
        InsertIntoLeaf(left, left.KeyCount, right.Prefixes[i], std::move(right.Sublists[i]));
    // The chain must pass over right before right is freed.
    left.NextLeaf = right.NextLeaf;
    TKeyInner& parent = *left.Parent;
    const int at = parent.IndexOf(&left);
    // Must precede the removal, which sums these counts for the nodes above.
    parent.SublistsBelow[at] = SublistCount(left);
    RemoveFromInner(parent, at); // frees right
}

// Drops separator at and child at + 1 of an inner node, then mends its size.
void TKeyTree::RemoveFromInner(TKeyInner& inner, int at)
{
    // The first pass overwrites child at + 1 and so frees it. If that is the last child the loop
    // does not run, and the reset below frees it.
    for (int i = at; i + 1 < inner.KeyCount; ++i) {
        inner.Prefixes[i] = inner.Prefixes[i + 1];
        inner.Separators[i] = std::move(inner.Separators[i + 1]);
        inner.Children[i + 1] = std::move(inner.Children[i + 2]);
        inner.SublistsBelow[i + 1] = inner.SublistsBelow[i + 2];
    }
    --inner.KeyCount;
    // Drops the reference in the slot that is no longer used, which would otherwise keep its
    // record alive.
    inner.Separators[inner.KeyCount] = TSubRef();
    inner.Children[inner.KeyCount + 1].reset();
    if (inner.Parent == nullptr) {
        if (inner.KeyCount == 0) { // the root has one child left: it becomes the root
            // Taken out first, since replacing FRoot frees inner, the old root. Nothing may use
            // inner after that, and the tree is one level lower.
            std::unique_ptr<TKeyTreeNode> child = std::move(inner.Children[0]);
            child->Parent = nullptr;
            FRoot = std::move(child);
        }
        return;
    }
    // An inner node other than the root needs at least 8 separators; with fewer, the repair goes
    // on one level up.
    if (inner.KeyCount >= TKeyInner::kMinSlots) {
        RecountPath(&inner);
        return;
    }
    RebalanceInner(inner);
}

// The counterpart of RebalanceLeaf for inner nodes. A merge also brings down the parent's
// separator, so the sizes are 7 + 1 + 8 = 16 separators, half of what fits.
void TKeyTree::RebalanceInner(TKeyInner& node)
{
    TKeyInner& parent = *node.Parent;
    const int at = parent.IndexOf(&node);
    auto* left = at > 0 ? static_cast<TKeyInner*>(parent.Children[at - 1].get()) : nullptr;
    auto* right = at < parent.KeyCount ? static_cast<TKeyInner*>(parent.Children[at + 1].get()) : nullptr;
    if (left != nullptr && left->KeyCount > TKeyInner::kMinSlots) {
        BorrowFromLeftInner(node, *left, at);
        RecountPath(&parent);
    } else if (right != nullptr && right->KeyCount > TKeyInner::kMinSlots) {
        BorrowFromRightInner(node, *right, at);
        RecountPath(&parent);
    } else if (left != nullptr) {
        MergeInner(*left, node, at - 1);
    } else {
        MergeInner(node, *right, at);
    }
}

// The left sibling's last child comes over; the separators rotate through the parent.
void TKeyTree::BorrowFromLeftInner(TKeyInner& node, TKeyInner& left, int at)
{
    TKeyInner& parent = *node.Parent;
    // Opens the first place for a separator and for a child; there is one child more, hence two
    // loops.
    for (int i = node.KeyCount; i > 0; --i) {
        node.Prefixes[i] = node.Prefixes[i - 1];
        node.Separators[i] = std::move(node.Separators[i - 1]);
    }
    for (int i = node.KeyCount + 1; i > 0; --i) {
        node.Children[i] = std::move(node.Children[i - 1]);
        node.SublistsBelow[i] = node.SublistsBelow[i - 1];
    }
    // The parent's separator comes down because it lies between the incoming child's keys and
    // those of node's former first child.
    node.Prefixes[0] = parent.Prefixes[at - 1];
    node.Separators[0] = std::move(parent.Separators[at - 1]);
    node.Children[0] = std::move(left.Children[left.KeyCount]);
    node.Children[0]->Parent = &node;
    node.SublistsBelow[0] = left.SublistsBelow[left.KeyCount];
    ++node.KeyCount;
    --left.KeyCount;
    // After the decrement this index is left's last separator, which bounded the child that moved.
    // It goes up as the new bound between the two nodes.
    parent.Prefixes[at - 1] = left.Prefixes[left.KeyCount];
    parent.Separators[at - 1] = std::move(left.Separators[left.KeyCount]);
    parent.SublistsBelow[at - 1] = SublistCount(left);
    parent.SublistsBelow[at] = SublistCount(node);
}

// The right sibling's first child comes over; the separators rotate through the parent.
void TKeyTree::BorrowFromRightInner(TKeyInner& node, TKeyInner& right, int at)
{
    TKeyInner& parent = *node.Parent;
    // The old bound between the nodes now divides node's last child from the one that comes over.
    node.Prefixes[node.KeyCount] = parent.Prefixes[at];
    node.Separators[node.KeyCount] = std::move(parent.Separators[at]);
    node.Children[node.KeyCount + 1] = std::move(right.Children[0]);
    node.Children[node.KeyCount + 1]->Parent = &node;
    node.SublistsBelow[node.KeyCount + 1] = right.SublistsBelow[0];
    ++node.KeyCount;
    // Must be saved in the parent before the shift below overwrites it. It bounded the moved child
    // from above, so it now divides the two nodes.
    parent.Prefixes[at] = right.Prefixes[0];
    parent.Separators[at] = std::move(right.Separators[0]);
    for (int i = 0; i + 1 < right.KeyCount; ++i) {
        right.Prefixes[i] = right.Prefixes[i + 1];
        right.Separators[i] = std::move(right.Separators[i + 1]);
    }
    // Right still counts its old separators here, so this moves all of its remaining children, one
    // more than the separators moved above.
    for (int i = 0; i < right.KeyCount; ++i) {
        right.Children[i] = std::move(right.Children[i + 1]);
        right.SublistsBelow[i] = right.SublistsBelow[i + 1];
    }
    --right.KeyCount;
    parent.SublistsBelow[at] = SublistCount(node);
    parent.SublistsBelow[at + 1] = SublistCount(right);
}

// Moves the separator between them and everything of right into left.
void TKeyTree::MergeInner(TKeyInner& left, TKeyInner& right, int separator)
{
    TKeyInner& parent = *left.Parent;
    left.Prefixes[left.KeyCount] = parent.Prefixes[separator];
    left.Separators[left.KeyCount] = std::move(parent.Separators[separator]);
    // Counting the separator that came down makes KeyCount the index of the first free child
    // place. With 8 separators in left and 7 in right, right's separators go to 9 to 15 and its
    // children to 9 to 16.
    ++left.KeyCount;
    for (int i = 0; i < right.KeyCount; ++i) {
        left.Prefixes[left.KeyCount + i] = right.Prefixes[i];
        left.Separators[left.KeyCount + i] = std::move(right.Separators[i]);
    }
    for (int i = 0; i <= right.KeyCount; ++i) {
        right.Children[i]->Parent = &left;
        left.SublistsBelow[left.KeyCount + i] = right.SublistsBelow[i];
        left.Children[left.KeyCount + i] = std::move(right.Children[i]);
    }
    left.KeyCount += right.KeyCount;
    // Set before the removal, which may recount the nodes above from it or go on to rebalance
    // parent.
    parent.SublistsBelow[separator] = SublistCount(left);
    RemoveFromInner(parent, separator); // frees right
}

namespace {

// Walks the tree for TKeyTree::Verify, collecting what only the whole tree can check.
class TTreeCheck {
public:
    std::vector<const TKeyLeaf*> Leaves; // in key order
    // Of each sublist: the references seen in the tree, and the owners its record counts.
    std::unordered_map<const TSubList*, std::pair<long, long>> RefsSeen;

    // Counts one place in the tree that holds the record, and notes how many owners the record has
    // in all. The two can be compared only after the whole tree has been seen.
    void CountReference(const TSubRef& ref)
    {
        RefsSeen[ref.get()] = {RefsSeen[ref.get()].first + 1, ref.use_count()};
    }

    // Checks the node and all below it; its keys must lie in [lower, upper), where a
    // null bound is open. Adds the sublists below it to count.
    std::string Node(const TKeyTreeNode& n, int depth, const TSubList* lower, const TSubList* upper,
                     std::size_t& count)
    {
        const bool root = n.Parent == nullptr;
        const int most = n.IsLeaf ? TKeyLeaf::kSlots : TKeyInner::kSlots;
        // The root is exempt from the usual least size: as a leaf it may be empty, as an inner
        // node it needs one separator. The range is tested first because KeyCount bounds the array
        // accesses below.
        const int least = root ? (n.IsLeaf ? 0 : 1) : (n.IsLeaf ? TKeyLeaf::kMinSlots : TKeyInner::kMinSlots);
        if (n.KeyCount < least || n.KeyCount > most)
            return "a node holds too few or too many keys";
        if (n.IsLeaf)
            return Leaf(static_cast<const TKeyLeaf&>(n), depth, lower, upper, count);
        const auto& inner = static_cast<const TKeyInner&>(n);
        for (int i = 0; i <= inner.KeyCount; ++i) {
            const TKeyTreeNode* child = inner.Children[i].get();
            if (child == nullptr || child->Parent != &inner)
                return "a child is missing or names another parent";
            const TSubList* separator = nullptr;
            if (i < inner.KeyCount) {
                separator = inner.Separators[i].get();
                if (separator == nullptr || !Key(inner.Prefixes[i], *separator))
                    return "a separator is missing or its prefix is not that of its key";
                CountReference(inner.Separators[i]);
            }
            std::size_t below = 0;
            // Child i lies between separators i - 1 and i; the outermost children take over the
            // bounds of this node. A wrong key deep down is thus measured against separators from
            // all levels above it.
            std::string broken = Node(*child, depth + 1, i == 0 ? lower : inner.Separators[i - 1].get(),
                                      i < inner.KeyCount ? separator : upper, below);
            if (!broken.empty())
                return broken;
            if (inner.SublistsBelow[i] != below)
                return "an inner node's count differs from the sublists below the child";
            count += below;
        }
        for (int i = inner.KeyCount; i < TKeyInner::kSlots; ++i)
            if (inner.Separators[i].get() != nullptr || inner.Children[i + 1] != nullptr)
                return "an inner node holds something past its keys";
        return {};
    }

    // Makes both prefixes anew from the keys, so that the order found does not rest on the
    // prefixes stored in the nodes.
    static int Compare(const TSubList& a, const TSubList& b)
    {
        return CompareKey(TKeyPrefix::Of(a.SortKey()), a.SortKey(), TKeyPrefix::Of(b.SortKey()), b);
    }

private:
    // The depth of the first leaf visited, which all later ones must match; -1 until then.
    int FLeafDepth = -1;

    static bool Key(const TKeyPrefix& prefix, const TSubList& sub)
    {
        return prefix == TKeyPrefix::Of(sub.SortKey());
    }

    std::string Leaf(const TKeyLeaf& leaf, int depth, const TSubList* lower, const TSubList* upper,
                     std::size_t& count)
    {
        if (FLeafDepth < 0)
            FLeafDepth = depth;
        if (depth != FLeafDepth)
            return "leaves at different depths";
        Leaves.push_back(&leaf);
        for (int i = 0; i < leaf.KeyCount; ++i) {
            const TSubList* sub = leaf.Sublists[i].get();
            if (sub == nullptr || sub->Leaf != &leaf || !Key(leaf.Prefixes[i], *sub))
                return "a leaf slot is empty, names another leaf or has a wrong prefix";
            // A key may equal its lower bound, as after a split the separator is the first key of
            // the right leaf, but it must be below the upper one.
            if ((lower != nullptr && Compare(*sub, *lower) < 0) ||
                (upper != nullptr && Compare(*sub, *upper) >= 0))
                return "a key lies outside the bounds of its separators";
            CountReference(leaf.Sublists[i]);
        }
        for (int i = leaf.KeyCount; i < TKeyLeaf::kSlots; ++i)
            if (leaf.Sublists[i].get() != nullptr)
                return "a leaf holds a sublist past its keys";
        count += static_cast<std::size_t>(leaf.KeyCount);
        return {};
    }
};

} // namespace

// Checks the nodes from the root down first, since the checks after that rely on the leaves
// collected and on their slots being filled.
std::string TKeyTree::Verify() const
{
    if (FRoot == nullptr || FRoot->Parent != nullptr)
        return "the root is missing or has a parent";
    TTreeCheck check;
    std::size_t count = 0;
    std::string broken = check.Node(*FRoot, 0, nullptr, nullptr, count);
    if (!broken.empty())
        return broken;
    if (check.Leaves.front() != FFirstLeaf)
        return "the first leaf is not the leftmost";
    // Carried over from leaf to leaf, so the last key of one is compared with the first of the
    // next. Equal keys count as an error too.
    const TSubList* previous = nullptr;
    for (std::size_t i = 0; i < check.Leaves.size(); ++i) {
        const TKeyLeaf* leaf = check.Leaves[i];
        if (leaf->NextLeaf != (i + 1 < check.Leaves.size() ? check.Leaves[i + 1] : nullptr))
            return "the leaf chain does not follow the tree";
        for (int slot = 0; slot < leaf->KeyCount; ++slot) {
            const TSubList* sub = leaf->Sublists[slot].get();
            if (previous != nullptr && TTreeCheck::Compare(*previous, *sub) >= 0)
                return "the keys are not in strictly ascending order";
            previous = sub;
        }
    }
    // A sublist that heads a leaf and is a separator has two references. An owner outside the tree
    // makes the counts differ, so this must not run while an insertion is prepared but not
    // committed.
    for (const auto& [sub, refs] : check.RefsSeen)
        if (refs.first != refs.second)
            return "a sublist is owned by more or fewer than the references in the tree";
    return {};
}

} // namespace poparser::detail
