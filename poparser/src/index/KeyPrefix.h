// The first bytes of a sort key, kept beside a reference to the key so that most
// comparisons of keys end without a look at the keys themselves: by the key tree's
// nodes and by the sorting of keys before a tree is built anew.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace poparser::detail {

// The first 32 bytes of a sort key as big-endian words, zero-padded, so that comparing
// the words compares those bytes. Catalogue keys often share their first words, so a
// shorter prefix would send many comparisons on to the keys.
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

// The order of two keys with their prefixes.
inline int CompareKey(const TKeyPrefix& prefix, std::string_view key, const TKeyPrefix& other,
                      std::string_view otherKey)
{
    for (std::size_t i = 0; i < prefix.Words.size(); ++i)
        if (prefix.Words[i] != other.Words[i])
            return prefix.Words[i] < other.Words[i] ? -1 : 1;
    return key.compare(otherKey);
}

} // namespace poparser::detail
