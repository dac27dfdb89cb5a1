// Whatever loads must save, load again and compare equal entry by entry, and saving
// twice must give identical bytes; the same once the auto comments are gone, as the
// tool saves it. Reading without storing the auto comments must stop at the same line
// and give the same entries and bytes as emptying their lists after reading.
#include "EntryDump.h"

#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace {

// A directory of the process's own for the files of each input, removed at exit.
class TScratch {
public:
    TScratch()
    {
        // Creating the directory claims the name; another process's name is drawn again.
        std::random_device device;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() / ("kalvane-fuzz-" + std::to_string(device()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                FDir = candidate;
                return;
            }
        }
        std::abort();
    }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
    ~TScratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(FDir, ignored);
    }
    std::filesystem::path operator/(const char* name) const { return FDir / name; }

private:
    std::filesystem::path FDir;
};

std::filesystem::path ScratchFile(const char* name)
{
    static const TScratch dir;
    return dir / name;
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The same entries, each found by its msgid (msgids are unique in a list); with
// samePlaces also at the same line and number. The walk order may differ: a header that
// was not first in the file is written first, and entries whose msgid starts with a
// line feed share its key, in order of adding.
void CheckSameEntries(poparser::TPoEntryList& a, poparser::TPoEntryList& b, bool samePlaces)
{
    long count = 0;
    for (const poparser::TPoEntry* x = a.FindFirst(); x != nullptr; x = a.FindNext(x)) {
        const poparser::TPoEntry* y = b.FindEntry(x->MsgId);
        if (y == nullptr) {
            std::fprintf(stderr, "entry missing from the second list:\n%s\n", testutil::Dump(*x).c_str());
            std::abort();
        }
        if (!(samePlaces ? testutil::SameEntry(*x, *y) : testutil::SameContent(*x, *y))) {
            std::fprintf(stderr, "entry differs:\n%s\n%s\n", testutil::Dump(*x).c_str(),
                         testutil::Dump(*y).c_str());
            std::abort();
        }
        ++count;
    }
    for (const poparser::TPoEntry* y = b.FindFirst(); y != nullptr; y = b.FindNext(y))
        --count;
    Check(count == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path input = ScratchFile("input.po");
    const std::filesystem::path first = ScratchFile("first.po");
    const std::filesystem::path second = ScratchFile("second.po");
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The line where reading stopped, or -1 for a refused duplicate.
    const auto load = [&input](poparser::TPoEntryList& list, bool keepAutoComments) {
        try {
            return list.LoadFromFile(input, poparser::TLoadOptions{.KeepAutoComments = keepAutoComments});
        } catch (const poparser::Exception&) {
            return -1;
        }
    };
    poparser::TPoEntryList loaded;
    poparser::TPoEntryList stripped;
    const std::int32_t stoppedAt = load(loaded, true);
    Check(load(stripped, false) == stoppedAt);
    Check(stripped.EntryCount() == loaded.EntryCount());
    if (stoppedAt != 0)
        return 0;
    // As loaded, then as the tool leaves it: without its auto comments.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            for (poparser::TPoEntry* e = loaded.FindFirst(); e != nullptr; e = loaded.FindNext(e))
                e->AutoCommentList.clear();
        }
        loaded.SaveToFile(first, true);
        poparser::TPoEntryList reloaded;
        Check(reloaded.LoadFromFile(first) == 0);
        CheckSameEntries(loaded, reloaded, false);
        reloaded.SaveToFile(second, true);
        Check(ReadAll(first) == ReadAll(second));
    }
    CheckSameEntries(loaded, stripped, true);
    stripped.SaveToFile(second, true);
    Check(ReadAll(first) == ReadAll(second));
    return 0;
}
