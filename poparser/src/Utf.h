// The UTF-8 decoder of Utf.cpp for callers that keep their own buffers: the parser
// decodes every line of a file into one buffer that it reuses.
#pragma once

#include <cstddef>
#include <string_view>

namespace poparser::detail {

inline constexpr std::size_t kInvalidUtf8 = static_cast<std::size_t>(-1);

// Decodes utf8 strictly into out, which has room for utf8.size() code units. Returns
// how many it wrote, or kInvalidUtf8 when utf8 is not valid.
std::size_t DecodeUtf8(std::string_view utf8, char16_t* out);

} // namespace poparser::detail
