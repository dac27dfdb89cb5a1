// Where a catalogue lives, and who works on it: the file that a path reaches through
// symbolic links, and the lock that keeps a second run away from a catalogue while
// one is working on it. Part of the platform layer; each host implements it in its
// own Catalogue.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace poparser::platform {

// The file that path names, so that the new content and the backup are made beside
// that file, on its file system. Where path leads through symbolic links elsewhere,
// every link in every component of it is resolved, not only in the last one (on POSIX
// when the last part is a link; a link among the folders alone already leads to the
// folder where the file lives, and the path is kept). The path itself when it names no
// link. Raises Exception when a link cannot be followed to an existing file.
std::filesystem::path CatalogueTarget(const std::filesystem::path& path);

// An exclusive lock on a catalogue for as long as a run works on it, taken through
// the system's own locks: the system lets go of it when the process ends, however it
// ends, so nothing is ever left behind that could keep a later run away.
class TCatalogueLock {
public:
    enum class TOutcome {
        Taken,
        Busy, // another run holds the lock
    };

    // betweenOpenAndLock, for tests: called in Take each time the catalogue has been
    // opened and is not locked yet, the moment where another run may put its new
    // content in the catalogue's place.
    explicit TCatalogueLock(std::function<void()> betweenOpenAndLock = {});
    TCatalogueLock(const TCatalogueLock&) = delete;
    TCatalogueLock& operator=(const TCatalogueLock&) = delete;
    ~TCatalogueLock(); // lets go of the lock

    // Takes the lock on the catalogue at path, before anything of it is read; gives up
    // at once when another run holds it. May raise EInOutError, as loading would, when
    // the catalogue cannot be opened.
    TOutcome Take(const std::filesystem::path& path);

    // Makes the lock hold on through the move of the file at newPath into the
    // catalogue's place. An empty text, or what failed and why (the catalogue is then
    // unchanged, and the new content still at newPath).
    std::u16string Extend(const std::filesystem::path& catalogue, const std::filesystem::path& newPath);

private:
    std::intptr_t FHandle = -1;
    std::intptr_t FNewHandle = -1;
    std::function<void()> FBetweenOpenAndLock;
};

} // namespace poparser::platform
