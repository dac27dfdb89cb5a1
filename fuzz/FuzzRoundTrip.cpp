// Whatever loads must save, load again and compare equal entry by entry, and saving
// twice must give identical bytes; the same once the auto comments are gone, as the
// tool saves it. Reading without storing the auto comments must stop at the same line
// and give the same entries and bytes as emptying their lists after reading; the
// one-pass strip agrees with both (StripChecks.h).
#include "EntryDump.h"
#include "StripChecks.h"

#include <poparser/PoParser.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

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

// Collects what an entry writes.
class TStringStream : public poparser::TByteStream {
public:
    std::size_t Write(const void* data, std::size_t count) override
    {
        Text.append(static_cast<const char*>(data), count);
        return count;
    }
    std::string Text;
};

bool WritesAnything(const poparser::TPoEntry& entry)
{
    TStringStream out;
    entry.WriteToStream(out);
    return !out.Text.empty();
}

// What tells the entries of one list apart: obsolete or not, the context (or none), the
// msgid, and 0; a block of comments alone by the message that follows it in the file
// (where saving keeps it) and its place among the blocks before that message, from 1.
using TIdentity = std::tuple<bool, bool, std::u16string, std::u16string, std::size_t>;

std::map<TIdentity, const poparser::TPoEntry*> ByIdentity(const poparser::TPoEntryList& list)
{
    std::vector<const poparser::TPoEntry*> inFileOrder;
    for (const poparser::TPoEntry* e = list.FindFirst(); e != nullptr; e = list.FindNext(e)) {
        if (!e->CommentOnly || WritesAnything(*e))
            inFileOrder.push_back(e);
    }
    std::stable_sort(
        inFileOrder.begin(), inFileOrder.end(),
        [](const poparser::TPoEntry* a, const poparser::TPoEntry* b) { return a->IdEntry < b->IdEntry; });
    const auto identity = [](const poparser::TPoEntry& e, std::size_t block) {
        return TIdentity{e.Obsolete, e.HasMsgCtxt, e.HasMsgCtxt ? e.MsgCtxt : u"", e.MsgId, block};
    };
    std::map<TIdentity, const poparser::TPoEntry*> entries;
    std::vector<const poparser::TPoEntry*> waiting;
    for (const poparser::TPoEntry* e : inFileOrder) {
        if (e->CommentOnly) {
            waiting.push_back(e);
            continue;
        }
        for (std::size_t i = 0; i < waiting.size(); ++i)
            entries.emplace(identity(*e, i + 1), waiting[i]);
        waiting.clear();
        Check(entries.emplace(identity(*e, 0), e).second);
    }
    // After the last message: an obsolete entry with an empty context and msgid, which no
    // real entry is.
    poparser::TPoEntry end;
    end.Obsolete = true;
    end.HasMsgCtxt = true;
    for (std::size_t i = 0; i < waiting.size(); ++i)
        entries.emplace(identity(end, i + 1), waiting[i]);
    return entries;
}

// The same entries, each found by its identity; with samePlaces also at the same line
// and number. The walk order may differ: a header that was not first in the file is
// written first, and entries whose msgid starts with a line feed share its key, in order
// of adding.
void CheckSameEntries(const poparser::TPoEntryList& a, const poparser::TPoEntryList& b, bool samePlaces)
{
    const auto left = ByIdentity(a);
    const auto right = ByIdentity(b);
    Check(left.size() == right.size());
    for (const auto& [identity, x] : left) {
        const auto it = right.find(identity);
        if (it == right.end()) {
            std::fprintf(stderr, "entry missing from the second list:\n%s\n", testutil::Dump(*x).c_str());
            std::abort();
        }
        const poparser::TPoEntry* y = it->second;
        if (!(samePlaces ? testutil::SameEntry(*x, *y) : testutil::SameContent(*x, *y))) {
            std::fprintf(stderr, "entry differs:\n%s\n%s\n", testutil::Dump(*x).c_str(),
                         testutil::Dump(*y).c_str());
            std::abort();
        }
    }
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
    stripcheck::CheckStrip(data, size, second);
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
