// What the output file does the same on every host: writes gather in one block, and
// only full blocks, or writes larger than a block, go to the host's WriteAll; closing
// takes its steps in one order, over the host's parts, and a file created anew that
// is not complete does not stay behind.
#include "Platform.h"
#include "ReplacementSteps.h"

#include <cstring>
#include <utility>

namespace poparser::platform {

TOutputFile::~TOutputFile()
{
    if (FHandle < 0)
        return;
    if (FKeepAttributes)
        Discard();
    else
        CloseFile();
}

bool TOutputFile::FlushBuffer()
{
    const std::size_t used = FUsed;
    FUsed = 0;
    return WriteAll(FBuffer.get(), used);
}

// A block written while more follows is handed to the disk at once, so that the disk
// works while the writer makes the next; the last goes with the closing flush.
bool TOutputFile::WriteAhead(const char* data, std::size_t count)
{
    if (!WriteAll(data, count))
        return false;
    FlushAhead(FHandle, count);
    return true;
}

std::size_t TOutputFile::Write(const void* data, std::size_t count)
{
    if (FHandle < 0 || FLastError != 0)
        return 0;
    const char* bytes = static_cast<const char*>(data);
    if (count <= kBufferSize - FUsed) {
        std::memcpy(FBuffer.get() + FUsed, bytes, count);
        FUsed += count;
        return count;
    }
    const std::size_t used = std::exchange(FUsed, 0);
    if (!WriteAhead(FBuffer.get(), used))
        return 0;
    if (count >= kBufferSize)
        return WriteAhead(bytes, count) ? count : 0;
    std::memcpy(FBuffer.get(), bytes, count);
    FUsed = count;
    return count;
}

void TOutputFile::Close()
{
    if (FHandle < 0)
        throw EInOutError(ioFileNotOpen);
    try {
        if (FLastError != 0 || !FlushBuffer())
            throw Exception(Failure(u"Cannot write file \"%s\". %s", FLastError));
        if (FKeepAttributes) {
            GiveOwner();
            // Before the mode, while the file is still private: a list that cannot be
            // carried over leaves no file that grants more than the catalogue.
            CopyAccessRights(FRightsFrom, FHandle, FPath);
            GiveMode();
        }
        if (const int error = SyncToDisk(); error != 0)
            throw Exception(Failure(u"Cannot flush file \"%s\". %s", error));
    } catch (const EAccessRightsNotKept&) {
        CloseFile();
        throw;
    } catch (...) {
        if (FKeepAttributes)
            Discard();
        else
            CloseFile();
        throw;
    }
    if (const int error = CloseFile(); error != 0) {
        // What the close reports may be a write that never reached the disk.
        if (FKeepAttributes)
            steps::RemoveFile(FPath);
        throw Exception(Failure(u"Cannot close file \"%s\". %s", error));
    }
}

} // namespace poparser::platform
