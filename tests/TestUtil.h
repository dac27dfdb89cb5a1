// Helpers shared by the test programs.
#pragma once

#include "EntryDump.h"
#include "LocaleGuard.h"

#include <poparser/PoParser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#if !defined(_WIN32)
#include <unistd.h>
#endif

// The first statement of a test of what only the POSIX platform layer does: gettext
// under setlocale, the C library's collation, ASCII-only header keys. TestWindows.cpp
// tests the Windows counterparts.
#if defined(_WIN32)
#define KALVANE_POSIX_ONLY() GTEST_SKIP() << "POSIX platform behaviour; TestWindows.cpp covers Windows"
#else
#define KALVANE_POSIX_ONLY() static_cast<void>(0)
#endif

namespace testutil {

// A fresh directory under the system's temporary folder, removed with its contents.
class ScratchDir {
public:
    ScratchDir()
    {
        // Creating the directory is what claims a name, so parallel test programs that
        // draw the same name simply draw again.
        std::random_device device;
        std::mt19937_64 random(
            (std::uint64_t{device()} << 32) ^ device() ^
            static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "kalvane-test-%012llx",
                          static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
            std::error_code error;
            if (std::filesystem::create_directory(temp / name, error)) {
                FPath = temp / name;
                std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, error);
                return;
            }
        }
        throw std::runtime_error("cannot create a scratch directory in " + temp.string());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir()
    {
        MakeRemovable(FPath);
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

private:
    // Tests leave read-only files and closed directories behind; links are left alone,
    // so that nothing outside the directory changes.
    static void MakeRemovable(const std::filesystem::path& directory)
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (fs::directory_iterator it(directory, ignored), end; it != end; it.increment(ignored)) {
            const fs::file_status status = it->symlink_status(ignored);
            if (fs::is_symlink(status))
                continue;
            if (fs::is_directory(status))
                MakeRemovable(it->path());
            else
                fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
    }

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
} // namespace testutil

namespace poparser {

// Failure messages show entries as their dump (found by argument-dependent lookup).
inline void PrintTo(const TPoEntry& entry, std::ostream* os)
{
    *os << testutil::Dump(entry);
}

} // namespace poparser
