// Replacing a stored file without ever leaving it half written: the data goes to a temporary file
// beside the target, is synced, and is renamed over the target only when all of it was written.
// A failed or abandoned save leaves the previous file as it was. The new file keeps the target's
// permission bits, and a target that is a symbolic link stays one: the file it points to is
// replaced.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "foundation/Streams.h"

namespace foundation {

class TSafeFileWriter {
public:
    // Creates the temporary file (a name of its own beside the target; temporaries an interrupted
    // save left are removed once a save succeeds); raises EOSError "Cannot create file ..." when
    // it cannot.
    explicit TSafeFileWriter(const std::string& AFileName);
    // Without Commit the temporary file is removed and the target stays untouched.
    ~TSafeFileWriter();
    TSafeFileWriter(const TSafeFileWriter&) = delete;
    TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

    // Raises EOSError "Cannot write file ..." on a failed write.
    void Write(const void* AData, size_t ACount);
    void Write(const TBytes& AData) { Write(AData.data(), AData.size()); }
    // Flushes, syncs and renames over the target; raises EOSError when any of it fails.
    void Commit();

private:
    [[noreturn]] void Fail(int AErr);
    void Discard() noexcept;

    void RemoveStaleTemporaries() const noexcept;

    std::string FFileName; // the target, through any symbolic links
    std::string FShownName;
    std::string FTemp;
    std::FILE* FFile = nullptr;
};

// The sync the writer runs before the rename; 0 or an errno value. Tests replace it to see a disk
// that reports a write error only when synced.
extern int (*SafeFileSync)(std::FILE* AFile);

// The whole content at once.
void WriteFileSafely(const std::string& AFileName, const TBytes& AData);

} // namespace foundation
