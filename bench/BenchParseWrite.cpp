// Throughput of the PO writer and the line parser over a generated catalogue of
// some tens of megabytes, and over single very long values, whose figures show
// that both run in time linear in their input.
#include "ByteStreams.h"
#include "Generators.h"

#include <poparser/PoParser.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

using namespace poparser;

namespace {

using testutil::TStringSource;
using testutil::TStringStream;

// A catalogue shaped like a real one, of some tens of megabytes, its texts rich in escapes.
const std::vector<TPoEntry>& Catalogue()
{
    static const std::vector<TPoEntry> entries = [] {
        std::vector<TPoEntry> result;
        using testutil::TRealisticGenerator;
        TRealisticGenerator(12345, TRealisticGenerator::TTexts::EscapeRich)
            .Catalogue(120001, [&](TPoEntry&& e) { result.push_back(std::move(e)); });
        return result;
    }();
    return entries;
}

const std::string& CatalogueBytes()
{
    static const std::string bytes = [] {
        TStringStream stream;
        for (const auto& entry : Catalogue())
            entry.WriteToStream(stream);
        return stream.Bytes;
    }();
    return bytes;
}

std::size_t ParseAll(std::string_view bytes)
{
    TStringSource source(bytes);
    TTextFile file(source);
    TPoParser parser;
    std::size_t count = 0;
    while (const TPoEntry* entry = parser.ReadNextEntry(file)) {
        benchmark::DoNotOptimize(entry);
        ++count;
    }
    return count;
}

void WriteCatalogueWith(benchmark::State& state, const TWriteOptions& options)
{
    const auto& entries = Catalogue();
    TStringStream stream;
    // Touch the output's pages once, so that the kernel's page clearing is not timed.
    stream.Bytes = CatalogueBytes();
    for (auto _ : state) {
        stream.Bytes.clear();
        for (const auto& entry : entries)
            entry.WriteToStream(stream, options);
        benchmark::DoNotOptimize(stream.Bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.Bytes.size()));
    state.counters["entries"] = static_cast<double>(entries.size());
}

void BM_WriteCatalogue(benchmark::State& state)
{
    WriteCatalogueWith(state, {});
}
BENCHMARK(BM_WriteCatalogue)->Unit(benchmark::kMillisecond);

// The same catalogue cut at another width (msgmerge's 79, one wider than any value),
// or, with 0, not wrapped at all.
void BM_WriteCatalogueAtWidth(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0));
    WriteCatalogueWith(state, {.Width = width == 0 ? 70 : width, .NoWrap = width == 0});
}
BENCHMARK(BM_WriteCatalogueAtWidth)->Arg(79)->Arg(10000)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ParseCatalogue(benchmark::State& state)
{
    const std::string& bytes = CatalogueBytes();
    std::size_t count = 0;
    for (auto _ : state)
        count = ParseAll(bytes);
    if (count != Catalogue().size())
        state.SkipWithError("the catalogue did not parse back entry for entry");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseCatalogue)->Unit(benchmark::kMillisecond);

// One value of the given number of code units: the throughput stays the same as
// the value grows when cutting it into pieces costs nothing per piece beyond
// the piece.
TPoEntry LongEntry(std::int64_t units)
{
    testutil::TRealisticGenerator generator(99, testutil::TRealisticGenerator::TTexts::EscapeRich);
    TPoEntry entry;
    entry.MsgId = u"long";
    while (static_cast<std::int64_t>(entry.MsgStr.size()) < units)
        entry.MsgStr += generator.Words(50, true);
    return entry;
}

void BM_WriteLongValue(benchmark::State& state)
{
    const TPoEntry entry = LongEntry(state.range(0));
    TStringStream stream;
    for (auto _ : state) {
        stream.Bytes.clear();
        entry.WriteToStream(stream);
        benchmark::DoNotOptimize(stream.Bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.Bytes.size()));
}
BENCHMARK(BM_WriteLongValue)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 23)->Unit(benchmark::kMillisecond);

void BM_ParseLongValue(benchmark::State& state)
{
    TStringStream stream;
    LongEntry(state.range(0)).WriteToStream(stream);
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseAll(stream.Bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.Bytes.size()));
}
BENCHMARK(BM_ParseLongValue)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 23)->Unit(benchmark::kMillisecond);

} // namespace
