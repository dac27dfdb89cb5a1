// Putting a new catalogue in place, the same on every host over the host's primitives.
//
// At every moment, a crash included, whatever stands at the catalogue path is its
// complete old or complete new content, and with a backup the old content is at the
// catalogue or the backup path. The backup is a hard link where the file system allows
// it, so the catalogue path is never empty; otherwise the catalogue is renamed to the
// backup name (until the new file takes its place the catalogue path is then empty)
// and renamed back if the new file cannot take its place. The folder is flushed to disk
// after the backup exists and again after the new file is in place, so that a power cut
// cannot undo the backup while keeping the replacement. Without a backup, the new file
// replaces the catalogue in the one atomic rename and any old backup stays as it is.
#include "../Internal.h"
#include "Platform.h"
#include "ReplacementSteps.h"

namespace poparser::platform {
namespace {

std::u16string Show(const std::filesystem::path& path)
{
    return QuoteForMessage(PathToText(path));
}

std::u16string Reason(int error)
{
    return SystemErrorText(error);
}

std::filesystem::path FolderOf(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

TReplaceResult Failed(std::u16string problem)
{
    return TReplaceResult{false, std::move(problem)};
}

// The old content moves to the backup name: a second name where the file system allows
// it, the file's only name otherwise. Sets renamed for the second case.
std::u16string MakeBackup(const std::filesystem::path& catalogue, const std::filesystem::path& backup,
                          std::u16string_view unchanged, bool& renamed)
{
    if (const steps::TRemoval removal = steps::RemoveFile(backup); removal.Error != 0) {
        if (removal.Directory)
            return detail::Format(
                       Translate(u"Cannot make the backup \"%s\": a directory stands at that name."),
                       {Show(backup)}) +
                   std::u16string(unchanged);
        return detail::Format(Translate(u"Cannot delete the old backup \"%s\": %s."),
                              {Show(backup), Reason(removal.Error)}) +
               std::u16string(unchanged);
    }
    // Any failure to link (no hard links on this file system, a link count at its
    // limit, a protected file) leaves the rename; what the rename reports is the reason.
    if (steps::HardLink(catalogue, backup) == 0)
        return {};
    if (const int error = steps::MoveNoReplace(catalogue, backup); error != 0)
        return detail::Format(Translate(u"Cannot make the backup \"%s\": %s."),
                              {Show(backup), Reason(error)}) +
               std::u16string(unchanged);
    renamed = true;
    return {};
}

} // namespace

std::u16string CatalogueUnchanged(const std::filesystem::path& catalogue,
                                  const std::filesystem::path& newContent)
{
    return detail::Format(Translate(u"The catalogue \"%s\" is unchanged; the new content is in \"%s\"."),
                          {Show(catalogue), Show(newContent)});
}

TReplaceResult ReplaceCatalogue(const std::filesystem::path& catalogue, const std::filesystem::path& newPath,
                                const std::filesystem::path& backupPath)
{
    // Put together piece by piece: GCC 12 warns wrongly (-Wrestrict) about a literal
    // added to a temporary string in optimised builds.
    std::u16string unchanged(u" ");
    unchanged += CatalogueUnchanged(catalogue, newPath);
    const bool keepBackup = !backupPath.empty();

    bool renamed = false;
    if (keepBackup) {
        if (std::u16string problem = MakeBackup(catalogue, backupPath, unchanged, renamed); !problem.empty())
            return Failed(std::move(problem));
    }

    // Gives the catalogue its name back after a rename-made backup; the text that says
    // where the old and the new content now are.
    auto restore = [&]() -> std::u16string {
        if (!renamed)
            return unchanged;
        if (const int error = steps::MoveNoReplace(backupPath, catalogue); error != 0) {
            std::u16string failed(u" ");
            failed +=
                detail::Format(Translate(u"Moving the backup back failed too: %s. The old content is in "
                                         u"\"%s\", the new content in \"%s\"; nothing stands at \"%s\"."),
                               {Reason(error), Show(backupPath), Show(newPath), Show(catalogue)});
            return failed;
        }
        return unchanged;
    };

    const std::filesystem::path folder = FolderOf(catalogue);
    if (keepBackup) {
        if (const int error = steps::SyncFolder(folder); error != 0)
            return Failed(
                detail::Format(Translate(u"Cannot flush the directory \"%s\" to disk after making the "
                                         u"backup \"%s\": %s."),
                               {Show(folder), Show(backupPath), Reason(error)}) +
                restore());
    }

    if (const int error = steps::MoveOver(newPath, catalogue,
                                          keepBackup && !renamed ? backupPath : std::filesystem::path());
        error != 0)
        return Failed(detail::Format(Translate(u"Cannot put the new content in place of \"%s\": %s."),
                                     {Show(catalogue), Reason(error)}) +
                      restore());

    if (const int error = steps::SyncFolder(folder); error != 0) {
        if (!keepBackup)
            return TReplaceResult{
                true,
                detail::Format(Translate(u"Cannot flush the directory \"%s\" to disk: %s. The new content is "
                                         u"in \"%s\", but a power cut now could still undo that."),
                               {Show(folder), Reason(error), Show(catalogue)})};
        return TReplaceResult{
            true,
            detail::Format(Translate(u"Cannot flush the directory \"%s\" to disk: %s. The new content is in "
                                     u"\"%s\" and the old content in \"%s\", but a power cut now could still "
                                     u"undo that."),
                           {Show(folder), Reason(error), Show(catalogue), Show(backupPath)})};
    }
    return TReplaceResult{true, {}};
}

} // namespace poparser::platform
