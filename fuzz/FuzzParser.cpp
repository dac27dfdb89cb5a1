// Arbitrary bytes read as a PO file by the line parser: it must either deliver entries
// or stop with a failure, never crash, hang or read out of bounds.
#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class BytesSource final : public poparser::TByteSource {
public:
    BytesSource(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    // Small reads, so that lines and escapes cross the reader's buffer boundaries.
    std::size_t Read(char* buffer, std::size_t capacity) override
    {
        std::size_t n = FSize - FPos;
        if (n > capacity)
            n = capacity;
        if (n > 7)
            n = 7;
        for (std::size_t i = 0; i < n; ++i)
            buffer[i] = static_cast<char>(FData[FPos + i]);
        FPos += n;
        return n;
    }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    BytesSource source(data, size);
    poparser::TTextFile file(source);
    poparser::TPoParser parser;
    try {
        while (const poparser::TPoEntry* entry = parser.ReadNextEntry(file)) {
            // Everything the parser hands out can be written.
            class NullStream final : public poparser::TByteStream {
            public:
                std::size_t Write(const void*, std::size_t count) override { return count; }
            } sink;
            entry->WriteToStream(sink);
        }
    } catch (const poparser::Exception&) {
    }
    return 0;
}
