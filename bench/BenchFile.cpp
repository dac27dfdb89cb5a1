// Whole-file load and save of generated catalogues of 10,000 to 1,000,000 entries.
//
// Each catalogue is written once to a temporary folder (the largest is several hundred
// MB) with a realistic mix: translator, extracted and reference comments, flags, short
// and paragraph-long texts with escapes, wrapped strings, plural entries, non-ASCII
// translations and obsolete entries at the end. Every iteration loads the file and
// saves it again (freeing the list is timed apart); the counters give the file size,
// the throughput of each half and the peak resident memory as a multiple of the file
// size. The sizes run smallest first,
// so the peak reported for a size is that size's own.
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
#include <string_view>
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

class Generator {
public:
    explicit Generator(std::uint64_t seed) : FState(seed) {}

    // Writes a catalogue of count entries (the header included); returns its size.
    std::uintmax_t Write(const std::filesystem::path& path, int count)
    {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
        if (!file)
            throw std::runtime_error("cannot create " + path.string());
        Header();
        const int obsolete = count / 50;
        for (int i = 1; i < count - obsolete; ++i) {
            Regular(i);
            if (FOut.size() > (1u << 20))
                Flush(file.get());
        }
        for (int i = 0; i < obsolete; ++i)
            Obsolete(i);
        Flush(file.get());
        if (std::fclose(file.release()) != 0)
            throw std::runtime_error("cannot write " + path.string());
        return std::filesystem::file_size(path);
    }

private:
    std::uint32_t Next()
    {
        FState ^= FState << 13;
        FState ^= FState >> 7;
        FState ^= FState << 17;
        return static_cast<std::uint32_t>(FState >> 11);
    }
    int Pick(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }

    void Flush(std::FILE* file)
    {
        if (std::fwrite(FOut.data(), 1, FOut.size(), file) != FOut.size())
            throw std::runtime_error("cannot write the catalogue");
        FOut.clear();
    }

    std::string Sentence(bool translated, int words)
    {
        static constexpr std::string_view kEnglish[] = {
            "file",   "folder", "cannot",  "open",   "the",      "settings", "were", "saved", "network",
            "server", "error",  "%s",      "%d",     "document", "window",   "user", "name",  "password",
            "backup", "is",     "missing", "update", "version",  "select",   "all",  "of",    "items"};
        static constexpr std::string_view kTranslated[] = {
            "Datei",  "Ordner",   "kann",         "nicht", "öffnen", "Einstellungen", "wurden", "gespeichert",
            "Netz",   "Fehler",   "%s",           "%d",    "Größe",  "Übersicht",     "файл",   "сохранён",
            "ошибка", "ファイル", "保存しました", "😀",     "Straße", "für",           "über",   "Änderung"};
        std::string out;
        for (int i = 0; i < words; ++i) {
            if (i > 0)
                out += Chance(3) ? "\\n" : " ";
            out +=
                translated ? kTranslated[Pick(std::size(kTranslated))] : kEnglish[Pick(std::size(kEnglish))];
            if (Chance(2))
                out += "\\\"";
        }
        return out;
    }

    // A keyword with a quoted value, wrapped the way gettext's tools wrap it.
    void KeywordValue(std::string_view keyword, const std::string& value)
    {
        FOut += keyword;
        if (value.size() <= 70) {
            FOut += " \"";
            FOut += value;
            FOut += "\"\n";
            return;
        }
        FOut += " \"\"\n";
        std::size_t pos = 0;
        while (pos < value.size()) {
            std::size_t end = std::min(value.size(), pos + 70);
            if (end < value.size()) {
                const std::size_t space = value.rfind(' ', end);
                if (space != std::string::npos && space > pos + 20)
                    end = space + 1;
                while (end > pos + 1 && value[end - 1] == '\\')
                    --end;
            }
            FOut += '"';
            FOut.append(value, pos, end - pos);
            FOut += "\"\n";
            pos = end;
        }
    }

    void Header()
    {
        FOut +=
            "# German translation of the benchmark catalogue.\n#\n# Translator <t@example.org>, 2024.\n"
            "msgid \"\"\nmsgstr \"\"\n\"Project-Id-Version: bench 1.0\\n\"\n\"Language: de\\n\"\n"
            "\"MIME-Version: 1.0\\n\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
            "\"Content-Transfer-Encoding: 8bit\\n\"\n\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";
    }

    int Words() { return Chance(15) ? 15 + Pick(40) : 2 + Pick(10); }

    void Regular(int index)
    {
        if (Chance(10))
            FOut += "# Translator note: " + Sentence(false, 3 + Pick(5)) + "\n";
        if (Chance(30))
            FOut += "#. Extracted: " + Sentence(false, 4 + Pick(8)) + "\n";
        FOut += "#:";
        for (int r = 1 + Pick(3); r > 0; --r)
            FOut += " src/module" + std::to_string(Pick(40)) + "/file" + std::to_string(Pick(400)) +
                    ".cpp:" + std::to_string(1 + Pick(3000));
        FOut += '\n';
        if (Chance(25))
            FOut += Chance(20) ? "#, fuzzy, c-format\n" : "#, c-format\n";
        if (Chance(5))
            FOut += "#| msgid \"" + Sentence(false, 3) + "\"\n";
        const std::string msgid = "Message " + std::to_string(index) + ": " + Sentence(false, Words());
        KeywordValue("msgid", msgid);
        if (Chance(8)) {
            KeywordValue("msgid_plural", msgid + " (many)");
            KeywordValue("msgstr[0]", Sentence(true, Words()));
            KeywordValue("msgstr[1]", Sentence(true, Words()));
        } else {
            KeywordValue("msgstr", Chance(5) ? std::string() : Sentence(true, Words()));
        }
        FOut += '\n';
    }

    void Obsolete(int index)
    {
        FOut += "#~ msgid \"Old message " + std::to_string(index) + ": " + Sentence(false, 5) + "\"\n";
        FOut += "#~ msgstr \"" + Sentence(true, 5) + "\"\n\n";
    }

    std::uint64_t FState;
    std::string FOut;
};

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
        c.size = Generator(0x9E3779B97F4A7C15u + static_cast<std::uint64_t>(entries)).Write(c.path, entries);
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
