// Windows: the heap grows as its allocator sees fit; growth in steps is only a hint.
#include "../Platform.h"

namespace poparser::platform {

THeapGrowth::THeapGrowth() noexcept = default;

THeapGrowth::~THeapGrowth() = default;

void THeapGrowth::Check() noexcept {}

} // namespace poparser::platform
