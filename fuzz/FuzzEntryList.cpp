// The entry list under a random sequence of operations, checked against a plain model:
// a map from MsgId to the entry's payload, and the order in which the msgids were added.
#include "platform/Platform.h"

#include <poparser/PoParser.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    bool Empty() const { return FPos >= FSize; }
    std::uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }

    // Short msgids from a small alphabet, so that keys collide, share first lines and
    // differ only in case.
    std::u16string MsgId()
    {
        static constexpr char16_t kAlphabet[] = {u'a', u'A', u'b', u'\n', u'#', u'1', 0, u'\u00E4'};
        std::u16string id;
        const int length = Byte() % 5;
        for (int i = 0; i < length; ++i)
            id += kAlphabet[Byte() % 8];
        return id;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

std::u16string_view SearchKey(const std::u16string& id)
{
    return std::u16string_view(id).substr(0, id.find(u'\n'));
}

// Keys are the same key, and ascend, by the host's collation of the search key.
std::string Key(const std::u16string& id)
{
    return poparser::platform::CollationKey(SearchKey(id));
}

struct Model {
    std::map<std::u16string, std::u16string> payload; // MsgId -> MsgStr
    std::vector<std::u16string> added; // msgids in order of adding
};

void CheckWalk(const poparser::TPoEntryList& list, const Model& model)
{
    std::set<std::u16string> seen;
    std::vector<const poparser::TPoEntry*> walk;
    for (const poparser::TPoEntry* e = list.FindFirst(); e != nullptr; e = list.FindNext(e)) {
        Check(seen.insert(e->MsgId).second);
        const auto it = model.payload.find(e->MsgId);
        Check(it != model.payload.end() && it->second == e->MsgStr);
        walk.push_back(e);
    }
    Check(seen.size() == model.payload.size());
    // Entries of one key stand together, in order of adding; the keys ascend in the
    // collation's order (code-point order in the C locale).
    for (std::size_t i = 1; i < walk.size(); ++i) {
        const std::string previous = Key(walk[i - 1]->MsgId);
        const std::string current = Key(walk[i]->MsgId);
        Check(previous <= current);
        if (previous == current) {
            const auto pos = [&](const std::u16string& id) {
                return std::find(model.added.begin(), model.added.end(), id) - model.added.begin();
            };
            Check(pos(walk[i - 1]->MsgId) < pos(walk[i]->MsgId));
        }
    }
    // Items counts sublists: each is the first entry of a new key.
    std::int32_t index = 0;
    for (std::size_t i = 0; i < walk.size(); ++i) {
        if (i == 0 || Key(walk[i - 1]->MsgId) != Key(walk[i]->MsgId))
            Check(list[index++] == walk[i]);
    }
    Check(list[index] == nullptr);
    Check(list[-1] == nullptr);
    // TotalEntries leaves out the sublist whose first entry is the header.
    std::int32_t expected = static_cast<std::int32_t>(walk.size());
    if (!walk.empty() && walk.front()->MsgId.empty()) {
        for (const auto* e : walk)
            if (Key(e->MsgId).empty())
                --expected;
    }
    Check(list.TotalEntries() == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    poparser::TPoEntryList list;
    Model model;
    int steps = 0;
    while (!in.Empty() && steps++ < 200) {
        switch (in.Byte() % 6) {
        case 0:
        case 1: { // add
            poparser::TPoEntry entry;
            entry.MsgId = in.MsgId();
            entry.MsgStr = in.MsgId();
            const bool duplicate = model.payload.count(entry.MsgId) != 0;
            try {
                list.AddEntry(entry);
                Check(!duplicate);
                Check(entry.IdEntry >= 1);
                model.payload[entry.MsgId] = entry.MsgStr;
                model.added.push_back(entry.MsgId);
            } catch (const poparser::Exception&) {
                Check(duplicate);
            }
            break;
        }
        case 2: { // find
            const std::u16string id = in.MsgId();
            const poparser::TPoEntry* found = list.FindEntry(id);
            Check((found != nullptr) == (model.payload.count(id) != 0));
            if (found != nullptr)
                Check(found->MsgId == id);
            break;
        }
        case 3: { // delete
            const std::u16string id = in.MsgId();
            const bool present = model.payload.erase(id) != 0;
            Check(list.DeleteEntry(id) == present);
            if (present)
                model.added.erase(std::find(model.added.begin(), model.added.end(), id));
            break;
        }
        case 4: { // header fields
            const auto field = static_cast<poparser::TPoHeaderIds>(in.Byte() % poparser::PoHeaderCount);
            const std::u16string value = in.MsgId();
            const bool changes = list.GetHeader(field) != value;
            const bool before = list.HeaderChanged();
            list.SetHeader(field, value);
            Check(list.GetHeader(field) == value);
            Check(list.HeaderChanged() == (before || changes));
            break;
        }
        default:
            CheckWalk(list, model);
        }
    }
    CheckWalk(list, model);
    list.Clear();
    Check(list.FindFirst() == nullptr && list.TotalEntries() == 0);
    return 0;
}
