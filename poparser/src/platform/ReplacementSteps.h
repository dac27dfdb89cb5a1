// The host's primitives for putting a new catalogue in place. The order of the steps,
// what each failure means for the catalogue and every message about them are the same
// on every host (Replacement.cpp); each host provides only these small steps. Every
// step returns 0 or the system's error code (errno on POSIX, GetLastError on Windows).
#pragma once

#include <filesystem>

namespace poparser::platform::steps {

struct TRemoval {
    int Error = 0; // 0: nothing stands at the path any more
    bool Directory = false; // a directory stands there, which is never removed
};

// Removes the file (or link) at path, never a directory; a path with nothing at it is
// already removed.
TRemoval RemoveFile(const std::filesystem::path& path);

// Makes link a second name of the file at existing.
int HardLink(const std::filesystem::path& existing, const std::filesystem::path& link);

// Renames from to to, never over something that stands at to.
int MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames from over to in one atomic step, written through to disk where the host
// can. linkedBackup is another name of the file at to, or empty: where the host must
// change that file's attributes for the move, it gives them back through that name.
int MoveOver(const std::filesystem::path& from, const std::filesystem::path& to,
             const std::filesystem::path& linkedBackup);

// Flushes the entries of a folder to disk, where the host needs that for a rename to
// last; 0 too where the file system cannot do it and nothing more can be done.
int SyncFolder(const std::filesystem::path& folder);

} // namespace poparser::platform::steps
