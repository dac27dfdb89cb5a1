// Windows only: what the platform layer does with the Windows functions themselves, run
// under Windows or Wine. The real command line, code pages, CompareStringW key order,
// the compiled catalogue, the safe replacement, the existence test and crash handling.
//
// Wine's collation tables are not Windows': only basic orders are checked, and the
// agreement of sort keys with CompareStringW, which must hold with any tables.
#include "CommandLine.h"
#include "ProcessWindows.h"
#include "TestUtil.h"
#include "platform/Catalogue.h"
#include "platform/Platform.h"
#include "platform/windows/MoCatalogue.h"
#include "platform/windows/WinApi.h"

#include <gmock/gmock.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace platform = poparser::platform;
using poparser::Exception;
using poparser::TPoEntry;
using poparser::TPoEntryList;
using testutil::ProcessOptions;
using testutil::ProcessResult;
using testutil::ReadBytes;
using testutil::ScratchDir;
using testutil::WriteBytes;

// A program under test where the environment variable names it (copies that run from
// a folder of their own, as an unprivileged user), else where the build made it.
fs::path ProgramPath(const wchar_t* variable, const char* built)
{
    // GetEnvironmentVariableW returns the length without the terminator on success, 0 for a
    // variable that is unset or empty, and the size it needs when the buffer is too small. So a
    // value of MAX_PATH characters or more fails the second test and the built path is used
    // instead of a half-filled buffer.
    wchar_t value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(variable, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? fs::path(value) : fs::path(built);
}

// Both paths are worked out during static initialisation, before a test runs, so a test that
// changes the environment cannot redirect them. The helper is one program with several behaviours,
// chosen by KALVANE_HELPER_MODE in its environment.
const fs::path kExe = ProgramPath(L"KALVANE_EXE", KALVANE_EXE);
const fs::path kHelper = ProgramPath(L"KALVANE_WINDOWS_HELPER", KALVANE_WINDOWS_HELPER);

std::wstring Wide(std::u16string_view text)
{
    // wchar_t has 16 bits on Windows, so each UTF-16 unit becomes one wchar_t. Copying by range
    // keeps surrogate pairs and an embedded U+0000, where a copy from a plain pointer would stop
    // at the zero.
    return std::wstring(text.begin(), text.end());
}

std::u16string FromWide(std::wstring_view text)
{
    // The reverse of Wide, with the same unit by unit copy; an unpaired surrogate would come
    // through unchanged as well.
    return std::u16string(text.begin(), text.end());
}

// The path of a UTF-16 file name inside a folder, without any narrow conversion.
fs::path Inside(const fs::path& folder, std::u16string_view name)
{
    return folder / fs::path(Wide(name));
}

// Text in a code page, a character it lacks as its default character (no look-alikes).
std::string InCodePage(std::u16string_view text, UINT codePage)
{
    const std::wstring wide = Wide(text);
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    // The first call has no output buffer and returns the number of bytes needed; the second fills
    // a string of exactly that size. The input length is given explicitly, so no terminator is
    // counted or written, and an empty text gives 0 and thus an empty string.
    const int n = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

int Sign(int value)
{
    // Brings a result of any size down to -1, 0 or 1. std::string::compare promises only a sign,
    // so without this it could not be set equal to a CompareStringW result.
    return (value > 0) - (value < 0);
}

// CompareStringW as the key order uses it: -1, 0 or 1.
int CompareKeys(std::u16string_view a, std::u16string_view b)
{
    const std::wstring x = Wide(a);
    const std::wstring y = Wide(b);
    // The lengths are passed so that U+0000 inside a key is compared like other characters and
    // does not end the text.
    const int result = CompareStringW(LOCALE_USER_DEFAULT, 0, x.data(), static_cast<int>(x.size()), y.data(),
                                      static_cast<int>(y.size()));
    EXPECT_NE(result, 0) << "CompareStringW failed: " << GetLastError();
    // CompareStringW answers 1, 2 or 3 for less, equal and greater, so subtracting CSTR_EQUAL (2)
    // gives -1, 0 or 1. A failed call returns 0 and comes out as -2, besides the failure recorded
    // above.
    return result - CSTR_EQUAL;
}

// Sets environment variables for the length of a test and puts back what was there.
class TEnvironment {
public:
    // Not copyable, because a copy would put the saved values back a second time, perhaps after
    // another test had changed them.
    TEnvironment() = default;
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;
    ~TEnvironment()
    {
        // Newest first matters when one variable is set twice. With LANG set to "a" and then "b",
        // FSaved holds the original and then "a"; going backwards restores "a" first and the
        // original last.
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it)
            SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
    // An empty value removes the variable.
    void Set(const wchar_t* name, std::wstring_view value)
    {
        wchar_t buffer[4096];
        // The value is read before it is overwritten. A variable that is not set yields 0 and is
        // saved as nullopt, which the destructor turns into a removal rather than an empty value.
        const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
        FSaved.emplace_back(name, n > 0 && n < 4096 ? std::optional<std::wstring>(buffer) : std::nullopt);
        // The view need not end in a zero, so it is copied into a std::wstring first. That
        // temporary lives until the end of the full expression, which covers the call.
        SetEnvironmentVariableW(name, value.empty() ? nullptr : std::wstring(value).c_str());
    }

private:
    // One entry for each call of Set, in the order of the calls; the destructor depends on that
    // order.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> FSaved;
};

fs::path CompiledCatalogue()
{
    // The catalogue is looked for from the folder above the one that holds this executable: for
    // X\bin\test_windows.exe it is X\share\locale\de\LC_MESSAGES\poparser.mo. The tests that use
    // it need that layout, whatever the working folder is.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path().parent_path() / "share" / "locale" / "de" / "LC_MESSAGES" /
           "poparser.mo";
}

bool IsReadOnly(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the read-only bit included, so without the first
    // test a missing file would count as read-only.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void SetReadOnly(const fs::path& path, bool readOnly)
{
    // The present attributes are read first so that only the read-only bit changes. An ASSERT that
    // fails here leaves this helper alone; the calling test goes on with the failure recorded.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), readOnly ? attributes | FILE_ATTRIBUTE_READONLY
                                                          : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}));
}

// The input most tests start from: LF line ends, a header entry and one message, hence the "2
// entries found!" in the expected outputs. The "#:" line is the automatic comment that a run has
// to remove.
const std::string kCatalogue = "msgid \"\"\n"
                               "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                               "\n"
                               "#: src/main.c:12\n"
                               "msgid \"Hello\"\n"
                               "msgstr \"Hallo\"\n";
// What a run makes of kCatalogue, byte for byte: CR LF line ends, no "#:" line, the header's text
// moved to a line of its own after an empty msgstr, and a blank line after every entry, the last
// included. Other expectations are derived from this text, so a change in the writer's format has
// to be made here first.
const std::string kStripped = "msgid \"\"\r\n"
                              "msgstr \"\"\r\n"
                              "\"Content-Type: text/plain; charset=UTF-8\\n\"\r\n"
                              "\r\n"
                              "msgid \"Hello\"\r\n"
                              "msgstr \"Hallo\"\r\n"
                              "\r\n";

// --- The real command line -------------------------------------------------------------

std::vector<std::string> HelperArguments(std::u16string_view afterProgramName)
{
    // The helper's "args" mode prints the arguments it worked out, one to a line, and this
    // function reads them back into a list.
    ProcessOptions options;
    options.Environment = {{"KALVANE_HELPER_MODE", "args"}};
    // The program's name is quoted because its path may contain blanks, which would otherwise turn
    // part of the path into arguments.
    const std::u16string line = u"\"" + FromWide(kHelper.native()) + u"\"" + std::u16string(afterProgramName);
    const ProcessResult result = testutil::RunCommandLine(kHelper, line, options);
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    std::vector<std::string> arguments;
    std::size_t begin = 0;
    // Only text closed by a line feed counts as an argument. No output therefore gives an empty
    // list, while a lone line feed gives one empty argument; the test cases rely on that
    // difference.
    for (std::size_t end; (end = result.Stdout.find('\n', begin)) != std::string::npos; begin = end + 1)
        arguments.push_back(result.Stdout.substr(begin, end - begin));
    return arguments;
}

TEST(WindowsCommandLine, TheRealCommandLineIsSplitByTheToolsRules)
{
    struct Case {
        std::u16string_view line; // after the program's name
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {u"", {}},
        {u" one two", {"one", "two"}},
        {u"\t one\ttwo ", {"one", "two"}},
        {u" \"with blank.po\" second", {"with blank.po", "second"}},
        {u" a\"b c\"d", {"ab cd"}},
        {u" \"\"", {}},
        {u" \"\" \"\"\"\" x", {"", "", "x"}},
        {u" x\"\"y", {"xy"}},
        {u" a \"\" b", {"a", "", "b"}},
        {u" C:\\dir\\ \"x\\\" y", {"C:\\dir\\", "x\\", "y"}},
        {u" \"open to the end", {"open to the end"}},
        {u" \u043F\u0443\u0442\u044C.po", {"\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C.po"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testutil::ToUtf8(c.line));
        // The expected strings are UTF-8, the form in which the helper prints; the Cyrillic case
        // would fail if the arguments had gone through a narrow code page on the way.
        EXPECT_EQ(HelperArguments(c.line), c.arguments);
    }
}

TEST(WindowsCommandLine, TheToolTakesItsCataloguesFromTheRealCommandLine)
{
    ScratchDir dir;
    // A folder with a blank in its name shows that the quoted part of the line reaches the tool as
    // one path.
    const fs::path folder = dir / "with blank";
    fs::create_directory(folder);
    const fs::path catalogue = folder / "de.po";
    WriteBytes(catalogue, kCatalogue);
    WriteBytes(dir / "fr.po", kCatalogue);
    ProcessOptions options;
    options.WorkingDirectory = dir.Path();
    // The missing file stands between two good ones on purpose: the run must report it, still
    // process fr.po, and remember the failure for its exit status.
    const ProcessResult result =
        testutil::RunCommandLine(kExe, u"kalvane.exe \"with blank\\de.po\" missing.po fr.po", options);
    EXPECT_EQ(result.ExitStatus, 1) << result.Stderr;
    EXPECT_EQ(result.Stdout, "Remove all auto comments from po file\r\n"
                             "Processing file: with blank\\de.po\r\n"
                             "2 entries found!\r\n"
                             "File not found: missing.po\r\n"
                             "Processing file: fr.po\r\n"
                             "2 entries found!\r\n");
    // The backup's name is the catalogue's name with ".bak" added, in the catalogue's own folder
    // and not in the working folder.
    EXPECT_EQ(ReadBytes(catalogue), kStripped);
    EXPECT_EQ(ReadBytes(folder / "de.po.bak"), kCatalogue);
    EXPECT_EQ(ReadBytes(dir / "fr.po"), kStripped);
    EXPECT_EQ(ReadBytes(dir / "fr.po.bak"), kCatalogue);

    for (const std::u16string_view line :
         {u"kalvane.exe", u"kalvane.exe \"\"", u"kalvane.exe \"\" \"\" x.po"}) {
        SCOPED_TRACE(testutil::ToUtf8(line));
        const ProcessResult usage = testutil::RunCommandLine(kExe, line, options);
        // With nothing but empty quotes, or no argument at all, the tool shows how it is called
        // and ends with 0. Once x.po follows, the two empty pairs are real arguments, so each is
        // reported as a file with an empty name and the status is 1.
        const bool pairsOnly = line.find(u"x.po") == std::u16string_view::npos;
        EXPECT_EQ(usage.ExitStatus, pairsOnly ? 0 : 1);
        if (pairsOnly)
            EXPECT_EQ(usage.Stdout, "Calling:\r\n  Kalvane <po-File>\r\n");
        else
            EXPECT_EQ(usage.Stdout, "Remove all auto comments from po file\r\nFile not found: \r\n"
                                    "File not found: \r\nFile not found: x.po\r\n");
    }
}

// The files of a folder and their contents; folders show as "<dir>".
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    // A map sorts by name, so two snapshots can be compared although directory_iterator promises
    // no order. Equality covers names and contents, so a leftover temporary, backup or lock file
    // shows up as a difference. Subfolders are not entered.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = entry.is_directory() ? "<dir>" : ReadBytes(entry.path());
    return files;
}

// Each case gets a fresh folder, runs the tool there once, and compares the exit status, both
// output streams and the whole folder afterwards.
TEST(WindowsTool, OutcomesOfARun)
{
    const std::string banner = "Remove all auto comments from po file\r\nProcessing file: de.po\r\n";
    // The line with "menu" is the twelfth: three header lines, a blank, four lines up to the blank
    // after "One", two for "Two" and another blank make eleven. The number appears both in the
    // expected output and in the line on standard error, so adding a line here means changing them
    // too.
    const std::string twelveLines =
        "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
        "#: a.c:1\nmsgid \"One\"\nmsgstr \"Eins\"\n\nmsgid \"Two\"\nmsgstr \"Zwei\"\n\n"
        "msgstr \"menu\"\n";
    // An empty rewritten means that the folder must stay exactly as it was; a value means that
    // de.po holds this text and its former content is in de.po.bak.
    struct Case {
        const char* name;
        std::u16string arguments;
        std::optional<std::string> catalogue; // de.po, when there is one
        bool folder; // de.po is a folder
        int status;
        std::string stdoutText;
        std::optional<std::string> rewritten; // de.po afterwards, when the run rewrites it
    };
    // A folder called de.po is reported just like a missing file. The second argument that does
    // not exist gives status 1 although de.po is rewritten all the same. The tool's own output as
    // input leaves nothing to do, so no backup is made either.
    const Case cases[] = {
        {"no argument", u"", std::nullopt, false, 0, "Calling:\r\n  Kalvane <po-File>\r\n", std::nullopt},
        {"missing file", u" de.po", std::nullopt, false, 1,
         "Remove all auto comments from po file\r\nFile not found: de.po\r\n", std::nullopt},
        {"a folder", u" de.po", std::nullopt, true, 1,
         "Remove all auto comments from po file\r\nFile not found: de.po\r\n", std::nullopt},
        {"no entries", u" de.po", "\n\n  \n", false, 0,
         banner + "No entries found - nothing was changed!\r\n", std::nullopt},
        {"a line that cannot be parsed", u" de.po", twelveLines, false, 1,
         banner + "Error in line 12 of po file!\r\n", std::nullopt},
        {"only a header", u" de.po", "#: x.c:1\nmsgid \"\"\nmsgstr \"Language: de\\n\"\n", false, 0,
         banner + "1 entries found!\r\n", "msgid \"\"\r\nmsgstr \"\"\r\n\"Language: de\\n\"\r\n\r\n"},
        {"a second argument that is no file", u" de.po other.po", kCatalogue, false, 1,
         banner + "2 entries found!\r\nFile not found: other.po\r\n", kStripped},
        {"the tool's own output", u" de.po", kStripped, false, 0,
         banner + "2 entries found!\r\nAlready clean - nothing was changed!\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.catalogue)
            WriteBytes(dir / "de.po", *c.catalogue);
        if (c.folder)
            fs::create_directory(dir / "de.po");
        // Taken after the case's files are in place, so the comparison below shows only what the
        // run itself did.
        const auto before = Snapshot(dir.Path());
        ProcessOptions options;
        options.WorkingDirectory = dir.Path();
        const ProcessResult result = testutil::RunCommandLine(kExe, u"kalvane.exe" + c.arguments, options);
        EXPECT_EQ(result.ExitStatus, c.status);
        EXPECT_EQ(result.Stdout, c.stdoutText);
        // Only a refused line has a line on standard error: where and why.
        EXPECT_EQ(result.Stderr, c.catalogue == twelveLines
                                     ? "de.po:12: msgstr without a msgid before it in this entry\r\n"
                                     : "");
        // Comparing the whole folder shows more than an unchanged de.po: no .bak, .tmp or .lock
        // file may remain after a run that changes nothing.
        if (!c.rewritten) {
            EXPECT_EQ(Snapshot(dir.Path()), before);
            continue;
        }
        // Exactly two names may be left after a rewrite, the new file and the backup with the old
        // bytes.
        EXPECT_EQ(Snapshot(dir.Path()),
                  (std::map<std::string, std::string>{{"de.po", *c.rewritten}, {"de.po.bak", *c.catalogue}}));
    }
}

// The options through the real command line: the same as on every host.
TEST(WindowsTool, OptionsOnTheCommandLine)
{
    const std::string usage = "Usage: kalvane [OPTION]... [--] <po-File>...\r\n";
    const std::string found = "Remove all auto comments from po file\r\nProcessing file: de.po\r\n"
                              "2 entries found!\r\n";
    // kStripped without its carriage returns. After each erase the next character moves into
    // position at, so the search goes on from the same index and skips nothing.
    std::string lf = kStripped;
    for (std::size_t at = lf.find('\r'); at != std::string::npos; at = lf.find('\r', at))
        lf.erase(at, 1);
    // stdoutStart and stderrText hold only the beginning of the expected text; catalogue is
    // compared in full.
    struct Case {
        const char* name;
        std::u16string arguments;
        int status;
        std::string stdoutStart;
        std::string stderrText;
        std::string catalogue; // de.po afterwards
    };
    // The slash in /x does not begin an option, so -x is the first one reported. The bad option
    // comes after de.po on the line and the file is still untouched, so the options are checked
    // before work on any file begins. The "keep" case expects LF because kCatalogue has LF line
    // ends. After "--", the word --help is a file name, and a missing one.
    const Case cases[] = {
        {"help", u" de.po --help", 0, usage, "", kCatalogue},
        {"version", u" --version", 0, "kalvane ", "", kCatalogue},
        {"unknown option", u" de.po /x -x", 2, "", "Unknown option \"-x\".\r\n" + usage, kCatalogue},
        {"bad value", u" \"--line-ends=c r\" de.po", 2, "",
         "Unknown value in \"--line-ends=c r\": --line-ends takes crlf, lf or keep.\r\n" + usage, kCatalogue},
        {"line ends", u" --line-ends=lf de.po", 0, found, "", lf},
        {"kept line ends", u" --line-ends=keep de.po", 0, found, "", lf},
        {"end of the options", u" -- --help", 1,
         "Remove all auto comments from po file\r\nFile not found: --help", "", kCatalogue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteBytes(dir / "de.po", kCatalogue);
        ProcessOptions options;
        options.WorkingDirectory = dir.Path();
        const ProcessResult result = testutil::RunCommandLine(kExe, u"kalvane.exe" + c.arguments, options);
        // Status 2 stands for a command line that is refused, as opposed to 1 for a file that
        // could not be handled.
        EXPECT_EQ(result.ExitStatus, c.status);
        // The help, version and usage texts go on after the part given in the case, so only as
        // many characters as the case holds are compared. An empty expected start accepts whatever
        // was printed.
        EXPECT_EQ(result.Stdout.substr(0, c.stdoutStart.size()), c.stdoutStart);
        EXPECT_EQ(result.Stderr.substr(0, c.stderrText.size()), c.stderrText);
        EXPECT_EQ(ReadBytes(dir / "de.po"), c.catalogue);
    }
}

// --stdout and "-": the catalogue's bytes pass as they are, with no code page and no LF
// turned into CR LF; the texts go to standard error.
TEST(WindowsTool, StandardInputAndOutputCarryTheCataloguesBytes)
{
    // The expected bytes for --line-ends=lf. If the stream turned LF into CR LF on its way out,
    // this text would come back with carriage returns.
    std::string lf = kStripped;
    std::erase(lf, '\r');
    // The bytes C3 A4 are one letter in UTF-8; a conversion to a code page would change them.
    // There is no header entry, so the tool counts one entry here and not two.
    const std::string umlaut = "msgid \"a\"\nmsgstr \"\xC3\xA4\"\n";
    // input is a file in the scratch folder that becomes standard input, or null for none. shown
    // is the name the tool prints for what it processes.
    struct Case {
        const char* name;
        std::u16string arguments;
        const char* input; // standard input, from this file
        std::string stdoutText;
        std::string shown;
    };
    // Reading "-" sends the result to standard output without --stdout being given. The UTF-8 case
    // expects one more line feed than its input has: the blank line that closes an entry.
    const Case cases[] = {
        {"file, CR LF", u" --stdout de.po", nullptr, kStripped, "de.po"},
        {"file, LF", u" --stdout --line-ends=lf de.po", nullptr, lf, "de.po"},
        {"standard input", u" --line-ends=lf -", "de.po", lf, "<stdin>"},
        {"UTF-8", u" --line-ends=lf -", "u.po", umlaut + "\n", "<stdin>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteBytes(dir / "de.po", kCatalogue);
        WriteBytes(dir / "u.po", umlaut);
        ProcessOptions options;
        options.WorkingDirectory = dir.Path();
        if (c.input != nullptr)
            options.StdinFrom = dir / c.input;
        const ProcessResult result = testutil::RunCommandLine(kExe, u"kalvane.exe" + c.arguments, options);
        EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
        EXPECT_EQ(result.Stdout, c.stdoutText);
        // The same texts that other runs print to standard output must appear here, complete and
        // in order; on standard output they would mix with the catalogue's bytes. The count is 1
        // for u.po and 2 for de.po.
        EXPECT_EQ(result.Stderr, "Remove all auto comments from po file\r\nProcessing file: " + c.shown +
                                     "\r\n" +
                                     (c.input != nullptr && std::string(c.input) == "u.po" ? "1" : "2") +
                                     " entries found!\r\n");
        // In this mode the source is only read, so it keeps its comment and gets no backup.
        EXPECT_EQ(ReadBytes(dir / "de.po"), kCatalogue);
        EXPECT_FALSE(fs::exists(dir / "de.po.bak"));
    }
}

TEST(WindowsTool, OutputThatCannotBeWrittenEndsWithAReport)
{
    ScratchDir dir;
    WriteBytes(dir / "de.po", kCatalogue);
    ProcessOptions options;
    options.WorkingDirectory = dir.Path();
    // The tool starts without a usable standard output, so the failure can only be seen on
    // standard error and in the exit status.
    options.CloseStdout = true;
    const ProcessResult result = testutil::RunCommandLine(kExe, u"kalvane.exe de.po", options);
    EXPECT_EQ(result.ExitStatus, 1);
    // The address depends on the build, so it is matched as eight hexadecimal digits. regex_search
    // is used because more text follows the fixed part of the message.
    EXPECT_TRUE(
        std::regex_search(result.Stderr, std::regex("^Exception EInOutError in module kalvane\\.exe at "
                                                    "[0-9A-F]{8}\\.\r\nCannot write to standard output\\. ")))
        << result.Stderr;
    // The text was buffered to the end, so the files were done already and stay done.
    EXPECT_EQ(ReadBytes(dir / "de.po"), kStripped);
    EXPECT_EQ(ReadBytes(dir / "de.po.bak"), kCatalogue);
}

// --- Key order ------------------------------------------------------------------------

TEST(WindowsCollation, KeysWalkInCompareStringWOrder)
{
    // Ascending order under word sort: lower case before upper case of the same letter, the letter
    // with a diacritic after both and before b. Digits are compared one by one, which puts "##10"
    // before "##2".
    const std::vector<std::u16string> expected = {u"##1", u"##10", u"##2", u"a", u"A", u"\u00E4", u"b", u"B"};
    // Comparing neighbours is enough, since the order is transitive. This part checks the system's
    // tables; the part below checks that the list follows them.
    for (std::size_t i = 0; i + 1 < expected.size(); ++i)
        EXPECT_LT(CompareKeys(expected[i], expected[i + 1]), 0)
            << testutil::ToUtf8(expected[i]) << " before " << testutil::ToUtf8(expected[i + 1]);

    std::vector<std::u16string> shuffled = expected;
    // A fixed seed gives the same insertion order each time, so a failure can be repeated.
    std::mt19937 random(8);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    TPoEntryList list;
    for (const auto& id : shuffled) {
        TPoEntry entry;
        entry.MsgId = id;
        list.AddEntry(entry);
    }
    std::vector<std::u16string> walked;
    // FindFirst and FindNext have to give sorted order however the entries were added; FindNext
    // finds its place from the entry it is handed.
    for (const TPoEntry* po = list.FindFirst(); po != nullptr; po = list.FindNext(po))
        walked.push_back(po->MsgId);
    EXPECT_EQ(walked, expected);
}

// Keys of the kind catalogues hold, from an alphabet that reaches the special cases of
// word sort: case, diacritics, ligatures, digits, punctuation that word sort weighs
// apart, ignorable and combining characters, U+0000 of plural msgids, surrogate pairs.
std::vector<std::u16string> GeneratedKeys(std::size_t count)
{
    // The last piece is built with an explicit length of 1, because u"\0" taken as an ordinary
    // literal would be an empty view and U+0000 would be missing from the keys.
    static const std::u16string_view alphabet[] = {
        u"a",      u"A",      u"b",          u"B",      u"s",      u"ss",
        u"\u00DF", u"e",      u"E",          u"\u00E9", u"\u00C9", u"\u00E4",
        u"\u00C4", u"z",      u"0",          u"1",      u"2",      u"9",
        u"#",      u"##",     u"-",          u"'",      u" ",      u".",
        u"_",      u"\u00F8", u"\u0301",     u"\u044F", u"\u042F", u"\u4E00",
        u"\uFB01", u"\u200B", u"\U0001F600", u"%s",     u"\x01",   std::u16string_view(u"\0", 1),
    };
    std::mt19937 random(20261222);
    // A key consists of 0 to 6 pieces, so empty keys occur, and a key can have up to 12 units when
    // all its pieces have two, such as "ss" or a surrogate pair.
    std::uniform_int_distribution<std::size_t> length(0, 6);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
    std::vector<std::u16string> keys;
    while (keys.size() < count) {
        std::u16string key;
        // The length is drawn once, when the loop starts, and a new piece is picked in every
        // round.
        for (std::size_t n = length(random); n > 0; --n)
            key += alphabet[pick(random)];
        keys.push_back(std::move(key));
    }
    // Pairs that collate equal although they differ.
    keys.insert(keys.end(), {u"a\u00DF", u"ass", u"", std::u16string(u"\0", 1)});
    // The result has count + 4 keys, because the fixed ones come on top. Random keys may repeat,
    // so callers must not take them for distinct.
    return keys;
}

TEST(WindowsCollation, CachedSortKeysOrderAsCompareStringW)
{
    // With the 4 fixed ones there are 3004 keys, which makes 3004 * 3003 / 2 = 4,510,506 pairs.
    // Larger counts raise the running time with the square.
    const std::vector<std::u16string> keys = GeneratedKeys(3000);
    // Each key is turned into its sort key once, and the loops below compare only the stored
    // strings, in the same positions as keys.
    std::vector<std::string> sortKeys;
    for (const auto& key : keys)
        sortKeys.push_back(platform::CollationKey(key));
    std::size_t disagreements = 0;
    std::size_t equalPairs = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::wstring a = Wide(keys[i]);
        // Starting at i + 1 visits each pair once and leaves out comparing a key with itself.
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            const std::wstring b = Wide(keys[j]);
            // Gives -1, 0 or 1 as in CompareKeys. A failed call gives 0 - 2 = -2, which Sign
            // cannot return, so it is counted as a disagreement.
            const int direct = CompareStringW(LOCALE_USER_DEFAULT, 0, a.data(), static_cast<int>(a.size()),
                                              b.data(), static_cast<int>(b.size())) -
                               CSTR_EQUAL;
            // std::string compares its characters as unsigned bytes, and that is the order in
            // which Windows sort keys are meant to be compared. Signed bytes would put values from
            // 0x80 on in front of the others.
            const int cached = Sign(sortKeys[i].compare(sortKeys[j]));
            // Adds 1 for two different texts that collate equal. The second condition keeps
            // accidental repeats of one random key from counting.
            equalPairs += direct == 0 && keys[i] != keys[j];
            // The counter is raised only when the two results differ, because && stops at the
            // first false part. The first five are shown in detail and the rest only counted, so a
            // broken order does not flood the log.
            if (direct != cached && ++disagreements <= 5)
                ADD_FAILURE() << "\"" << testutil::ToUtf8(keys[i]) << "\" vs \"" << testutil::ToUtf8(keys[j])
                              << "\": CompareStringW " << direct << ", sort keys " << cached;
        }
    }
    EXPECT_EQ(disagreements, 0u);
    // The set does reach distinct keys that collate equal.
    EXPECT_GT(equalPairs, 0u);
}

TEST(WindowsCollation, TheEmptyKeyComesFirstAndIgnorableKeysShareIt)
{
    // The sort key of the empty text must itself be empty, so that it stands before every other
    // key under a plain string comparison.
    EXPECT_EQ(platform::CollationKey(u""), "");
    for (const std::u16string_view key : {u"a", u"\x01", u" ", u"-", u"#", u"\u00DF"}) {
        SCOPED_TRACE(testutil::ToUtf8(key));
        EXPECT_LT(CompareKeys(u"", key), 0);
        EXPECT_GT(platform::CollationKey(key), "");
    }
    const std::u16string nul(1, u'\0');
    // Whether U+0000 is ignorable depends on the system's tables, so no fixed answer is expected,
    // only that the sort key and CompareStringW agree.
    EXPECT_EQ(Sign(platform::CollationKey(nul).compare("")), CompareKeys(nul, u""));
}

TEST(WindowsCollation, KeysThatCollateEqualShareASublistAndStayDistinct)
{
    // The rest of the test means something only if these two texts collate equal, so it ends here
    // if they do not.
    ASSERT_EQ(CompareKeys(u"a\u00DF", u"ass"), 0);
    TPoEntryList list;
    for (const std::u16string_view id : {u"ass", u"a\u00DF", u"b"}) {
        TPoEntry entry;
        entry.MsgId = std::u16string(id);
        entry.MsgStr = u"for " + entry.MsgId;
        list.AddEntry(entry);
    }
    ASSERT_NE(list.FindEntry(u"a\u00DF"), nullptr);
    // The MsgStr tells the two entries apart. A lookup that stopped at equal collation could
    // return the entry for "ass" here, so the exact text has to decide within a sublist.
    EXPECT_EQ(list.FindEntry(u"a\u00DF")->MsgStr, u"for a\u00DF");
    EXPECT_EQ(list.FindEntry(u"ass")->MsgStr, u"for ass");
    // TotalEntries counts entries while GetItem counts sublists: three entries, but index 1 is
    // already "b" and index 2 is past the end and gives null.
    EXPECT_EQ(list.TotalEntries(), 3);
    // Two sublists: "ass" and "aß" together, then "b".
    ASSERT_NE(list.GetItem(1), nullptr);
    EXPECT_EQ(list.GetItem(1)->MsgId, u"b");
    EXPECT_EQ(list.GetItem(2), nullptr);

    // Equal collation is allowed, as "ass" beside this key showed, but the same exact text is a
    // duplicate and has to be refused.
    TPoEntry duplicate;
    duplicate.MsgId = u"a\u00DF";
    EXPECT_THROW(list.AddEntry(duplicate), Exception);
}

TEST(WindowsHeader, HeaderKeysMatchWithCaseIgnored)
{
    struct Case {
        std::u16string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {u"Content-Type:", u"content-type:", true},
        {u"Language:", u"LANGUAGE:", true},
        {u"\u00C4rger:", u"\u00E4RGER:", true},
        {u"Language:", u"Languag3:", false},
        {u"Language:", u"Language;", false},
        {u"", u"", true},
        {u"a", u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testutil::ToUtf8(c.a) + " / " + testutil::ToUtf8(c.b));
        EXPECT_EQ(platform::SameTextIgnoreCase(c.a, c.b), c.same);
    }
    poparser::TPoHeader header;
    // The comparison at work: neither name is written in its usual case, yet both values must end
    // up under their header items, without the name and the blank after it.
    header.GetFromString(u"content-type: text/plain; charset=UTF-8\nLANGUAGE: de\n");
    EXPECT_EQ(header.GetHeaderItem(poparser::hiContentType), u"text/plain; charset=UTF-8");
    EXPECT_EQ(header.GetHeaderItem(poparser::hiLanguage), u"de");
}

// --- Translation lookup ---------------------------------------------------------------

TEST(WindowsTranslation, TheGermanCatalogueIsFoundForGermanAndOnlyThen)
{
    // These two texts must match the source text and the entry in the compiled catalogue exactly;
    // a change of wording there shows up here.
    const std::u16string english = u"Error when writing to stream.";
    const std::u16string german = u"Fehler beim Schreiben in den Datenstrom.";
    struct Case {
        const wchar_t* language;
        const wchar_t* lcAll;
        const wchar_t* lang;
        bool german;
    };
    // The empty strings remove a variable. LANGUAGE goes first and is a list: in "fr:de" there is
    // nothing for fr, so de is used. When it holds only "fr" or "C", the German locale in LANG or
    // LC_ALL is not consulted. Without LANGUAGE, LC_ALL goes before LANG, so en_US with a German
    // LANG stays English. Territory, encoding and a modifier such as @euro do not keep the German
    // catalogue from being found.
    const Case cases[] = {
        {L"de", L"C.UTF-8", L"", true},
        {L"", L"C.UTF-8", L"", false},
        {L"", L"de_DE.UTF-8", L"", true},
        {L"", L"", L"de_AT@euro", true},
        {L"fr:de", L"", L"", true},
        {L"fr", L"C", L"de_DE", false},
        {L"", L"en_US.UTF-8", L"de_DE", false},
        {L"C", L"de_DE.UTF-8", L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testutil::ToUtf8(FromWide(c.language)) + " / " + testutil::ToUtf8(FromWide(c.lcAll)) +
                     " / " + testutil::ToUtf8(FromWide(c.lang)));
        // Created anew for each case, so the variables are back to their former values before the
        // next case sets its own.
        TEnvironment environment;
        environment.Set(L"LANGUAGE", c.language);
        environment.Set(L"LC_ALL", c.lcAll);
        // Removed in every case; otherwise a value from the machine that runs the tests could
        // decide the language.
        environment.Set(L"LC_MESSAGES", L"");
        environment.Set(L"LANG", c.lang);
        // The language changes from case to case inside one process, so Translate must follow the
        // environment as it is now and may not keep the first answer.
        EXPECT_EQ(poparser::Translate(english), c.german ? german : english);
        // A text the catalogue lacks comes back unchanged, whichever language is chosen.
        EXPECT_EQ(poparser::Translate(u"Not one of the library's texts"), u"Not one of the library's texts");
    }
}

TEST(WindowsTranslation, TheToolReportsInGermanWithLanguageDe)
{
    ScratchDir dir;
    const fs::path catalogue = dir / "dup.po";
    WriteBytes(catalogue, "msgid \"x\"\nmsgstr \"1\"\n\nmsgid \"x\"\nmsgstr \"2\"\n");
    for (const bool german : {true, false}) {
        SCOPED_TRACE(german ? "LANGUAGE=de" : "no LANGUAGE");
        ProcessOptions options;
        options.Environment = {{"LANGUAGE", german ? "de" : ""}, {"LC_ALL", "C.UTF-8"}};
        const ProcessResult result = testutil::RunProcess(kExe, {catalogue.string()}, options);
        EXPECT_EQ(result.ExitStatus, 1);
        // Only the first sentence of the message is looked for. The sentence that names the
        // duplicate is checked in full by the failure report test further down.
        const std::u16string message =
            german ? u"Diese Liste von \u00DCbersetzungen kann doppelte MsgIds nicht verarbeiten."
                   : u"This list of translations cannot handle MsgId duplicates.";
        EXPECT_THAT(result.Stderr, testing::HasSubstr(InCodePage(message, CP_OEMCP)));
        const std::u16string where = german ? u":4: dieselbe Meldung wurde bereits in Zeile 1 definiert\r\n"
                                            : u":4: the same message was already defined at line 1\r\n";
        EXPECT_THAT(result.Stderr, testing::EndsWith(InCodePage(where, CP_OEMCP)));
        // The failure comes while loading, so the catalogue must be exactly as it was.
        EXPECT_EQ(ReadBytes(catalogue), "msgid \"x\"\nmsgstr \"1\"\n\nmsgid \"x\"\nmsgstr \"2\"\n");
    }
}

// A .mo file written the documented way: header, the two tables, then the strings.
std::string MakeMo(const std::vector<std::pair<std::string, std::string>>& messages, bool bigEndian)
{
    std::string out;
    // Adds one 32-bit word, byte by byte and independent of the host. Little-endian shifts by 0,
    // 8, 16 and 24, so 28 becomes 1C 00 00 00; big-endian shifts by 24, 16, 8 and 0 and gives 00
    // 00 00 1C.
    auto word = [&](std::uint32_t w) {
        for (int k = 0; k < 4; ++k)
            out += static_cast<char>(bigEndian ? w >> (24 - 8 * k) : w >> (8 * k));
    };
    const auto n = static_cast<std::uint32_t>(messages.size());
    // Seven words make up the 28-byte header: magic number, revision, number of messages, position
    // of the originals table, position of the translations table, size of the hash table (0, none)
    // and its position. Table entries take 8 bytes, so with two messages the originals are at 28,
    // the translations at 44 and the strings from 60 on.
    word(0x950412DE);
    word(0);
    word(n);
    word(28);
    word(28 + 8 * n);
    word(0);
    word(28 + 16 * n);
    std::string strings;
    // offset is the place in the finished file of the next string to be added, and has to move in
    // step with strings. For Hello, World, Hallo and Welt it takes the values 60, 66, 72 and 78,
    // and the file ends at 83 bytes.
    std::uint32_t offset = 28 + 16 * n;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> originals, translations;
    for (const auto& [id, text] : messages) {
        // The length in the table leaves out the closing zero byte, while offset counts it. The
        // format wants the originals sorted, and nothing here sorts them, so the caller has to
        // pass them in byte order.
        originals.emplace_back(static_cast<std::uint32_t>(id.size()), offset);
        strings += id + '\0';
        offset += static_cast<std::uint32_t>(id.size() + 1);
    }
    for (const auto& [id, text] : messages) {
        translations.emplace_back(static_cast<std::uint32_t>(text.size()), offset);
        strings += text + '\0';
        offset += static_cast<std::uint32_t>(text.size() + 1);
    }
    // Both tables are written before the strings, originals first, as the header announces. Each
    // entry is a length followed by a position.
    for (const auto& table : {originals, translations})
        for (const auto& [length, at] : table) {
            word(length);
            word(at);
        }
    return out + strings;
}

TEST(MoCatalogue, ReadsTheCompiledCatalogue)
{
    platform::windows::TMoCatalogue catalogue;
    // The rest works on the parsed content, so a missing or unreadable file ends the test here.
    ASSERT_TRUE(catalogue.Parse(ReadBytes(CompiledCatalogue())));
    // Every message of the German PO file it is compiled from, without the header.
    const std::string source =
        ReadBytes(fs::path(KALVANE_TEST_DATA) / ".." / ".." / "poparser" / "locale" / "de.po");
    std::size_t messages = 0;
    // The pattern wants a line end before msgid and a blank and a quote after it, so msgid_plural
    // and continuation lines do not count. Searching on from at + 1 finds the next one.
    for (std::size_t at = source.find("\nmsgid \""); at != std::string::npos;
         at = source.find("\nmsgid \"", at + 1))
        ++messages;
    // A lower bound, so that a PO file that was not read properly cannot pass with a handful of
    // matches.
    EXPECT_GE(messages, 51u);
    // One less, because the header is an entry with an empty msgid and the catalogue does not
    // count it.
    EXPECT_EQ(catalogue.Size(), messages - 1);
    ASSERT_NE(catalogue.Find(u"Illegal line: %s"), nullptr);
    EXPECT_EQ(*catalogue.Find(u"Illegal line: %s"), u"Ung\u00FCltige Zeile: %s");
    EXPECT_EQ(*catalogue.Find(u"Exception %s in line %d:\r\n%s"), u"Ausnahme %s in Zeile %d:\r\n%s");
    // The header cannot be reached through its empty msgid, and the beginning of a msgid is not
    // enough for a match.
    EXPECT_EQ(catalogue.Find(u""), nullptr);
    EXPECT_EQ(catalogue.Find(u"Illegal line"), nullptr);
}

TEST(MoCatalogue, RoundTripsGeneratedCataloguesInBothByteOrders)
{
    std::mt19937 random(21);
    // Each piece is a complete character or more, with one to four bytes per character, so any
    // sequence of pieces is valid UTF-8. Cutting a piece apart would make Parse refuse the file.
    const std::string_view pieces[] = {"a",   "Z", " ", "%s", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                       "\r\n"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    // One range for the number of messages and for the pieces in each text. It starts at 1, so no
    // msgid is empty and none could be taken for the header.
    std::uniform_int_distribution<int> length(1, 12);
    for (int round = 0; round < 50; ++round) {
        std::map<std::string, std::string> messages;
        for (int m = length(random); m > 0; --m) {
            std::string id, text;
            for (int k = length(random); k > 0; --k)
                id += pieces[pick(random)];
            for (int k = length(random); k > 0; --k)
                text += pieces[pick(random)];
            // If an id is drawn twice, the later text replaces the earlier one. The map also hands
            // out its ids in byte order, as MakeMo needs them.
            messages[id] = text;
        }
        const std::vector<std::pair<std::string, std::string>> list(messages.begin(), messages.end());
        for (const bool bigEndian : {false, true}) {
            // A new object for each byte order, so nothing read in the first can answer for the
            // second.
            platform::windows::TMoCatalogue catalogue;
            ASSERT_TRUE(catalogue.Parse(MakeMo(list, bigEndian)));
            // Compared with the size of the map and not with the number drawn, because repeated
            // ids leave fewer messages.
            EXPECT_EQ(catalogue.Size(), messages.size());
            for (const auto& [id, text] : messages) {
                const std::u16string* found = catalogue.Find(testutil::ToUtf16(id));
                ASSERT_NE(found, nullptr) << id;
                EXPECT_EQ(*found, testutil::ToUtf16(text));
            }
        }
    }
}

TEST(MoCatalogue, RefusesDamagedCataloguesWhole)
{
    // 83 bytes in little-endian order. The positions patched below follow from this layout: the
    // header words lie at 0, 4, 8 and so on up to 24, the first original's length at 28 and its
    // position at 32.
    const std::string good = MakeMo({{"Hello", "Hallo"}, {"World", "Welt"}}, false);
    platform::windows::TMoCatalogue catalogue;
    ASSERT_TRUE(catalogue.Parse(good));
    // Returns a copy of the good file with one word overwritten, in the same little-endian order,
    // so each case has a single damaged place.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        std::string bytes = good;
        for (int k = 0; k < 4; ++k)
            bytes[at + k] = static_cast<char>(value >> (8 * k));
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Several values are chosen to overflow 32-bit sums: 0x10000000 messages of 16 table bytes
    // each make 2^32, and 0xFFFFFFF0 plus the 16 bytes of the table wraps to 0. A hash table of
    // 1000 words cannot fit into 83 bytes. Length 6 for "Hello" puts the closing byte at 66, where
    // the W of "World" stands and not a zero.
    const Case cases[] = {
        {"empty", ""},
        {"header cut", good.substr(0, 27)},
        {"wrong magic", patched(0, 0x950412DF)},
        {"major revision 2", patched(4, 0x00020000)},
        {"count beyond the file", patched(8, 0x10000000)},
        {"originals table outside", patched(12, static_cast<std::uint32_t>(good.size()))},
        {"translations table outside", patched(16, 0xFFFFFFF0)},
        {"hash table outside", patched(20, 1000)},
        {"string outside", patched(28 + 4, 0xFFFFFFFF)},
        {"string without its zero byte", patched(28, 6)},
        {"translation not UTF-8",
         [&] {
             std::string bytes = good;
             // C3 announces a second byte of a certain range, and the "a" that follows is not in
             // it, so the text is no longer UTF-8 although all lengths and positions are right.
             bytes[bytes.find("Hallo")] = '\xC3';
             return bytes;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(catalogue.Parse(c.bytes));
        // The object is the one that parsed the good file above, so the first case finds two
        // messages still in it. A failed Parse has to drop them rather than keep the former
        // content.
        EXPECT_EQ(catalogue.Size(), 0u);
        EXPECT_EQ(catalogue.Find(u"Hello"), nullptr);
    }
    // Every shorter file cuts a string or a table.
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(catalogue.Parse(good.substr(0, n))) << n;
}

// --- Console code pages and the failure report -------------------------------------------

TEST(WindowsConsole, RedirectedOutputIsInTheAnsiCodePageAndTheFileIsProcessed)
{
    ScratchDir dir;
    // Cyrillic and "\u0393" are not in code page 1252, "\u00E4" is.
    const std::u16string name = u"\u0393 \u043A\u0430\u0442\u0430\u043B\u043E\u0433 \u00E4.po";
    // Built from the wide name; a narrow conversion could lose the letters the code page lacks and
    // create a file with another name.
    const fs::path catalogue = Inside(dir.Path(), name);
    WriteBytes(catalogue, kCatalogue);
    const fs::path output = dir / "output.txt";
    ProcessOptions options;
    options.WorkingDirectory = dir.Path();
    // Standard output goes to a file instead of a console, and that decides which code page the
    // tool writes in.
    options.StdoutTo = output;
    const ProcessResult result = testutil::RunCommandLine(kExe, u"kalvane.exe \"" + name + u"\"", options);
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    // The expected name takes the same lossy conversion, so the test holds on a machine with any
    // ANSI code page.
    const std::string shown = InCodePage(name, GetACP());
    EXPECT_EQ(ReadBytes(output), "Remove all auto comments from po file\r\nProcessing file: " + shown +
                                     "\r\n2 entries found!\r\n");
    if (GetACP() == 1252) {
        EXPECT_EQ(shown, "? ??????? \xE4.po");
    }
    // The name on the screen has lost letters, but the file with the real name was processed, so
    // the displayed form is not used to open it.
    EXPECT_EQ(ReadBytes(catalogue), kStripped);
    EXPECT_EQ(ReadBytes(Inside(dir.Path(), name + u".bak")), kCatalogue);
}

TEST(WindowsConsole, TheFailureReportIsInTheOemCodePage)
{
    ScratchDir dir;
    const fs::path catalogue = dir / "dup.po";
    // The last letter of the word is written as \x65 because a plain e after \x9F would be read as
    // one more hexadecimal digit of that escape.
    WriteBytes(
        catalogue,
        "msgid \"Gr\xC3\xBC\xC3\x9F\x65\"\nmsgstr \"1\"\n\nmsgid \"Gr\xC3\xBC\xC3\x9F\x65\"\nmsgstr \"2\"\n");
    ProcessOptions options;
    options.WorkingDirectory = dir.Path();
    options.Environment = {{"LANGUAGE", ""}, {"LC_ALL", "C.UTF-8"}};
    const ProcessResult result = testutil::RunCommandLine(kExe, u"kalvane.exe dup.po", options);
    EXPECT_EQ(result.ExitStatus, 1);
    // The output stops after the name of the file: the duplicate is met while loading, before the
    // entries are counted.
    EXPECT_EQ(result.Stdout, "Remove all auto comments from po file\r\nProcessing file: dup.po\r\n");
    const std::string duplicate = InCodePage(u"\"Gr\u00FC\u00DFe\"", CP_OEMCP);
    // The first line holds an address that changes with the build, so it is matched by pattern,
    // and everything from its line end on is compared exactly.
    const std::size_t firstLineEnd = result.Stderr.find("\r\n");
    ASSERT_NE(firstLineEnd, std::string::npos) << result.Stderr;
    EXPECT_TRUE(std::regex_match(result.Stderr.substr(0, firstLineEnd),
                                 std::regex("Exception Exception in module kalvane\\.exe at [0-9A-F]{8}\\.")))
        << result.Stderr;
    EXPECT_EQ(
        result.Stderr.substr(firstLineEnd),
        "\r\nThis list of translations cannot handle MsgId duplicates. Please remove the duplicate of " +
            duplicate + ".\r\n\r\ndup.po:4: the same message was already defined at line 1\r\n");
    // In code page 437 the two special letters are 81 and E1, unlike their ANSI values, so this
    // shows that the right one of the two code pages was used.
    if (GetOEMCP() == 437) {
        EXPECT_EQ(duplicate, "\"Gr\x81\xE1\x65\"");
    }
}

// The report written by this process, with standard error sent to a file for the call.
std::string ReportOf(const Exception& failure, const fs::path& file)
{
    // CREATE_ALWAYS empties a file that is already there, so the text read at the end belongs to
    // this call alone.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    // This changes the handle for the whole process, so the old one is put back before anything
    // else can write to standard error. The report has to ask for the handle when it is written,
    // or it would go to the former place.
    SetStdHandle(STD_ERROR_HANDLE, handle);
    platform::WriteFailureReport(failure);
    SetStdHandle(STD_ERROR_HANDLE, saved);
    // Closed before the file is read back, so that no open writing handle stands in the way of
    // ReadBytes.
    CloseHandle(handle);
    return ReadBytes(file);
}

TEST(WindowsReport, NamesTheModuleAndTheOffsetOfTheRaiseSite)
{
    ScratchDir dir;
    // The exception is only constructed and not thrown; its address is recorded all the same, and
    // the report must name this place.
    const poparser::EInOutError failure(103);
    const std::string report = ReportOf(failure, dir / "report.txt");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        report, match,
        std::regex("Exception EInOutError in module test_windows\\.exe at ([0-9A-F]{8})\\.\r\n"
                   "I/O error 103\\.\r\n\r\n")))
        << report;
    // The offset lies inside this executable's image.
    const auto base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    // A loaded module begins with its DOS header, whose e_lfanew leads to the NT headers;
    // SizeOfImage there tells how far the module reaches in memory.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    // The report prints the offset in hexadecimal without a prefix, hence the explicit base 16.
    const unsigned long offset = std::stoul(match[1].str(), nullptr, 16);
    EXPECT_GT(offset, 0u);
    EXPECT_LT(offset, nt->OptionalHeader.SizeOfImage);
    // The offset counts from the start of the module, so adding the base gives the address the
    // exception recorded, wherever the system has loaded the program.
    EXPECT_EQ(base + offset, failure.RaiseAddress());

    // 2000 characters are more than the report holds: it keeps 1024 bytes and adds CR LF, which
    // makes 1026. The check of the last three bytes shows that the cut falls in the text and the
    // line end is still whole.
    const std::u16string longMessage(2000, u'x');
    const std::string cut = ReportOf(Exception(longMessage), dir / "long.txt");
    ASSERT_GE(cut.size(), 2u);
    EXPECT_EQ(cut.size(), 1024u + 2);
    EXPECT_EQ(cut.substr(cut.size() - 3), "x\r\n");
}

// --- Files and the safe replacement -------------------------------------------------------

TEST(WindowsFiles, TheExistenceTestSeesOnlyFiles)
{
    ScratchDir dir;
    WriteBytes(dir / "file.po", "x");
    fs::create_directory(dir / "folder");
    struct Case {
        fs::path path;
        bool exists;
    };
    // Besides missing files the list has a name with characters Windows forbids and a path that
    // goes on below a file. Both must give a plain false and no exception.
    const Case cases[] = {
        {dir / "file.po", true},       {dir / "folder", false},
        {dir / "missing.po", false},   {dir / "missing" / "file.po", false},
        {dir / "in<valid>.po", false}, {dir / "file.po" / "below", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(platform::FileExists(c.path), c.exists);
    }
    // Wine reports success without making the link; real Windows needs the privilege.
    if (CreateSymbolicLinkW((dir / "link.po").c_str(), (dir / "file.po").c_str(), 0) &&
        GetFileAttributesW((dir / "link.po").c_str()) != INVALID_FILE_ATTRIBUTES) {
        // A link counts as what it points to: it exists as long as the file does, and no longer
        // once the file is removed.
        EXPECT_TRUE(platform::FileExists(dir / "link.po"));
        fs::remove(dir / "file.po");
        EXPECT_FALSE(platform::FileExists(dir / "link.po"));
    }
}

TEST(WindowsFiles, LoadingRefusesNamesLongerThan259Characters)
{
    ScratchDir dir;
    TPoEntryList list;
    // Joining with an empty name adds the closing separator, so what follows is purely the file
    // name. This limit belongs to LoadFromFile with a name; the long path tests below load through
    // TInputFile and LoadFrom.
    const std::wstring prefix = (dir.Path() / "").native();
    // Keeps the subtractions below from wrapping, as they are unsigned.
    ASSERT_LT(prefix.size(), 200u);
    // MAX_PATH is 260 and counts the closing zero, so 259 characters are the most that fit. With a
    // prefix of 50 characters the name gets 209 for the longest and 210 for the one too long.
    const fs::path longest(prefix + std::wstring(259 - prefix.size(), L'n'));
    const fs::path tooLong(prefix + std::wstring(260 - prefix.size(), L'n'));
    try {
        list.LoadFromFile(tooLong);
        ADD_FAILURE() << "a 260-character name was accepted";
    } catch (const poparser::EInOutError& failure) {
        EXPECT_EQ(failure.ErrorCode(), poparser::ioInvalidFileName);
    }
    // One character less is an ordinary missing file.
    try {
        list.LoadFromFile(longest);
        ADD_FAILURE() << "a missing file was loaded";
    } catch (const poparser::EInOutError& failure) {
        // The other error code proves that this name got past the length check and failed only
        // because there is no such file.
        EXPECT_EQ(failure.ErrorCode(), poparser::ioFileNotOpen);
    }
}

TEST(WindowsFiles, ACatalogueOpenForWritingElsewhereIsNotLoaded)
{
    ScratchDir dir;
    const fs::path catalogue = dir / "busy.po";
    WriteBytes(catalogue, kCatalogue);
    // This handle lets others read and write, so the refusal has to come from the loader: an open
    // that does not share writing fails while a writer has the file.
    const HANDLE writer = CreateFileW(catalogue.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    TPoEntryList list;
    EXPECT_THAT([&] { list.LoadFromFile(catalogue); },
                testing::ThrowsMessage<poparser::EInOutError>(testing::StrEq("I/O error 103")));
    CloseHandle(writer);
    // The same list loads the file once the writer is gone, so the failed attempt left it usable.
    EXPECT_EQ(list.LoadFromFile(catalogue), 0);
    EXPECT_NE(list.FindEntry(u"Hello"), nullptr);
}

TEST(WindowsFiles, DevicesAreNoCatalogues)
{
    // NUL can be opened like a file, so nothing would fail by itself: loading would give an empty
    // catalogue and saving would lose the content. Each direction has its own exception type.
    TPoEntryList list;
    EXPECT_THROW(list.LoadFromFile(L"NUL"), poparser::EInOutError);
    EXPECT_THROW(list.SaveToFile(L"NUL", true), poparser::EFCreateError);
}

// Writes the stripped catalogue as the tool does and puts it in place.
platform::TReplaceResult SaveAndReplace(const fs::path& catalogue)
{
    // The steps in their order: load, drop the automatic comments, write the new content beside
    // the catalogue, then exchange the files. The checks here are EXPECT and not ASSERT because
    // the function returns a value.
    TPoEntryList list;
    EXPECT_EQ(list.LoadFromFile(catalogue), 0);
    for (TPoEntry* po = list.FindFirst(); po != nullptr; po = list.FindNext(po))
        po->AutoCommentList.clear();
    // The suffix is added to the whole name, so de.po gives de.po.tmp in the same folder.
    const fs::path temporary(catalogue.native() + L".tmp");
    // The option names the file that the new one is going to replace; the tests of the access list
    // and of leftovers at the temporary path use this form.
    list.SaveToFile(temporary, true, poparser::TSaveOptions{catalogue});
    return platform::ReplaceCatalogue(catalogue, temporary, fs::path(catalogue.native() + L".bak"));
}

TEST(WindowsReplace, AnOldBackupGivesWayToTheCurrentFile)
{
    ScratchDir dir;
    const fs::path catalogue = dir / "de.po";
    WriteBytes(catalogue, kCatalogue);
    // A backup with other content shows that it is replaced and neither kept nor added to.
    WriteBytes(dir / "de.po.bak", "an old backup");
    const platform::TReplaceResult result = SaveAndReplace(catalogue);
    EXPECT_TRUE(result.Done);
    EXPECT_EQ(result.Problem, u"");
    EXPECT_EQ(ReadBytes(catalogue), kStripped);
    EXPECT_EQ(ReadBytes(dir / "de.po.bak"), kCatalogue);
    // The temporary file became the catalogue, so its name must be free again.
    EXPECT_FALSE(fs::exists(dir / "de.po.tmp"));
}

TEST(WindowsReplace, AFolderAtTheBackupNameLeavesTheCatalogueUnchanged)
{
    ScratchDir dir;
    const fs::path catalogue = dir / "de.po";
    WriteBytes(catalogue, kCatalogue);
    // A folder cannot give way as an old backup file does, so the replacement has to give up with
    // the catalogue still in place.
    fs::create_directory(dir / "de.po.bak");
    const platform::TReplaceResult result = SaveAndReplace(catalogue);
    EXPECT_FALSE(result.Done);
    EXPECT_THAT(testutil::ToUtf8(result.Problem), testing::HasSubstr("a directory stands at that name"));
    EXPECT_EQ(ReadBytes(catalogue), kCatalogue);
    // The new content is kept under its temporary name and is not lost with the failed
    // replacement.
    EXPECT_EQ(ReadBytes(dir / "de.po.tmp"), kStripped);
    EXPECT_TRUE(fs::is_directory(dir / "de.po.bak"));

    // The tool says so and ends with status 1.
    ProcessOptions options;
    options.WorkingDirectory = dir.Path();
    // The .tmp file of the call above is still there when the tool starts, so this run also has to
    // cope with a leftover of its own kind.
    const ProcessResult run = testutil::RunCommandLine(kExe, u"kalvane.exe de.po", options);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_EQ(run.Stdout,
              "Remove all auto comments from po file\r\nProcessing file: de.po\r\n2 entries found!\r\n");
    EXPECT_THAT(run.Stderr, testing::HasSubstr("a directory stands at that name"));
    EXPECT_EQ(ReadBytes(catalogue), kCatalogue);
    EXPECT_EQ(ReadBytes(dir / "de.po.tmp"), kStripped);
}

TEST(WindowsReplace, AReadOnlyCatalogueStaysReadOnlyRunAfterRun)
{
    ScratchDir dir;
    const fs::path catalogue = dir / "de.po";
    WriteBytes(catalogue, kCatalogue);
    // Windows refuses to write to or delete a file with this attribute, so the replacement needs
    // extra steps, and the new file has to get the attribute again.
    SetReadOnly(catalogue, true);

    const platform::TReplaceResult first = SaveAndReplace(catalogue);
    EXPECT_TRUE(first.Done) << testutil::ToUtf8(first.Problem);
    EXPECT_EQ(ReadBytes(catalogue), kStripped);
    EXPECT_TRUE(IsReadOnly(catalogue));
    // The backup carries the read-only attribute as the catalogue did, which makes it an obstacle
    // for the next run.
    EXPECT_EQ(ReadBytes(dir / "de.po.bak"), kCatalogue);
    EXPECT_TRUE(IsReadOnly(dir / "de.po.bak"));

    // The read-only backup of the first run gives way on the second.
    const platform::TReplaceResult second = SaveAndReplace(catalogue);
    EXPECT_TRUE(second.Done) << testutil::ToUtf8(second.Problem);
    EXPECT_EQ(ReadBytes(catalogue), kStripped);
    EXPECT_TRUE(IsReadOnly(catalogue));
    // By the second run the catalogue was stripped already, so the backup is now the stripped text
    // and the original with its comment is gone.
    EXPECT_EQ(ReadBytes(dir / "de.po.bak"), kStripped);
    EXPECT_FALSE(fs::exists(dir / "de.po.tmp"));

    // A writable catalogue stays writable.
    SetReadOnly(catalogue, false);
    EXPECT_TRUE(SaveAndReplace(catalogue).Done);
    EXPECT_FALSE(IsReadOnly(catalogue));

    // The tool itself, over a read-only catalogue and the read-only backup of a run before.
    WriteBytes(catalogue, kCatalogue);
    // The attribute was taken off above, or WriteBytes could not have put the old content back;
    // here it is set again, on the backup as well, to give the tool the state a former run leaves.
    SetReadOnly(catalogue, true);
    SetReadOnly(dir / "de.po.bak", true);
    ProcessOptions options;
    options.WorkingDirectory = dir.Path();
    const ProcessResult run = testutil::RunCommandLine(kExe, u"kalvane.exe de.po", options);
    EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
    EXPECT_EQ(ReadBytes(catalogue), kStripped);
    EXPECT_TRUE(IsReadOnly(catalogue));
    EXPECT_EQ(ReadBytes(dir / "de.po.bak"), kCatalogue);
    EXPECT_FALSE(fs::exists(dir / "de.po.tmp"));
}

// Without a backup path, the new content takes the catalogue's name in one move, a
// read-only catalogue stays read-only, and an old backup stays exactly as it was.
TEST(WindowsReplace, WithoutABackupPathAnOldBackupStaysAsItWas)
{
    // Both kinds are tried because the read-only one needs its attribute handled around the move,
    // and the result must have the attribute exactly when the catalogue had it.
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        ScratchDir dir;
        const fs::path catalogue = dir / "de.po";
        WriteBytes(catalogue, kCatalogue);
        WriteBytes(dir / "de.po.bak", "an old backup");
        SetReadOnly(catalogue, readOnly);
        TPoEntryList list;
        ASSERT_EQ(list.LoadFromFile(catalogue), 0);
        for (TPoEntry* po = list.FindFirst(); po != nullptr; po = list.FindNext(po))
            po->AutoCommentList.clear();
        const fs::path temporary = dir / "de.po.tmp";
        list.SaveToFile(temporary, true, poparser::TSaveOptions{catalogue});
        // The empty third path asks for no backup; the call still has to succeed and leave no
        // problem text.
        const platform::TReplaceResult result = platform::ReplaceCatalogue(catalogue, temporary, {});
        EXPECT_TRUE(result.Done);
        EXPECT_EQ(testutil::ToUtf8(result.Problem), "");
        EXPECT_EQ(ReadBytes(catalogue), kStripped);
        EXPECT_EQ(IsReadOnly(catalogue), readOnly);
        EXPECT_EQ(ReadBytes(dir / "de.po.bak"), "an old backup");
        EXPECT_FALSE(fs::exists(temporary));
    }
}

// A file made anew to replace another that is never closed (its writer failed) goes;
// one written in place stays.
TEST(WindowsReplace, ANewFileThatIsNeverClosedIsRemoved)
{
    ScratchDir dir;
    WriteBytes(dir / "de.po", kCatalogue);
    {
        // The block ends without a call of Close, so the destructor sees a file whose writing was
        // not completed.
        platform::TOutputFile file;
        // The second argument names the file to be replaced. That is what marks de.po.tmp as
        // provisional; with the empty path further down, the file counts as written in place.
        file.Create(dir / "de.po.tmp", {dir / "de.po"});
        ASSERT_EQ(file.Write("abc", 3), 3u);
    }
    EXPECT_FALSE(fs::exists(dir / "de.po.tmp"));
    {
        platform::TOutputFile file;
        file.Create(dir / "out.po", {});
        ASSERT_EQ(file.Write("abc", 3), 3u);
    }
    EXPECT_TRUE(fs::exists(dir / "out.po")) << "a file written in place is the caller's";
    // Giving up the temporary file must not touch the catalogue it was meant for.
    EXPECT_EQ(ReadBytes(dir / "de.po"), kCatalogue);
}

// The discretionary access control list of a file in SDDL form; empty when it cannot be read.
std::wstring AccessList(const fs::path& path)
{
    // list points into the block that descriptor owns, so only the descriptor is freed.
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &list, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    wchar_t* text = nullptr;
    std::wstring result;
    // The string is a second allocation made by the system and is released with LocalFree after it
    // has been copied. If the conversion fails, result stays empty and the descriptor is still
    // freed below.
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

void SetAccessList(const fs::path& path, const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Turns the SDDL text into a descriptor, from which the next call takes the list; as before,
    // the list is part of the descriptor's memory.
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted));
    // The protected flag keeps inheritable entries of the folder from being merged in, so the file
    // has just the entries given. The cast is needed because the function takes a pointer to
    // non-const text.
    const DWORD error = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                              nullptr, nullptr, list, nullptr);
    // Freed only after the call that uses list, and before the check, which may leave the
    // function.
    LocalFree(descriptor);
    ASSERT_EQ(error, DWORD{ERROR_SUCCESS});
}

// A protected list that lets everyone read and only the administrators write: the new
// file grants exactly that, not what a new file in the folder would get.
TEST(WindowsReplace, TheCataloguesAccessListIsCarriedOver)
{
    ScratchDir dir;
    const fs::path catalogue = dir / "de.po";
    WriteBytes(catalogue, kCatalogue);
    // A new file in the same folder shows which list a file gets when nothing is carried over.
    WriteBytes(dir / "fresh.txt", "");
    const std::wstring fresh = AccessList(dir / "fresh.txt");
    // In SDDL, P protects the list from inheritance, BA are the administrators and SY the system,
    // both with full access (FA), and WD is everyone, with read access (FR).
    SetAccessList(catalogue, L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;WD)");
    const std::wstring before = AccessList(catalogue);
    ASSERT_FALSE(before.empty());
    // If the catalogue looks like a fresh file even now, a replacement that carried nothing over
    // would pass too, so the test is skipped.
    if (before == fresh)
        GTEST_SKIP() << "the file system keeps no access control list of its own per file here";

    const platform::TReplaceResult result = SaveAndReplace(catalogue);
    EXPECT_TRUE(result.Done) << testutil::ToUtf8(result.Problem);
    EXPECT_EQ(ReadBytes(catalogue), kStripped);
    // Both names are checked: the new file has received the list and the backup has kept it.
    // Comparing the SDDL text covers the entries, their order and the protection.
    EXPECT_EQ(AccessList(catalogue), before);
    EXPECT_EQ(AccessList(dir / "de.po.bak"), before);
}

TEST(WindowsReplace, WhatStandsAtTheTemporaryPathIsReplacedNotWrittenThrough)
{
    ScratchDir dir;
    const fs::path catalogue = dir / "de.po";
    WriteBytes(catalogue, kCatalogue);
    const fs::path temporary = dir / "de.po.tmp";

    // Longer than the new content, so that writing over it without cutting it would leave a
    // visible rest. The read-only attribute set next means that a plain attempt to overwrite or
    // delete it fails.
    WriteBytes(temporary, "left by an earlier run, longer than the new content will be ................");
    SetReadOnly(temporary, true);
    EXPECT_TRUE(SaveAndReplace(catalogue).Done);
    EXPECT_EQ(ReadBytes(catalogue), kStripped);
    EXPECT_FALSE(fs::exists(temporary));

    // A hard link at the temporary path: the other name keeps its content.
    WriteBytes(catalogue, kCatalogue);
    WriteBytes(dir / "other.txt", "someone else's file");
    // Two names now lead to the same file. Writing into the temporary path would change other.txt
    // as well, so the old name has to be removed and a new file made.
    ASSERT_TRUE(CreateHardLinkW(temporary.c_str(), (dir / "other.txt").c_str(), nullptr));
    EXPECT_TRUE(SaveAndReplace(catalogue).Done);
    EXPECT_EQ(ReadBytes(catalogue), kStripped);
    EXPECT_EQ(ReadBytes(dir / "other.txt"), "someone else's file");

    // A folder at the temporary path is a failure to create the file.
    WriteBytes(catalogue, kCatalogue);
    fs::create_directory(temporary);
    TPoEntryList list;
    ASSERT_EQ(list.LoadFromFile(catalogue), 0);
    // Refused at the moment of creation, so the folder stays and the catalogue has not been
    // touched.
    EXPECT_THROW(list.SaveToFile(temporary, true, poparser::TSaveOptions{catalogue}),
                 poparser::EFCreateError);
    EXPECT_EQ(ReadBytes(catalogue), kCatalogue);
}

TEST(WindowsReplace, ACatalogueInUseKeepsItsContent)
{
    ScratchDir dir;
    const fs::path catalogue = dir / "de.po";
    WriteBytes(catalogue, kCatalogue);
    // Another program reads the catalogue and lets nobody delete or rename it.
    const HANDLE reader = CreateFileW(catalogue.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The reader shares reading and writing but not deletion, and Windows asks for that permission
    // when a file is renamed or replaced. Loading still works, so the failure comes only in the
    // last step.
    const platform::TReplaceResult result = SaveAndReplace(catalogue);
    // Closed before the checks, because the skip below leaves the test and the scratch folder
    // could not be removed with the file still open.
    CloseHandle(reader);
    if (result.Done)
        GTEST_SKIP() << "this system moves files over a file in use";
    EXPECT_THAT(testutil::ToUtf8(result.Problem),
                testing::HasSubstr("Cannot put the new content in place of"));
    EXPECT_EQ(ReadBytes(catalogue), kCatalogue);
    // Nothing is lost: the old content is under its own name and the new content under the
    // temporary one.
    EXPECT_EQ(ReadBytes(dir / "de.po.tmp"), kStripped);
}

// --- Paths of any length ---------------------------------------------------------------

// A tree of folders below a scratch folder whose catalogue path reaches some 300
// characters, past the classic limit of MAX_PATH; made and removed in the "\\?\" form,
// which the test's own file calls need for it.
class LongFolder {
public:
    // Each level adds 61 characters, a separator and a name of 60, until the path has at least
    // 290. From a base of 40 that gives 101, 162, 223, 284 and 345, so five levels. The base must
    // be shorter than 290, since Path needs at least one level.
    explicit LongFolder(const fs::path& base)
    {
        std::wstring folder = platform::FullPath(base).native();
        while (folder.size() < 290) {
            // The levels are named by letter, aaa... and then bbb..., and each name stays well
            // below the limit for a single one, so only the whole path is long.
            folder += L"\\" + std::wstring(60, static_cast<wchar_t>(L'a' + FLevels.size()));
            if (!CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr))
                throw std::runtime_error("cannot create a long folder");
            // Added only after the folder exists, so the list holds what the destructor has to
            // remove, with the deepest folder last.
            FLevels.push_back(folder);
        }
    }
    LongFolder(const LongFolder&) = delete;
    LongFolder& operator=(const LongFolder&) = delete;
    ~LongFolder()
    {
        // RemoveDirectoryW takes empty folders only, so the files the tests can leave are deleted
        // first. If a test leaves a file with another name, it has to be added to this list, or
        // the tree stays behind.
        for (const wchar_t* name : {L"de.po", L"de.po.bak", L"de.po.tmp", L"de.po.lock"})
            DeleteFileW(Extended(name).c_str());
        // From the deepest level up, because a folder that still contains another one cannot be
        // removed.
        for (auto level = FLevels.rbegin(); level != FLevels.rend(); ++level)
            RemoveDirectoryW((L"\\\\?\\" + *level).c_str());
    }
    // The folder's full path in the normal form.
    const std::wstring& Path() const { return FLevels.back(); }
    // A file in it, in the "\\?\" form.
    fs::path Extended(const wchar_t* name) const { return fs::path(L"\\\\?\\" + Path() + L"\\" + name); }

private:
    // Full paths in the normal form, outermost first.
    std::vector<std::wstring> FLevels;
};

TEST(WindowsLongPaths, ACatalogueAtAPathOf300CharactersIsRewrittenWithItsBackupBeside)
{
    ScratchDir dir;
    // Declared after dir and therefore destroyed before it: the deep tree is gone by the time the
    // scratch folder is removed with ordinary paths.
    const LongFolder folder(dir.Path());
    const std::wstring catalogue = folder.Path() + L"\\de.po";
    ASSERT_GT(catalogue.size(), 300u);
    WriteBytes(folder.Extended(L"de.po"), kCatalogue);
    // The tool gets the normal form, without the "\\?\" prefix, and has to deal with the length
    // itself; the expected output shows the path as it was given.
    const ProcessResult result = testutil::RunProcess(kExe, {fs::path(catalogue).string()});
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    EXPECT_EQ(result.Stdout, "Remove all auto comments from po file\r\nProcessing file: " +
                                 fs::path(catalogue).string() + "\r\n2 entries found!\r\n");
    EXPECT_EQ(result.Stderr, "");
    EXPECT_EQ(ReadBytes(folder.Extended(L"de.po")), kStripped);
    EXPECT_EQ(ReadBytes(folder.Extended(L"de.po.bak")), kCatalogue);
    EXPECT_EQ(GetFileAttributesW(folder.Extended(L"de.po.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Sets the working folder while it lives.
class WorkingFolder {
public:
    // The initialiser runs before the body, so FBefore holds the former folder by the time the
    // folder is changed.
    explicit WorkingFolder(const std::wstring& folder) : FBefore(platform::FullPath(L".").native())
    {
        // A system may refuse such a long folder. That is kept in FSet, so the test can skip
        // instead of working in the wrong folder.
        FSet = SetCurrentDirectoryW((L"\\\\?\\" + folder).c_str()) != 0;
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    // Windows does not remove a folder that is some process's working folder, so this has to run
    // before the LongFolder is destroyed.
    ~WorkingFolder() { SetCurrentDirectoryW(FBefore.c_str()); }
    bool Set() const { return FSet; }

private:
    std::wstring FBefore;
    bool FSet = false;
};

// A relative name under a working folder past the classic limit: every step of the
// tool, taken in this process (Wine starts no program in such a folder), reaches the
// catalogue and makes the backup beside it.
TEST(WindowsLongPaths, ARelativeNameUnderALongWorkingFolderIsRewrittenWithItsBackupBeside)
{
    ScratchDir dir;
    const LongFolder folder(dir.Path());
    WriteBytes(folder.Extended(L"de.po"), kCatalogue);
    {
        // The inner block ends the stay in the long folder before the results are read and the
        // tree is removed. The lock is declared later and so let go first, while relative names
        // still lead to the right place.
        const WorkingFolder working(folder.Path());
        if (!working.Set())
            GTEST_SKIP() << "this system takes no working folder past MAX_PATH";
        const fs::path given(L"de.po");
        ASSERT_TRUE(platform::FileExists(given));
        const fs::path catalogue = platform::CatalogueTarget(given);
        // For a name that is no link the target is the name as given, still relative, so all later
        // steps depend on the working folder.
        EXPECT_EQ(catalogue, given);
        // The lock is taken before the catalogue is opened, so no other run can change it between
        // loading and replacing.
        platform::TCatalogueLock lock;
        ASSERT_EQ(lock.Take(catalogue), platform::TCatalogueLock::TOutcome::Taken);
        TPoEntryList list;
        platform::TInputFile file;
        ASSERT_TRUE(file.Open(catalogue));
        // With KeepAutoComments off the comments are dropped while loading, so no loop has to
        // clear them before saving as in SaveAndReplace.
        ASSERT_EQ(list.LoadFrom(file, poparser::TLoadOptions{.KeepAutoComments = false}), 0);
        // Closed before the replacement, so that this process has no handle of its own on the file
        // about to be renamed.
        file.Close();
        EXPECT_EQ(list.EntryCount(), 2);
        const fs::path temporary(L"de.po.tmp");
        list.SaveToFile(temporary, true, poparser::TSaveOptions{catalogue});
        // Called when the temporary file is complete and before the exchange; an empty text means
        // that it worked.
        ASSERT_EQ(lock.Extend(catalogue, temporary), u"");
        const platform::TReplaceResult result =
            platform::ReplaceCatalogue(catalogue, temporary, fs::path(L"de.po.bak"));
        EXPECT_TRUE(result.Done);
        EXPECT_EQ(testutil::ToUtf8(result.Problem), "");
    }
    EXPECT_EQ(ReadBytes(folder.Extended(L"de.po")), kStripped);
    EXPECT_EQ(ReadBytes(folder.Extended(L"de.po.bak")), kCatalogue);
    EXPECT_EQ(GetFileAttributesW(folder.Extended(L"de.po.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

// --- One run at a time, and catalogues through links ---------------------------------------

ProcessResult RunToolIn(const fs::path& folder, std::u16string_view arguments)
{
    // Runs the tool with folder as its working folder, so the tests can use bare file names and
    // the output shows them as given.
    ProcessOptions options;
    options.WorkingDirectory = folder;
    return testutil::RunCommandLine(kExe, u"kalvane.exe " + std::u16string(arguments), options);
}

const std::string kProcessingBanner = "Remove all auto comments from po file\r\nProcessing file: de.po\r\n";

TEST(WindowsLock, ACatalogueAnotherRunHoldsIsLeftAlone)
{
    ScratchDir dir;
    WriteBytes(dir / "de.po", kCatalogue);
    {
        // The lock is held by the test process itself while the tool runs as another process. The
        // end of the block lets it go.
        platform::TCatalogueLock lock;
        ASSERT_EQ(lock.Take(dir / "de.po"), platform::TCatalogueLock::TOutcome::Taken);
        const ProcessResult result = RunToolIn(dir.Path(), u"de.po");
        EXPECT_EQ(result.ExitStatus, 1);
        EXPECT_EQ(result.Stdout, kProcessingBanner);
        EXPECT_EQ(result.Stderr,
                  "Another run is working on the catalogue \"de.po\"; it was left as it is.\r\n");
        // The lock file itself, open to nobody else, is the only other name.
        std::vector<std::string> names;
        // Only the names are collected. Snapshot would read the contents too, and the lock file
        // cannot be opened while it is held.
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"de.po", "de.po.lock"}));
        EXPECT_EQ(ReadBytes(dir / "de.po"), kCatalogue);
        // A second lock in the same process is kept out too.
        platform::TCatalogueLock second;
        // The lock belongs to the object and not to the process, so taking it twice is Busy here
        // and does not count as already owned.
        EXPECT_EQ(second.Take(dir / "de.po"), platform::TCatalogueLock::TOutcome::Busy);
    }
    // Letting go leaves nothing behind, and the next run does its work.
    EXPECT_EQ(Snapshot(dir.Path()), (std::map<std::string, std::string>{{"de.po", kCatalogue}}));
    const ProcessResult result = RunToolIn(dir.Path(), u"de.po");
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    EXPECT_EQ(Snapshot(dir.Path()),
              (std::map<std::string, std::string>{{"de.po", kStripped}, {"de.po.bak", kCatalogue}}));
}

// A run that ends while it holds the lock (killed, or crashed) keeps no later run out,
// and neither does what a power cut could leave behind.
TEST(WindowsLock, NothingLeftByARunThatDiedKeepsTheNextOneOut)
{
    struct Case {
        const char* name;
        bool killed; // else: a lock file left from before, held by nobody
    };
    // Both cases must end alike, with a complete run and no lock file left. The first needs a
    // process that really ends with the lock held, the second only a file.
    for (const Case& c : {Case{"killed", true}, Case{"left by a power cut", false}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteBytes(dir / "de.po", kCatalogue);
        if (c.killed) {
            ProcessOptions options;
            options.Environment = {{"KALVANE_HELPER_MODE", "die-holding-lock"}};
            const std::u16string line = u"windows_helper.exe \"" + FromWide((dir / "de.po").native()) + u"\"";
            const ProcessResult held = testutil::RunCommandLine(kHelper, line, options);
            // Proves that the helper had the lock before it ended; without it the case could pass
            // with no lock ever taken. Status 9 then shows that it ended in the way this mode is
            // meant to.
            ASSERT_EQ(held.Stdout, "locked\n");
            EXPECT_EQ(held.ExitStatus, 9);
        } else {
            // A lock file that nobody holds open does not count as a lock, so its mere presence
            // must not stop the run.
            WriteBytes(dir / "de.po.lock", "");
        }
        const ProcessResult result = RunToolIn(dir.Path(), u"de.po");
        EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
        EXPECT_EQ(Snapshot(dir.Path()),
                  (std::map<std::string, std::string>{{"de.po", kStripped}, {"de.po.bak", kCatalogue}}));
    }
}

bool IsLink(const fs::path& path)
{
    // GetFileAttributesW describes the link itself and not its target, so this works for a link
    // whose target is gone. The reparse bit has to be tested after the invalid value, which has
    // all bits set.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Symbolic links are followed to the file they end at, where the new content and the
// backup are made; the link stays. Wine (as of 8.0) reports success for
// CreateSymbolicLinkW without making a link, so this runs on Windows only.
TEST(WindowsLinks, ACatalogueThroughALinkIsWorkedOnWhereItLives)
{
    ScratchDir dir;
    fs::create_directory(dir / "shared");
    WriteBytes(dir / "shared" / "real.po", kCatalogue);
    // The target is relative and counts from the folder of the link. The flag lets an ordinary
    // user make links where the system permits it, and IsLink checks that a link is there in spite
    // of a reported success.
    if (!CreateSymbolicLinkW((dir / "de.po").c_str(), L"shared\\real.po",
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !IsLink(dir / "de.po"))
        GTEST_SKIP() << "no symbolic links here";
    const fs::path target = platform::CatalogueTarget(dir / "de.po");
    // Windows can return a resolved path with this prefix; the target must come without it, as it
    // is used for further names.
    EXPECT_FALSE(target.native().starts_with(L"\\\\?\\"));
    // Asks whether both paths lead to the same file, since their spelling may differ, for example
    // in short folder names.
    EXPECT_TRUE(fs::equivalent(target, dir / "shared" / "real.po"));
    EXPECT_EQ(platform::CatalogueTarget(dir / "shared" / "real.po"), dir / "shared" / "real.po");

    const ProcessResult result = RunToolIn(dir.Path(), u"de.po");
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    EXPECT_EQ(result.Stdout, kProcessingBanner + "2 entries found!\r\n");
    EXPECT_TRUE(IsLink(dir / "de.po"));
    // The backup is beside the real file and nothing else remains there. The output above still
    // names de.po, the name the user gave.
    EXPECT_EQ(Snapshot(dir / "shared"),
              (std::map<std::string, std::string>{{"real.po", kStripped}, {"real.po.bak", kCatalogue}}));

    // A link to nothing is a catalogue that is not there.
    fs::remove(dir / "shared" / "real.po");
    fs::remove(dir / "shared" / "real.po.bak");
    // The link itself is still there, so the existence test has to look at its target; the run
    // then ends as for any missing file.
    const ProcessResult dangling = RunToolIn(dir.Path(), u"de.po");
    EXPECT_EQ(dangling.ExitStatus, 1);
    EXPECT_EQ(dangling.Stdout, "Remove all auto comments from po file\r\nFile not found: de.po\r\n");
}

// --- Crashes -----------------------------------------------------------------------------

TEST(WindowsCrash, ACrashEndsWithItsCodeAndALineOnStandardError)
{
    // mode selects what the helper does to itself, code is the exit status Windows gives the
    // process, and line is a regular expression for its whole standard error.
    struct Case {
        const char* mode;
        DWORD code;
        const char* line;
    };
    // The written address is null and printed with 8 to 16 digits, which suits both 32-bit and
    // 64-bit builds. A stack overflow has no address to name, and its report has to be written
    // with hardly any stack left.
    const Case cases[] = {
        {"access-violation", EXCEPTION_ACCESS_VIOLATION,
         "Fatal exception C0000005 \\(access violation\\) in module windows_helper\\.exe at [0-9A-F]{8}\\. "
         "Write of address 0{8,16}\\.\r\n\r\n"},
        {"stack-overflow", EXCEPTION_STACK_OVERFLOW,
         "Fatal exception C00000FD \\(stack overflow\\) in module windows_helper\\.exe at "
         "[0-9A-F]{8}\\.\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ProcessOptions options;
        options.Environment = {{"KALVANE_HELPER_MODE", c.mode}};
        const ProcessResult result = testutil::RunProcess(kHelper, {}, options);
        // The exit status is kept as a signed number, so C0000005 appears as -1073741819; the cast
        // brings back the code as Windows writes it.
        EXPECT_EQ(static_cast<DWORD>(result.ExitStatus), c.code);
        // regex_match covers the whole of standard error, so a second report or other text beside
        // the line would fail.
        EXPECT_TRUE(std::regex_match(result.Stderr, std::regex(c.line))) << result.Stderr;
        // What the program wrote before it crashed is not lost.
        EXPECT_EQ(result.Stdout, "before the crash\r\n");
    }
}

} // namespace
