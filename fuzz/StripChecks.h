// The checks of the one-pass strip that the fuzz targets share: on any input it stops,
// refuses and counts exactly as loading does; regenerating, it writes exactly what
// loading without auto comments and saving in file order writes; keeping the layout,
// its output reads back as the same messages, and a second pass changes nothing.
#pragma once

#include "ByteStreams.h"
#include "EntryDump.h"

#include <poparser/PoParser.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace stripcheck {

inline void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "one-pass strip: %s\n", what);
        std::abort();
    }
}

struct TOutcome {
    std::string Bytes;
    std::int32_t Count = 0;
    poparser::TLoadError Stop;
    bool Refused = false;
    std::u16string Failure;
    poparser::TLoadWarnings Warnings;
};

inline bool SameWarnings(const poparser::TLoadWarnings& a, const poparser::TLoadWarnings& b)
{
    return a.More == b.More && std::equal(a.First.begin(), a.First.end(), b.First.begin(), b.First.end(),
                                          [](const poparser::TLoadError& x, const poparser::TLoadError& y) {
                                              return x.Line == y.Line && x.Reason == y.Reason;
                                          });
}

inline TOutcome Load(const std::string& text, poparser::TPoEntryList& list,
                     const poparser::TLoadOptions& options)
{
    TOutcome outcome;
    try {
        testutil::TStringSource source(text);
        list.LoadFrom(source, options);
    } catch (const poparser::Exception& failure) {
        outcome.Refused = true;
        outcome.Failure = failure.Message();
    }
    outcome.Stop = list.LastLoadError();
    outcome.Count = list.EntryCount();
    outcome.Warnings = list.LastLoadWarnings();
    return outcome;
}

// What the pass is asked for, picked from the input's bytes: its last byte chooses the
// kinds to strip, the one before it the cut of values.
struct TChoice {
    poparser::TStripOptions Strip;
    std::int32_t Width = 70;
    bool NoWrap = false;
};

inline TChoice ChoiceFrom(const std::string& text)
{
    TChoice choice;
    if (text.empty())
        return choice;
    const auto kinds = static_cast<unsigned char>(text.back());
    // Every kind, the default, for half of the inputs.
    if ((kinds & 0x80) != 0)
        choice.Strip = {.Extracted = (kinds & 1) != 0,
                        .References = (kinds & 2) != 0,
                        .Previous = (kinds & 4) != 0,
                        .Other = (kinds & 8) != 0,
                        .LineNumbers = (kinds & 16) != 0};
    if (text.size() >= 2) {
        const auto cut = static_cast<unsigned char>(text[text.size() - 2]);
        choice.Width = cut % 100;
        choice.NoWrap = (cut & 0x80) != 0;
    }
    return choice;
}

inline TOutcome Strip(const std::string& text, poparser::TLayout layout,
                      std::optional<poparser::TLineEnds> lineEnds, const TChoice& choice)
{
    TOutcome outcome;
    testutil::TStringSource source(text);
    testutil::TStringStream out;
    poparser::TStripRun run;
    run.Layout = layout;
    run.LineEnds = lineEnds;
    run.Strip = choice.Strip;
    run.Width = choice.Width;
    run.NoWrap = choice.NoWrap;
    poparser::TStripResult result;
    try {
        poparser::StripCatalogue(source, out, run, result);
    } catch (const poparser::Exception& failure) {
        outcome.Refused = true;
        outcome.Failure = failure.Message();
    }
    outcome.Bytes = std::move(out.Bytes);
    outcome.Count = result.EntryCount;
    outcome.Stop = result.Stop;
    outcome.Warnings = result.Warnings;
    return outcome;
}

// The messages of a list without their places, in no particular order, leaving out the
// blocks that writing leaves out.
inline std::vector<std::string> Messages(const poparser::TPoEntryList& list)
{
    std::vector<std::string> dumps;
    for (const poparser::TPoEntry* e = list.FindFirst(); e != nullptr; e = list.FindNext(e)) {
        poparser::TPoEntry entry = *e;
        entry.IdEntry = -1;
        entry.IdLine = 0;
        entry.StartLine = 0;
        testutil::TStringStream written;
        entry.WriteToStream(written);
        if (!entry.CommentOnly || !written.Bytes.empty())
            dumps.push_back(testutil::Dump(entry));
    }
    std::sort(dumps.begin(), dumps.end());
    return dumps;
}

// scratch: a file that saving may write.
inline void CheckStrip(const std::uint8_t* data, std::size_t size, const std::filesystem::path& scratch)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TChoice choice = ChoiceFrom(text);
    poparser::TPoEntryList list;
    const TOutcome reference = Load(text, list, poparser::TLoadOptions{.Strip = choice.Strip});
    const auto sameEnd = [&reference](const TOutcome& pass) {
        Check(pass.Refused == reference.Refused && pass.Failure == reference.Failure, "another refusal");
        Check(pass.Stop.Line == reference.Stop.Line && pass.Stop.Reason == reference.Stop.Reason,
              "another stop");
        Check(pass.Count == reference.Count, "another count");
        Check(pass.Refused || SameWarnings(pass.Warnings, reference.Warnings), "other warnings");
    };
    const bool done = !reference.Refused && reference.Stop.Line == 0;
    for (const poparser::TLineEnds lineEnds : {poparser::TLineEnds::CrLf, poparser::TLineEnds::Lf}) {
        const TOutcome pass = Strip(text, poparser::TLayout::Regenerate, lineEnds, choice);
        sameEnd(pass);
        if (!done)
            continue;
        list.SaveToFile(
            scratch, true,
            poparser::TSaveOptions{
                .AttributesFrom = {}, .LineEnds = lineEnds, .Width = choice.Width, .NoWrap = choice.NoWrap});
        std::ifstream in(scratch, std::ios::binary);
        const std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        Check(pass.Bytes == saved, "regenerated bytes differ from loading and saving");
    }
    const TOutcome kept = Strip(text, poparser::TLayout::Keep, std::nullopt, choice);
    sameEnd(kept);
    if (!done)
        return;
    // Read back with every auto comment it kept.
    poparser::TPoEntryList reread;
    const TOutcome again = Load(kept.Bytes, reread, poparser::TLoadOptions{});
    Check(!again.Refused && again.Stop.Line == 0, "the kept layout does not read back");
    Check(again.Count == reference.Count, "the kept layout reads back another count");
    Check(Messages(reread) == Messages(list), "the kept layout reads back other messages");
    Check(Strip(kept.Bytes, poparser::TLayout::Keep, std::nullopt, choice).Bytes == kept.Bytes,
          "a second pass keeping the layout changed it");
}

} // namespace stripcheck
