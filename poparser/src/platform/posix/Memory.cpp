// Heap growth in large, prefaulted steps, where glibc's allocator takes its memory for
// small blocks from the program break (Linux); elsewhere the heap grows as its
// allocator sees fit. Pages given back inside a block, where the kernel zeroes them
// (Linux).
#include "../Platform.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__GLIBC__) && defined(__linux__)
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#define POPARSER_HEAP_STEPS 1
#endif

namespace poparser::platform {

#if defined(POPARSER_HEAP_STEPS)
namespace {

// A small catalogue is not made to fault in more than it uses; a large one, in at most
// a quarter more than it has so far.
constexpr std::uintptr_t kFirstStep = std::uintptr_t{1} << 20;
constexpr std::uintptr_t kLargestStep = std::uintptr_t{32} << 20;

// The allocator's top pad as this layer knows it. glibc has no getter for it, so what
// "found" means is: the value the process started with, read from the same environment
// that glibc reads, and after that whatever this layer last set. A mallopt call made
// elsewhere in the process goes unseen.
std::atomic<std::size_t>& KnownTopPad()
{
    static std::atomic<std::size_t> known{
        StartingTopPad(std::getenv("GLIBC_TUNABLES"), std::getenv("MALLOC_TOP_PAD_"))};
    return known;
}

// mallopt takes an int; a larger setting from the environment comes back as the
// largest it can take.
void SetTopPad(std::size_t value) noexcept
{
    mallopt(M_TOP_PAD, static_cast<int>(std::min<std::size_t>(value, std::numeric_limits<int>::max())));
    KnownTopPad().store(value);
}

std::uintptr_t HeapTop() noexcept
{
    void* const top = sbrk(0);
    return top == reinterpret_cast<void*>(-1) ? 0 : reinterpret_cast<std::uintptr_t>(top);
}

} // namespace

THeapGrowth::THeapGrowth() noexcept : FStart(HeapTop()), FPresent(FStart), FFoundTopPad(KnownTopPad().load())
{
    SetTopPad(kFirstStep);
}

THeapGrowth::~THeapGrowth()
{
    SetTopPad(FFoundTopPad);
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
    SetTopPad(std::clamp((top - FStart) / 4, kFirstStep, kLargestStep));
}
#else
THeapGrowth::THeapGrowth() noexcept = default;

THeapGrowth::~THeapGrowth() = default;

void THeapGrowth::Check() noexcept {}
#endif

void ReleasePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t count) noexcept
{
#if defined(__linux__)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + count) & ~(page - 1);
    // A refusal leaves the pages as they were, which is all it costs.
    if (first < last)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#endif
}

} // namespace poparser::platform
