// Throughput of the PO writer and the line parser over a generated catalogue of
// some tens of megabytes, and over single very long values, whose figures show
// that both run in time linear in their input; the writer of the one pass, whose
// entries hold UTF-8 texts, beside the writer of TPoEntry on the same entries.
#include "ByteStreams.h"
#include "EntryWriter.h"
#include "Generators.h"
#include "Utf8Entries.h"

#include <poparser/PoParser.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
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

// The same entries with their texts in UTF-8 (the generator makes no unpaired
// surrogate, so every entry converts).
const std::vector<detail::TUtf8Entry>& Utf8Catalogue()
{
    static const std::vector<detail::TUtf8Entry> entries = [] {
        std::vector<detail::TUtf8Entry> result;
        for (const auto& entry : Catalogue()) {
            if (auto utf8 = testutil::ToUtf8Entry(entry))
                result.push_back(std::move(*utf8));
        }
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

void WriteUtf8CatalogueWith(benchmark::State& state, const TWriteOptions& options)
{
    const auto& entries = Utf8Catalogue();
    if (entries.size() != Catalogue().size())
        state.SkipWithError("an entry of the catalogue does not convert to UTF-8");
    TStringStream stream;
    stream.Bytes = CatalogueBytes();
    for (auto _ : state) {
        stream.Bytes.clear();
        for (const auto& entry : entries)
            detail::WriteEntry(stream, entry, options);
        benchmark::DoNotOptimize(stream.Bytes.data());
    }
    if (stream.Bytes != CatalogueBytes() && options.Width == 70 && !options.NoWrap)
        state.SkipWithError("the UTF-8 writer wrote other bytes");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.Bytes.size()));
    state.counters["entries"] = static_cast<double>(entries.size());
}

// The writer of the one pass on the same catalogue.
void BM_WriteUtf8Catalogue(benchmark::State& state)
{
    WriteUtf8CatalogueWith(state, {});
}
BENCHMARK(BM_WriteUtf8Catalogue)->Unit(benchmark::kMillisecond);

// The same catalogue cut at another width (msgmerge's 79, one wider than any value),
// or, with 0, not wrapped at all.
void BM_WriteCatalogueAtWidth(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0));
    WriteCatalogueWith(state, {.Width = width == 0 ? 70 : width, .NoWrap = width == 0});
}
BENCHMARK(BM_WriteCatalogueAtWidth)->Arg(79)->Arg(10000)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_WriteUtf8CatalogueAtWidth(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0));
    WriteUtf8CatalogueWith(state, {.Width = width == 0 ? 70 : width, .NoWrap = width == 0});
}
BENCHMARK(BM_WriteUtf8CatalogueAtWidth)->Arg(79)->Arg(10000)->Arg(0)->Unit(benchmark::kMillisecond);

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

void BM_WriteUtf8LongValue(benchmark::State& state)
{
    const std::optional<detail::TUtf8Entry> entry = testutil::ToUtf8Entry(LongEntry(state.range(0)));
    TStringStream stream;
    for (auto _ : state) {
        stream.Bytes.clear();
        detail::WriteEntry(stream, *entry, {});
        benchmark::DoNotOptimize(stream.Bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.Bytes.size()));
}
BENCHMARK(BM_WriteUtf8LongValue)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 23)->Unit(benchmark::kMillisecond);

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
