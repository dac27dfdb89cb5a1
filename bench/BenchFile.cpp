// Whole-file load and save of generated catalogues of 10,000 to 1,000,000 entries.
//
// Each catalogue is written once to a temporary folder (the largest is several hundred
// MB), by the library's writer with LF line ends, in a realistic mix: translator,
// extracted and reference comments, flags, short and paragraph-long texts with escapes,
// wrapped strings, plural entries, non-ASCII translations and obsolete entries at the
// end. Every iteration loads the file and saves it again (freeing the list is timed
// apart); the counters give the file size, the throughput of each half and the peak
// resident memory as a multiple of the file size. The sizes run smallest first, so the
// peak reported for a size is that size's own.
#include "Generators.h"

#include <poparser/PoParser.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Removed with its contents when the program ends.
class BenchDir {
public:
    BenchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    ~BenchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

BenchDir& Dir()
{
    static BenchDir dir;
    return dir;
}

// Collects the writer's output and hands it to the file in pieces of about a megabyte.
class TFileStream final : public poparser::TByteStream {
public:
    explicit TFileStream(std::FILE* file) : FFile(file) {}
    std::size_t Write(const void* data, std::size_t count) override
    {
        FBuffer.append(static_cast<const char*>(data), count);
        if (FBuffer.size() > (1u << 20))
            Flush();
        return count;
    }
    void Flush()
    {
        if (std::fwrite(FBuffer.data(), 1, FBuffer.size(), FFile) != FBuffer.size())
            throw std::runtime_error("cannot write the catalogue");
        FBuffer.clear();
    }

private:
    std::FILE* FFile;
    std::string FBuffer;
};

// Writes a catalogue of count entries (the header included) with LF line ends; returns
// its size.
std::uintmax_t WriteCatalogue(const std::filesystem::path& path, int count, std::uint32_t seed)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        throw std::runtime_error("cannot create " + path.string());
    TFileStream stream(file.get());
    testutil::TRealisticGenerator(seed).Catalogue(
        count, [&](const poparser::TPoEntry& e) { e.WriteToStream(stream, poparser::TLineEnds::Lf); });
    stream.Flush();
    if (std::fclose(file.release()) != 0)
        throw std::runtime_error("cannot write " + path.string());
    return std::filesystem::file_size(path);
}

struct Catalogue {
    std::filesystem::path path;
    std::uintmax_t size = 0;
};

const Catalogue& CatalogueOf(int entries)
{
    static std::map<int, Catalogue> made;
    auto found = made.find(entries);
    if (found == made.end()) {
        Catalogue c;
        c.path = Dir().Path() / ("catalogue-" + std::to_string(entries) + ".po");
        c.size = WriteCatalogue(c.path, entries, 0x9E3779B9u + static_cast<std::uint32_t>(entries));
        found = made.emplace(entries, c).first;
    }
    return found->second;
}

double PeakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void BM_LoadAndSave(benchmark::State& state)
{
    const int entries = static_cast<int>(state.range(0));
    const Catalogue& catalogue = CatalogueOf(entries);
    const auto out = Dir().Path() / "saved.po";
    using Clock = std::chrono::steady_clock;
    Clock::duration loading{};
    Clock::duration saving{};
    Clock::duration freeing{};
    for (auto _ : state) {
        auto list = std::make_unique<poparser::TPoEntryList>();
        const auto start = Clock::now();
        if (list->LoadFromFile(catalogue.path) != 0 || list->TotalEntries() != entries - 1) {
            state.SkipWithError("the catalogue did not load completely");
            break;
        }
        const auto loaded = Clock::now();
        list->SaveToFile(out, true);
        const auto saved = Clock::now();
        state.PauseTiming();
        list.reset();
        freeing += Clock::now() - saved;
        state.ResumeTiming();
        loading += loaded - start;
        saving += saved - loaded;
    }
    const double mb = static_cast<double>(catalogue.size) / 1e6;
    const double runs = static_cast<double>(state.iterations());
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(catalogue.size));
    state.counters["file_MB"] = mb;
    state.counters["load_MB/s"] = mb * runs / seconds(loading);
    state.counters["save_MB/s"] = mb * runs / seconds(saving);
    state.counters["ms_per_MB"] = 1e3 * seconds(loading + saving) / (mb * runs);
    state.counters["free_ms"] = 1e3 * seconds(freeing) / runs;
    state.counters["peak_rss_x"] = PeakResidentBytes() / static_cast<double>(catalogue.size);
}

BENCHMARK(BM_LoadAndSave)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
