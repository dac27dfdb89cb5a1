// A sublist: the entries that share one collation key, in order of adding, and the
// key itself. The key tree orders sublists; its nodes keep each key's first 32 bytes
// beside the reference, so that most comparisons end without a look at the key.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace poparser::detail {

struct TEntryNode;
class TKeyLeaf;

// The first 32 bytes of a sort key as big-endian words, zero-padded. Catalogue keys
// often share their first words, so a shorter prefix would send many comparisons on
// to the keys.
struct TKeyPrefix {
    static constexpr std::size_t kBytes = 32;
    std::array<std::uint64_t, kBytes / 8> Words{};

    static TKeyPrefix Of(std::string_view key)
    {
        unsigned char bytes[kBytes] = {};
        std::memcpy(bytes, key.data(), std::min(key.size(), kBytes));
        TKeyPrefix p;
        for (std::size_t i = 0; i < kBytes; ++i)
            p.Words[i / 8] = (p.Words[i / 8] << 8) | bytes[i];
        return p;
    }

    bool operator==(const TKeyPrefix&) const = default;
};

// The record and its sort key share one allocation, the key's bytes right after the
// record. The record outlives its last entry while a separator in the tree names it,
// so that its key stays valid for comparisons.
struct TSubList {
    TEntryNode* FirstEntry = nullptr;
    TEntryNode* LastEntry = nullptr;
    TKeyLeaf* Leaf = nullptr; // null once it has left the tree
    std::size_t EntryCount = 0;
    std::size_t KeyLength = 0;
    std::uint32_t RefCount = 0; // its leaf slot and the separators that name it
    std::uint32_t ContextOrBlockCount = 0; // of its entries

    std::string_view SortKey() const
    {
        return {reinterpret_cast<const char*>(this) + sizeof(TSubList), KeyLength};
    }
};

// A counted reference to a sublist record; the last one frees it.
class TSubRef {
public:
    TSubRef() = default;
    // A new record with this sort key and no entries.
    static TSubRef Make(std::string_view sortKey);
    TSubRef(const TSubRef& other) noexcept : FRecord(other.FRecord)
    {
        if (FRecord != nullptr)
            ++FRecord->RefCount;
    }
    TSubRef(TSubRef&& other) noexcept : FRecord(std::exchange(other.FRecord, nullptr)) {}
    TSubRef& operator=(TSubRef other) noexcept
    {
        std::swap(FRecord, other.FRecord);
        return *this;
    }
    ~TSubRef()
    {
        if (FRecord != nullptr && --FRecord->RefCount == 0)
            Free(FRecord);
    }
    TSubList* get() const noexcept { return FRecord; }
    TSubList* operator->() const noexcept { return FRecord; }

private:
    static void Free(TSubList* record) noexcept;

    TSubList* FRecord = nullptr;
};

// The order of a key (with its prefix) against a sublist's key (with its prefix).
inline int CompareKey(const TKeyPrefix& prefix, std::string_view key, const TKeyPrefix& other,
                      const TSubList& otherSub)
{
    for (std::size_t i = 0; i < prefix.Words.size(); ++i)
        if (prefix.Words[i] != other.Words[i])
            return prefix.Words[i] < other.Words[i] ? -1 : 1;
    return key.compare(otherSub.SortKey());
}

} // namespace poparser::detail
