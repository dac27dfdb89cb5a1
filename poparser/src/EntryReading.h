// The step of reading a catalogue entry by entry that loading and the one-pass strip
// share: where reading stops, and why.
#pragma once

#include "PoLineParser.h"
#include "TextFile.h"

#include <poparser/PoParser.h>

namespace poparser::detail {

// The parser's next entry; null at the end of the text, and where reading stops at a
// line: a malformed line, or one too long to read, whose number then goes to stop (and
// for the latter, its reason). A failure to read is no such stop: it passes on, after
// beforeReadFailure (which may raise a failure of its own, found earlier in the file).
template <class Parser, class BeforeReadFailure>
typename Parser::TEntry* ReadNextEntryOrStop(Parser& parser, TTextReader& text, TLoadError& stop,
                                             BeforeReadFailure beforeReadFailure)
{
    try {
        return parser.ReadNextEntry(text);
    } catch (const EInOutError&) {
        beforeReadFailure();
        throw;
    } catch (const ELineTooLong& failure) {
        stop = {parser.CurrentLineNumber(), failure.Message()};
        return nullptr;
    } catch (const Exception& failure) {
        stop = parser.LastError();
        if (stop.Line == 0)
            stop = {parser.CurrentLineNumber(), failure.Message()};
        return nullptr;
    }
}

} // namespace poparser::detail
