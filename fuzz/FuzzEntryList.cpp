// The entry list under a random sequence of operations, checked against a plain model:
// a map from each entry's identity (obsolete or not, its context or none, its MsgId; a
// block of comments alone by a number of its own) to the entry's payload, and the
// order in which the entries were added. An index of the same entries beside the list
// takes the same additions, deletions and walks and checks its own invariants after each.
#include "index/EntryIndex.h"
#include "platform/Platform.h"

#include <poparser/PoParser.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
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

// Obsolete, has a context, the context, the MsgId, and for a block its number.
using TIdentity = std::tuple<bool, bool, std::u16string, std::u16string, int>;

TIdentity IdentityOf(const poparser::TPoEntry& e, int block = 0)
{
    return {e.Obsolete, e.HasMsgCtxt, e.HasMsgCtxt ? e.MsgCtxt : u"", e.MsgId, e.CommentOnly ? block : 0};
}

bool IsContextOrBlock(const TIdentity& id)
{
    return std::get<1>(id) || std::get<4>(id) != 0;
}

bool IsHeader(const TIdentity& id)
{
    return std::get<3>(id).empty() && !std::get<0>(id) && !IsContextOrBlock(id);
}

struct Model {
    std::map<TIdentity, std::u16string> payload; // identity -> MsgStr
    std::vector<TIdentity> added; // in order of adding
    std::map<const poparser::TPoEntry*, int> blocks; // the number of each stored block
};

void CheckWalk(const poparser::TPoEntryList& list, const Model& model)
{
    std::set<TIdentity> seen;
    std::vector<const poparser::TPoEntry*> walk;
    std::vector<TIdentity> ids;
    for (const poparser::TPoEntry* e = list.FindFirst(); e != nullptr; e = list.FindNext(e)) {
        const auto block = model.blocks.find(e);
        const TIdentity id = IdentityOf(*e, block != model.blocks.end() ? block->second : 0);
        Check(seen.insert(id).second);
        const auto it = model.payload.find(id);
        Check(it != model.payload.end() && it->second == e->MsgStr);
        walk.push_back(e);
        ids.push_back(id);
    }
    Check(seen.size() == model.payload.size());
    // Entries of one key stand together, in order of adding; the keys ascend in the
    // collation's order (code-point order in the C locale).
    for (std::size_t i = 1; i < walk.size(); ++i) {
        const std::string previous = Key(walk[i - 1]->MsgId);
        const std::string current = Key(walk[i]->MsgId);
        Check(previous <= current);
        if (previous == current) {
            const auto pos = [&](const TIdentity& id) {
                return std::find(model.added.begin(), model.added.end(), id) - model.added.begin();
            };
            Check(pos(ids[i - 1]) < pos(ids[i]));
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
    // Blocks never count; TotalEntries leaves out the entries without a context of the
    // sublist whose first such entry is the header.
    std::int32_t expected = 0;
    std::int32_t firstKeyPlain = 0;
    bool headerFirst = false;
    bool seenPlain = false;
    for (std::size_t i = 0; i < walk.size(); ++i) {
        if (std::get<4>(ids[i]) == 0)
            ++expected;
        if (Key(walk[i]->MsgId) != Key(walk.front()->MsgId) || IsContextOrBlock(ids[i]))
            continue;
        ++firstKeyPlain;
        if (!seenPlain)
            headerFirst = IsHeader(ids[i]);
        seenPlain = true;
    }
    Check(list.EntryCount() == expected);
    if (headerFirst)
        expected -= firstKeyPlain;
    Check(list.TotalEntries() == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    poparser::TPoEntryList list;
    poparser::detail::TEntryIndex index;
    Model model;
    int blocks = 0;
    int steps = 0;
    while (!in.Empty() && steps++ < 200) {
        Check(index.Verify().empty());
        switch (in.Byte() % 6) {
        case 0:
        case 1: { // add
            poparser::TPoEntry entry;
            const std::uint8_t kind = in.Byte();
            entry.Obsolete = kind % 8 == 1;
            entry.CommentOnly = kind % 8 == 2;
            entry.HasMsgCtxt = kind % 4 == 3;
            if (entry.HasMsgCtxt)
                entry.MsgCtxt = in.MsgId();
            if (!entry.CommentOnly)
                entry.MsgId = in.MsgId();
            entry.MsgStr = in.MsgId();
            const int block = entry.CommentOnly ? ++blocks : 0;
            const TIdentity id = IdentityOf(entry, block);
            const bool duplicate = model.payload.count(id) != 0;
            try {
                list.AddEntry(entry);
                Check(!duplicate);
                Check(entry.IdEntry >= 1);
                model.payload[id] = entry.MsgStr;
                model.added.push_back(id);
                index.Add(poparser::detail::TEntryIdentity::Of(entry).Hash(), entry.CommentOnly,
                          [&entry](poparser::TPoEntry& stored) { stored.Assign(entry); });
                if (block != 0) {
                    // The block just added: the last of the empty key's sublist.
                    const poparser::TPoEntry* last = nullptr;
                    for (const poparser::TPoEntry* e = list.FindFirst();
                         e != nullptr && Key(e->MsgId).empty(); e = list.FindNext(e))
                        last = e;
                    Check(last != nullptr && last->CommentOnly);
                    model.blocks[last] = block;
                }
            } catch (const poparser::Exception&) {
                Check(duplicate);
            }
            break;
        }
        case 2: { // find
            const std::uint8_t how = in.Byte();
            const std::u16string context = in.MsgId();
            const std::u16string id = in.MsgId();
            const bool withContext = how % 2 == 1;
            const poparser::TPoEntry* found = withContext ? list.FindEntry(context, id) : list.FindEntry(id);
            const TIdentity identity{false, withContext, withContext ? context : u"", id, 0};
            Check((found != nullptr) == (model.payload.count(identity) != 0));
            if (found != nullptr)
                Check(IdentityOf(*found) == identity);
            break;
        }
        case 3: { // delete
            const std::uint8_t how = in.Byte();
            const std::u16string context = in.MsgId();
            const std::u16string id = in.MsgId();
            const bool withContext = how % 2 == 1;
            const TIdentity identity{false, withContext, withContext ? context : u"", id, 0};
            const bool present = model.payload.erase(identity) != 0;
            Check((withContext ? list.DeleteEntry(context, id) : list.DeleteEntry(id)) == present);
            Check(index.Remove(poparser::detail::TEntryIdentity{id, context, withContext, false}) == present);
            if (present)
                model.added.erase(std::find(model.added.begin(), model.added.end(), identity));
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
            index.Order();
        }
    }
    Check(index.Verify().empty());
    CheckWalk(list, model);
    list.Clear();
    Check(list.FindFirst() == nullptr && list.TotalEntries() == 0);
    return 0;
}
