// Heap growth in large, prefaulted steps, where glibc's allocator takes its memory
// for small blocks from the program break; elsewhere the heap grows as its allocator
// sees fit.
#include "Platform.h"

#include <algorithm>

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#define POPARSER_HEAP_STEPS 1
#endif

namespace poparser::platform {

#if defined(POPARSER_HEAP_STEPS)
namespace {

constexpr std::size_t kUsualTopPad = 128 * 1024; // the allocator's own default
// A small catalogue is not made to fault in more than it uses; a large one, in at most
// a quarter more than it has so far.
constexpr std::uintptr_t kFirstStep = std::uintptr_t{1} << 20;
constexpr std::uintptr_t kLargestStep = std::uintptr_t{32} << 20;

std::uintptr_t HeapTop() noexcept
{
    void* const top = sbrk(0);
    return top == reinterpret_cast<void*>(-1) ? 0 : reinterpret_cast<std::uintptr_t>(top);
}

} // namespace

THeapGrowth::THeapGrowth() noexcept : FStart(HeapTop()), FPresent(FStart)
{
    mallopt(M_TOP_PAD, static_cast<int>(kFirstStep));
}

THeapGrowth::~THeapGrowth()
{
    mallopt(M_TOP_PAD, static_cast<int>(kUsualTopPad));
}

void THeapGrowth::Check() noexcept
{
    const std::uintptr_t top = HeapTop();
    if (FStart == 0 || top <= FPresent)
        return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = FPresent & ~(page - 1);
    // Pages already present stay as they are; a kernel without the advice refuses it,
    // and then the pages fault in one by one as before.
    madvise(reinterpret_cast<void*>(from), top - from, MADV_POPULATE_WRITE);
    FPresent = top;
    mallopt(M_TOP_PAD, static_cast<int>(std::clamp((top - FStart) / 4, kFirstStep, kLargestStep)));
}
#else
THeapGrowth::THeapGrowth() noexcept = default;

THeapGrowth::~THeapGrowth() = default;

void THeapGrowth::Check() noexcept {}
#endif

} // namespace poparser::platform
