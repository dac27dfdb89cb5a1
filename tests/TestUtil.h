// Helpers shared by the test programs.
#pragma once

#include <poparser/PoParser.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace testutil {

// A fresh directory under the system's temporary folder, removed with its contents.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalvane-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(FPath, ignored);
    }
    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

private:
    std::filesystem::path FPath;
};

inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A byte stream that collects what is written; it can be made to fall short after a
// number of bytes.
class MemoryStream : public poparser::TByteStream {
public:
    explicit MemoryStream(std::size_t limit = static_cast<std::size_t>(-1)) : FLimit(limit) {}
    std::size_t Write(const void* data, std::size_t count) override
    {
        ++Calls;
        const std::size_t room = FLimit - Bytes.size();
        const std::size_t n = count < room ? count : room;
        Bytes.append(static_cast<const char*>(data), n);
        return n;
    }
    std::string Bytes;
    int Calls = 0;

private:
    std::size_t FLimit;
};

// A byte source over a string, handing out at most chunk bytes per read so that tests
// reach the reader's buffer boundaries.
class MemorySource : public poparser::TByteSource {
public:
    explicit MemorySource(std::string bytes, std::size_t chunk = 1 << 16)
        : FBytes(std::move(bytes)), FChunk(chunk)
    {
    }
    std::size_t Read(char* buffer, std::size_t capacity) override
    {
        std::size_t n = FBytes.size() - FPos;
        if (n > capacity)
            n = capacity;
        if (n > FChunk)
            n = FChunk;
        FBytes.copy(buffer, n, FPos);
        FPos += n;
        return n;
    }

private:
    std::string FBytes;
    std::size_t FChunk;
    std::size_t FPos = 0;
};

inline std::string ToUtf8(std::u16string_view s)
{
    return poparser::Utf16ToUtf8(s);
}
inline std::u16string ToUtf16(std::string_view s)
{
    return poparser::Utf8ToUtf16(s);
}

} // namespace testutil
