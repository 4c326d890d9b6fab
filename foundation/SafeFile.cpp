#include "foundation/SafeFile.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include "foundation/Exceptions.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace foundation {

static void SyncToDisk(std::FILE* f) {
#ifdef _WIN32
    _commit(_fileno(f));
#else
    ::fsync(fileno(f));
#endif
}

TSafeFileWriter::TSafeFileWriter(const std::string& AFileName) : FFileName(AFileName) {
    for (int n = 0; n < 100 && !FFile; ++n) {
        FTemp = AFileName + ".tmp" + std::to_string(n);
        FFile = std::fopen(FTemp.c_str(), "wbx"); // exclusive: never reuse a file someone else writes
        if (!FFile && errno != EEXIST) break;
    }
    if (!FFile) throw EOSError("Cannot create file \"" + AFileName + "\"", errno);
}

TSafeFileWriter::~TSafeFileWriter() {
    Discard();
}

void TSafeFileWriter::Discard() noexcept {
    if (FFile) std::fclose(FFile);
    FFile = nullptr;
    if (!FTemp.empty()) {
        std::error_code ignored;
        std::filesystem::remove(FTemp, ignored);
        FTemp.clear();
    }
}

void TSafeFileWriter::Fail(int AErr) {
    Discard();
    throw EOSError("Cannot write file \"" + FFileName + "\"", AErr ? AErr : EIO);
}

void TSafeFileWriter::Write(const void* AData, size_t ACount) {
    if (!FFile) Fail(EBADF);
    errno = 0;
    if (ACount && std::fwrite(AData, 1, ACount, FFile) != ACount) Fail(errno);
}

void TSafeFileWriter::Commit() {
    if (!FFile) Fail(EBADF);
    errno = 0;
    if (std::fflush(FFile) != 0) Fail(errno);
    SyncToDisk(FFile);
    std::FILE* f = std::exchange(FFile, nullptr);
    if (std::fclose(f) != 0) Fail(errno);
    std::error_code ec;
    std::filesystem::rename(FTemp, FFileName, ec);
    if (ec) Fail(ec.value());
    FTemp.clear();
}

void WriteFileSafely(const std::string& AFileName, const TBytes& AData) {
    TSafeFileWriter w(AFileName);
    w.Write(AData);
    w.Commit();
}

} // namespace foundation
