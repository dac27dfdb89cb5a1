// The kalvane executable run as a user runs it, in a scratch directory: console output
// byte for byte, exit status, and every file in the directory afterwards.
#include "Process.h"
#include "TestUtil.h"
#include "ToolRun.h"
#include "platform/Catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testutil::Found;
using testutil::kBanner;
using testutil::kNobody;
using testutil::Processing;
using testutil::ProcessOptions;
using testutil::ProcessResult;
using testutil::ReadBytes;
using testutil::ScratchDir;

const fs::path kExe = KALVANE_EXE;
const fs::path kData = KALVANE_TEST_DATA;

const std::string kUsage = "Calling:\n  Kalvane <po-File>\n";
const std::string kAlreadyClean = "Already clean - nothing was changed!\n";

// A catalogue with every kind of comment, and what the tool makes of it.
const std::string kCatalogue = "# Translator comment\n"
                               "#\n"
                               "msgid \"\"\n"
                               "msgstr \"\"\n"
                               "\"Project-Id-Version: demo 1.0\\n\"\n"
                               "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                               "\n"
                               "#. extracted comment\n"
                               "#: src/main.c:12 src/main.c:40\n"
                               "# Keep it short.\n"
                               "#, fuzzy, c-format\n"
                               "#| msgid \"Hello %s\"\n"
                               "#% an odd comment\n"
                               "msgid \"Hello %s!\"\n"
                               "msgstr \"Hallo %s!\"\n"
                               "\n"
                               "#~ msgid \"Old\"\n"
                               "#~ msgstr \"Alt\"\n";
// The "#.", "#:", "#|" and "#%" lines are gone, while translator comments, flags and obsolete
// entries stay. Each line ends with CR LF and each entry with an empty line, the last one
// included, which is why this text ends with one line more than the input.
const std::string kStripped = "# Translator comment\r\n"
                              "#\r\n"
                              "msgid \"\"\r\n"
                              "msgstr \"\"\r\n"
                              "\"Project-Id-Version: demo 1.0\\n\"\r\n"
                              "\"Content-Type: text/plain; charset=UTF-8\\n\"\r\n"
                              "\r\n"
                              "# Keep it short.\r\n"
                              "#, fuzzy, c-format\r\n"
                              "msgid \"Hello %s!\"\r\n"
                              "msgstr \"Hallo %s!\"\r\n"
                              "\r\n"
                              "#~ msgid \"Old\"\r\n"
                              "#~ msgstr \"Alt\"\r\n"
                              "\r\n";
// The header, the "Hello %s!" message and the obsolete "Old" entry; obsolete entries count too.
constexpr int kCatalogueEntries = 3;

// The failure report's first line, with any raise address.
std::string ReportPattern(const std::string& type, const std::string& message)
{
    return "Exception " + type + " in module kalvane at [0-9A-F]{8}\\.\n" + message + "\n\n";
}

// regex_match() has to cover the whole text, so anything written before or after the report makes
// this false. Tests that expect further lines after the report build their own pattern from
// ReportPattern().
bool MatchesReport(const std::string& text, const std::string& type, const std::string& escapedMessage)
{
    return std::regex_match(text, std::regex(ReportPattern(type, escapedMessage)));
}

// Puts a backslash before each character with a meaning in a regular expression: "$&" in the
// replacement stands for the character found, so "de.po" becomes "de\.po". Without it a dot in a
// file name would match any character.
std::string EscapeRegex(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

void Put(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644))
{
    testutil::WriteBytes(path, bytes);
    // Set after writing, since the mode a new file gets is narrowed by the umask; the snapshots
    // compare the bits exactly.
    fs::permissions(path, mode);
}

// At least four digits, so 0644 gives "0644" and a set-group bit shows in front, as in "2664".
// Describe() and File() both go through here, which keeps their strings comparable.
std::string Octal(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", value);
    return text;
}

// What a file-system entry is, as one comparable string: type, permission bits, owner
// and the content (or a link's target).
std::string Describe(const fs::path& path)
{
    // lstat() and not stat(), so that a link is described as a link and a dangling one is not
    // taken for a missing entry.
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return "missing";
    // The mask keeps the set-user, set-group and sticky bits along with the nine permission bits,
    // so a run that loses one of them shows up as a difference.
    const std::string attributes =
        Octal(info.st_mode & 07777) + " " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
    // Links are compared by target alone, without mode or owner. A FIFO further down is never
    // opened, because reading from one would wait for a writer.
    if (S_ISLNK(info.st_mode))
        return "link -> " + fs::read_symlink(path).string();
    if (S_ISDIR(info.st_mode))
        return "dir " + attributes;
    if (S_ISFIFO(info.st_mode))
        return "fifo " + attributes;
    if (S_ISREG(info.st_mode))
        return "file " + attributes + "\n" + ReadBytes(path);
    return "other";
}

using DirState = std::map<std::string, std::string>;

// Every entry below dir, without following links.
void AddEntries(const fs::path& root, const fs::path& dir, DirState& state)
{
    // Keys are paths relative to the root, such as "po/de.po", so states can be written down
    // without the scratch directory's name. symlink_status() does not follow links, so a link to a
    // folder is recorded but not entered and a loop of links cannot make this recurse forever.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        state[entry.path().lexically_relative(root).string()] = Describe(entry.path());
        if (entry.symlink_status().type() == fs::file_type::directory)
            AddEntries(root, entry.path(), state);
    }
}

// The state is a sorted map, so two snapshots compare equal whatever order the system lists the
// entries in. Comparing whole snapshots also catches files that a run leaves behind by mistake,
// such as a temporary file.
DirState Snapshot(const fs::path& dir)
{
    DirState state;
    AddEntries(dir, dir, state);
    return state;
}

// Builds the string that Describe() gives for a regular file, so a test can state what it expects
// without creating that file. The two layouts must change together. The defaults fit a file that
// the test user made through Put() with its usual mode.
std::string File(const std::string& content, unsigned mode = 0644, uid_t owner = getuid(),
                 gid_t group = getgid())
{
    return "file " + Octal(mode) + " " + std::to_string(owner) + ":" + std::to_string(group) + "\n" + content;
}

// newlocale() returns null for a locale that is not installed. The object is needed only for this
// answer and is freed at once; the test process keeps its own locale.
bool LocaleAvailable(const std::string& name)
{
    const locale_t locale = newlocale(LC_ALL_MASK, name.c_str(), nullptr);
    if (locale == nullptr)
        return false;
    freelocale(locale);
    return true;
}

// The tool under a fixed locale, so that its texts and character set are known.
ProcessResult RunTool(const std::vector<std::string>& arguments, ProcessOptions options = {},
                      const fs::path& program = kExe)
{
    // The fixed values go in front of the caller's own, so a case that needs another locale adds
    // its LC_ALL after them and that later entry is the one that counts.
    options.Environment.insert(options.Environment.begin(), {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", ""}});
    return testutil::RunProcess(program, arguments, options);
}

// For the runners that do not fill in a directory themselves; the fixture's Run() does it on its
// own.
ProcessOptions InDir(const fs::path& dir)
{
    ProcessOptions options;
    options.WorkingDirectory = dir;
    return options;
}

// Walks the PATH entries in order and returns the first name that access() reports as executable,
// or an empty path when there is none; callers then skip or fail.
fs::path FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t begin = 0;
    while (begin <= dirs.size()) {
        // With no further colon, find() gives npos and min() turns it into the end of the text.
        // For "/usr/bin:/bin" the entries are 0 to 8 and 9 to 13; begin then becomes 14, which is
        // past the size of 13, and the loop ends.
        const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(begin, end - begin)) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return {};
}

// Runs the tool as the unprivileged user nobody (root ignores file permissions). The
// executable is copied to where that user can reach it.
class Unprivileged {
public:
    // Leaves one of three states behind. Without root the tool is run as it is; as root with
    // setpriv a copy is run through it; as root without setpriv FProgram stays empty, which
    // Impossible() reports. Tests therefore ask Impossible() before their first Run().
    Unprivileged()
    {
        if (geteuid() != 0) {
            FProgram = kExe;
            return;
        }
        FSetpriv = FindProgram("setpriv");
        if (FSetpriv.empty())
            return;
        // The other user needs search permission on the folder to reach the copy inside it, and
        // execute permission on the copy, which is set below.
        fs::permissions(FHome.Path(), fs::perms(0755));
        FProgram = FHome / "kalvane";
        fs::copy_file(kExe, FProgram);
        fs::permissions(FProgram, fs::perms(0755));
    }
    // Why the tool cannot be run unprivileged here; empty when it can.
    std::string Impossible() const
    {
        if (FProgram.empty())
            return "running as root without setpriv";
        // A trial run without arguments, which touches no catalogue and prints the usage. It shows
        // that the switch of user works and that the other user can load and start the program, so
        // later failures come from the files under test.
        const ProcessResult probe = Run({});
        if (probe.ExitStatus != 0 || probe.Stdout != kUsage)
            return "the unprivileged user cannot run the tool: " + probe.Stderr;
        return {};
    }
    ProcessResult Run(const std::vector<std::string>& arguments, ProcessOptions options = {}) const
    {
        // An empty FSetpriv means that the current user is already unprivileged, so no change of
        // user is needed.
        if (FSetpriv.empty())
            return RunTool(arguments, std::move(options), FProgram);
        // The user, the group and the supplementary groups all have to change: a process that kept
        // one of root's groups could still get access through the group bits. The program and its
        // own arguments follow setpriv's options.
        std::vector<std::string> all = {"--reuid=" + std::to_string(kNobody),
                                        "--regid=" + std::to_string(kNobody), "--clear-groups",
                                        FProgram.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return RunTool(all, std::move(options), FSetpriv);
    }

private:
    ScratchDir FHome;
    fs::path FSetpriv;
    fs::path FProgram;
};

// GTEST_SKIP() returns from the function it stands in, so this belongs directly in a test body; in
// a helper it would end only the helper and the test would go on. The variable is declared in the
// condition, so it does not clash with names in the test.
#define SKIP_UNLESS_UNPRIVILEGED(runner)                                                                     \
    if (const std::string why = (runner).Impossible(); !why.empty())                                         \
    GTEST_SKIP() << why

// googletest makes a new fixture object for each test, so each starts with a scratch directory of
// its own and tests cannot see one another's files. Within a test, cases in a loop share that
// directory and have to clear away what they leave.
class EndToEnd : public ::testing::Test {
protected:
    ProcessResult Run(const std::vector<std::string>& arguments, ProcessOptions options = {})
    {
        // The scratch directory is only the default; relative names such as "de.po" are then found
        // there and appear on the console just as they were given.
        if (options.WorkingDirectory.empty())
            options.WorkingDirectory = Dir.Path();
        return RunTool(arguments, std::move(options));
    }
    // Lets test bodies write *this / "de.po" for a path in the scratch directory.
    fs::path operator/(const std::string& name) const { return Dir / name; }

    ScratchDir Dir;
};

// ---------------------------------------------------------------------------------
// Arguments and paths that are not catalogues

TEST_F(EndToEnd, NoArgumentPrintsUsage)
{
    Put(*this / "de.po", kCatalogue);
    const DirState before = Snapshot(Dir.Path());
    const std::vector<std::vector<std::string>> cases = {{}, {"--"}, {"--line-ends=lf"}};
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.size());
        const ProcessResult r = Run(arguments);
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stdout, kUsage);
        EXPECT_EQ(r.Stderr, "");
        EXPECT_EQ(Snapshot(Dir.Path()), before);
    }
}

// An empty argument, as an empty variable in a script gives, names no catalogue: it is
// not found and fails the run, and the catalogues after it are still processed.
TEST_F(EndToEnd, EmptyArgumentIsACatalogueThatIsNotFound)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string stdoutText;
        bool processed; // de.po was rewritten
    };
    const std::string notFound = "File not found: \n";
    const Case cases[] = {
        {{""}, kBanner + notFound, false},
        {{"", ""}, kBanner + notFound + notFound, false},
        {{"", "de.po"}, kBanner + notFound + "Processing file: de.po\n3 entries found!\n", true},
        {{"de.po", ""}, Found("de.po", kCatalogueEntries) + notFound, true},
        {{"--line-ends=lf", "--", "", "de.po"},
         kBanner + notFound + "Processing file: de.po\n3 entries found!\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size());
        Put(*this / "de.po", kCatalogue);
        const DirState before = Snapshot(Dir.Path());
        const ProcessResult r = Run(c.arguments);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Stdout, c.stdoutText);
        EXPECT_EQ(r.Stderr, "");
        if (c.processed)
            EXPECT_EQ(ReadBytes(*this / "de.po.bak"), kCatalogue);
        else
            EXPECT_EQ(Snapshot(Dir.Path()), before);
        fs::remove(*this / "de.po.bak");
    }
}

TEST_F(EndToEnd, PathThatIsNotARegularFileIsNotFound)
{
    fs::create_directory(*this / "folder.po");
    fs::create_directory_symlink("folder.po", *this / "dirlink.po");
    fs::create_symlink("nowhere.po", *this / "dangling.po");
    fs::create_symlink("loop2.po", *this / "loop1.po");
    fs::create_symlink("loop1.po", *this / "loop2.po");
    ASSERT_EQ(mkfifo((*this / "fifo.po").c_str(), 0644), 0);
    const DirState before = Snapshot(Dir.Path());
    for (const std::string& path :
         std::vector<std::string>{"missing.po", "folder.po", "dirlink.po", "dangling.po", "loop1.po",
                                  "fifo.po", "/dev/zero", "/dev/null"}) {
        SCOPED_TRACE(path);
        const ProcessResult r = Run({path});
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Stdout, kBanner + "File not found: " + path + "\n");
        EXPECT_EQ(r.Stderr, "");
        EXPECT_EQ(Snapshot(Dir.Path()), before);
    }
}

// ---------------------------------------------------------------------------------
// Successful runs

TEST_F(EndToEnd, StripsAutoCommentsAndKeepsBackup)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string catalogue; // relative to the scratch directory
    };
    const std::string longFolder(150, 'x');
    // The second case gives an absolute path, but its state is still looked up by the relative
    // name, since snapshots know no other.
    const Case cases[] = {
        {{"de.po"}, "de.po"},
        {{(Dir / "abs.po").string()}, "abs.po"},
        {{"my dir/my file.po"}, "my dir/my file.po"},
        // Console text longer than its buffer.
        {{longFolder + "/de.po"}, longFolder + "/de.po"},
        {{"ä 😀.po"}, "ä 😀.po"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalogue);
        const fs::path catalogue = *this / c.catalogue;
        fs::create_directories(catalogue.parent_path());
        Put(catalogue, kCatalogue);
        Put(*this / "ignored.po", "msgid \"untouched\"\n");
        // Taken once the inputs are in place and then changed only for the catalogue and its
        // backup. Folders and "ignored.po" stay in it as they are, so touching any of them fails
        // the comparison.
        DirState expect = Snapshot(Dir.Path());
        expect[c.catalogue] = File(kStripped);
        expect[c.catalogue + ".bak"] = File(kCatalogue);

        const ProcessResult r = Run(c.arguments);
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stdout, Found(c.arguments[0], kCatalogueEntries));
        EXPECT_EQ(r.Stderr, "");
        EXPECT_EQ(Snapshot(Dir.Path()), expect);
        // Removes the directory along with its content and makes it again, as the cases create
        // folders of their own and a later snapshot should not depend on an earlier case.
        fs::remove_all(Dir.Path());
        fs::create_directory(Dir.Path());
    }
}

TEST_F(EndToEnd, PathOutsideTheCharacterSetIsShownWithQuestionMarks)
{
    struct Case {
        std::string locale;
        std::string shown;
    };
    // In the "C" locale each byte outside ASCII becomes a question mark: two for "ä" and three for
    // "€" make five. Only the display suffers; the file itself is still found and rewritten.
    for (const Case& c : {Case{"C.UTF-8", "ä€.po"}, Case{"C", "?????.po"}}) {
        SCOPED_TRACE(c.locale);
        Put(*this / "ä€.po", kCatalogue);
        ProcessOptions options;
        options.Environment = {{"LC_ALL", c.locale}};
        const ProcessResult r = Run({"ä€.po"}, options);
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stdout, Found(c.shown, kCatalogueEntries));
        EXPECT_EQ(ReadBytes(*this / "ä€.po"), kStripped);
        // Only the backup has to go, as the next round writes the catalogue anew.
        fs::remove(*this / "ä€.po.bak");
    }
}

TEST_F(EndToEnd, HeaderOnlyCatalogueIsRewritten)
{
    // The header counts as an entry, so this is not an empty catalogue: one entry is reported, the
    // file is written again with CR LF, and it gains the empty line that closes an entry.
    const std::string header = "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n";
    Put(*this / "de.po", header);
    const ProcessResult r = Run({"de.po"});
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stdout, Found("de.po", 1));
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(Snapshot(Dir.Path()),
              (DirState{{"de.po", File("msgid \"\"\r\nmsgstr \"\"\r\n\"Language: de\\n\"\r\n\r\n")},
                        {"de.po.bak", File(header)}}));
}

TEST_F(EndToEnd, ExistingBackupIsReplaced)
{
    Put(*this / "de.po", kCatalogue);
    // Its mode differs from the catalogue's on purpose. The expected backup has 0644, so
    // overwriting the content of the old backup while keeping its 0600 would fail.
    Put(*this / "de.po.bak", "an old backup\n", fs::perms(0600));
    const ProcessResult r = Run({"de.po"});
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(Snapshot(Dir.Path()), (DirState{{"de.po", File(kStripped)}, {"de.po.bak", File(kCatalogue)}}));
}

TEST_F(EndToEnd, PermissionBitsAndOwnerAreKept)
{
    // 0444 shows that a catalogue its owner may not write can still be processed, since replacing
    // it by a rename needs write permission on the folder and not on the file. 02664 has the
    // set-group bit, which a plain copy of the nine permission bits would lose.
    const unsigned modes[] = {0600, 0640, 0664, 0444, 0604, 02664};
    for (const unsigned mode : modes) {
        SCOPED_TRACE(Octal(mode));
        Put(*this / "de.po", kCatalogue, fs::perms(mode));
        uid_t owner = getuid();
        gid_t group = getgid();
        // Only root may give a file to another user. Without root the expected owner is the test
        // user, and just the mode is put to the test.
        if (geteuid() == 0) {
            owner = kNobody;
            group = kNobody;
            ASSERT_EQ(chown((*this / "de.po").c_str(), owner, group), 0);
            ASSERT_EQ(chmod((*this / "de.po").c_str(), mode), 0); // chown clears the set-group bit
        }
        const ProcessResult r = Run({"de.po"});
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(Snapshot(Dir.Path()), (DirState{{"de.po", File(kStripped, mode, owner, group)},
                                                  {"de.po.bak", File(kCatalogue, mode, owner, group)}}));
        fs::remove(*this / "de.po.bak");
    }
}

// Whatever stands at the temporary path is replaced, never written through.
TEST_F(EndToEnd, LinkPlantedAtTemporaryPathLeavesItsTargetAlone)
{
    struct Case {
        const char* name;
        bool symbolic;
    };
    // Opening the temporary path for writing would follow the symbolic link, or reach the same
    // file through the hard link, and in both cases overwrite "victim.txt". Removing the name
    // first breaks either tie.
    for (const Case& c : {Case{"symbolic", true}, Case{"hard", false}}) {
        SCOPED_TRACE(c.name);
        Put(*this / "de.po", kCatalogue);
        Put(*this / "victim.txt", "precious\n");
        if (c.symbolic)
            fs::create_symlink("victim.txt", *this / "de.po.tmp");
        else
            fs::create_hard_link(*this / "victim.txt", *this / "de.po.tmp");
        const ProcessResult r = Run({"de.po"});
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stderr, "");
        // No "de.po.tmp" in the expected state: it has become the catalogue. "de.po" must also be
        // a regular file, not the link that was planted.
        EXPECT_EQ(Snapshot(Dir.Path()), (DirState{{"de.po", File(kStripped)},
                                                  {"de.po.bak", File(kCatalogue)},
                                                  {"victim.txt", File("precious\n")}}));
        fs::remove(*this / "de.po.bak");
    }
}

// A catalogue given through symbolic links is worked on where it lives: the file at
// the end of the links gets the new content, its backup and its temporary file are made
// beside it, the links stay as they were, and the console shows the name as given.
TEST_F(EndToEnd, CatalogueThroughSymbolicLinksIsWorkedOnWhereItLives)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // name, target
        std::string target; // where the catalogue lives
    };
    // Link targets count from the folder the link lies in. In the chain, "de.po" leads to
    // "one/a.po", from there "../two/b.po" leads to "two/b.po", and that one leads to
    // "two/real.po"; backup and temporary file belong in "two".
    const Case cases[] = {
        {"same folder", {{"de.po", "real.po"}}, "real.po"},
        {"another folder", {{"de.po", "shared/real.po"}}, "shared/real.po"},
        {"a chain",
         {{"de.po", "one/a.po"}, {"one/a.po", "../two/b.po"}, {"two/b.po", "real.po"}},
         "two/real.po"},
        {"a link to the folder", {{"linked", "shared"}, {"de.po", "linked/real.po"}}, "shared/real.po"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(*this / "shared");
        fs::create_directories(*this / "one");
        fs::create_directories(*this / "two");
        Put(*this / c.target, kCatalogue);
        for (const auto& [name, target] : c.links)
            fs::create_symlink(target, *this / name);
        // Includes the links with their targets, so a run that put a regular file in place of
        // "de.po" would fail here.
        DirState expected = Snapshot(Dir.Path());
        expected[c.target] = File(kStripped);
        expected[c.target + ".bak"] = File(kCatalogue);

        const ProcessResult r = Run({"de.po"});
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stdout, Found("de.po", kCatalogueEntries));
        EXPECT_EQ(r.Stderr, "");
        EXPECT_EQ(Snapshot(Dir.Path()), expected);
        // remove_all() on a link deletes the link and not what it points to, and names that a case
        // did not make are passed over. The first case's "real.po" and its backup stay in the
        // scratch directory; later snapshots are taken with them present, so they do not disturb
        // the comparison.
        for (const char* entry : {"de.po", "shared", "one", "two", "linked"})
            fs::remove_all(*this / entry);
    }
}

// A link into another file system: the new content is made there, so that the move
// into place stays one atomic rename.
TEST_F(EndToEnd, CatalogueThroughALinkIntoAnotherFileSystem)
{
    struct stat here;
    struct stat shm;
    if (stat("/dev/shm", &shm) != 0 || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/shm to link into";
    ASSERT_EQ(stat(Dir.Path().c_str(), &here), 0);
    // A rename() works only within one file system, so the test says something only when the two
    // device numbers differ.
    if (here.st_dev == shm.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system as " << Dir.Path();
    // An array and not a pointer to a literal, because mkdtemp() writes the name it has chosen
    // over the six X characters.
    char pattern[] = "/dev/shm/kalvane-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path other = pattern;
    Put(other / "real.po", kCatalogue);
    // And back again through a link on the other file system.
    fs::create_symlink(other / "real.po", other / "link.po");
    fs::create_symlink(other / "link.po", *this / "de.po");

    const ProcessResult r = Run({"de.po"});
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stdout, Found("de.po", kCatalogueEntries));
    EXPECT_EQ(r.Stderr, "");
    // Nothing but the link is left on this side: a temporary file or a backup made beside the
    // link, and not beside the real catalogue, would show up here.
    EXPECT_EQ(Snapshot(Dir.Path()), (DirState{{"de.po", "link -> " + (other / "link.po").string()}}));
    EXPECT_EQ(Snapshot(other), (DirState{{"link.po", "link -> " + (other / "real.po").string()},
                                         {"real.po", File(kStripped)},
                                         {"real.po.bak", File(kCatalogue)}}));
    // This folder lies outside the scratch directory, so the test removes it itself.
    fs::remove_all(other);
}

// A link to nothing is a catalogue that is not there.
TEST_F(EndToEnd, DanglingLinkIsNotFound)
{
    fs::create_symlink("missing.po", *this / "de.po");
    fs::create_symlink("de.po", *this / "chain.po");
    const DirState before = Snapshot(Dir.Path());
    for (const char* name : {"de.po", "chain.po"}) {
        SCOPED_TRACE(name);
        const ProcessResult r = Run({name});
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Stdout, kBanner + "File not found: " + name + "\n");
        EXPECT_EQ(r.Stderr, "");
        EXPECT_EQ(Snapshot(Dir.Path()), before);
    }
}

// ---------------------------------------------------------------------------------
// One run at a time

// Holds an exclusive flock() on a file, as another run of the tool does.
class TFlockHolder {
public:
    // LOCK_NB makes a lock that is already held fail at once with an exception, where a blocking
    // call would hang the test. The lock belongs to the open file and lasts until the destructor
    // closes it.
    explicit TFlockHolder(const fs::path& path) : FFd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (FFd < 0 || flock(FFd, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + path.string());
    }
    // A copy would hold the same descriptor and close it a second time, letting go of the lock
    // while the other object still counts on it.
    TFlockHolder(const TFlockHolder&) = delete;
    TFlockHolder& operator=(const TFlockHolder&) = delete;
    ~TFlockHolder() { close(FFd); }

private:
    int FFd;
};

std::string Busy(const std::string& shown)
{
    return "Another run is working on the catalogue \"" + shown + "\"; it was left as it is.\n";
}

// A catalogue that another run is working on is left alone at once: nothing read or
// written, one line on standard error, status 1; the other catalogues of the run go on.
TEST_F(EndToEnd, CatalogueThatAnotherRunHoldsIsLeftAlone)
{
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>(const fs::path&)> hold;
        bool throughLink;
    };
    const auto flocked = [](const fs::path& path) -> std::shared_ptr<void> {
        return std::make_shared<TFlockHolder>(path);
    };
    const auto locked = [](const fs::path& path) -> std::shared_ptr<void> {
        auto lock = std::make_shared<poparser::platform::TCatalogueLock>();
        if (lock->Take(path) != poparser::platform::TCatalogueLock::TOutcome::Taken)
            throw std::runtime_error("cannot take the lock of " + path.string());
        return lock;
    };
    const Case cases[] = {
        {"flock", flocked, false},
        {"the tool's own lock", locked, false},
        {"the target of a link", flocked, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(*this / "real.po", kCatalogue);
        Put(*this / "other.po", kCatalogue);
        if (c.throughLink)
            fs::create_symlink("real.po", *this / "de.po");
        else
            fs::rename(*this / "real.po", *this / "de.po");
        const DirState before = Snapshot(Dir.Path());
        {
            const auto holder = c.hold(fs::canonical(*this / "de.po"));
            const ProcessResult r = Run({"de.po", "other.po"});
            EXPECT_EQ(r.ExitStatus, 1);
            EXPECT_EQ(r.Stdout, Processing("de.po") + "Processing file: other.po\n" +
                                    std::to_string(kCatalogueEntries) + " entries found!\n");
            EXPECT_EQ(r.Stderr, Busy("de.po"));
            DirState expected = before;
            expected["other.po"] = File(kStripped);
            expected["other.po.bak"] = File(kCatalogue);
            EXPECT_EQ(Snapshot(Dir.Path()), expected);
        }
        // Once the other run lets go, the catalogue is processed as ever.
        const ProcessResult r = Run({"de.po"});
        EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
        EXPECT_EQ(ReadBytes(*this / "de.po"), kStripped);
        for (const fs::path& entry : fs::directory_iterator(Dir.Path()))
            fs::remove(entry);
    }
}

// A run that holds the lock until the new content is in place: a second run that
// starts while the first is between its steps finds the lock held, whichever file the
// catalogue's name holds by then.
TEST_F(EndToEnd, TheLockHoldsThroughTheReplacement)
{
    Put(*this / "de.po", kCatalogue);
    const fs::path catalogue = *this / "de.po";
    const fs::path temporary = *this / "de.po.tmp";
    // The test plays the first run itself, step by step and with the tool's own lock class, so
    // that the second run can be started at a chosen moment between two steps.
    poparser::platform::TCatalogueLock lock;
    ASSERT_EQ(lock.Take(catalogue), poparser::platform::TCatalogueLock::TOutcome::Taken);
    Put(temporary, kStripped);
    // The temporary file is another file with no lock on it. Once renamed it carries the
    // catalogue's name, and a second run would open it and find it free; extending the lock to it
    // before the rename closes that gap. An empty text means success.
    ASSERT_EQ(lock.Extend(catalogue, temporary), u"");
    ASSERT_EQ(rename(temporary.c_str(), catalogue.c_str()), 0);

    const ProcessResult r = Run({"de.po"});
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Stderr, Busy("de.po"));
    // The state is that of the moment after the rename. The second run has added neither a backup
    // nor a temporary file.
    EXPECT_EQ(Snapshot(Dir.Path()), (DirState{{"de.po", File(kStripped)}}));

    // The lock goes with the file: one that has lost the catalogue's name keeps no
    // later run out.
    poparser::platform::TCatalogueLock stale;
    Put(*this / "new.po", kCatalogue);
    ASSERT_EQ(stale.Take(*this / "new.po"), poparser::platform::TCatalogueLock::TOutcome::Taken);
    // The lock stays with the file now called "old.po". The new file under the old name has no
    // lock, so the run below must get through while "stale" is still held.
    ASSERT_EQ(rename((*this / "new.po").c_str(), (*this / "old.po").c_str()), 0);
    Put(*this / "new.po", kCatalogue);
    EXPECT_EQ(Run({"new.po"}).ExitStatus, 0);
}

// A run that opened the catalogue just before another run put its new content in place
// gets the lock of a file that has lost the name: it starts over with the file that the
// name holds now, and a catalogue gone meanwhile is one that cannot be opened.
TEST_F(EndToEnd, ALockOnAFileThatLostTheNameIsTakenAgain)
{
    const fs::path catalogue = *this / "de.po";
    const fs::path temporary = *this / "de.po.tmp";
    Put(catalogue, kCatalogue);
    {
        int opened = 0;
        poparser::platform::TCatalogueLock lock([&] {
            if (opened++ == 0) {
                Put(temporary, kStripped);
                fs::rename(temporary, catalogue);
            }
        });
        ASSERT_EQ(lock.Take(catalogue), poparser::platform::TCatalogueLock::TOutcome::Taken);
        EXPECT_EQ(opened, 2);
        const ProcessResult r = Run({"de.po"});
        EXPECT_EQ(r.ExitStatus, 1) << "the file at the catalogue's name is locked";
        EXPECT_EQ(r.Stderr, Busy("de.po"));
        EXPECT_EQ(Snapshot(Dir.Path()), (DirState{{"de.po", File(kStripped)}}));
    }

    poparser::platform::TCatalogueLock gone([&] { fs::remove(catalogue); });
    try {
        gone.Take(catalogue);
        ADD_FAILURE() << "a catalogue gone before it was locked was locked all the same";
    } catch (const poparser::EInOutError& failure) {
        EXPECT_EQ(failure.ErrorCode(), poparser::ioFileNotOpen);
    }
}

// Running the tool on its own output changes nothing, also with ten and more obsolete
// entries (whose numbers do not sort as text).
TEST_F(EndToEnd, SecondRunLeavesOutputUnchanged)
{
    std::string many = kCatalogue + "\n";
    for (int i = 1; i <= 12; ++i)
        many += "#: old.c:" + std::to_string(i) + "\n#~ msgid \"Old " + std::to_string(i) +
                "\"\n#~ msgstr \"Alt " + std::to_string(i) + "\"\n\n";
    many += "#: late.c:1\nmsgid \"Late\"\nmsgstr \"Spät\"\n";
    struct Case {
        const char* name;
        std::string catalogue;
    };
    const Case cases[] = {
        {"small", kCatalogue},
        {"obsolete", many},
        {"sample", ReadBytes(kData / "sample.po")},
        {"gettext", ReadBytes(kData / "gettext" / "merged.po")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(*this / "de.po", c.catalogue);
        const ProcessResult first = Run({"de.po"});
        ASSERT_EQ(first.ExitStatus, 0) << first.Stderr;
        const std::string once = ReadBytes(*this / "de.po");
        const ProcessResult second = Run({"de.po"});
        EXPECT_EQ(second.ExitStatus, 0) << second.Stderr;
        EXPECT_EQ(second.Stdout, first.Stdout + kAlreadyClean);
        EXPECT_EQ(ReadBytes(*this / "de.po"), once);
        EXPECT_EQ(ReadBytes(*this / "de.po.bak"), c.catalogue);
        fs::remove(*this / "de.po.bak");
    }
    // Obsolete entries keep their file order.
    Put(*this / "de.po", many);
    ASSERT_EQ(Run({"de.po"}).ExitStatus, 0);
    const std::string out = ReadBytes(*this / "de.po");
    std::size_t at = out.find("msgid \"Late\"");
    ASSERT_NE(at, std::string::npos);
    for (int i = 1; i <= 12; ++i) {
        const std::size_t next = out.find("#~ msgid \"Old " + std::to_string(i) + "\"\r\n", at);
        ASSERT_NE(next, std::string::npos) << i;
        at = next;
    }
}

// When and how a file was last changed, to the nanosecond, and which file it is.
std::string Times(const fs::path& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return "missing";
    return std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_ctim.tv_sec) + "." +
           std::to_string(info.st_ctim.tv_nsec);
}

// A catalogue that a run would not change is left as it is: its content, its backup,
// its times, and no temporary file; the count line is followed by a line that says so.
TEST_F(EndToEnd, CleanCatalogueIsLeftAlone)
{
    Put(*this / "de.po", kCatalogue);
    ASSERT_EQ(Run({"de.po"}).ExitStatus, 0);
    // Times far in the past, so that a change would show even where they are kept coarse.
    const timespec past[2] = {{981173106, 0}, {981173106, 0}};
    for (const char* name : {"de.po", "de.po.bak"})
        ASSERT_EQ(utimensat(AT_FDCWD, (*this / name).c_str(), past, 0), 0);
    const DirState before = Snapshot(Dir.Path());
    const std::string times = Times(*this / "de.po") + " / " + Times(*this / "de.po.bak");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"de.po"}, {"--line-ends=crlf", "de.po"}}) {
        SCOPED_TRACE(arguments.size());
        const ProcessResult r = Run(arguments);
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stdout, Found("de.po", kCatalogueEntries) + kAlreadyClean);
        EXPECT_EQ(r.Stderr, "");
        EXPECT_EQ(Snapshot(Dir.Path()), before);
        EXPECT_EQ(Times(*this / "de.po") + " / " + Times(*this / "de.po.bak"), times);
    }
    // Other line ends would change it: then it is rewritten as ever.
    const ProcessResult lf = Run({"--line-ends=lf", "de.po"});
    EXPECT_EQ(lf.Stdout, Found("de.po", kCatalogueEntries));
    EXPECT_EQ(ReadBytes(*this / "de.po.bak"), kStripped);
}

// One catalogue named twice in a run, as itself, by another path, or through a link:
// the second time it is clean, so the backup keeps the content from before the run.
TEST_F(EndToEnd, CatalogueNamedTwiceKeepsItsOriginalInTheBackup)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string shownSecond;
    };
    const Case cases[] = {
        {"the same name", {"de.po", "de.po"}, "de.po"},
        {"another path", {"de.po", "./de.po"}, "./de.po"},
        {"a link to it", {"de.po", "link.po"}, "link.po"},
        {"the link first", {"link.po", "de.po"}, "de.po"},
        {"a folder's link", {"sub/de.po", "linked/de.po"}, "linked/de.po"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(*this / "sub");
        fs::create_directory_symlink("sub", *this / "linked");
        Put(*this / "de.po", kCatalogue);
        Put(*this / "sub" / "de.po", kCatalogue);
        fs::create_symlink("de.po", *this / "link.po");
        const ProcessResult r = Run(c.arguments);
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stdout, Found(c.arguments[0], kCatalogueEntries) + "Processing file: " + c.shownSecond +
                                "\n3 entries found!\n" + kAlreadyClean);
        EXPECT_EQ(r.Stderr, "");
        const std::string folder = c.arguments[0].starts_with("sub/") ? "sub/" : "";
        EXPECT_EQ(ReadBytes(*this / (folder + "de.po")), kStripped);
        EXPECT_EQ(ReadBytes(*this / (folder + "de.po.bak")), kCatalogue);
        EXPECT_FALSE(fs::exists(*this / (folder + "de.po.tmp")));
        EXPECT_TRUE(fs::is_symlink(*this / "link.po"));
        for (const char* entry : {"de.po", "de.po.bak", "link.po", "linked", "sub"})
            fs::remove_all(*this / entry);
    }
}

// ---------------------------------------------------------------------------------
// Catalogues the tool does not rewrite

// A catalogue without entries and one refused at a line leave every file as it was,
// an old backup included.
TEST_F(EndToEnd, CatalogueNotRewrittenChangesNothing)
{
    struct Case {
        const char* name;
        std::string catalogue;
        int status;
        std::string outcome; // the line after "Processing file: "
        std::string stderrText;
    };
    const Case cases[] = {
        {"empty", "", 0, "No entries found - nothing was changed!", ""},
        {"blank lines only", "\n\n  \n", 0, "No entries found - nothing was changed!", ""},
        {"a msgstr after a blank line inside a message",
         "msgid \"\"\n"
         "msgstr \"\"\n"
         "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
         "\n"
         "#: a.c:1\n"
         "msgid \"One\"\n"
         "msgstr \"Eins\"\n"
         "\n"
         "msgid \"Two\"\n"
         "msgstr \"Zwei\"\n"
         "\n"
         "msgstr \"menu\"\n"
         "msgid \"Three\"\n"
         "msgstr \"Drei\"\n",
         1, "Error in line 12 of po file!", "de.po:12: msgstr without a msgid before it in this entry\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(*this / "de.po", c.catalogue);
        Put(*this / "de.po.bak", "an old backup\n");
        const DirState before = Snapshot(Dir.Path());
        const ProcessResult r = Run({"de.po"});
        EXPECT_EQ(r.ExitStatus, c.status);
        EXPECT_EQ(r.Stdout, Processing("de.po") + c.outcome + "\n");
        EXPECT_EQ(r.Stderr, c.stderrText);
        EXPECT_EQ(Snapshot(Dir.Path()), before);
    }
}

TEST_F(EndToEnd, DuplicateMsgIdEndsWithFailureReport)
{
    struct Case {
        const char* name;
        std::string msgid; // as written in the catalogue
        std::string shown; // as the message shows it
        std::string locale;
        std::string message;
        std::string where; // the line after the report
    };
    const std::string english =
        "This list of translations cannot handle MsgId duplicates\\. Please remove the "
        "duplicate of \"%s\"\\.";
    const std::string german =
        "Diese Liste von Übersetzungen kann doppelte MsgIds nicht verarbeiten\\. Bitte "
        "entfernen Sie das Duplikat von \"%s\"\\.";
    const std::string englishWhere = "de.po:7: the same message was already defined at line 4\n";
    const std::string germanWhere = "de.po:7: dieselbe Meldung wurde bereits in Zeile 4 definiert\n";
    const Case cases[] = {
        {"plain", "Hello", "Hello", "C.UTF-8", english, englishWhere},
        // Control characters reach the terminal only escaped.
        {"escape and line feed", "a\\033[31mb\\nc", "a\\\\033\\[31mb\\\\nc", "C.UTF-8", english,
         englishWhere},
        {"translated", "Hello", "Hello", "de_DE.UTF-8", german, germanWhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LocaleAvailable(c.locale)) << "the " << c.locale << " locale is missing";
        const std::string entry = "msgid \"" + c.msgid + "\"\nmsgstr \"x\"\n\n";
        Put(*this / "de.po", "msgid \"\"\nmsgstr \"\"\n\n" + entry + entry);
        const DirState before = Snapshot(Dir.Path());
        ProcessOptions options;
        options.Environment = {{"LC_ALL", c.locale}};
        const ProcessResult r = Run({"de.po"}, options);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Stdout, Processing("de.po"));
        std::string message = c.message;
        message.replace(message.find("%s"), 2, c.shown);
        EXPECT_TRUE(std::regex_match(r.Stderr,
                                     std::regex(ReportPattern("Exception", message) + EscapeRegex(c.where))))
            << r.Stderr;
        EXPECT_EQ(Snapshot(Dir.Path()), before);
    }
}

std::u16string Repeat(std::u16string_view text, std::size_t count)
{
    std::u16string out;
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

// A long report is cut after 1,024 characters, and never between the two halves of a
// surrogate pair; the empty line follows all the same. The report's line ends count as
// CR LF towards the cut, as on every host, and are shown as LF.
TEST_F(EndToEnd, LongReportIsCutWhole)
{
    const std::u16string start =
        u"Exception Exception in module kalvane at 00000000.\r\nThis list of translations "
        u"cannot handle MsgId duplicates. Please remove the duplicate of \"";
    const std::size_t shownStart = start.size() - 1;
    struct Case {
        const char* name;
        std::u16string msgid;
        std::size_t kept;
    };
    const std::size_t fill = 1023 - start.size();
    const Case cases[] = {
        {"ascii", std::u16string(2000, u'a'), 1024},
        // The pair would stand at units 1024 and 1025 (counting from 1).
        {"pair across the cut", std::u16string(fill, u'a') + Repeat(u"\U0001F600", 400), 1023},
        {"pair before the cut", std::u16string(fill - 1, u'a') + Repeat(u"\U0001F600", 400), 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string entry = "msgid \"" + testutil::ToUtf8(c.msgid) + "\"\nmsgstr \"\"\n\n";
        Put(*this / "de.po", entry + entry);
        const ProcessResult r = Run({"de.po"});
        EXPECT_EQ(r.ExitStatus, 1);
        const std::u16string where = u"de.po:4: the same message was already defined at line 1\n";
        std::u16string report = testutil::ToUtf16(r.Stderr); // refuses a split pair
        ASSERT_TRUE(report.ends_with(where)) << r.Stderr;
        report.resize(report.size() - where.size());
        EXPECT_EQ(report.find(u'\r'), std::u16string::npos);
        // The first line end shown without its CR, and the empty line after the report.
        ASSERT_EQ(report.size(), c.kept - 1 + 1);
        EXPECT_EQ(report.substr(c.kept - 1), u"\n");
        EXPECT_EQ(report.substr(shownStart, c.kept - start.size()), c.msgid.substr(0, c.kept - start.size()));
    }
}

// The raise address in the report leads to the code that raised the failure.
TEST_F(EndToEnd, ReportAddressPointsIntoTheLibrary)
{
    const fs::path addr2line = FindProgram("addr2line");
    if (addr2line.empty())
        GTEST_SKIP() << "addr2line is not installed";
    Put(*this / "de.po", "msgid \"a\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"\"\n");
    const ProcessResult r = Run({"de.po"});
    std::smatch match;
    ASSERT_TRUE(std::regex_search(r.Stderr, match, std::regex(" at ([0-9A-F]{8})\\.")));
    // "-i" also lists the functions that were inlined at the address, so the library source is
    // found even when the raise sits in inlined code. The address must be the one in the
    // executable as stored on disk, as addr2line knows nothing of where a run loaded it.
    const ProcessResult where =
        testutil::RunProcess(addr2line, {"-i", "-e", kExe.string(), "0x" + match[1].str()});
    EXPECT_THAT(where.Stdout, ::testing::HasSubstr("PoEntryList.cpp"));
}

TEST_F(EndToEnd, UnreadableCatalogueEndsWithInOutError)
{
    Unprivileged nobody;
    SKIP_UNLESS_UNPRIVILEGED(nobody);
    fs::permissions(Dir.Path(), fs::perms(0777));
    Put(*this / "de.po", kCatalogue, fs::perms(0000));
    const DirState before = Snapshot(Dir.Path());
    const ProcessResult r = nobody.Run({"de.po"}, InDir(Dir.Path()));
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Stdout, Processing("de.po"));
    EXPECT_TRUE(std::regex_match(r.Stderr, std::regex(ReportPattern("EInOutError", "I/O error 103\\.") +
                                                      "de\\.po: Permission denied\r?\n")))
        << r.Stderr;
    EXPECT_EQ(Snapshot(Dir.Path()), before);
}

// Of several catalogues, the one that could not be read is named with the system's
// reason, and the others are done.
TEST_F(EndToEnd, CatalogueThatCannotBeReadIsNamedWithTheReason)
{
    Put(*this / "de.po", kCatalogue);
    const ProcessResult r = Run({"/proc/self/mem", "de.po"});
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Stdout, Processing("/proc/self/mem") +
                            Found("de.po", kCatalogueEntries).substr(testutil::kBanner.size()));
    const std::string reason = std::strerror(EIO);
    EXPECT_TRUE(std::regex_match(
        r.Stderr,
        std::regex(ReportPattern("EInOutError",
                                 EscapeRegex("Cannot read file \"/proc/self/mem\". " + reason + ".")) +
                   EscapeRegex("/proc/self/mem: " + reason) + "\r?\n")))
        << r.Stderr;
    EXPECT_EQ(ReadBytes(*this / "de.po"), kStripped);
}

TEST_F(EndToEnd, TemporaryFileThatCannotBeCreatedEndsWithCreateError)
{
    Unprivileged nobody;
    SKIP_UNLESS_UNPRIVILEGED(nobody);
    fs::permissions(Dir.Path(), fs::perms(0755));
    Put(*this / "de.po", kCatalogue);
    const DirState before = Snapshot(Dir.Path());
    const ProcessResult r = nobody.Run({"de.po"}, InDir(Dir.Path()));
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Stdout, Found("de.po", kCatalogueEntries));
    // The message shows the temporary file with its absolute path although the catalogue was given
    // as a relative name. The entries were already read and counted at this point, but nothing on
    // disk has changed yet.
    EXPECT_TRUE(MatchesReport(
        r.Stderr, "EFCreateError",
        EscapeRegex("Cannot create file \"" + (Dir / "de.po.tmp").string() + "\". Permission denied.")))
        << r.Stderr;
    EXPECT_EQ(Snapshot(Dir.Path()), before);
}

// ---------------------------------------------------------------------------------
// Backup and replacement steps that fail: exit status 1, a line on standard error, the
// catalogue unchanged and the new content at the temporary path.

std::string Unchanged(const std::string& catalogue)
{
    return " The catalogue \"" + catalogue + "\" is unchanged; the new content is in \"" + catalogue +
           ".tmp\".\n";
}

struct ReplacementFailure {
    const char* name;
    // Why the case needs root, to run the tool as nobody on files of root's; nullptr when
    // the tool runs as the current user.
    const char* needsRoot;
    // Prepares the directory before the snapshot. It returns nothing, so ASSERT macros may be used
    // inside, but those end only this function; the test therefore has to ask for a fatal failure
    // afterwards.
    std::function<void(const fs::path& dir)> arrange;
    // What the run may tell, each with whether the old content is left as the backup;
    // the case where the kernel allows the hard link and the one where it does not.
    std::vector<std::pair<std::string, bool>> outcomes;
};

// googletest looks for this function when it prints a parameter; without it a failing case would
// be shown as the raw bytes of the structure.
void PrintTo(const ReplacementFailure& c, std::ostream* os)
{
    *os << c.name;
}

const ReplacementFailure kReplacementFailures[] = {
    {"DirectoryAtTheBackupName",
     nullptr,
     [](const fs::path& dir) {
         // The folder has a file in it, so the snapshot shows whether the tool cleared or removed
         // the folder to make room for its backup.
         Put(dir / "de.po", kCatalogue);
         fs::create_directory(dir / "de.po.bak");
         Put(dir / "de.po.bak" / "inside.txt", "kept\n");
     },
     {{"Cannot make the backup \"de.po.bak\": a directory stands at that name.", false}}},
    // In a sticky directory only a file's owner may delete it.
    {"OldBackupThatCannotBeDeleted",
     "needs a backup owned by another user",
     [](const fs::path& dir) {
         // The catalogue is given to the unprivileged user, so replacing it would be allowed. Only
         // the backup still belongs to root, and the sticky bit keeps others from deleting it.
         fs::permissions(dir, fs::perms(01777));
         Put(dir / "de.po", kCatalogue);
         ASSERT_EQ(chown((dir / "de.po").c_str(), kNobody, kNobody), 0);
         Put(dir / "de.po.bak", "an old backup of root's\n");
     },
     {{"Cannot delete the old backup \"de.po.bak\": Operation not permitted.", false}}},
    // A catalogue of root's in a sticky directory: the unprivileged user may read it but
    // neither rename it nor (with protected hard links) link to it, nor replace it.
    {"CatalogueThatCannotBeReplaced",
     "needs a catalogue owned by another user",
     [](const fs::path& dir) {
         // Here the catalogue itself stays root's. Where the system lets the user link to it, the
         // backup is made and the rename fails; where it does not, the run stops one step earlier
         // without a backup. Both are right, and which one happens depends on the kernel's
         // settings.
         fs::permissions(dir, fs::perms(01777));
         Put(dir / "de.po", kCatalogue);
     },
     {{"Cannot put the new content in place of \"de.po\": Operation not permitted.", true},
      {"Cannot make the backup \"de.po.bak\": Operation not permitted.", false}}},
};

class ReplacementFailureTest : public EndToEnd, public ::testing::WithParamInterface<ReplacementFailure> {};

TEST_P(ReplacementFailureTest, StopsWithTheCatalogueAsItWas)
{
    const ReplacementFailure& c = GetParam();
    Unprivileged nobody;
    // The owner expected for the new temporary file is whoever runs the tool, not the owner of the
    // catalogue.
    uid_t owner = getuid();
    gid_t group = getgid();
    if (c.needsRoot != nullptr) {
        SKIP_UNLESS_UNPRIVILEGED(nobody);
        if (geteuid() != 0)
            GTEST_SKIP() << c.needsRoot;
        owner = kNobody;
        group = kNobody;
    }
    c.arrange(Dir.Path());
    // A directory that was not set up as planned makes the rest of the test pointless.
    if (HasFatalFailure())
        return;
    const DirState before = Snapshot(Dir.Path());
    const ProcessResult r =
        c.needsRoot != nullptr ? nobody.Run({"de.po"}, InDir(Dir.Path())) : Run({"de.po"});
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Stdout, Found("de.po", kCatalogueEntries));
    // Starts with the first outcome, so that a text matching none of them is still compared with a
    // definite one and the difference is printed.
    auto outcome = c.outcomes.front();
    for (const auto& possible : c.outcomes)
        if (r.Stderr == possible.first + Unchanged("de.po"))
            outcome = possible;
    EXPECT_EQ(r.Stderr, outcome.first + Unchanged("de.po"));
    DirState expect = before;
    expect["de.po.tmp"] = File(kStripped, 0644, owner, group);
    // The backup then has the same mode, owner and content as the catalogue, which itself is still
    // in place under its own name.
    if (outcome.second)
        expect["de.po.bak"] = before.at("de.po");
    EXPECT_EQ(Snapshot(Dir.Path()), expect);
}

// The platform layer's messages go through the same translation lookup as the library's.
TEST_F(EndToEnd, AFailedReplacementStepSaysSoInTheUsersLanguage)
{
    ASSERT_TRUE(LocaleAvailable("de_DE.UTF-8")) << "the de_DE.UTF-8 locale is missing";
    Put(*this / "de.po", kCatalogue);
    fs::create_directory(*this / "de.po.bak");
    ProcessOptions options;
    options.Environment = {{"LC_ALL", "de_DE.UTF-8"}};
    const ProcessResult r = Run({"de.po"}, options);
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_TRUE(std::regex_match(
        r.Stderr,
        std::regex(EscapeRegex("Die Sicherung „de.po.bak“ kann nicht angelegt werden: Unter diesem "
                               "Namen steht ein Verzeichnis. Der Katalog „de.po“ ist unverändert; der "
                               "neue Inhalt steht in „de.po.tmp“.") +
                   "\r?\n")))
        << r.Stderr;
    EXPECT_EQ(ReadBytes(*this / "de.po"), kCatalogue);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ReplacementFailureTest, ::testing::ValuesIn(kReplacementFailures),
                         [](const ::testing::TestParamInfo<ReplacementFailure>& param) {
                             // The names become part of the test names, where googletest allows
                             // only letters, digits and underscores; that is why the cases are
                             // named without spaces.
                             return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------------
// Access control lists and extended attributes

// Runs one of the helper programs of the tests (getfacl, setfacl, strace, setpriv).
ProcessResult RunHelper(const fs::path& program, const std::vector<std::string>& arguments,
                        const fs::path& dir)
{
    // Unlike RunTool(), this sets no locale, so the callers look at exit status and plain data and
    // not at translated messages.
    return testutil::RunProcess(program, arguments, InDir(dir));
}

class AccessRights : public EndToEnd {
protected:
    // A skip in SetUp() keeps the test body from running at all. Installed programs are not
    // enough, since a file system may keep no lists; a real entry is therefore set on a probe
    // file, which is removed again so that later snapshots do not contain it.
    void SetUp() override
    {
        FGetfacl = FindProgram("getfacl");
        FSetfacl = FindProgram("setfacl");
        if (FGetfacl.empty() || FSetfacl.empty())
            GTEST_SKIP() << "getfacl and setfacl (Debian's acl package) are not installed";
        Put(*this / "probe", "");
        if (SetFacl({"-m", "u:" + std::to_string(kNobody) + ":r", "probe"}).ExitStatus != 0)
            GTEST_SKIP() << "the file system of " << Dir.Path() << " keeps no access control lists";
        fs::remove(*this / "probe");
    }
    ProcessResult SetFacl(const std::vector<std::string>& arguments)
    {
        return RunHelper(FSetfacl, arguments, Dir.Path());
    }
    // The list as getfacl shows it, with the entries that the mask limits marked.
    std::string Acl(const std::string& name)
    {
        // The header has the file's name and owner in it, so leaving it out lets the lists of the
        // catalogue and its backup be compared directly.
        return RunHelper(FGetfacl, {"--omit-header", name}, Dir.Path()).Stdout;
    }
    // A new catalogue, with no list or attribute of an earlier one, and then the list.
    void PutWithList(unsigned mode, const std::string& entries)
    {
        // Writing into the old file would keep its list and attributes, so it is deleted first.
        // The mode comes before the list, because on a file with a list chmod changes the mask in
        // place of the owning group's entry.
        fs::remove(*this / "de.po");
        Put(*this / "de.po", kCatalogue, fs::perms(mode));
        ASSERT_EQ(SetFacl({"-m", entries, "de.po"}).ExitStatus, 0);
    }
    bool SetAttribute(const std::string& name, const std::string& attribute, const std::string& value)
    {
        // False when the file system keeps no such attributes; each caller decides whether that
        // matters. The value is stored without a closing NUL.
        return setxattr((*this / name).c_str(), attribute.c_str(), value.data(), value.size(), 0) == 0;
    }
    // The value of an attribute, or "(none)".
    std::string Attribute(const std::string& name, const std::string& attribute)
    {
        char value[256];
        // A value longer than the buffer also makes the call fail and reads as "(none)", so test
        // values have to stay within 256 bytes.
        const ssize_t n = getxattr((*this / name).c_str(), attribute.c_str(), value, sizeof value);
        return n < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(n));
    }

    fs::path FGetfacl;
    fs::path FSetfacl;
};

const std::string kNobodyName = std::to_string(kNobody);

// The list the catalogue had, entry by entry and with its mask, and a user attribute;
// the backup keeps both too.
TEST_F(AccessRights, ListAndAttributesAreCarriedOver)
{
    struct Case {
        const char* what;
        unsigned mode;
        std::string entries;
    };
    // With a list, the group digit of the mode shows the mask. In the first case the owning group
    // has "rw" under a mask of "r", so stat() reports 0640; a tool that carried over only the mode
    // would turn the group's own entry into "r". The last case does the same with an empty mask.
    const Case cases[] = {
        {"a named user reads, the mask narrower than the owning group", 0660,
         "u:" + kNobodyName + ":r,g::rw,m::r"},
        {"a named user and a named group, the mask as wide as both", 0600,
         "u:" + kNobodyName + ":rw,g:" + kNobodyName + ":r,m::rw"},
        {"a named user denied what others may", 0644, "u:" + kNobodyName + ":-"},
        {"a named group only, mask empty", 0640, "g:" + kNobodyName + ":rw,m::-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutWithList(c.mode, c.entries);
        // The attribute is an extra: where it cannot be set, the test still checks the lists.
        const bool userAttributes = SetAttribute("de.po", "user.origin", "translated by hand");
        const std::string before = Acl("de.po");
        const std::string describedBefore = Describe(*this / "de.po");

        const ProcessResult r = Run({"de.po"});
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stderr, "");
        EXPECT_EQ(Acl("de.po"), before);
        EXPECT_EQ(Acl("de.po.bak"), before);
        // Compares mode, owner and content of the backup too, which the list alone does not cover.
        EXPECT_EQ(Describe(*this / "de.po.bak"), describedBefore);
        if (userAttributes) {
            EXPECT_EQ(Attribute("de.po", "user.origin"), "translated by hand");
        }
        fs::remove(*this / "de.po.bak");
    }
}

// The user the list lets read still reads, and the one it denies still cannot.
TEST_F(AccessRights, NamedUserKeepsExactlyTheAccessTheListGives)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to read the catalogue as another user";
    const fs::path setpriv = FindProgram("setpriv");
    if (setpriv.empty())
        GTEST_SKIP() << "setpriv is not installed";
    // The other user has to get through the folder, or each read would fail whatever the list
    // says.
    fs::permissions(Dir.Path(), fs::perms(0755));
    const fs::path cat = FindProgram("cat");
    // Asks the kernel and not the list's text: cat runs as the other user, and its exit status
    // tells whether the file could be opened.
    auto readsAsNobody = [&] {
        return RunHelper(setpriv,
                         {"--reuid=" + kNobodyName, "--regid=" + kNobodyName, "--clear-groups", cat.string(),
                          "de.po"},
                         Dir.Path())
                   .ExitStatus == 0;
    };
    struct Case {
        const char* what;
        unsigned mode;
        std::string entries;
        bool reads;
    };
    // The entry for a named user is used in place of the one for others, so "-" denies a user what
    // mode 0644 allows everybody else. In the last case "r" limited by an empty mask leaves
    // nothing.
    const Case cases[] = {
        {"granted through the list on a private catalogue", 0600, "u:" + kNobodyName + ":r", true},
        {"denied through the list what others may", 0644, "u:" + kNobodyName + ":-", false},
        {"granted, but the mask takes it away", 0640, "u:" + kNobodyName + ":r,m::-", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutWithList(c.mode, c.entries);
        // Checked before the run as well, so that a list which never had the wanted effect is not
        // taken for a success afterwards.
        ASSERT_EQ(readsAsNobody(), c.reads);
        const ProcessResult r = Run({"de.po"});
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(ReadBytes(*this / "de.po"), kStripped);
        EXPECT_EQ(readsAsNobody(), c.reads);
        fs::remove(*this / "de.po.bak");
    }
}

// A new file inherits its folder's default list; a catalogue without a list of its own
// must not gain one through its replacement.
TEST_F(AccessRights, ListInheritedFromTheFolderIsNotKeptWhereTheCatalogueHasNone)
{
    // "-d" sets the default list of the folder, which each file created there inherits, the tool's
    // temporary file included.
    ASSERT_EQ(SetFacl({"-d", "-m", "u:" + kNobodyName + ":rw", "."}).ExitStatus, 0);
    Put(*this / "de.po", kCatalogue);
    // The catalogue has inherited the list as well, so it is stripped, and its mode is set
    // afterwards to a known value.
    ASSERT_EQ(SetFacl({"-b", "de.po"}).ExitStatus, 0);
    fs::permissions(*this / "de.po", fs::perms(0640));
    const std::string before = Acl("de.po");
    const ProcessResult r = Run({"de.po"});
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(Acl("de.po"), before);
    EXPECT_EQ(Describe(*this / "de.po"), File(kStripped, 0640));
}

// A list the system refuses to give the new file: the run stops before the backup, as a
// failed replacement step, with the new file still private at the temporary path. A
// refused user attribute is skipped.
TEST_F(AccessRights, RefusedListStopsAndRefusedAttributeIsSkipped)
{
    const fs::path strace = FindProgram("strace");
    // Tracing may be forbidden even where strace is installed, for example in a container, so a
    // harmless program is traced first.
    if (strace.empty() || RunHelper(strace, {"-qq", "-o", "/dev/null", "true"}, Dir.Path()).ExitStatus != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    Put(*this / "attr.po", "");
    if (!SetAttribute("attr.po", "user.probe", "x"))
        GTEST_SKIP() << "the file system of " << Dir.Path() << " keeps no user attributes";
    fs::remove(*this / "attr.po");
    // LeakSanitizer cannot run under a tracer.
    ProcessOptions traced = InDir(Dir.Path());
    // Options already in the environment are kept and the new one is added at the end after a
    // colon.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    traced.Environment = {
        {"ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0"}};
    // strace makes each fsetxattr() of the tool fail with the given error without carrying it out.
    // This copies a file system that refuses, with no need to have one; the test's own setfacl and
    // setxattr() calls are not traced and still work.
    auto runRefusing = [&](const std::string& error) {
        return RunTool(
            {"-f", "-qq", "-o", "/dev/null", "-e", "inject=fsetxattr:error=" + error, kExe.string(), "de.po"},
            traced, strace);
    };
    struct Case {
        const char* error;
        const char* reason;
    };
    // Each error stops the run in the same way, including the one that says that lists are not
    // supported: a catalogue with a list is never replaced by one without it.
    for (const Case& c : {Case{"EOPNOTSUPP", "Operation not supported"},
                          Case{"EPERM", "Operation not permitted"}, Case{"EIO", "Input/output error"}}) {
        SCOPED_TRACE(c.error);
        PutWithList(0640, "u:" + kNobodyName + ":r,g::rw,m::r");
        const std::string acl = Acl("de.po");
        DirState expect = Snapshot(Dir.Path());
        // The temporary file is still at 0600: the wider mode of the catalogue is not given to it
        // before the list is, so nobody gains access in between. No backup is expected either.
        expect["de.po.tmp"] = File(kStripped, 0600);
        const ProcessResult r = runRefusing(c.error);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Stdout, Found("de.po", kCatalogueEntries));
        EXPECT_EQ(r.Stderr,
                  std::string("Cannot give the access control list of \"de.po\" to \"de.po.tmp\": ") +
                      c.reason + "." + Unchanged("de.po"));
        EXPECT_EQ(Snapshot(Dir.Path()), expect);
        EXPECT_EQ(Acl("de.po"), acl);
        fs::remove(*this / "de.po.tmp");
    }

    // A new file, so that the list from the last case is gone and the attribute is all that can be
    // refused.
    fs::remove(*this / "de.po");
    Put(*this / "de.po", kCatalogue, fs::perms(0640));
    ASSERT_TRUE(SetAttribute("de.po", "user.origin", "translated by hand"));
    const ProcessResult r = runRefusing("EOPNOTSUPP");
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(Snapshot(Dir.Path()),
              (DirState{{"de.po", File(kStripped, 0640)}, {"de.po.bak", File(kCatalogue, 0640)}}));
    // The new file could not be given the attribute, while the backup has it although each
    // fsetxattr() was refused.
    EXPECT_EQ(Attribute("de.po", "user.origin"), "(none)");
    EXPECT_EQ(Attribute("de.po.bak", "user.origin"), "translated by hand");
}

// ---------------------------------------------------------------------------------
// Standard output

TEST_F(EndToEnd, OutputRedirectedToAFileArrivesWhole)
{
    ScratchDir elsewhere;
    // With this name the console text is longer than the tool's output buffer, so the file
    // receives it in more than one write; the short name fits into one.
    const std::string longName = std::string(120, 'n') + ".po";
    for (const std::string& name : {std::string("de.po"), longName}) {
        SCOPED_TRACE(name.size());
        Put(*this / name, kCatalogue);
        ProcessOptions options;
        options.StdoutTo = elsewhere / "out.txt";
        const ProcessResult r = Run({name}, options);
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(ReadBytes(elsewhere / "out.txt"), Found(name, kCatalogueEntries));
        EXPECT_EQ(ReadBytes(*this / name), kStripped);
    }
}

// A standard output that cannot be written: the report says so and the exit status is
// 1, even when the loss shows only when the buffered text is written at the end.
TEST_F(EndToEnd, OutputThatCannotBeWrittenEndsWithReport)
{
    const std::string longName = std::string(120, 'n') + ".po";
    struct Case {
        const char* name;
        std::string catalogue;
        bool closed;
        std::string reason;
        bool replaced; // the failure showed only after the files were done
    };
    // The short text stays in the buffer until the end, so the catalogue has been replaced by the
    // time the write fails. The long name overflows the buffer while the "Processing file" line is
    // being written, and the run ends before it touches the catalogue.
    const Case cases[] = {
        {"full device", "de.po", false, "No space left on device", true},
        {"full device, long path", longName, false, "No space left on device", false},
        {"closed", "de.po", true, "Bad file descriptor", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One case leaves a replaced catalogue and the next an untouched one under another name,
        // so each starts with a new directory.
        fs::remove_all(Dir.Path());
        fs::create_directory(Dir.Path());
        Put(*this / c.catalogue, kCatalogue);
        const DirState before = Snapshot(Dir.Path());
        ProcessOptions options;
        options.StdoutTo = c.closed ? fs::path() : fs::path("/dev/full");
        options.CloseStdout = c.closed;
        const ProcessResult r = Run({c.catalogue}, options);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_TRUE(MatchesReport(r.Stderr, "EInOutError",
                                  EscapeRegex("Cannot write to standard output. " + c.reason + ".")))
            << r.Stderr;
        if (c.replaced)
            EXPECT_EQ(Snapshot(Dir.Path()),
                      (DirState{{c.catalogue, File(kStripped)}, {c.catalogue + ".bak", File(kCatalogue)}}));
        else
            EXPECT_EQ(Snapshot(Dir.Path()), before);
    }
}

// Both failures are told: the output's in the report, the replacement's on the line
// after it.
TEST_F(EndToEnd, FailedReplacementIsToldWhenOutputFailsToo)
{
    Put(*this / "de.po", kCatalogue);
    fs::create_directory(*this / "de.po.bak");
    // The expected state below spells out 0755, so the umask must not have a say in it.
    fs::permissions(*this / "de.po.bak", fs::perms(0755));
    ProcessOptions options;
    options.StdoutTo = "/dev/full";
    const ProcessResult r = Run({"de.po"}, options);
    EXPECT_EQ(r.ExitStatus, 1);
    const std::string line =
        "Cannot make the backup \"de.po.bak\": a directory stands at that name." + Unchanged("de.po");
    // The report comes first and ends with its empty line; the line about the replacement follows
    // directly. The pattern covers the whole text, so neither may be missing or told twice.
    EXPECT_TRUE(std::regex_match(
        r.Stderr,
        std::regex(ReportPattern("EInOutError", "Cannot write to standard output\\. No space left on "
                                                "device\\.") +
                   EscapeRegex(line))))
        << r.Stderr;
    EXPECT_EQ(Snapshot(Dir.Path()), (DirState{{"de.po", File(kCatalogue)},
                                              {"de.po.bak", "dir 0755 " + std::to_string(getuid()) + ":" +
                                                                std::to_string(getgid())},
                                              {"de.po.tmp", File(kStripped)}}));
}

// ---------------------------------------------------------------------------------
// A real catalogue from GNU gettext: xgettext's extracted comments and references,
// msgmerge's previous-text lines and obsolete entries.

std::string WithoutCarriageReturns(std::string text)
{
    // Takes out each CR and leaves LF alone, so that the tool's output has the same line ends as
    // the input it is compared with.
    std::erase(text, '\r');
    return text;
}

// The input without the lines that the tool removes.
std::string WithoutAutoComments(const std::string& text)
{
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // rfind() with position 0 looks only at the start of the line, so "#:" inside a message
        // does no harm. Obsolete entries begin with "#~" and are kept. Each kept line is written
        // with an LF, even a last one that had none.
        if (line.rfind("#.", 0) != 0 && line.rfind("#:", 0) != 0 && line.rfind("#|", 0) != 0)
            out += line + "\n";
    }
    return out;
}

TEST_F(EndToEnd, GettextCatalogueKeepsItsMeaning)
{
    const fs::path msgfmt = FindProgram("msgfmt");
    const fs::path msgcat = FindProgram("msgcat");
    // The gettext programs are required here: without them the test fails and is not skipped.
    ASSERT_FALSE(msgfmt.empty());
    ASSERT_FALSE(msgcat.empty());
    const std::string input = ReadBytes(kData / "gettext" / "merged.po");
    Put(*this / "de.po", input);

    const ProcessResult r = Run({"de.po"});
    ASSERT_EQ(r.ExitStatus, 0) << r.Stderr;
    EXPECT_EQ(r.Stdout, Found("de.po", 13));
    EXPECT_EQ(r.Stderr, "");
    const std::string output = ReadBytes(*this / "de.po");
    // The byte comparison pins the exact layout, and msgfmt and msgcat below show that the layout
    // still means the same to gettext's own programs.
    EXPECT_EQ(output, ReadBytes(kData / "gettext" / "merged.stripped.po"));
    EXPECT_EQ(ReadBytes(*this / "de.po.bak"), input);

    // "--check" makes msgfmt test the header and the format strings as well as the syntax; the
    // compiled result is thrown away.
    const ProcessResult check =
        testutil::RunProcess(msgfmt, {"--check", "-o", "/dev/null", (Dir / "de.po").string()});
    EXPECT_EQ(check.ExitStatus, 0) << check.Stderr;

    // GNU msgcat as an independent reader: the messages, flags, translator comments and
    // obsolete entries are the same as in the input without its auto comments.
    Put(*this / "expected.po", WithoutAutoComments(input));
    Put(*this / "actual.po", WithoutCarriageReturns(output));
    const ProcessResult expected = testutil::RunProcess(msgcat, {(Dir / "expected.po").string()});
    const ProcessResult actual = testutil::RunProcess(msgcat, {(Dir / "actual.po").string()});
    ASSERT_EQ(expected.ExitStatus, 0) << expected.Stderr;
    ASSERT_EQ(actual.ExitStatus, 0) << actual.Stderr;
    // Makes sure that the comparison below can fail for the right reasons: the expected text
    // really has no automatic comments left and still holds an obsolete entry.
    EXPECT_THAT(expected.Stdout, ::testing::Not(::testing::ContainsRegex("\n#[.:|]")));
    EXPECT_THAT(expected.Stdout, ::testing::HasSubstr("#~ msgid \"Cancel\""));
    EXPECT_EQ(actual.Stdout, expected.Stdout);
}

// ---------------------------------------------------------------------------------
// Many catalogues in one run, and the options

// A catalogue that loading refuses with a failure report, and one that it stops in.
const std::string kDuplicate = "msgid \"a\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"\"\n";
const std::string kMalformed = "msgid \"a\"\nmsgstr \"\"\n\nbogus\n";

const std::string kSynopsis = "Usage: kalvane [OPTION]... [--] <po-File>...\n";

// Each catalogue in turn, with its own lines; one that fails leaves the others to be
// done, and the exit status says that one failed.
TEST_F(EndToEnd, ManyCataloguesAreEachProcessed)
{
    Put(*this / "a.po", kCatalogue);
    Put(*this / "b.po", kDuplicate);
    Put(*this / "c.po", kMalformed);
    Put(*this / "d.po", kCatalogue);
    fs::create_directory(*this / "d.po.bak");
    Put(*this / "e.po", "");
    Put(*this / "f.po", kCatalogue);
    DirState expect = Snapshot(Dir.Path());
    expect["a.po"] = File(kStripped);
    expect["a.po.bak"] = File(kCatalogue);
    expect["d.po.tmp"] = File(kStripped);
    expect["f.po"] = File(kStripped);
    expect["f.po.bak"] = File(kCatalogue);

    const ProcessResult r = Run({"a.po", "b.po", "missing.po", "c.po", "d.po", "e.po", "f.po"});
    EXPECT_EQ(r.ExitStatus, 1);
    const std::string found = " entries found!\n";
    EXPECT_EQ(r.Stdout, kBanner + "Processing file: a.po\n3" + found + "Processing file: b.po\n" +
                            "File not found: missing.po\n" + "Processing file: c.po\n" +
                            "Error in line 4 of po file!\n" + "Processing file: d.po\n3" + found +
                            "Processing file: e.po\nNo entries found - nothing was changed!\n" +
                            "Processing file: f.po\n3" + found);
    EXPECT_TRUE(std::regex_match(
        r.Stderr,
        std::regex(ReportPattern("Exception", "This list of translations cannot handle MsgId duplicates\\. "
                                              "Please remove the duplicate of \"a\"\\.") +
                   EscapeRegex("b.po:4: the same message was already defined at line 1\n"
                               "c.po:4: the unknown keyword \"bogus\" in: bogus\n"
                               "Cannot make the backup \"d.po.bak\": a directory stands at that name." +
                               Unchanged("d.po")))))
        << r.Stderr;
    EXPECT_EQ(Snapshot(Dir.Path()), expect);
}

TEST_F(EndToEnd, ManyCataloguesThatAllSucceedEndWithStatusZero)
{
    fs::create_directory(*this / "po");
    const std::vector<std::string> names = {"po/de.po", "po/fr.po", "po/empty.po", "po/de.po"};
    Put(*this / "po/de.po", kCatalogue);
    Put(*this / "po/fr.po", kCatalogue);
    Put(*this / "po/empty.po", "\n");
    const ProcessResult r = Run(names);
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stdout, Found("po/de.po", 3) + "Processing file: po/fr.po\n3 entries found!\n" +
                            "Processing file: po/empty.po\nNo entries found - nothing was changed!\n" +
                            "Processing file: po/de.po\n3 entries found!\n" + kAlreadyClean);
    EXPECT_EQ(r.Stderr, "");
    // The second time, de.po was clean: it kept the backup of its content before.
    EXPECT_EQ(Snapshot(Dir.Path()), (DirState{{"po", Describe(*this / "po")},
                                              {"po/de.po", File(kStripped)},
                                              {"po/de.po.bak", File(kCatalogue)},
                                              {"po/fr.po", File(kStripped)},
                                              {"po/fr.po.bak", File(kCatalogue)},
                                              {"po/empty.po", File("\n")}}));
}

// A standard output that cannot be written ends the run: the catalogues after it are
// not touched.
TEST_F(EndToEnd, OutputThatCannotBeWrittenEndsTheRun)
{
    // The long name comes first, so the output buffer overflows before its catalogue is changed.
    // The run ends there and "de.po" must stay untouched too, unlike after a failure that concerns
    // only one catalogue.
    const std::string longName = std::string(120, 'n') + ".po";
    Put(*this / longName, kCatalogue);
    Put(*this / "de.po", kCatalogue);
    const DirState before = Snapshot(Dir.Path());
    ProcessOptions options;
    options.StdoutTo = "/dev/full";
    const ProcessResult r = Run({longName, "de.po"}, options);
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_TRUE(MatchesReport(r.Stderr, "EInOutError",
                              EscapeRegex("Cannot write to standard output. No space left on device.")))
        << r.Stderr;
    EXPECT_EQ(Snapshot(Dir.Path()), before);
}

// "--" ends the options, so that a catalogue may have any name.
TEST_F(EndToEnd, DoubleDashReachesAFileNamedLikeAnOption)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string shown;
    };
    // A name with a folder in front does not start with a dash and needs no "--". The last case
    // shows that options before the "--" are still taken as options.
    const Case cases[] = {
        {{"--", "--help"}, "--help"},
        {{"./--help"}, "./--help"},
        {{"--line-ends=crlf", "--", "--help"}, "--help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Put(*this / "--help", kCatalogue);
        const ProcessResult r = Run(c.arguments);
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stdout, Found(c.shown, kCatalogueEntries));
        EXPECT_EQ(r.Stderr, "");
        EXPECT_EQ(Snapshot(Dir.Path()),
                  (DirState{{"--help", File(kStripped)}, {"--help.bak", File(kCatalogue)}}));
        fs::remove(*this / "--help.bak");
    }
}

// An unknown option or a bad value: the usage on standard error, exit status 2, and no
// catalogue touched, also those named before it.
TEST_F(EndToEnd, RefusedOptionTouchesNoFile)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    const std::string lineEnds = ": --line-ends takes crlf, lf or keep.\n";
    const Case cases[] = {
        {{"-x", "de.po"}, "Unknown option \"-x\".\n"},
        {{"de.po", "--bogus"}, "Unknown option \"--bogus\".\n"},
        {{"de.po", "--help=me", "--help"}, "Unknown option \"--help=me\".\n"},
        {{"--line-ends=cr", "de.po"}, "Unknown value in \"--line-ends=cr\"" + lineEnds},
        {{"de.po", "--line-ends"}, "Unknown value in \"--line-ends\"" + lineEnds},
        // Shown with its control characters escaped.
        {{"de.po", "-x\033[2J"}, "Unknown option \"-x\\033[2J\".\n"},
        {{"--strip=comments", "de.po"},
         "Unknown value in \"--strip=comments\": --strip takes a comma-separated list of extracted, "
         "references, previous, other, line-numbers and all.\n"},
        {{"--width=9", "de.po"},
         "Unknown value in \"--width=9\": --width takes a number from 10 to 10000.\n"},
        {{"de.po", "--check", "--stdout"}, "\"--stdout\" does not go with \"--check\".\n"},
        {{"--keep-layout", "de.po", "--no-wrap"}, "\"--no-wrap\" does not go with \"--keep-layout\".\n"},
        {{"--stdout", "de.po", "fr.po"},
         "\"--stdout\" writes one catalogue to standard output: name exactly one.\n"},
        {{"--stdout"}, "\"--stdout\" writes one catalogue to standard output: name exactly one.\n"},
        {{"de.po", "-"},
         "\"-\" (standard input) is written to standard output: it must be the only catalogue, except with "
         "--check.\n"},
        {{"--check", "-", "-"}, "\"-\" (standard input) stands more than once: it can be read only once.\n"},
    };
    Put(*this / "de.po", kCatalogue);
    const DirState before = Snapshot(Dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const ProcessResult r = Run(c.arguments);
        EXPECT_EQ(r.ExitStatus, 2);
        EXPECT_EQ(r.Stdout, "");
        EXPECT_EQ(r.Stderr, c.reason + kSynopsis + "Try \"kalvane --help\" for more.\n");
        EXPECT_EQ(Snapshot(Dir.Path()), before);
    }
}

// --help and --version answer on standard output and do nothing else, whatever
// catalogues are named with them.
TEST_F(EndToEnd, HelpAndVersionTouchNoFile)
{
    Put(*this / "de.po", kCatalogue);
    const DirState before = Snapshot(Dir.Path());
    const ProcessResult help = Run({"de.po", "--help"});
    EXPECT_EQ(help.ExitStatus, 0);
    EXPECT_THAT(help.Stdout, ::testing::StartsWith(kSynopsis));
    for (const char* option :
         {"\n  --keep-layout ", "\n  --strip=KINDS ", "\n  --width=N ", "\n  --no-wrap ",
          "\n  --line-ends=crlf ", "\n  --line-ends=lf ", "\n  --line-ends=keep ", "\n  --check ",
          "\n  --stdout ", "\n  --quiet ", "\n  --no-backup ", "\n  --help ", "\n  --version ", "\n  -- "})
        EXPECT_THAT(help.Stdout, ::testing::HasSubstr(option));
    EXPECT_THAT(help.Stdout, ::testing::EndsWith("\n"));
    EXPECT_EQ(help.Stderr, "");

    const ProcessResult version = Run({"--version", "de.po"});
    EXPECT_EQ(version.ExitStatus, 0);
    EXPECT_EQ(version.Stdout, "kalvane " KALVANE_VERSION "\n");
    EXPECT_THAT(KALVANE_VERSION, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
    EXPECT_EQ(version.Stderr, "");
    EXPECT_EQ(Snapshot(Dir.Path()), before);
}

// ---------------------------------------------------------------------------------
// --check, --stdout and "-", --quiet, --no-backup

std::string WithLineEnds(std::string text, const std::string& lineEnd)
{
    // Brings CR LF down to LF first; otherwise turning LF into CR LF would leave two CR characters
    // in a text that already had one. The "\n" written inside a msgstr is a backslash and a letter
    // and is not affected.
    std::erase(text, '\r');
    std::string out;
    for (const char c : text)
        out += c == '\n' ? lineEnd : std::string(1, c);
    return out;
}

// Every name below the folder with its content and its times: what a run that writes
// nothing must leave exactly as it was.
DirState SnapshotWithTimes(const fs::path& dir)
{
    DirState state = Snapshot(dir);
    for (auto& [name, description] : state)
        description += "\n" + Times(dir / name);
    state["."] = Times(dir);
    return state;
}

// --check reads each catalogue as a run would and touches nothing: no temporary file,
// no backup, no lock (a lock held elsewhere does not keep it out); the status says
// whether any would change.
TEST_F(EndToEnd, CheckTouchesNothingAndTellsWhatWouldChange)
{
    Put(*this / "clean.po", kStripped);
    Put(*this / "dirty.po", kCatalogue);
    Put(*this / "empty.po", "\n");
    Put(*this / "bad.po", kMalformed);
    Put(*this / "lf.po", WithLineEnds(kStripped, "\n"));
    fs::create_symlink("dirty.po", *this / "link.po");
    const std::string dirty = "Processing file: dirty.po\n3 entries found!\nWould be changed.\n";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string stdoutText;
        std::string stderrText;
    };
    const Case cases[] = {
        {{"--check", "clean.po"}, 0, Found("clean.po", kCatalogueEntries) + kAlreadyClean, ""},
        {{"--check", "clean.po", "empty.po"},
         0,
         Found("clean.po", kCatalogueEntries) + kAlreadyClean +
             "Processing file: empty.po\nNo entries found - nothing was changed!\n",
         ""},
        {{"--check", "dirty.po"}, 1, kBanner + dirty, ""},
        {{"--check", "clean.po", "dirty.po"},
         1,
         Found("clean.po", kCatalogueEntries) + kAlreadyClean + dirty,
         ""},
        {{"--check", "link.po"}, 1, Found("link.po", kCatalogueEntries) + "Would be changed.\n", ""},
        // The line ends asked for are part of what a run would write.
        {{"--check", "lf.po"}, 1, Found("lf.po", kCatalogueEntries) + "Would be changed.\n", ""},
        {{"--check", "--line-ends=keep", "lf.po"}, 0, Found("lf.po", kCatalogueEntries) + kAlreadyClean, ""},
        // The kept layout: a catalogue without auto comments is clean, whatever its layout.
        {{"--check", "--keep-layout", "clean.po", "lf.po"},
         0,
         Found("clean.po", kCatalogueEntries) + kAlreadyClean + "Processing file: lf.po\n" +
             std::to_string(kCatalogueEntries) + " entries found!\n" + kAlreadyClean,
         ""},
        {{"--keep-layout", "--check", "dirty.po"}, 1, kBanner + dirty, ""},
        {{"--check", "--keep-layout", "bad.po"},
         1,
         Processing("bad.po") + "Error in line 4 of po file!\n",
         "bad.po:4: the unknown keyword \"bogus\" in: bogus\n"},
        {{"--check", "bad.po", "missing.po"},
         1,
         Processing("bad.po") + "Error in line 4 of po file!\nFile not found: missing.po\n",
         "bad.po:4: the unknown keyword \"bogus\" in: bogus\n"},
        // Quiet: only the catalogues that would change, and the failures.
        {{"--check", "--quiet", "clean.po", "empty.po"}, 0, "", ""},
        {{"--check", "--quiet", "clean.po", "dirty.po", "link.po", "bad.po"},
         1,
         "Error in line 4 of po file!\n",
         "dirty.po: would be changed\nlink.po: would be changed\nbad.po:4: the unknown keyword \"bogus\" in: "
         "bogus\n"},
    };
    const DirState before = SnapshotWithTimes(Dir.Path());
    const TFlockHolder elsewhere(*this / "dirty.po");
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& argument : c.arguments)
            trace += argument + " ";
        SCOPED_TRACE(trace);
        const ProcessResult r = Run(c.arguments);
        EXPECT_EQ(r.ExitStatus, c.status);
        EXPECT_EQ(r.Stdout, c.stdoutText);
        EXPECT_EQ(r.Stderr, c.stderrText);
        EXPECT_EQ(SnapshotWithTimes(Dir.Path()), before);
    }
}

// --stdout writes the catalogue's result to standard output as bytes and the texts to
// standard error, touching no file; "-" reads it from standard input.
TEST_F(EndToEnd, StdoutWritesTheResultAndTouchesNoFile)
{
    Put(*this / "de.po", kCatalogue);
    Put(*this / "lf.po", WithLineEnds(kCatalogue, "\n"));
    Put(*this / "comments.po", "# only a comment\r\n\n#. and another\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string input; // standard input, from this file
        std::string stdoutText;
        std::string stderrText;
    };
    const Case cases[] = {
        {{"--stdout", "de.po"}, "", kStripped, Found("de.po", kCatalogueEntries)},
        {{"de.po", "--stdout"}, "", kStripped, Found("de.po", kCatalogueEntries)},
        {{"-"}, "de.po", kStripped, Found("<stdin>", kCatalogueEntries)},
        {{"--stdout", "-"}, "de.po", kStripped, Found("<stdin>", kCatalogueEntries)},
        {{"--quiet", "-"}, "de.po", kStripped, ""},
        {{"--stdout", "--line-ends=keep", "lf.po"},
         "",
         WithLineEnds(kStripped, "\n"),
         Found("lf.po", kCatalogueEntries)},
        {{"--line-ends=keep", "-"},
         "lf.po",
         WithLineEnds(kStripped, "\n"),
         Found("<stdin>", kCatalogueEntries)},
        {{"--line-ends=lf", "-"},
         "de.po",
         WithLineEnds(kStripped, "\n"),
         Found("<stdin>", kCatalogueEntries)},
        // A catalogue without entries is its own result.
        {{"--stdout", "comments.po"},
         "",
         "# only a comment\r\n\n#. and another\n",
         Processing("comments.po") + "No entries found - nothing was changed!\n"},
        {{"-"},
         "comments.po",
         "# only a comment\r\n\n#. and another\n",
         Processing("<stdin>") + "No entries found - nothing was changed!\n"},
    };
    const DirState before = SnapshotWithTimes(Dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        ProcessOptions options;
        if (!c.input.empty())
            options.StdinFrom = *this / c.input;
        const ProcessResult r = Run(c.arguments, options);
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stdout, c.stdoutText);
        EXPECT_EQ(r.Stderr, c.stderrText);
        EXPECT_EQ(SnapshotWithTimes(Dir.Path()), before);
    }
}

// Whatever the options, the result of a run is clean for a run with the same options:
// --stdout gives what the run writes, --check finds that clean, and a run leaves it
// alone; with other options it may not be.
TEST_F(EndToEnd, TheResultIsCleanForTheSameOptions)
{
    const std::vector<std::vector<std::string>> optionSets = {
        {},
        {"--line-ends=lf"},
        {"--strip=references"},
        {"--strip=extracted,previous", "--line-ends=keep"},
        {"--strip=line-numbers", "--width=79"},
        {"--no-wrap"},
        {"--width=10", "--strip=other"},
    };
    Put(*this / "de.po", kCatalogue);
    for (const std::vector<std::string>& options : optionSets) {
        std::string trace;
        for (const std::string& option : options)
            trace += option + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"--stdout", "de.po"});
        const ProcessResult result = Run(arguments);
        ASSERT_EQ(result.ExitStatus, 0) << result.Stderr;
        Put(*this / "result.po", result.Stdout);
        const DirState before = SnapshotWithTimes(Dir.Path());

        arguments = options;
        arguments.insert(arguments.end(), {"--check", "--quiet", "result.po"});
        const ProcessResult check = Run(arguments);
        EXPECT_EQ(check.ExitStatus, 0) << check.Stderr;
        EXPECT_EQ(check.Stderr, "");
        EXPECT_EQ(SnapshotWithTimes(Dir.Path()), before);
        arguments = options;
        arguments.push_back("result.po");
        const ProcessResult run = Run(arguments);
        EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
        EXPECT_EQ(run.Stdout, Found("result.po", kCatalogueEntries) + kAlreadyClean);
        // The files as they were; the folder saw the new file come and go.
        DirState after = SnapshotWithTimes(Dir.Path());
        after["."] = before.at(".");
        EXPECT_EQ(after, before);
        if (!options.empty() && options.front().starts_with("--strip")) {
            // The default strips more, so it would change the result.
            const ProcessResult all = Run({"--check", "--quiet", "result.po"});
            EXPECT_EQ(all.ExitStatus, 1);
            EXPECT_EQ(all.Stderr, "result.po: would be changed\n");
        }
        fs::remove(*this / "result.po");
    }
}

// A catalogue that is refused writes nothing to standard output: status 1, and the
// reasons on standard error.
TEST_F(EndToEnd, StdoutOfARefusedCatalogueIsEmpty)
{
    Put(*this / "bad.po", kMalformed);
    Put(*this / "twice.po", kDuplicate);
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string stderrPattern;
    };
    const Case cases[] = {
        {{"--stdout", "bad.po"},
         "",
         EscapeRegex(Processing("bad.po") +
                     "Error in line 4 of po file!\nbad.po:4: the unknown keyword \"bogus\" in: bogus\n")},
        {{"-"},
         "bad.po",
         EscapeRegex(Processing("<stdin>") +
                     "Error in line 4 of po file!\n<stdin>:4: the unknown keyword \"bogus\" in: bogus\n")},
        {{"--quiet", "-"},
         "bad.po",
         EscapeRegex("Error in line 4 of po file!\n<stdin>:4: the unknown keyword \"bogus\" in: bogus\n")},
        {{"--stdout", "missing.po"}, "", EscapeRegex(kBanner + "File not found: missing.po\n")},
        {{"--keep-layout", "-"},
         "bad.po",
         EscapeRegex(Processing("<stdin>") +
                     "Error in line 4 of po file!\n<stdin>:4: the unknown keyword \"bogus\" in: bogus\n")},
        {{"--stdout", "--keep-layout", "twice.po"},
         "",
         EscapeRegex(Processing("twice.po")) +
             ReportPattern("Exception", "This list of translations cannot handle MsgId duplicates\\. Please "
                                        "remove the duplicate of \"a\"\\.") +
             EscapeRegex("twice.po:4: the same message was already defined at line 1\n")},
        {{"--stdout", "twice.po"},
         "",
         EscapeRegex(Processing("twice.po")) +
             ReportPattern("Exception", "This list of translations cannot handle MsgId duplicates\\. Please "
                                        "remove the duplicate of \"a\"\\.") +
             EscapeRegex("twice.po:4: the same message was already defined at line 1\n")},
    };
    const DirState before = SnapshotWithTimes(Dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        ProcessOptions options;
        if (!c.input.empty())
            options.StdinFrom = *this / c.input;
        const ProcessResult r = Run(c.arguments, options);
        EXPECT_EQ(r.ExitStatus, 1);
        EXPECT_EQ(r.Stdout, "");
        EXPECT_TRUE(std::regex_match(r.Stderr, std::regex(c.stderrPattern))) << r.Stderr;
        EXPECT_EQ(SnapshotWithTimes(Dir.Path()), before);
    }
}

// A standard output that cannot take the result fails the run.
TEST_F(EndToEnd, StdoutThatCannotBeWrittenFails)
{
    Put(*this / "de.po", kCatalogue);
    ProcessOptions options;
    options.StdoutTo = "/dev/full";
    const ProcessResult r = Run({"--stdout", "de.po"}, options);
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_TRUE(std::regex_match(
        r.Stderr,
        std::regex(EscapeRegex(Found("de.po", kCatalogueEntries)) +
                   ReportPattern("EInOutError", "Cannot write to standard output\\. No space left on "
                                                "device\\."))))
        << r.Stderr;
    EXPECT_EQ(ReadBytes(*this / "de.po"), kCatalogue);
}

// --quiet leaves out the progress texts and keeps every failure and its reason.
TEST_F(EndToEnd, QuietKeepsOnlyFailures)
{
    Put(*this / "de.po", kCatalogue);
    Put(*this / "bad.po", kMalformed);
    Put(*this / "empty.po", "");
    const ProcessResult r = Run({"--quiet", "de.po", "missing.po", "bad.po", "empty.po", "de.po"});
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Stdout, "File not found: missing.po\nError in line 4 of po file!\n");
    EXPECT_EQ(r.Stderr, "bad.po:4: the unknown keyword \"bogus\" in: bogus\n");
    EXPECT_EQ(ReadBytes(*this / "de.po"), kStripped);
    EXPECT_EQ(ReadBytes(*this / "de.po.bak"), kCatalogue);

    const ProcessResult clean = Run({"--quiet", "de.po"});
    EXPECT_EQ(clean.ExitStatus, 0);
    EXPECT_EQ(clean.Stdout, "");
    EXPECT_EQ(clean.Stderr, "");
}

// --no-backup puts the new content in place and keeps no backup; one that was there
// stays as it is.
TEST_F(EndToEnd, NoBackupLeavesTheBackupAsItIs)
{
    for (const bool oldBackup : {false, true}) {
        SCOPED_TRACE(oldBackup);
        Put(*this / "de.po", kCatalogue, fs::perms(0640));
        if (oldBackup)
            Put(*this / "de.po.bak", "a backup of the user's own\n");
        DirState expect = Snapshot(Dir.Path());
        expect["de.po"] = File(kStripped, 0640);
        const ProcessResult r = Run({"--no-backup", "de.po"});
        EXPECT_EQ(r.ExitStatus, 0);
        EXPECT_EQ(r.Stdout, Found("de.po", kCatalogueEntries));
        EXPECT_EQ(r.Stderr, "");
        EXPECT_EQ(Snapshot(Dir.Path()), expect);
        const ProcessResult again = Run({"--no-backup", "de.po"});
        EXPECT_EQ(again.Stdout, Found("de.po", kCatalogueEntries) + kAlreadyClean);
        EXPECT_EQ(Snapshot(Dir.Path()), expect);
        fs::remove(*this / "de.po.bak");
    }
}

// ---------------------------------------------------------------------------------
// In a Git repository: the tool as a clean filter and as a diff text conversion

// kCatalogue without its auto comment lines, every other byte as it was: what
// --keep-layout makes of it.
const std::string kKeptLayout = "# Translator comment\n"
                                "#\n"
                                "msgid \"\"\n"
                                "msgstr \"\"\n"
                                "\"Project-Id-Version: demo 1.0\\n\"\n"
                                "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                                "\n"
                                "# Keep it short.\n"
                                "#, fuzzy, c-format\n"
                                "msgid \"Hello %s!\"\n"
                                "msgstr \"Hallo %s!\"\n"
                                "\n"
                                "#~ msgid \"Old\"\n"
                                "#~ msgstr \"Alt\"\n";

class InAGitRepository : public EndToEnd {
protected:
    void SetUp() override
    {
        FGit = FindProgram("git");
        if (FGit.empty())
            GTEST_SKIP() << "git is not installed";
        ASSERT_EQ(Git({"init", "-q"}).ExitStatus, 0);
        Put(*this / ".gitattributes", "*.po filter=po diff=po\n");
    }
    // git in the scratch repository, with no configuration of the machine's or the user's.
    ProcessResult Git(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all = {
            "-c", "user.name=Test", "-c", "user.email=test@kalvane.invalid", "-c", "init.defaultBranch=main"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ProcessOptions options = InDir(Dir.Path());
        options.Environment = {{"LC_ALL", "C.UTF-8"},
                               {"LANGUAGE", ""},
                               {"GIT_CONFIG_NOSYSTEM", "1"},
                               {"GIT_CONFIG_GLOBAL", "/dev/null"},
                               {"HOME", Dir.Path().string()}};
        return testutil::RunProcess(FGit, all, options);
    }
    void Configure(const std::string& key, const std::string& kalvaneArguments)
    {
        ASSERT_EQ(Git({"config", key, "'" + kExe.string() + "' " + kalvaneArguments}).ExitStatus, 0);
    }
    // The clean filter: what git add stores is the catalogue as the tool leaves it; the
    // work tree keeps its comments, and counts as unchanged.
    void CheckCleanFilter(const std::string& kalvaneArguments, const std::string& stored)
    {
        Configure("filter.po.clean", kalvaneArguments);
        ASSERT_EQ(Git({"config", "filter.po.required", "true"}).ExitStatus, 0);
        Put(*this / "de.po", kCatalogue);
        const ProcessResult add = Git({"add", ".gitattributes", "de.po"});
        ASSERT_EQ(add.ExitStatus, 0) << add.Stderr;
        EXPECT_EQ(Git({"show", ":de.po"}).Stdout, stored);
        EXPECT_EQ(ReadBytes(*this / "de.po"), kCatalogue);
        EXPECT_EQ(Git({"diff", "--exit-code", "--", "de.po"}).ExitStatus, 0);
        for (const char* name : {"de.po.bak", "de.po.tmp"})
            EXPECT_FALSE(fs::exists(*this / name)) << name;

        // A catalogue that the tool refuses is not added at all.
        Put(*this / "bad.po", kMalformed);
        const ProcessResult refused = Git({"add", "bad.po"});
        EXPECT_NE(refused.ExitStatus, 0);
        EXPECT_THAT(refused.Stderr,
                    ::testing::HasSubstr("<stdin>:4: the unknown keyword \"bogus\" in: bogus"));
        EXPECT_EQ(Git({"ls-files", "bad.po"}).Stdout, "");
    }
    // The text conversion: a diff of a changed translation shows that change and none of
    // the auto comments that changed beside it.
    void CheckTextConversion(const std::string& kalvaneArguments)
    {
        Put(*this / "de.po", kCatalogue);
        ASSERT_EQ(Git({"add", "de.po"}).ExitStatus, 0);
        ASSERT_EQ(Git({"commit", "-qm", "catalogue"}).ExitStatus, 0);
        Configure("diff.po.textconv", kalvaneArguments);
        std::string changed = kCatalogue;
        changed.replace(changed.find("Hallo"), 5, "Servus");
        changed.replace(changed.find("main.c:12"), 9, "main.c:99");
        Put(*this / "de.po", changed);
        const ProcessResult diff = Git({"diff", "--", "de.po"});
        ASSERT_EQ(diff.ExitStatus, 0) << diff.Stderr;
        EXPECT_THAT(diff.Stdout, ::testing::HasSubstr("\n-msgstr \"Hallo %s!\"\n+msgstr \"Servus %s!\"\n"));
        EXPECT_THAT(diff.Stdout, ::testing::Not(::testing::ContainsRegex("\n[-+]#[.:|%]")));
        EXPECT_THAT(diff.Stdout, ::testing::Not(::testing::HasSubstr("\r")));
        EXPECT_EQ(ReadBytes(*this / "de.po"), changed);
    }

private:
    fs::path FGit;
};

TEST_F(InAGitRepository, CleanFilterStoresTheStrippedCatalogue)
{
    CheckCleanFilter("--stdout -", kStripped);
}

TEST_F(InAGitRepository, CleanFilterWithTheLineEndsOfTheWorkTree)
{
    CheckCleanFilter("--stdout --line-ends=keep -", WithLineEnds(kStripped, "\n"));
}

TEST_F(InAGitRepository, TextConversionShowsTheChangeWithoutAutoComments)
{
    CheckTextConversion("--stdout --line-ends=lf");
}

// The forms that a repository's configuration uses: only the auto comment lines go, so
// the stored catalogue differs from the work tree's in exactly those.
TEST_F(InAGitRepository, CleanFilterKeepsTheLayout)
{
    CheckCleanFilter("--stdout --keep-layout -", kKeptLayout);
}

TEST_F(InAGitRepository, TextConversionKeepsTheLayout)
{
    CheckTextConversion("--stdout --keep-layout");
}

// Each choice of line ends on catalogues with LF, CR LF and CR alone; a second run in
// the same mode changes nothing.
TEST_F(EndToEnd, LineEndsAsAsked)
{
    struct Input {
        const char* name;
        std::string lineEnd;
    };
    const Input inputs[] = {{"LF", "\n"}, {"CR LF", "\r\n"}, {"CR", "\r"}};
    struct Mode {
        std::vector<std::string> options;
        // The line end written for an input whose lines end so.
        std::string (*written)(const std::string& input);
    };
    const Mode modes[] = {
        {{}, [](const std::string&) { return std::string("\r\n"); }},
        {{"--line-ends=crlf"}, [](const std::string&) { return std::string("\r\n"); }},
        {{"--line-ends=lf"}, [](const std::string&) { return std::string("\n"); }},
        {{"--line-ends=keep"},
         [](const std::string& input) { return std::string(input == "\n" ? "\n" : "\r\n"); }},
    };
    for (const Mode& mode : modes) {
        for (const Input& input : inputs) {
            SCOPED_TRACE(std::string(input.name) + " " + (mode.options.empty() ? "" : mode.options[0]));
            const std::string catalogue = WithLineEnds(kCatalogue, input.lineEnd);
            const std::string expect = WithLineEnds(kStripped, mode.written(input.lineEnd));
            Put(*this / "de.po", catalogue);
            std::vector<std::string> arguments = mode.options;
            arguments.push_back("de.po");
            const ProcessResult first = Run(arguments);
            EXPECT_EQ(first.ExitStatus, 0);
            EXPECT_EQ(first.Stdout, Found("de.po", kCatalogueEntries));
            EXPECT_EQ(first.Stderr, "");
            EXPECT_EQ(Snapshot(Dir.Path()),
                      (DirState{{"de.po", File(expect)}, {"de.po.bak", File(catalogue)}}));

            const ProcessResult second = Run(arguments);
            EXPECT_EQ(second.ExitStatus, 0);
            EXPECT_EQ(second.Stdout, first.Stdout + kAlreadyClean);
            EXPECT_EQ(Snapshot(Dir.Path()),
                      (DirState{{"de.po", File(expect)}, {"de.po.bak", File(catalogue)}}));
            fs::remove(*this / "de.po.bak");
        }
    }
}

// The text with every line end, CR LF, LF or a lone CR, made lineEnd.
std::string EveryLineEnd(std::string_view text, const std::string& lineEnd)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i] == '\r' || text[i] == '\n' ? lineEnd : std::string(1, text[i]);
    }
    return out;
}

// With --keep-layout every line stays as it was but the auto comments: the header after
// a message, the wrapping and escapes, the line ends; --line-ends=lf or crlf still turns
// them all into one. A refusal leaves everything as it was, and a second run finds the
// catalogue clean.
TEST_F(EndToEnd, KeptLayoutChangesOnlyTheAutoCommentLines)
{
    const std::string catalogue = "#. extracted\r\n"
                                  "#: a.c:1\r\n"
                                  "\r\n"
                                  "msgid \"a\\x41\"\n"
                                  "\"b\"\n"
                                  "msgstr \"\"\n"
                                  "  #: b.c:2\n"
                                  "\n"
                                  "# kept\r"
                                  "#| msgid \"old\"\r"
                                  "msgid \"\"\r"
                                  "msgstr \"\"\r"
                                  "\"Content-Type: text/plain; charset=UTF-8\\n\"\r";
    const std::string kept = "msgid \"a\\x41\"\n"
                             "\"b\"\n"
                             "msgstr \"\"\n"
                             "\n"
                             "# kept\r"
                             "msgid \"\"\r"
                             "msgstr \"\"\r"
                             "\"Content-Type: text/plain; charset=UTF-8\\n\"\r";
    const struct {
        std::vector<std::string> options;
        std::string expect;
    } cases[] = {
        {{"--keep-layout"}, kept},
        {{"--line-ends=keep", "--keep-layout"}, kept},
        {{"--keep-layout", "--line-ends=lf"}, EveryLineEnd(kept, "\n")},
        {{"--line-ends=crlf", "--keep-layout"}, EveryLineEnd(kept, "\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options.back());
        Put(*this / "de.po", catalogue);
        std::vector<std::string> arguments = c.options;
        arguments.push_back("de.po");
        const ProcessResult first = Run(arguments);
        EXPECT_EQ(first.ExitStatus, 0) << first.Stderr;
        EXPECT_EQ(first.Stdout, Found("de.po", 2));
        EXPECT_EQ(Snapshot(Dir.Path()),
                  (DirState{{"de.po", File(c.expect)}, {"de.po.bak", File(catalogue)}}));
        // The result is clean: a second run leaves it, and its backup, alone.
        const ProcessResult second = Run(arguments);
        EXPECT_EQ(second.ExitStatus, 0);
        EXPECT_THAT(second.Stdout, testing::HasSubstr("Already clean - nothing was changed!"));
        EXPECT_EQ(Snapshot(Dir.Path()),
                  (DirState{{"de.po", File(c.expect)}, {"de.po.bak", File(catalogue)}}));
        fs::remove(*this / "de.po.bak");
    }
    Put(*this / "de.po", "#. a\nmsgid \"a\"\nmsgstr \"\"\n\n#. b\nmsgid \"a\"\nmsgstr \"\"\n");
    const DirState before = Snapshot(Dir.Path());
    const ProcessResult duplicate = Run({"--keep-layout", "de.po"});
    EXPECT_EQ(duplicate.ExitStatus, 1);
    EXPECT_THAT(duplicate.Stderr,
                testing::HasSubstr("de.po:5: the same message was already defined at line 1"));
    EXPECT_EQ(Snapshot(Dir.Path()), before);
}

// Keep goes by each catalogue's own first line end, also in one run over many, and a
// catalogue with no line end at all gets CR LF.
TEST_F(EndToEnd, KeptLineEndsAreEachCataloguesOwn)
{
    const std::string header = "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n";
    const std::string headerStripped = "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n\n";
    struct Case {
        const char* name;
        std::string catalogue;
        std::string expect;
    };
    // "lf-first.po" begins with LF and goes on with CR LF, and the whole file becomes LF;
    // "crlf-first.po" is the reverse. "none.po" has a msgid and nothing else: it gets CR LF and
    // also gains a msgstr line.
    const Case cases[] = {
        {"lf.po", header, headerStripped},
        {"crlf.po", WithLineEnds(header, "\r\n"), WithLineEnds(headerStripped, "\r\n")},
        {"lf-first.po", "msgid \"\"\nmsgstr \"\"\r\n\"Language: de\\n\"\r\n", headerStripped},
        {"crlf-first.po", "msgid \"\"\r\nmsgstr \"\"\n\"Language: de\\n\"\n",
         WithLineEnds(headerStripped, "\r\n")},
        {"none.po", "msgid \"\"", "msgid \"\"\r\nmsgstr \"\"\r\n\"\"\r\n\r\n"},
    };
    // All catalogues go into a single run, so a line end remembered from one catalogue would show
    // up in the next.
    std::vector<std::string> arguments = {"--line-ends=keep"};
    for (const Case& c : cases) {
        Put(*this / c.name, c.catalogue);
        arguments.push_back(c.name);
    }
    const ProcessResult r = Run(arguments);
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadBytes(*this / c.name), c.expect);
        // The backup keeps the mixed line ends as they were; only the new file is made uniform.
        EXPECT_EQ(ReadBytes(*this / (std::string(c.name) + ".bak")), c.catalogue);
    }
}

// The manual page's source with the escapes that it uses for plain characters undone.
std::string ManualText()
{
    std::string text = ReadBytes(KALVANE_MANUAL);
    for (const auto& [escape, plain] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(aq", "'"}}) {
        // The search goes on one character further, just behind the replacement, which is one
        // character long in both cases. So "\-\-help" becomes "--help" in two steps.
        for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at + 1))
            text.replace(at, escape.size(), plain);
    }
    return text;
}

// The manual page tells of every option that --help shows, shows every example of
// --help and the version of the tool.
TEST_F(EndToEnd, ManualPageAgreesWithHelp)
{
    const ProcessResult help = Run({"--help"});
    ASSERT_EQ(help.ExitStatus, 0);
    const std::string manual = ManualText();
    EXPECT_THAT(manual, ::testing::StartsWith(".TH KALVANE 1 "));
    EXPECT_THAT(manual.substr(0, manual.find('\n')), ::testing::HasSubstr("\"kalvane " KALVANE_VERSION "\""));
    std::istringstream lines(help.Stdout);
    bool examples = false;
    int options = 0;
    int shown = 0;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_THAT(line, ::testing::Not(::testing::EndsWith("\r")));
        if (line == "Examples:") {
            examples = true;
        } else if (examples && line.rfind("  ", 0) == 0) {
            EXPECT_THAT(manual, ::testing::HasSubstr("\n" + line.substr(2) + "\n"));
            ++shown;
        } else if (line.rfind("  --", 0) == 0) {
            const std::string option = line.substr(2, line.find(' ', 2) - 2);
            EXPECT_THAT(manual, ::testing::HasSubstr("\n.TP\n.B " + option + "\n"));
            ++options;
        }
    }
    EXPECT_EQ(options, 14);
    EXPECT_EQ(shown, 6);
}

} // namespace

// Where GNU msgfmt would refuse what the tool reads, standard error says where and why,
// ten times at most per catalogue and then how many more; the run does its job.
TEST_F(EndToEnd, WarningsNameWhereGnuMsgfmtWouldRefuse)
{
    std::string many;
    std::string expected;
    for (int i = 0; i < 13; ++i) {
        many += "MSGID \"" + std::to_string(i) + "\"\nmsgstr \"x\"\n\n";
        if (i < 10)
            expected += "w.po:" + std::to_string(3 * i + 1) +
                        ": warning: the keyword \"MSGID\" is not in lower case, which GNU msgfmt refuses\n";
    }
    Put(*this / "w.po", many);
    Put(*this / "one.po", "msgid \"a\"\n\nmsgid \"b\"\nmsgstr \"c\"\n");
    Put(*this / "clean.po", kCatalogue);
    const ProcessResult r = Run({"w.po", "one.po", "clean.po"});
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stderr, expected + "w.po: 3 more warnings\n" +
                            "one.po:1: warning: a message without msgstr, which GNU msgfmt refuses\n");
    EXPECT_TRUE(fs::exists(*this / "w.po.bak"));
    EXPECT_TRUE(fs::exists(*this / "clean.po.bak"));
}

namespace {

// One line of the catalogue with every kind of comment: the kind that --strip names
// for it (empty for lines that always stay) and, for a "#:" line, what it becomes
// without line numbers (empty when it goes: its files were named before in the entry).
struct KindLine {
    std::string kind;
    std::string line;
    std::string withoutLineNumbers;
};

// In the order in which the writer puts them, so that the output is the lines that
// stay; an empty line ends each entry.
const std::vector<KindLine> kKindLines = {
    {"", "# Translator comment", ""},
    {"", "#", ""},
    {"", "msgid \"\"", ""},
    {"", "msgstr \"\"", ""},
    {"", "\"Project-Id-Version: kinds 1.0\\n\"", ""},
    {"", "\"Content-Type: text/plain; charset=UTF-8\\n\"", ""},
    {"", "", ""},
    {"", "# translator", ""},
    {"", "#", ""},
    {"extracted", "#. extracted", ""},
    {"references", "#: src/a.c:12 src/a.c:40 src/b.c:3", "#: src/a.c src/b.c"},
    {"references", "#: C:\\src\\win.c:7 a:b.c:3 nonum.c", "#: C:\\src\\win.c a:b.c nonum.c"},
    {"references", "#: src/b.c:9", ""},
    {"other", "#TODO check", ""},
    {"other", "## note", ""},
    {"", "#, fuzzy, c-format", ""},
    {"previous", "#| msgid \"Hello\"", ""},
    {"", "msgid \"Hello %s!\"", ""},
    {"", "msgstr \"Hallo %s!\"", ""},
    {"", "", ""},
    {"references", "#: src/c.c", "#: src/c.c"},
    {"extracted", "#. a block of comments alone", ""},
    {"", "", ""},
    {"", "#~| msgid \"Older\"", ""},
    {"", "#~ msgid \"Old\"", ""},
    {"", "#~ msgstr \"Alt\"", ""},
    {"", "", ""},
};

} // namespace

// Each choice of kinds removes exactly the lines of its kinds; references override
// line-numbers; a block of comments that loses every line leaves no empty line behind.
TEST_F(EndToEnd, StripRemovesTheKindsNamed)
{
    std::string catalogue;
    for (const KindLine& l : kKindLines)
        catalogue += l.line + "\n";
    struct Case {
        std::vector<std::string> options;
        std::set<std::string> kinds;
        bool lineNumbers;
    };
    const std::set<std::string> every = {"extracted", "references", "previous", "other"};
    const Case cases[] = {
        {{}, every, false},
        {{"--strip=all"}, every, false},
        {{"--strip=extracted"}, {"extracted"}, false},
        {{"--strip=references"}, {"references"}, false},
        {{"--strip=previous"}, {"previous"}, false},
        {{"--strip=other"}, {"other"}, false},
        {{"--strip=extracted,references,previous"}, {"extracted", "references", "previous"}, false},
        {{"--strip=line-numbers"}, {}, true},
        {{"--strip=line-numbers,other"}, {"other"}, true},
        {{"--strip=references,line-numbers"}, {"references"}, false},
        {{"--strip=line-numbers,all"}, every, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::string expected;
        bool blockLeft = false; // a line of the block of comments alone stays
        for (std::size_t i = 0; i < kKindLines.size(); ++i) {
            const KindLine& l = kKindLines[i];
            const bool inBlock = i >= 20 && i <= 22;
            std::string line = l.line;
            if (c.kinds.count(l.kind) != 0)
                continue;
            if (l.kind == "references" && c.lineNumbers) {
                line = l.withoutLineNumbers;
                if (line.empty())
                    continue;
            }
            if (inBlock && !line.empty())
                blockLeft = true;
            if (inBlock && line.empty() && !blockLeft)
                continue;
            expected += line + "\n";
        }
        Put(*this / "kinds.po", catalogue);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--line-ends=lf", "kinds.po"});
        const ProcessResult r = Run(arguments);
        EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
        EXPECT_EQ(r.Stderr, "");
        if (expected == catalogue) {
            EXPECT_THAT(r.Stdout, ::testing::HasSubstr("Already clean - nothing was changed!"));
        }
        EXPECT_EQ(ReadBytes(*this / "kinds.po"), expected);
        // Stable: the tool's own output is already what it makes of it.
        const ProcessResult second = Run(arguments);
        EXPECT_EQ(second.ExitStatus, 0) << second.Stderr;
        EXPECT_EQ(ReadBytes(*this / "kinds.po"), expected);
    }
}

// A refused --strip or --width touches no file and exits with status 2.
TEST_F(EndToEnd, StripAndWidthValuesAreRefused)
{
    struct Case {
        std::string argument;
        std::string reason;
    };
    const Case cases[] = {
        {"--strip=extracted,bogus",
         "Unknown value in \"--strip=extracted,bogus\": --strip takes a comma-separated "
         "list of extracted, references, previous, other, line-numbers and all."},
        {"--strip",
         "Unknown value in \"--strip\": --strip takes a comma-separated list of extracted, references, "
         "previous, other, line-numbers and all."},
        {"--width=9", "Unknown value in \"--width=9\": --width takes a number from 10 to 10000."},
        {"--width=10001", "Unknown value in \"--width=10001\": --width takes a number from 10 to 10000."},
        {"--width=x", "Unknown value in \"--width=x\": --width takes a number from 10 to 10000."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        Put(*this / "de.po", kCatalogue);
        const ProcessResult r = Run({c.argument, "de.po"});
        EXPECT_EQ(r.ExitStatus, 2);
        EXPECT_EQ(r.Stdout, "");
        // The reason is the first line, whatever ends console lines.
        EXPECT_THAT(r.Stderr, ::testing::StartsWith(c.reason));
        EXPECT_THAT(r.Stderr.substr(c.reason.size()), ::testing::ContainsRegex("^\r?\n"));
        EXPECT_EQ(ReadBytes(*this / "de.po"), kCatalogue);
        EXPECT_FALSE(fs::exists(*this / "de.po.bak"));
    }
}

// --width cuts values at its width with the same rule, --no-wrap not at all; the
// default stays 70.
TEST_F(EndToEnd, WidthAndNoWrapLayOutValues)
{
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen";
    const std::string x75(75, 'x');
    const std::string catalogue = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                                  "msgid \"" +
                                  words +
                                  "\"\nmsgstr \"a\\nb\"\n\n"
                                  "msgid \"" +
                                  x75 + "\"\nmsgstr \"\"\n";
    const std::string header70 =
        "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    const Case cases[] = {
        {{},
         header70 +
             "msgid \"one two three four five six seven eight nine ten eleven twelve \"\n\"thirteen\"\n"
             "msgstr \"a\\n\"\n\"b\"\n\nmsgid \"" +
             std::string(70, 'x') + "\"\n\"xxxxx\"\nmsgstr \"\"\n\n"},
        {{"--width=79"},
         header70 +
             "msgid \"one two three four five six seven eight nine ten eleven twelve \"\n\"thirteen\"\n"
             "msgstr \"a\\n\"\n\"b\"\n\nmsgid \"" +
             x75 + "\"\nmsgstr \"\"\n\n"},
        {{"--width=20"},
         "msgid \"\"\nmsgstr \"\"\n\"Content-Type: \"\n\"text/plain; \"\n\"charset=UTF-8\\n\"\n\n"
         "msgid \"one two three four \"\n\"five six seven \"\n\"eight nine ten \"\n\"eleven twelve \"\n"
         "\"thirteen\"\nmsgstr \"a\\n\"\n\"b\"\n\nmsgid \"" +
             std::string(20, 'x') + "\"\n\"" + std::string(20, 'x') + "\"\n\"" + std::string(20, 'x') +
             "\"\n\"" + std::string(15, 'x') + "\"\nmsgstr \"\"\n\n"},
        {{"--no-wrap"},
         header70 + "msgid \"" + words + "\"\nmsgstr \"\"\n\"a\\n\"\n\"b\"\n\nmsgid \"" + x75 +
             "\"\nmsgstr \"\"\n\n"},
        {{"--width=10", "--no-wrap"},
         header70 + "msgid \"" + words + "\"\nmsgstr \"\"\n\"a\\n\"\n\"b\"\n\nmsgid \"" + x75 +
             "\"\nmsgstr \"\"\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        Put(*this / "de.po", catalogue);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--line-ends=lf", "de.po"});
        const ProcessResult r = Run(arguments);
        EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
        EXPECT_EQ(ReadBytes(*this / "de.po"), c.expected);
    }
}
