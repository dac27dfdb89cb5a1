// A byte stream into a string and a byte source over one, for the fuzz targets and the
// benchmarks; free of the test framework.
#pragma once

#include <poparser/PoParser.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace testutil {

class TStringStream final : public poparser::TByteStream {
public:
    std::size_t Write(const void* data, std::size_t count) override
    {
        Bytes.append(static_cast<const char*>(data), count);
        return count;
    }
    std::string Bytes;
};

class TStringSource final : public poparser::TByteSource {
public:
    explicit TStringSource(std::string_view bytes) : FBytes(bytes) {}
    std::size_t Read(char* buffer, std::size_t capacity) override
    {
        const std::size_t n = std::min(capacity, FBytes.size() - FPos);
        FBytes.copy(buffer, n, FPos);
        FPos += n;
        return n;
    }

private:
    std::string_view FBytes;
    std::size_t FPos = 0;
};

} // namespace testutil
