// The writer of the one pass: an entry whose texts are UTF-8, written in the PO text
// form byte for byte as TPoEntry::WriteToStream writes the same entry with its texts
// in UTF-16. One writer does both (EntryWriter.cpp).
#pragma once

#include "Utf8Entry.h"

#include <poparser/PoParser.h>

#include <cstddef>

namespace poparser::detail {

// The most that the writer holds of an entry's text before it hands it to the stream.
inline constexpr std::size_t kWriteBlock = std::size_t{1} << 20;
// A piece of a value longer than this is escaped in parts of this many bytes, between
// which the buffer may go to the stream.
inline constexpr std::size_t kWritePart = std::size_t{1} << 16;

// Writes the entry to the stream. An entry of up to kWriteBlock bytes goes in one
// request, as TPoEntry writes it; a larger one goes in requests of about that size,
// cut between the pieces of its values (and inside a piece longer than that), so that
// a huge value is not held a second time as its text. A comment line is held whole.
void WriteEntry(TByteStream& out, const TUtf8Entry& entry, const TWriteOptions& options);

} // namespace poparser::detail
