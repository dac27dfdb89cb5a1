// Hostile and broken input for the kalvane executable: whatever the catalogue's bytes,
// the kind of file at its path, its name, its folder's permissions or the room left on
// the disk, the run ends with a clear result, the catalogue is untouched unless the
// job was done, and no name but the catalogue, its backup and its temporary file is
// touched.
#include "Process.h"
#include "TestUtil.h"
#include "ToolRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testutil::Found;
using testutil::kBanner;
using testutil::kNobody;
using testutil::Processing;
using testutil::ProcessOptions;
using testutil::ProcessResult;
using testutil::ReadBytes;
using testutil::ScratchDir;
using testutil::WriteBytes;

const fs::path kExe = KALVANE_EXE;
const fs::path kData = KALVANE_TEST_DATA;

std::string ErrorInLine(const std::string& shown, int line)
{
    return Processing(shown) + "Error in line " + std::to_string(line) + " of po file!\n";
}

// A hash of a file's content, read in blocks: the files here reach 200 MB.
std::size_t HashFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::size_t hash = 0;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::string_view read(block.data(), static_cast<std::size_t>(in.gcount()));
        hash = hash * 31 + std::hash<std::string_view>{}(read);
    }
    return hash;
}

// One directory entry as a comparable string: kind, permission bits, owner, and the
// size and a hash of a file's content or a link's target.
std::string Describe(const fs::path& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return "missing";
    const std::string attributes = std::to_string(info.st_mode & 07777) + " " + std::to_string(info.st_uid) +
                                   ":" + std::to_string(info.st_gid);
    if (S_ISLNK(info.st_mode))
        return "link -> " + fs::read_symlink(path).string();
    if (S_ISDIR(info.st_mode))
        return "dir " + attributes;
    if (S_ISFIFO(info.st_mode))
        return "fifo " + attributes;
    if (S_ISREG(info.st_mode))
        return "file " + attributes + " " + std::to_string(info.st_size) + " " +
               std::to_string(HashFile(path));
    return "other";
}

using DirState = std::map<std::string, std::string>;

DirState Snapshot(const fs::path& dir)
{
    DirState state;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        state[entry.path().filename().string()] = Describe(entry.path());
    return state;
}

// The names that a run left different from before (added, removed or changed).
std::vector<std::string> Changed(const DirState& before, const DirState& after)
{
    std::vector<std::string> names;
    for (const auto& [name, what] : after)
        if (before.count(name) == 0 || before.at(name) != what)
            names.push_back(name);
    for (const auto& [name, what] : before)
        if (after.count(name) == 0)
            names.push_back(name);
    return names;
}

fs::path FindProgram(const std::string& name)
{
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

ProcessResult RunTool(const fs::path& dir, const std::vector<std::string>& arguments,
                      const fs::path& program = kExe, const std::vector<std::string>& prefix = {})
{
    ProcessOptions options;
    options.WorkingDirectory = dir;
    options.Environment = {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", ""}};
    options.TimeoutSeconds = 600;
    if (prefix.empty())
        return testutil::RunProcess(program, arguments, options);
    std::vector<std::string> all(prefix.begin() + 1, prefix.end());
    all.push_back(program.string());
    all.insert(all.end(), arguments.begin(), arguments.end());
    return testutil::RunProcess(prefix.front(), all, options);
}

// The sample catalogue and what the tool makes of it, from a run in a scratch folder.
struct Contents {
    std::string Old;
    std::string New;
    int Entries = 0;
};

Contents Sample()
{
    ScratchDir dir;
    Contents c;
    c.Old = ReadBytes(kData / "sample.po");
    WriteBytes(dir / "de.po", c.Old);
    const ProcessResult r = RunTool(dir.Path(), {"de.po"});
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    c.New = ReadBytes(dir / "de.po");
    c.Entries = std::atoi(r.Stdout.substr(Processing("de.po").size()).c_str());
    return c;
}

class HostileInput : public ::testing::Test {
protected:
    fs::path operator/(const std::string& name) const { return Dir / name; }

    // The catalogue untouched and nothing else changed either.
    void ExpectNothingChanged(const DirState& before) const
    {
        EXPECT_THAT(Changed(before, Snapshot(Dir.Path())), ::testing::IsEmpty());
    }

    ScratchDir Dir;
};

// ---------------------------------------------------------------------------------
// Catalogue bytes

// A file written piece by piece, so that 200 MB never sit in the test's memory.
using Writer = std::function<void(std::ofstream&)>;

// A string literal with the NUL bytes inside it.
template <std::size_t N>
std::string Raw(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

Writer Bytes(std::string bytes)
{
    return [bytes = std::move(bytes)](std::ofstream& out) { out << bytes; };
}

Writer Repeated(std::string head, char c, std::size_t count, std::string tail)
{
    return [=](std::ofstream& out) {
        out << head;
        const std::string block(1 << 20, c);
        for (std::size_t left = count; left > 0;) {
            const std::size_t n = std::min(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        out << tail;
    };
}

Writer RepeatedLines(std::string head, std::string line, std::size_t count, std::string tail)
{
    return [=](std::ofstream& out) {
        out << head;
        for (std::size_t i = 0; i < count; ++i)
            out << line;
        out << tail;
    };
}

constexpr std::size_t k200MB = 200'000'000;

// How often the byte c occurs in a file.
std::size_t CountByte(const fs::path& path, char c)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::size_t count = 0;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        count += static_cast<std::size_t>(std::count(block.data(), block.data() + in.gcount(), c));
    }
    return count;
}

// Checks a rewritten entry whose msgid is one huge run of x: the writer's lines are
// `msgid "x…"`, then `"x…"` lines, then the msgstr line given and the blank line, and
// together they hold exactly xs times x. (The line tests use std::string's own
// searches, which stay fast in a build without optimisation.)
void ExpectHugeMsgId(const fs::path& path, std::size_t xs, const std::string& msgstrLine)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::size_t seen = 0;
    std::size_t lines = 0;
    bool inMsgId = true;
    std::vector<std::string> rest;
    while (std::getline(in, line)) {
        ++lines;
        const std::size_t open = lines == 1 ? std::string("msgid \"").size() : 1;
        if (inMsgId && (lines == 1 ? line.rfind("msgid \"", 0) == 0 : line.rfind('"', 0) == 0) &&
            line.size() >= open + 2 && line.compare(line.size() - 2, 2, "\"\r") == 0) {
            const std::size_t text = line.size() - open - 2;
            ASSERT_EQ(line.find_first_not_of('x', open), open + text) << "line " << lines;
            seen += text;
            continue;
        }
        inMsgId = false;
        rest.push_back(line);
    }
    EXPECT_EQ(seen, xs);
    EXPECT_EQ(rest, (std::vector<std::string>{msgstrLine + "\r", "\r"}));
}

struct ByteCase {
    const char* name;
    Writer write;
    int status;
    int errorLine; // > 0: loading stops there and nothing changes
    const char* lastLine; // otherwise the console's last line
    // Checks the rewritten catalogue; null when nothing may change.
    std::function<void(const fs::path&)> check;
    // Standard error of a run that did the job: the warnings.
    const char* warnings = "";
};

// Each catalogue in the same folder as another file: the run ends as the case says,
// changes nothing when it stops, and touches only the catalogue and its backup when
// it does the job.
void RunByteCases(const ScratchDir& dir, const std::vector<ByteCase>& cases)
{
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ByteCase& c = cases[i];
        SCOPED_TRACE(std::string(c.name) + " (case " + std::to_string(i) + ")");
        {
            std::ofstream out(dir / "de.po", std::ios::binary | std::ios::trunc);
            c.write(out);
            ASSERT_TRUE(out.flush()) << "cannot write the catalogue";
        }
        WriteBytes(dir / "other.po", "msgid \"untouched\"\n");
        const DirState before = Snapshot(dir.Path());
        const ProcessResult r = RunTool(dir.Path(), {"de.po"});
        const DirState after = Snapshot(dir.Path());
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitStatus, c.status) << r.Stderr;
        if (c.errorLine > 0) {
            // The reasons themselves are the parser's tests' to pin: here, that one
            // line names the place, however long the line that failed (a reason quotes
            // at most a kilobyte of it, four characters for each byte at most).
            EXPECT_TRUE(std::regex_match(
                r.Stderr, std::regex("de\\.po:" + std::to_string(c.errorLine) + ": [^\r\n]{10,4300}\n")))
                << r.Stderr;
            EXPECT_EQ(r.Stdout, ErrorInLine("de.po", c.errorLine));
            EXPECT_EQ(after, before);
        } else if (c.check == nullptr) {
            EXPECT_EQ(r.Stderr, c.warnings);
            EXPECT_EQ(r.Stdout, Processing("de.po") + c.lastLine + "\n");
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(r.Stderr, c.warnings);
            EXPECT_EQ(r.Stdout, Processing("de.po") + c.lastLine + "\n");
            ASSERT_EQ(after.count("de.po.bak"), 1u);
            EXPECT_EQ(after.at("de.po.bak"), before.at("de.po"));
            EXPECT_THAT(Changed(before, after), ::testing::UnorderedElementsAre("de.po", "de.po.bak"));
            c.check(dir / "de.po");
        }
        fs::remove_all(dir.Path());
        fs::create_directory(dir.Path());
    }
}

TEST_F(HostileInput, HugeLinesEndWithAClearResult)
{
    RunByteCases(
        Dir,
        {
            {"a 200 MB msgid on one line", Repeated("msgid \"", 'x', k200MB, "\"\nmsgstr \"y\"\n"), 0, 0,
             "1 entries found!",
             [](const fs::path& written) { ExpectHugeMsgId(written, k200MB, "msgstr \"y\""); }},
            {"a 200 MB auto comment on one line",
             Repeated("#. ", 'x', k200MB, "\nmsgid \"a\"\nmsgstr \"b\"\n"), 0, 0, "1 entries found!",
             [](const fs::path& written) {
                 EXPECT_EQ(ReadBytes(written), "msgid \"a\"\r\nmsgstr \"b\"\r\n\r\n");
             }},
            {"a 200 MB line that is no PO line", Repeated("", 'x', k200MB, "\n"), 1, 1, nullptr, nullptr},
        });
}

// The most memory that a run on a catalogue of one 200 MB line may take, as a multiple
// of the line: about the line itself while it is read and checked, and, where its text
// is kept, two bytes of UTF-16 for each of its characters besides (and, for a msgid,
// the entry's text form while it is written). Copies of the line or its text on top of
// that (the reader's growing buffer, the decoded line, the value, the entry's text,
// an error message quoting the whole line) took three to eight times the line.
TEST_F(HostileInput, HugeLinesCostAboutTheirOwnSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator copies what grows and adds its own memory";
#endif
    struct Case {
        const char* name;
        Writer write;
        double most; // times the line's size
    };
    const Case cases[] = {
        {"an auto comment, checked and dropped",
         Repeated("#. ", 'x', k200MB, "\nmsgid \"a\"\nmsgstr \"b\"\n"), 1.5},
        {"a line of NUL bytes, which is blank", Repeated("", '\0', k200MB, "\nmsgid \"a\"\nmsgstr \"b\"\n"),
         1.5},
        {"a line that is no PO line", Repeated("msgid \"a\"\nmsgstr \"b\"\n", 'x', k200MB, "\n"), 1.5},
        {"a translator comment, kept", Repeated("# ", 'x', k200MB, "\nmsgid \"a\"\nmsgstr \"b\"\n"), 3.5},
        {"a msgid, kept and written", Repeated("msgid \"", 'x', k200MB, "\"\nmsgstr \"y\"\n"), 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(*this / "de.po", std::ios::binary | std::ios::trunc);
            c.write(out);
            ASSERT_TRUE(out.flush()) << "cannot write the catalogue";
        }
        const ProcessResult r = RunTool(Dir.Path(), {"de.po"});
        EXPECT_FALSE(r.TimedOut);
        EXPECT_LE(r.ExitStatus, 1) << r.Stderr;
        // What the tool did is the other tests' concern; here only what it took.
        rusage own{};
        getrusage(RUSAGE_SELF, &own);
        EXPECT_LT(static_cast<double>(r.PeakMemoryKiB) * 1024, c.most * static_cast<double>(k200MB))
            << "peak " << r.PeakMemoryKiB << " KiB (the test's own: " << own.ru_maxrss << " KiB)";
        fs::remove_all(Dir.Path());
        fs::create_directory(Dir.Path());
    }
}

TEST_F(HostileInput, BrokenBytesEndWithAClearResult)
{
    std::vector<ByteCase> cases = {
        {"a million backslashes in a msgid", Repeated("msgid \"", '\\', 1'000'000, "\"\nmsgstr \"\"\n"), 0, 0,
         "1 entries found!",
         // Half a million backslashes, each escaped again.
         [](const fs::path& written) { EXPECT_EQ(CountByte(written, '\\'), 1'000'000u); }},
        {"a line of a million backslashes", Repeated("msgid \"a\"\nmsgstr \"\"\n", '\\', 1'000'000, "\n"), 1,
         3, nullptr, nullptr},
        {"msgid_plural repeated a hundred thousand times",
         RepeatedLines("msgid \"a\"\n", "msgid_plural \"b\"\n", 100'000, "msgstr[0] \"\"\n"), 1, 3, nullptr,
         nullptr},
        {"msgstr[0] repeated a hundred thousand times",
         RepeatedLines("msgid \"a\"\nmsgid_plural \"b\"\n", "msgstr[0] \"c\"\n", 100'000, ""), 1, 4, nullptr,
         nullptr},
        {"a hundred thousand string lines",
         RepeatedLines("msgid \"a\"\nmsgstr \"\"\n", "\"0123456789\"\n", 100'000, ""), 0, 0,
         "1 entries found!", [](const fs::path& written) { EXPECT_EQ(CountByte(written, '7'), 100'000u); }},
        {"a NUL byte inside a msgid", Bytes(Raw("msgid \"a\0b\"\nmsgstr \"\"\n")), 1, 1, nullptr, nullptr},
        {"a NUL byte inside a msgstr", Bytes(Raw("msgid \"a\"\nmsgstr \"\0\"\n")), 1, 2, nullptr, nullptr},
        {"a NUL escape inside a msgstr", Bytes("msgid \"a\"\nmsgstr \"\\0\"\n"), 1, 2, nullptr, nullptr},
        {"a NUL byte in a translator comment is kept", Bytes(Raw("# a\0b\nmsgid \"a\"\nmsgstr \"\"\n")), 0, 0,
         "1 entries found!",
         [](const fs::path& written) {
             EXPECT_EQ(ReadBytes(written), Raw("# a\0b\r\nmsgid \"a\"\r\nmsgstr \"\"\r\n\r\n"));
         }},
        {"a file of NUL bytes", Repeated("", '\0', 1 << 20, ""), 0, 0,
         "No entries found - nothing was changed!", nullptr},
        {"a stray 0x1A in the middle", Bytes("msgid \"a\"\nmsgstr \"\"\n\x1A\nmsgid \"b\"\nmsgstr \"\"\n"), 1,
         3, nullptr, nullptr},
        {"a stray 0x1A inside a string", Bytes("msgid \"a\x1A\"\nmsgstr \"\"\n"), 1, 1, nullptr, nullptr},
        {"a 0x1A as the last byte ends the input", Bytes("msgid \"a\"\nmsgstr \"b\"\n\x1A"), 0, 0,
         "1 entries found!",
         [](const fs::path& written) {
             EXPECT_EQ(ReadBytes(written), "msgid \"a\"\r\nmsgstr \"b\"\r\n\r\n");
         },
         "de.po:3: warning: a 0x1A byte (end-of-file mark) at the end of the file, which GNU msgfmt "
         "refuses\n"},
    };
    const std::string invalid[] = {
        "\xC0\xAF", // overlong "/"
        "\xE0\x80\xAF", // overlong "/", three bytes
        "\xF0\x80\x80\xAF", // overlong "/", four bytes
        "\xED\xA0\x80", // an encoded surrogate
        "\xF4\x90\x80\x80", // above U+10FFFF
        "\x80", // a continuation byte alone
        "\xE2\x82", // a sequence cut short
        "\xFF",
    };
    for (const std::string& bytes : invalid) {
        cases.push_back({"invalid UTF-8 in a msgid", Bytes("msgid \"a" + bytes + "\"\nmsgstr \"\"\n"), 1, 1,
                         nullptr, nullptr});
        cases.push_back({"invalid UTF-8 in a msgstr", Bytes("msgid \"a\"\nmsgstr \"" + bytes + "\"\n"), 1, 2,
                         nullptr, nullptr});
        cases.push_back({"invalid UTF-8 in a comment", Bytes("msgid \"a\"\nmsgstr \"\"\n\n# " + bytes + "\n"),
                         1, 4, nullptr, nullptr});
        cases.push_back({"invalid UTF-8 at the very end", Bytes("msgid \"a\"\nmsgstr \"\"\n" + bytes), 1, 3,
                         nullptr, nullptr});
    }
    RunByteCases(Dir, cases);
}

// A catalogue too large for the memory the tool may use: a report, and nothing changed.
// Loading alone needs more than the limit: the line's bytes, and twice as many for its
// text.
TEST_F(HostileInput, OutOfMemoryChangesNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    const fs::path prlimit = FindProgram("prlimit");
    if (prlimit.empty())
        GTEST_SKIP() << "prlimit is not installed";
    {
        std::ofstream out(*this / "de.po", std::ios::binary);
        Repeated("msgid \"", 'x', 100'000'000, "\"\nmsgstr \"\"\n")(out);
    }
    const DirState before = Snapshot(Dir.Path());
    const ProcessResult r =
        RunTool(Dir.Path(), {"de.po"}, kExe, {prlimit.string(), "--as=" + std::to_string(200 << 20)});
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Stdout, Processing("de.po"));
    EXPECT_THAT(r.Stderr,
                ::testing::MatchesRegex("Exception EOutOfMemory in module kalvane at [0-9A-F]{8}\\.\n"
                                        "Out of memory\\.\n\n"));
    ExpectNothingChanged(before);
}

// ---------------------------------------------------------------------------------
// What stands at the three paths

TEST_F(HostileInput, CatalogueThatIsNoRegularFileIsNotFound)
{
    ASSERT_EQ(mkfifo((*this / "fifo.po").c_str(), 0644), 0);
    fs::create_symlink("loop2.po", *this / "loop1.po");
    fs::create_symlink("loop1.po", *this / "loop2.po");
    fs::create_symlink("/dev/zero", *this / "zero.po");
    fs::create_symlink("fifo.po", *this / "tofifo.po");
    for (const std::string path : {"fifo.po", "loop1.po", "zero.po", "tofifo.po", "/dev/zero"}) {
        SCOPED_TRACE(path);
        const DirState before = Snapshot(Dir.Path());
        const ProcessResult r = RunTool(Dir.Path(), {path});
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Stdout, kBanner + "File not found: " + path + "\n");
        EXPECT_EQ(r.Stderr, "");
        ExpectNothingChanged(before);
    }
}

// Whatever stands at the backup or temporary path is removed as a name, never opened,
// written or followed; only a directory there stops the run.
TEST_F(HostileInput, HostileNamesBesideTheCatalogueAreReplacedNotFollowed)
{
    const Contents sample = Sample();
    ScratchDir outside;
    WriteBytes(outside / "victim.txt", "precious\n");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant; // gets the path to plant at
        bool atTemporary;
        bool done;
    };
    const fs::path victim = outside / "victim.txt";
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, true, true},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, false, true},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, true, true},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false, true},
        {"a link loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, true, true},
        {"a link loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, false, true},
        {"a link to a file elsewhere", [&](const fs::path& p) { fs::create_symlink(victim, p); }, false,
         true},
        {"a hard link to a file elsewhere", [&](const fs::path& p) { fs::create_hard_link(victim, p); },
         false, true},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) +
                     (c.atTemporary ? " at the temporary path" : " at the backup path"));
        WriteBytes(*this / "de.po", sample.Old);
        const std::string planted = c.atTemporary ? "de.po.tmp" : "de.po.bak";
        c.plant(*this / planted);
        const DirState before = Snapshot(Dir.Path());
        const ProcessResult r = RunTool(Dir.Path(), {"de.po"});
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.Stdout, Found("de.po", sample.Entries));
        const DirState after = Snapshot(Dir.Path());
        if (c.done) {
            EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
            EXPECT_EQ(ReadBytes(*this / "de.po"), sample.New);
            EXPECT_EQ(ReadBytes(*this / "de.po.bak"), sample.Old);
            EXPECT_EQ(after.count("de.po.tmp"), 0u);
        } else {
            EXPECT_EQ(r.ExitStatus, 1);
            EXPECT_THAT(r.Stderr, HasSubstr("EFCreateError"));
            EXPECT_EQ(after, before);
        }
        for (const std::string& name : Changed(before, after))
            EXPECT_THAT(name, ::testing::AnyOf("de.po", "de.po.bak", "de.po.tmp"));
        EXPECT_EQ(ReadBytes(victim), "precious\n");
        fs::remove_all(Dir.Path());
        fs::create_directory(Dir.Path());
    }
}

// A name with bytes that are not UTF-8, blanks and control characters is used as given
// for the catalogue and its two companions, and shown safely.
TEST_F(HostileInput, CatalogueNameWithForeignBytesAndBlanks)
{
    const Contents sample = Sample();
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"d\xE9j\xE0 vu.po", "d\xEF\xBF\xBDj\xEF\xBF\xBD vu.po"},
        {" lead and trail .po ", " lead and trail .po "},
        {"tab\tand\nnewline.po", "tab\\tand\\nnewline.po"},
        {"\x1B[31mred\x7F.po", "\\033[31mred\\177.po"},
        {"\xFF\xFE.po", "\xEF\xBF\xBD\xEF\xBF\xBD.po"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        WriteBytes(*this / c.name, sample.Old);
        const ProcessResult r = RunTool(Dir.Path(), {c.name});
        EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
        EXPECT_EQ(r.Stdout, Found(c.shown, sample.Entries));
        EXPECT_EQ(ReadBytes(*this / c.name), sample.New);
        EXPECT_EQ(ReadBytes(*this / (c.name + ".bak")), sample.Old);
        EXPECT_EQ(Snapshot(Dir.Path()).size(), 2u);
        fs::remove_all(Dir.Path());
        fs::create_directory(Dir.Path());
    }
}

// Names the system refuses as too long: the catalogue's own (a report from loading,
// not "File not found"), and one that fits while its temporary file's does not.
TEST_F(HostileInput, NamesTooLongChangeNothing)
{
    struct Case {
        std::string name;
        bool exists;
        const char* failure;
        std::string stdoutText;
    };
    const std::string longest = std::string(252, 'n') + ".po"; // 255 bytes, the most a name may have
    const std::string tooLong = std::string(300, 'n') + ".po";
    const Case cases[] = {
        {tooLong, false, "EInOutError", Processing(tooLong)},
        {longest, true, "EFCreateError", Found(longest, Sample().Entries)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        if (c.exists)
            WriteBytes(*this / c.name, ReadBytes(kData / "sample.po"));
        const DirState before = Snapshot(Dir.Path());
        const ProcessResult r = RunTool(Dir.Path(), {c.name});
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Stdout, c.stdoutText);
        EXPECT_THAT(r.Stderr, HasSubstr(std::string("Exception ") + c.failure));
        EXPECT_THAT(r.Stderr, HasSubstr("File name too long"));
        ExpectNothingChanged(before);
    }
}

// ---------------------------------------------------------------------------------
// Permissions, as an unprivileged user (root ignores them)

class Unprivileged : public HostileInput {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            FProgram = kExe;
            return;
        }
        const fs::path setpriv = FindProgram("setpriv");
        if (setpriv.empty())
            GTEST_SKIP() << "running as root without setpriv";
        FPrefix = {setpriv.string(), "--reuid=" + std::to_string(kNobody),
                   "--regid=" + std::to_string(kNobody), "--clear-groups"};
        fs::permissions(FHome.Path(), fs::perms(0755));
        FProgram = FHome / "kalvane";
        fs::copy_file(kExe, FProgram);
        fs::permissions(FProgram, fs::perms(0755));
    }
    ProcessResult Run(const std::vector<std::string>& arguments) const
    {
        return RunTool(Dir.Path(), arguments, FProgram, FPrefix);
    }
    // Gives a path to the user who runs the tool.
    void Own(const fs::path& path) const
    {
        if (!FPrefix.empty()) {
            ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0);
        }
    }

    ScratchDir FHome;
    fs::path FProgram;
    std::vector<std::string> FPrefix;
};

// A folder the user cannot write: the catalogue, however writable itself, is never
// written in place; the run stops before anything changes.
TEST_F(Unprivileged, ReadOnlyFolderChangesNothing)
{
    const Contents sample = Sample();
    struct Case {
        std::string name;
        std::string shown; // in the console and, with the folder in front, in the report
        bool oldBackup;
    };
    const Case cases[] = {
        {"de.po", "de.po", false},
        {"de.po", "de.po", true},
        // A name that would clear the screen and forge a line of the report.
        {"a\x1B[2J\nFAKE.po", "a\\033[2J\\nFAKE.po", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown + (c.oldBackup ? ", with an old backup" : ""));
        fs::permissions(Dir.Path(), fs::perms(0755));
        WriteBytes(*this / c.name, sample.Old);
        fs::permissions(*this / c.name, fs::perms(0666));
        Own(*this / c.name);
        if (c.oldBackup) {
            WriteBytes(*this / (c.name + ".bak"), "an old backup\n");
            Own(*this / (c.name + ".bak"));
        }
        fs::permissions(Dir.Path(), fs::perms(0555));
        Own(Dir.Path());
        const DirState before = Snapshot(Dir.Path());
        const ProcessResult r = Run({c.name});
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Stdout, Found(c.shown, sample.Entries));
        EXPECT_THAT(r.Stderr, ::testing::MatchesRegex(
                                  "Exception EFCreateError in module kalvane at [0-9A-F]{8}\\.\n"
                                  "Cannot create file \"[^\r\n\x1B]*/" +
                                  std::regex_replace(c.shown, std::regex(R"([.\[\]\\])"), R"(\$&)") +
                                  "\\.tmp\"\\. Permission denied\\.\n\n"));
        ExpectNothingChanged(before);
        fs::permissions(Dir.Path(), fs::perms(0755));
        fs::remove_all(Dir.Path());
        fs::create_directory(Dir.Path());
    }
}

// ---------------------------------------------------------------------------------
// A full file system at every stage of writing (a small tmpfs of its own)

class FullFileSystem : public HostileInput {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        FMount = Dir / "fs";
        fs::create_directory(FMount);
    }
    void TearDown() override
    {
        if (FMounted)
            testutil::RunProcess(FindProgram("umount"), {FMount.string()});
    }
    void Mount(const std::string& options)
    {
        if (FMounted) {
            ASSERT_EQ(testutil::RunProcess(FindProgram("umount"), {FMount.string()}).ExitStatus, 0);
        }
        FMounted = false;
        const ProcessResult r = testutil::RunProcess(
            FindProgram("mount"), {"-t", "tmpfs", "-o", options, "tmpfs", FMount.string()});
        if (r.ExitStatus != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << r.Stderr;
        FMounted = true;
    }
    // Fills the file system, then frees room bytes of it again.
    void FillLeaving(std::size_t room) const
    {
        const fs::path filler = FMount / "filler";
        {
            std::ofstream out(filler, std::ios::binary | std::ios::trunc);
            const std::string block(4096, 'f');
            while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
                ;
        }
        const std::uintmax_t size = fs::file_size(filler);
        fs::resize_file(filler, size > room ? size - room : 0);
    }

    fs::path FMount;
    bool FMounted = false;
};

// A catalogue of several pages, rewritten with from no room at all up to enough room
// left: the run either completes or fails saying why, with the catalogue untouched.
TEST_F(FullFileSystem, EveryStageOfWriting)
{
    std::string old = ReadBytes(kData / "sample.po") + "\n";
    for (int i = 0; i < 600; ++i)
        old += "#: src/generated.c:" + std::to_string(i) + "\nmsgid \"Generated message " +
               std::to_string(i) + "\"\nmsgstr \"Erzeugte Meldung " + std::to_string(i) + "\"\n\n";
    ScratchDir reference;
    WriteBytes(reference / "de.po", old);
    ASSERT_EQ(RunTool(reference.Path(), {"de.po"}).ExitStatus, 0);
    const std::string fresh = ReadBytes(reference / "de.po");

    int done = 0;
    int refused = 0;
    for (const bool oldBackup : {false, true}) {
        for (std::size_t room = 0; room <= fresh.size() + 3 * 4096; room += 4096) {
            SCOPED_TRACE((oldBackup ? "old backup, " : "") + std::to_string(room) + " bytes of room");
            Mount("size=1m,mode=0755");
            WriteBytes(FMount / "de.po", old);
            if (oldBackup)
                WriteBytes(FMount / "de.po.bak", "an old backup\n");
            FillLeaving(room);
            const DirState before = Snapshot(FMount);
            const ProcessResult r = RunTool(FMount, {"de.po"});
            const DirState after = Snapshot(FMount);
            EXPECT_EQ(after.at("filler"), before.at("filler"));
            for (const std::string& name : Changed(before, after))
                EXPECT_THAT(name, ::testing::AnyOf("de.po", "de.po.bak", "de.po.tmp"));
            if (r.ExitStatus == 0) {
                ++done;
                EXPECT_EQ(ReadBytes(FMount / "de.po"), fresh);
                EXPECT_EQ(ReadBytes(FMount / "de.po.bak"), old);
                EXPECT_EQ(after.count("de.po.tmp"), 0u);
            } else {
                ++refused;
                EXPECT_EQ(r.ExitStatus, 1);
                EXPECT_THAT(r.Stderr, HasSubstr("No space left on device"));
                EXPECT_EQ(after.at("de.po"), before.at("de.po"));
                // Only a complete new content would stay, and space runs out only while
                // it is written.
                EXPECT_EQ(after.count("de.po.tmp"), 0u) << "a partial new content was left";
                if (oldBackup) {
                    EXPECT_EQ(after.at("de.po.bak"), before.at("de.po.bak"));
                }
            }
        }
    }
    // Both outcomes were reached: the sweep ran from too little room to enough.
    EXPECT_GT(done, 0);
    EXPECT_GT(refused, 0);
}

// No inode left for the temporary file: refused before anything changes.
TEST_F(FullFileSystem, NoInodeLeftForTheTemporaryFile)
{
    Mount("size=1m,nr_inodes=2,mode=0755"); // the root folder and the catalogue
    WriteBytes(FMount / "de.po", ReadBytes(kData / "sample.po"));
    const DirState before = Snapshot(FMount);
    const ProcessResult r = RunTool(FMount, {"de.po"});
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_THAT(r.Stderr, HasSubstr("EFCreateError"));
    EXPECT_THAT(r.Stderr, HasSubstr("No space left on device"));
    EXPECT_EQ(Snapshot(FMount), before);
}

} // namespace
