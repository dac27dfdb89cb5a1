// Whatever loads must save, load again and compare equal entry by entry, and saving
// twice must give identical bytes.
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

std::filesystem::path ScratchFile(const char* name)
{
    static const std::filesystem::path dir = [] {
        // Creating the directory claims the name; another process's name is drawn again.
        std::random_device device;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() / ("kalvane-fuzz-" + std::to_string(device()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error))
                return candidate;
        }
        std::abort();
    }();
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

void CheckSameEntries(poparser::TPoEntryList& a, poparser::TPoEntryList& b)
{
    const poparser::TPoEntry* x = a.FindFirst();
    const poparser::TPoEntry* y = b.FindFirst();
    while (x != nullptr && y != nullptr) {
        Check(x->MsgId == y->MsgId);
        Check(x->MsgStr == y->MsgStr);
        Check(x->UserCommentList == y->UserCommentList);
        Check(x->AutoCommentList == y->AutoCommentList);
        Check(x->HistCommentList == y->HistCommentList);
        Check(x->Flags == y->Flags);
        Check(x->Fuzzy == y->Fuzzy);
        Check(x->Obsolete == y->Obsolete);
        x = a.FindNext(x);
        y = b.FindNext(y);
    }
    Check(x == nullptr && y == nullptr);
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
    poparser::TPoEntryList loaded;
    try {
        if (loaded.LoadFromFile(input) != 0)
            return 0;
    } catch (const poparser::Exception&) {
        return 0; // refused duplicates
    }
    loaded.SaveToFile(first, true);
    poparser::TPoEntryList reloaded;
    Check(reloaded.LoadFromFile(first) == 0);
    CheckSameEntries(loaded, reloaded);
    reloaded.SaveToFile(second, true);
    Check(ReadAll(first) == ReadAll(second));
    return 0;
}
