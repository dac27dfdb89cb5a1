// Windows: the heap grows as its allocator sees fit, and keeps the pages of a block
// until it is freed; both are only hints.
#include "../Platform.h"

namespace poparser::platform {

THeapGrowth::THeapGrowth() noexcept = default;

THeapGrowth::~THeapGrowth() = default;

void THeapGrowth::Check() noexcept {}

void ReleasePages(void*, std::size_t) noexcept {}

} // namespace poparser::platform
