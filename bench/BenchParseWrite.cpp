// Throughput of the PO writer and the line parser over a generated catalogue of
// some tens of megabytes, and over single very long values, whose figures show
// that both run in time linear in their input.
#include <poparser/PoParser.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace poparser;

namespace {

class TStringStream final : public TByteStream {
public:
    std::size_t Write(const void* data, std::size_t count) override
    {
        Bytes.append(static_cast<const char*>(data), count);
        return count;
    }
    std::string Bytes;
};

class TStringSource final : public TByteSource {
public:
    explicit TStringSource(std::string_view bytes) : FBytes(bytes) {}
    std::size_t Read(char* buffer, std::size_t capacity) override
    {
        const std::size_t n = std::min(capacity, FBytes.size() - FPos);
        FBytes.copy(buffer, n, FPos);
        FPos += n;
        return n;
    }

private:
    std::string_view FBytes;
    std::size_t FPos = 0;
};

std::u16string Words(std::mt19937& random, int count)
{
    static const std::u16string_view kWords[] = {
        u"file",    u"open",       u"the",   u"%s",         u"Datei",  u"\u00F6ffnen", u"\u00FCber",
        u"window",  u"settings",   u"of",    u"%d",         u"\u20AC", u"caf\u00E9",   u"\"quoted\"",
        u"path\\x", u"line\nnext", u"tab\t", u"\U0001F600", u"colour", u"translation",
    };
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += u' ';
        text += kWords[pick(random)];
    }
    return text;
}

// Comment lines hold no line breaks or tabs.
std::u16string CommentWords(std::mt19937& random, int count)
{
    std::u16string text = Words(random, count);
    for (auto& c : text) {
        if (c < u' ')
            c = u' ';
    }
    return text;
}

// A catalogue shaped like a real one: comments and references, fuzzy and
// flagged entries, a share of plural entries, texts of a few words up to a few
// lines.
const std::vector<TPoEntry>& Catalogue()
{
    static const std::vector<TPoEntry> entries = [] {
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> length(2, 40);
        std::uniform_int_distribution<int> percent(0, 99);
        std::vector<TPoEntry> result;
        TPoEntry header;
        header.MsgStr = u"Project-Id-Version: bench\nContent-Type: text/plain; charset=UTF-8\n"
                        u"Plural-Forms: nplurals=2; plural=(n != 1);\n";
        result.push_back(header);
        for (int i = 0; i < 120000; ++i) {
            TPoEntry e;
            if (percent(random) < 30)
                e.UserCommentList.push_back(u"# " + CommentWords(random, 6));
            e.AutoCommentList.push_back(u"#: src/module" + std::u16string(1, u'a' + i % 26) + u".c:" +
                                        std::u16string(1, u'0' + i % 10));
            if (percent(random) < 20)
                e.AutoCommentList.push_back(u"#. " + CommentWords(random, 8));
            e.Fuzzy = percent(random) < 10;
            if (percent(random) < 15)
                e.Flags.push_back(u"c-format");
            e.MsgId = Words(random, length(random)) + u" #" + std::u16string(1, u'A' + i % 26);
            if (percent(random) < 15) {
                e.MsgId += char16_t{0};
                e.MsgId += Words(random, length(random));
                e.MsgStr = Words(random, length(random));
                e.MsgStr += char16_t{0};
                e.MsgStr += Words(random, length(random));
            } else {
                e.MsgStr = Words(random, length(random));
            }
            result.push_back(std::move(e));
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

void BM_WriteCatalogue(benchmark::State& state)
{
    const auto& entries = Catalogue();
    TStringStream stream;
    // Touch the output's pages once, so that the kernel's page clearing is not timed.
    stream.Bytes = CatalogueBytes();
    for (auto _ : state) {
        stream.Bytes.clear();
        for (const auto& entry : entries)
            entry.WriteToStream(stream);
        benchmark::DoNotOptimize(stream.Bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.Bytes.size()));
    state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_WriteCatalogue)->Unit(benchmark::kMillisecond);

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
    std::mt19937 random(99);
    TPoEntry entry;
    entry.MsgId = u"long";
    while (static_cast<std::int64_t>(entry.MsgStr.size()) < units)
        entry.MsgStr += Words(random, 50);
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
