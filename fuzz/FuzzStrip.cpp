// Stripping of comment lines under random options: the first byte picks the options,
// the rest is the lines of entries (LF between lines, FF between entries). Checked for
// each line: a line that is no auto comment stays; a rewritten line is a "#:" line
// with the blanks of the line around it, which a new entry keeps as it is; and the
// UTF-16 list filter gives what the line rule gives.
#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view Trimmed(std::string_view line)
{
    while (!line.empty() && IsBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back()))
        line.remove_suffix(1);
    return line;
}

void CheckEntry(const poparser::TStripOptions& options, const std::vector<std::string_view>& lines)
{
    using poparser::TStripAction;
    poparser::TCommentStripper stripper(options);
    std::vector<std::string> expected; // what stays, as given or rewritten
    for (const std::string_view line : lines) {
        const TStripAction action = stripper.StripLine(line);
        const poparser::TAutoCommentKind kind = poparser::AutoCommentKind(line);
        if (kind == poparser::TAutoCommentKind::None)
            Check(action == TStripAction::Keep);
        if (action == TStripAction::Keep)
            expected.emplace_back(line);
        if (action != TStripAction::Rewrite)
            continue;
        Check(kind == poparser::TAutoCommentKind::References && options.LineNumbers && !options.References);
        const std::string& rewritten = stripper.Rewritten();
        const std::string_view core = Trimmed(line);
        const auto before = static_cast<std::size_t>(core.data() - line.data());
        const std::size_t after = line.size() - before - core.size();
        Check(rewritten.starts_with(line.substr(0, before)) &&
              rewritten.ends_with(line.substr(line.size() - after)));
        Check(Trimmed(rewritten).starts_with("#:"));
        poparser::TCommentStripper fresh(options);
        Check(fresh.StripLine(rewritten) == TStripAction::Keep);
        expected.push_back(rewritten);
    }

    poparser::TPoEntry entry;
    try {
        for (const std::string_view line : lines)
            entry.AutoCommentList.push_back(poparser::Utf8ToUtf16(line));
    } catch (const poparser::EConvertError&) {
        return; // the list holds texts, which bytes that are not UTF-8 never give
    }
    poparser::StripAutoComments(entry, options);
    Check(entry.AutoCommentList.size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        Check(poparser::Utf16ToUtf8(entry.AutoCommentList[i]) == expected[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t bits = data[0];
    const poparser::TStripOptions options{.Extracted = (bits & 1) != 0,
                                          .References = (bits & 2) != 0,
                                          .Previous = (bits & 4) != 0,
                                          .Other = (bits & 8) != 0,
                                          .LineNumbers = (bits & 16) != 0};
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (true) {
        const std::size_t end = rest.find('\f');
        std::string_view block = rest.substr(0, end);
        std::vector<std::string_view> lines;
        while (true) {
            const std::size_t lf = block.find('\n');
            lines.push_back(block.substr(0, lf));
            if (lf == std::string_view::npos)
                break;
            block.remove_prefix(lf + 1);
        }
        CheckEntry(options, lines);
        if (end == std::string_view::npos)
            return 0;
        rest.remove_prefix(end + 1);
    }
}
