// The platform layer: every operating-system service the library and the tool use.
// Only the files under platform/ include system headers; each host has its own
// implementation of this interface, chosen at build time.
#pragma once

#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace poparser::platform {

// --- Text and locale --------------------------------------------------------

// The catalogue's translation of a message text (UTF-16), or the text unchanged.
std::u16string TranslateText(std::u16string_view text);

// A byte string whose order (std::string comparison) is the user's collation of the
// keys; equal byte strings mean keys that collate equal. The empty key gives the
// empty string, and it sorts before every other key.
std::string CollationKey(std::u16string_view key);

// Whether a equals b with letter case ignored, the comparison of header keys.
bool SameTextIgnoreCase(std::u16string_view a, std::u16string_view b);

// The system's text for an error code (errno on POSIX).
std::u16string SystemErrorText(int errorCode);

// A path as text for messages and the console.
std::u16string PathToText(const std::filesystem::path& path);

// The path made absolute, for messages; the path itself when that fails.
std::filesystem::path FullPath(const std::filesystem::path& path);

// --- Files --------------------------------------------------------------------

// A file opened for reading: only a regular file, opened without blocking.
class TInputFile final : public TByteSource {
public:
    // Whether a name longer than 259 characters, the classic Windows path limit that
    // LoadFromFile keeps, is opened; on POSIX only the system refuses a name.
    enum class TLongNames { Accepted, Refused };

    TInputFile() = default;
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;
    ~TInputFile() override; // closes quietly

    // False when the file cannot be opened (LastError() says why). Raises
    // EInOutError(ioInvalidFileName) when the system refuses the name as too long (or
    // longNames refuses it), and EInOutError when what was opened is not a regular file.
    bool Open(const std::filesystem::path& path, TLongNames longNames = TLongNames::Accepted);
    bool IsOpen() const noexcept { return FHandle >= 0; }
    int LastError() const noexcept { return FLastError; }
    // Raises EInOutError(ioFileNotOpenForInput) when not open, and EInOutError with the
    // system's code and reason (also as its SystemReason) when reading fails.
    std::size_t Read(char* buffer, std::size_t capacity) override;
    // Raises EInOutError(ioFileNotOpen) when not open, with the system's reason when an
    // Open failed before.
    void Close();

private:
    std::intptr_t FHandle = -1;
    int FLastError = 0;
    std::filesystem::path FPath;
};

// EInOutError(ioFileNotOpen), "I/O error 103", the failure of a file that could not be
// opened, carrying the system's reason for systemError (none for 0).
EInOutError NotOpenFailure(int systemError);

// Hands the count bytes just written to the file at handle to the disk without
// waiting, so that the flush that closes the file finds little left to do. Only a hint:
// whatever fails here, the closing flush meets and reports. A host without the means
// does nothing.
void FlushAhead(std::intptr_t handle, std::size_t count) noexcept;

// The access control list of a file could not be given to a new file meant to take its
// place: with its permission bits alone, the new file would grant more than the list.
class EAccessRightsNotKept final : public Exception {
public:
    explicit EAccessRightsNotKept(std::u16string message) : Exception(std::move(message)) {}
    std::string_view ClassName() const noexcept override { return "EAccessRightsNotKept"; }
};

// Gives the file open at handle (named target, for messages) the access rights of
// source beyond its permission bits and owner: on POSIX every extended attribute of
// source, its access control list among them, and no access control list that source
// lacks; on Windows its discretionary access control list. An access control list that
// cannot be read or carried over raises EAccessRightsNotKept; other attributes that the
// system refuses to copy (a security label it gives new files itself) are skipped.
void CopyAccessRights(const std::filesystem::path& source, std::intptr_t handle,
                      const std::filesystem::path& target);

// A file created for writing, buffered in large blocks.
class TOutputFile final : public TByteStream {
public:
    TOutputFile() = default;
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    ~TOutputFile() override; // closes quietly, without flushing

    // Creates or truncates the file, never through a symbolic link; with
    // options.AttributesFrom set, removes whatever stands at the path and creates the
    // file anew, private, and Close gives it that file's permission bits, owner and
    // access rights. Raises EFCreateError "Cannot create file "%s". %s".
    void Create(const std::filesystem::path& path, const TSaveOptions& options);
    // Returns count, or less when a write to the file failed (LastError() says why).
    std::size_t Write(const void* data, std::size_t count) override;
    // Writes what is buffered, applies the attributes asked for, flushes the file to
    // disk and closes it; raises Exception when any of it fails (EAccessRightsNotKept
    // when the access control list cannot be carried over).
    //
    // A file created anew (options.AttributesFrom set) that is not complete on disk is
    // removed: when a write, a flush or the close fails, and when the object goes
    // without Close. Only a complete file stays, when its access control list could
    // not be carried over, so that the caller can say where the new content is.
    void Close();
    int LastError() const noexcept { return FLastError; }

private:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

    bool FlushBuffer();
    // WriteAll, and the flush ahead of what it wrote.
    bool WriteAhead(const char* data, std::size_t count);
    // "<what> "<full path>". <reason>" in the host's form.
    std::u16string Failure(std::u16string_view what, int error) const;
    // The host's own parts. WriteAll writes all count bytes to the file, or sets
    // FLastError. GiveOwner and GiveMode apply the attributes of FRightsFrom's file
    // that belong to the host (owner and group, permission bits or the read-only
    // attribute), raising Exception when they cannot. SyncToDisk and CloseFile
    // return 0 or the system's error; CloseFile lets go of the handle either way.
    bool WriteAll(const char* data, std::size_t count);
    void GiveOwner();
    void GiveMode();
    int SyncToDisk() noexcept;
    int CloseFile() noexcept;
    // Removes the file, the one open at the handle and no other that has taken its
    // name meanwhile, and lets go of the handle.
    void Discard() noexcept;

    std::intptr_t FHandle = -1;
    int FLastError = 0; // of the first failed write; nothing is written after it
    std::filesystem::path FPath;
    bool FKeepAttributes = false;
    std::uint32_t FMode = 0; // the attributes to give the file before it is closed
    std::uint32_t FOwner = 0;
    std::uint32_t FGroup = 0;
    std::filesystem::path FRightsFrom; // the file whose access rights the file gets
    std::unique_ptr<char[]> FBuffer;
    std::size_t FUsed = 0;
};

// --- Memory --------------------------------------------------------------------

// While it lives, the heap grows in large steps, and each step is made present in one
// go: much cheaper than a page fault for every page of the millions of small blocks
// that loading a large catalogue allocates. Only a hint, for hosts with the means
// (glibc on Linux); elsewhere it does nothing.
class THeapGrowth {
public:
    THeapGrowth() noexcept;
    THeapGrowth(const THeapGrowth&) = delete;
    THeapGrowth& operator=(const THeapGrowth&) = delete;
    ~THeapGrowth(); // back to the allocator's setting that it found

    // Makes present what the heap gained since the last call, and takes the next steps
    // in proportion to what it has gained so far.
    void Check() noexcept;

private:
    std::uintptr_t FStart = 0;
    std::uintptr_t FPresent = 0;
    std::size_t FFoundTopPad = 0; // the allocator's setting before this one changed it
};

// Gives the whole pages within [data, data + count) of a block that the caller owns
// back to the system, which then reads as zeros until written again: for bytes that
// are done with while the block that holds them still lives. Only a hint, for hosts
// with the means (Linux); elsewhere the pages stay until the block goes.
void ReleasePages(void* data, std::size_t count) noexcept;

// The top pad (the extra memory each growth of glibc's heap takes) that the process
// started with, from the values of the environment variables GLIBC_TUNABLES (its
// glibc.malloc.top_pad, which wins) and MALLOC_TOP_PAD_, either null; the allocator's
// default of 128 KiB when neither sets it. A pure function, on every host.
std::size_t StartingTopPad(const char* tunables, const char* legacy);

// --- File system steps of the tool --------------------------------------------

// A path exists when it names a regular file, directly or through symbolic links.
bool FileExists(const std::filesystem::path& path);

// The outcome of putting a new file in place of a catalogue.
struct TReplaceResult {
    bool Done = false; // the catalogue now holds the new content
    std::u16string Problem; // when not done, or done with a warning: what failed and why,
                            // and where the old and the new content are
};

// Puts the new file at newPath in place of the catalogue, in one atomic rename, so that
// at every moment the catalogue holds its complete old or complete new content. With a
// backupPath, the catalogue's present content is kept there first and is always at the
// catalogue or the backup path; with an empty one, no backup is made and an old backup
// is left as it is.
TReplaceResult ReplaceCatalogue(const std::filesystem::path& catalogue, const std::filesystem::path& newPath,
                                const std::filesystem::path& backupPath);

// "The catalogue "…" is unchanged; the new content is in "…".", the end of every message
// about a replacement step that failed before the catalogue was touched.
std::u16string CatalogueUnchanged(const std::filesystem::path& catalogue,
                                  const std::filesystem::path& newContent);

// --- Console and process ---------------------------------------------------------

// Standard output: text converted to the console's character set, each line ending
// with the host's line end (LF on POSIX, CR LF on Windows), flushed at every line end
// on a terminal and buffered otherwise. A failed write raises EInOutError.
void ConsoleWriteLine(std::u16string_view line);
// Writes what is buffered; raises EInOutError when that fails.
void ConsoleFlush();

// Writes bytes to standard output as they are (binary: no character set, no line end
// conversion), after the lines buffered before them. Raises EInOutError when that fails.
void WriteStandardOutputBytes(std::string_view bytes);
// Reads up to capacity bytes of standard input as they are (binary); 0 at its end.
// Raises EInOutError when reading fails.
std::size_t ReadStandardInput(char* buffer, std::size_t capacity);

// Writes the failure report for an escaping failure to standard error (best effort).
void WriteFailureReport(const Exception& failure);
// Writes one line to standard error (best effort).
void WriteErrorLine(std::u16string_view line);

// The whole command line as the host hands it to the program, where it has one
// (Windows: GetCommandLineW); none where a program gets its arguments split (POSIX).
std::optional<std::u16string> WholeCommandLine();

// A path from its text, as a command-line argument gives it.
std::filesystem::path TextToPath(std::u16string_view text);

// Sets up the process: locale, translation lookup, crash handling.
void StartProcess();

} // namespace poparser::platform
