// The entry list at 10,000, 100,000 and 1,000,000 entries: adding, finding, walking,
// deleting and reaching sublists by rank, with English-like msgids and with the worst
// cases for the keyed index (every msgid LF-initial, so all share the empty key; every
// msgid sharing one first line). The items-per-second counters give the time per entry.
//
// Entries are made from one buffer of catalogue text in file order and handed over the
// way loading hands them over, so the figures show the list and not a scattered source;
// the baseline puts the same entries into a plain vector, which shows what memory
// itself costs per entry at each size. The memory benchmark reports what the list costs
// per entry beyond the texts.
#include "Generators.h"
#include "LocaleGuard.h"

#include <poparser/PoParser.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// The heap figures and settings come from the GNU C library.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace poparser;

namespace {

enum class TKeys { Sentences, LfInitial, SharedFirstLine };

// Memory that the benchmarks free stays with the process, so that every size runs on
// memory that was touched before, as the small sizes always do; otherwise the large
// sizes mostly measure the kernel's page faults. KALVANE_BENCH_COLD=1 keeps the
// allocator's defaults.
const bool kWarmMemory = [] {
#if defined(__GLIBC__)
    const char* cold = std::getenv("KALVANE_BENCH_COLD");
    if (cold != nullptr && std::string_view(cold) == "1")
        return false;
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
#else
    return false;
#endif
}();

// A catalogue's texts in one buffer, in file order, as a parser meets them.
struct TSource {
    struct TSpan {
        std::size_t Begin;
        std::size_t Length;
    };
    std::u16string Text;
    std::vector<TSpan> Ids;
    std::vector<TSpan> Strs;

    std::u16string_view At(TSpan span) const
    {
        return std::u16string_view(Text).substr(span.Begin, span.Length);
    }
    std::size_t Size() const { return Ids.size(); }

    TPoEntry Entry(std::size_t i) const
    {
        TPoEntry entry;
        entry.MsgId = At(Ids[i]);
        entry.MsgStr = At(Strs[i]);
        entry.IdEntry = static_cast<std::int32_t>(i);
        return entry;
    }
};

TSource Generate(TKeys keys, std::size_t count)
{
    std::u16string_view prefix;
    if (keys == TKeys::LfInitial)
        prefix = u"\n";
    else if (keys == TKeys::SharedFirstLine)
        prefix = u"This option controls how the document is printed.\n";
    testutil::TRealisticGenerator generator(static_cast<std::uint32_t>(count) * 3 +
                                            static_cast<std::uint32_t>(keys));
    TSource source;
    // Candidates beyond the count, so that enough stay after dropping repeated msgids.
    const std::size_t candidates = count + count / 10 + 100;
    std::vector<TSource::TSpan> ids;
    ids.reserve(candidates);
    for (std::size_t i = 0; i < candidates; ++i) {
        const std::size_t begin = source.Text.size();
        source.Text += prefix;
        generator.AppendSentence(source.Text);
        ids.push_back({begin, source.Text.size() - begin});
    }
    std::vector<std::size_t> order(candidates);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return source.At(ids[a]) < source.At(ids[b]); });
    std::vector<bool> repeated(candidates, false);
    for (std::size_t k = 1; k < candidates; ++k)
        repeated[order[k]] = source.At(ids[order[k]]) == source.At(ids[order[k - 1]]);
    for (std::size_t i = 0; i < candidates && source.Ids.size() < count; ++i) {
        if (repeated[i])
            continue;
        source.Ids.push_back(ids[i]);
        const std::size_t begin = source.Text.size();
        generator.AppendSentence(source.Text);
        source.Strs.push_back({begin, source.Text.size() - begin});
    }
    return source;
}

const TSource& Source(TKeys keys, std::size_t count)
{
    static std::map<std::pair<TKeys, std::size_t>, TSource> cache;
    auto it = cache.find({keys, count});
    if (it == cache.end())
        it = cache.emplace(std::make_pair(keys, count), Generate(keys, count)).first;
    return it->second;
}

std::unique_ptr<TPoEntryList> Load(const TSource& source)
{
    auto list = std::make_unique<TPoEntryList>();
    for (std::size_t i = 0; i < source.Size(); ++i)
        list->AddEntry(source.Entry(i));
    return list;
}

// Fills and frees a list of the source's size once, so that the memory the timed runs
// take was touched before.
void WarmUp(const TSource& source)
{
    if (kWarmMemory)
        Load(source).reset();
}

// The msgids for lookups, in a random order or in the order of adding (as a second
// catalogue of the same program would list them); the texts lie in one buffer.
struct TLookups {
    std::u16string Text;
    std::vector<std::u16string_view> Ids;
};

TLookups Lookups(const TSource& source, bool shuffled, unsigned seed)
{
    std::vector<std::size_t> order(source.Size());
    std::iota(order.begin(), order.end(), 0);
    if (shuffled)
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    TLookups lookups;
    std::vector<std::size_t> begins;
    for (const std::size_t i : order) {
        begins.push_back(lookups.Text.size());
        lookups.Text += source.At(source.Ids[i]);
    }
    for (std::size_t k = 0; k < order.size(); ++k)
        lookups.Ids.push_back(
            std::u16string_view(lookups.Text).substr(begins[k], source.Ids[order[k]].Length));
    return lookups;
}

void Baseline(benchmark::State& state)
{
    const auto& source = Source(TKeys::Sentences, static_cast<std::size_t>(state.range(0)));
    WarmUp(source);
    for (auto _ : state) {
        std::vector<TPoEntry> entries;
        entries.reserve(source.Size());
        for (std::size_t i = 0; i < source.Size(); ++i)
            entries.push_back(source.Entry(i));
        benchmark::DoNotOptimize(entries.data());
        state.PauseTiming();
        entries = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What one memory access costs where it lands at random in as much memory as a list of
// that many entries takes (about 400 bytes each): a chain of dependent reads, one per
// item, as a lookup's steps depend on each other. It is the floor under every random
// lookup's cost at that size.
void RandomRead(benchmark::State& state)
{
    constexpr std::size_t kBytesPerEntry = 400;
    const std::size_t cells = static_cast<std::size_t>(state.range(0)) * kBytesPerEntry / sizeof(std::size_t);
    // A single cycle through all cells in random order, one cell per cache line.
    constexpr std::size_t kStride = 64 / sizeof(std::size_t);
    std::vector<std::size_t> order(cells / kStride);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::vector<std::size_t> next(cells, 0);
    for (std::size_t i = 0; i < order.size(); ++i)
        next[order[i] * kStride] = order[(i + 1) % order.size()] * kStride;
    std::size_t at = order.front() * kStride;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < state.range(0); ++i)
            at = next[at];
        benchmark::DoNotOptimize(at);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The entries are made before the clock runs, as the parser makes them, and handed
// over as temporaries, as loading hands them over.
void Add(benchmark::State& state, TKeys keys)
{
    const auto& source = Source(keys, static_cast<std::size_t>(state.range(0)));
    WarmUp(source);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TPoEntry> entries;
        entries.reserve(source.Size());
        for (std::size_t i = 0; i < source.Size(); ++i)
            entries.push_back(source.Entry(i));
        auto list = std::make_unique<TPoEntryList>();
        state.ResumeTiming();
        for (auto& e : entries)
            list->AddEntry(std::move(e));
        benchmark::DoNotOptimize(list->TotalEntries());
        state.PauseTiming();
        list.reset();
        entries = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Adding copies of entries that the caller keeps.
void AddCopies(benchmark::State& state)
{
    const auto& source = Source(TKeys::Sentences, static_cast<std::size_t>(state.range(0)));
    WarmUp(source);
    std::vector<TPoEntry> entries;
    entries.reserve(source.Size());
    for (std::size_t i = 0; i < source.Size(); ++i)
        entries.push_back(source.Entry(i));
    for (auto _ : state) {
        auto list = std::make_unique<TPoEntryList>();
        for (auto& e : entries)
            list->AddEntry(e);
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Find(benchmark::State& state, TKeys keys, bool shuffled)
{
    const auto& source = Source(keys, static_cast<std::size_t>(state.range(0)));
    const auto list = Load(source);
    const auto lookups = Lookups(source, shuffled, 7);
    for (auto _ : state) {
        for (const auto id : lookups.Ids)
            benchmark::DoNotOptimize(list->FindEntry(id));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Walk(benchmark::State& state, TKeys keys)
{
    const auto& source = Source(keys, static_cast<std::size_t>(state.range(0)));
    const auto list = Load(source);
    // The key order is made on the first walk; only walking is timed.
    benchmark::DoNotOptimize(list->FindFirst());
    for (auto _ : state) {
        std::size_t n = 0;
        for (const TPoEntry* e = list->FindFirst(); e != nullptr; e = list->FindNext(e))
            ++n;
        if (n != source.Size())
            state.SkipWithError("the walk missed entries");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Delete(benchmark::State& state, TKeys keys)
{
    const auto& source = Source(keys, static_cast<std::size_t>(state.range(0)));
    WarmUp(source);
    const auto lookups = Lookups(source, true, 11);
    for (auto _ : state) {
        state.PauseTiming();
        auto list = Load(source);
        // Adding pays for the key order; deleting keeps it.
        benchmark::DoNotOptimize(list->FindFirst());
        state.ResumeTiming();
        for (const auto id : lookups.Ids)
            benchmark::DoNotOptimize(list->DeleteEntry(id));
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Items(benchmark::State& state)
{
    const auto& source = Source(TKeys::Sentences, static_cast<std::size_t>(state.range(0)));
    const auto list = Load(source);
    std::int32_t sublists = 0;
    while ((*list)[sublists] != nullptr)
        ++sublists;
    std::mt19937 random(5);
    std::vector<std::int32_t> indexes(source.Size());
    for (auto& i : indexes)
        i = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(sublists));
    for (auto _ : state) {
        for (const auto i : indexes)
            benchmark::DoNotOptimize((*list)[i]);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Adding under a real collation, whose sort keys take longer to compute.
void AddCollated(benchmark::State& state, const char* collation)
{
    const testutil::LocaleGuard locale(LC_COLLATE, collation);
    if (!locale.Ok()) {
        state.SkipWithError(locale.Missing().c_str());
        return;
    }
    Add(state, TKeys::Sentences);
}

#if defined(__GLIBC__)
std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap bytes per entry that the list adds beyond the heap of the entries' texts (the
// buffers of MsgId and MsgStr), under the given collation.
void Memory(benchmark::State& state, const char* collation)
{
    const testutil::LocaleGuard locale(LC_COLLATE, collation);
    if (!locale.Ok()) {
        state.SkipWithError(locale.Missing().c_str());
        return;
    }
    const auto& source = Source(TKeys::Sentences, static_cast<std::size_t>(state.range(0)));
    const double n = static_cast<double>(source.Size());
    for (auto _ : state) {
        std::vector<std::u16string> texts;
        texts.reserve(source.Size() * 2);
        const std::size_t before = HeapInUse();
        for (std::size_t i = 0; i < source.Size(); ++i) {
            texts.emplace_back(source.At(source.Ids[i]));
            texts.emplace_back(source.At(source.Strs[i]));
        }
        const std::size_t textBytes = HeapInUse() - before;
        texts = {};
        const std::size_t empty = HeapInUse();
        const auto list = Load(source);
        const std::size_t listBytes = HeapInUse() - empty;
        // The key order, made by the first walk, adds its sort keys and tree.
        benchmark::DoNotOptimize(list->FindFirst());
        const std::size_t orderedBytes = HeapInUse() - empty;
        state.counters["texts"] = static_cast<double>(textBytes) / n;
        state.counters["list"] = static_cast<double>(listBytes) / n;
        state.counters["list_beyond_texts"] = static_cast<double>(listBytes - textBytes) / n;
        state.counters["ordered_beyond_texts"] = static_cast<double>(orderedBytes - textBytes) / n;
        state.counters["of_which_entry_object"] = static_cast<double>(sizeof(TPoEntry));
    }
}
#else
void Memory(benchmark::State& state, const char*)
{
    state.SkipWithError("needs the GNU C library's heap figures");
}
#endif

void HeaderLines(benchmark::State& state)
{
    std::u16string text;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        text += i % 2 == 0 ? u"Language: de\n" : u"X-Unknown-Field: some value\n";
    for (auto _ : state) {
        TPoHeader header;
        header.GetFromString(text);
        benchmark::DoNotOptimize(header.FHeaderItems);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(Baseline)->Apply(Sizes);
BENCHMARK(RandomRead)->Apply(Sizes);
BENCHMARK_CAPTURE(Add, sentences, TKeys::Sentences)->Apply(Sizes);
BENCHMARK_CAPTURE(Add, lf_initial, TKeys::LfInitial)->Apply(Sizes);
BENCHMARK_CAPTURE(Add, shared_first_line, TKeys::SharedFirstLine)->Apply(Sizes);
BENCHMARK(AddCopies)->Apply(Sizes);
BENCHMARK_CAPTURE(Find, sentences, TKeys::Sentences, true)->Apply(Sizes);
BENCHMARK_CAPTURE(Find, lf_initial, TKeys::LfInitial, true)->Apply(Sizes);
BENCHMARK_CAPTURE(Find, shared_first_line, TKeys::SharedFirstLine, true)->Apply(Sizes);
BENCHMARK_CAPTURE(Find, sentences_in_order_of_adding, TKeys::Sentences, false)->Apply(Sizes);
BENCHMARK_CAPTURE(Walk, sentences, TKeys::Sentences)->Apply(Sizes);
BENCHMARK_CAPTURE(Walk, lf_initial, TKeys::LfInitial)->Apply(Sizes);
BENCHMARK_CAPTURE(Walk, shared_first_line, TKeys::SharedFirstLine)->Apply(Sizes);
BENCHMARK_CAPTURE(Delete, sentences, TKeys::Sentences)->Apply(Sizes);
BENCHMARK_CAPTURE(Delete, lf_initial, TKeys::LfInitial)->Apply(Sizes);
BENCHMARK_CAPTURE(Delete, shared_first_line, TKeys::SharedFirstLine)->Apply(Sizes);
BENCHMARK(Items)->Apply(Sizes);
BENCHMARK_CAPTURE(AddCollated, de_DE, "de_DE.UTF-8")->Apply(Sizes);
BENCHMARK_CAPTURE(Memory, C, "C")->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memory, de_DE, "de_DE.UTF-8")->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HeaderLines)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
