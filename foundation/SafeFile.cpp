#include "foundation/SafeFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <utility>

#include "foundation/Exceptions.h"
#include "platform/Files.h"

namespace foundation {

namespace fs = std::filesystem;

namespace {

const std::string TempMark = ".tmp";
// An interrupted save's temporary that is still this young may be another program's save in
// progress: it is left alone.
constexpr auto StaleAfter = std::chrono::minutes(1);

// The file a chain of symbolic links ends at (a link to nothing yet: the name it points to).
std::string ThroughLinks(const std::string& AFileName) {
    fs::path p = AFileName;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p.string();
}

} // namespace

int (*SafeFileSync)(std::FILE* AFile) = platform::SyncFileToDisk;

TSafeFileWriter::TSafeFileWriter(const std::string& AFileName)
    : FFileName(ThroughLinks(AFileName)), FShownName(AFileName) {
    std::random_device seed;
    std::mt19937 random(seed());
    int err = 0;
    for (int n = 0; n < 100 && !FFile; ++n) {
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
        FTemp = FFileName + TempMark + suffix;
        FFile = std::fopen(FTemp.c_str(), "wbx"); // exclusive: never reuse a file someone else writes
        err = errno;
        if (!FFile && err != EEXIST) break;
    }
    if (!FFile) {
        FTemp.clear();
        throw EOSError("Cannot create file \"" + AFileName + "\"", err);
    }
    // The replacement keeps who may read and write the file.
    std::error_code ec;
    const auto status = fs::status(FFileName, ec);
    if (!ec && fs::is_regular_file(status)) fs::permissions(FTemp, status.permissions(), ec);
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
    throw EOSError("Cannot write file \"" + FShownName + "\"", AErr ? AErr : EIO);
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
    // A disk may report a failed write only here: the good file must stay.
    if (const int err = SafeFileSync(FFile)) Fail(err);
    std::FILE* f = std::exchange(FFile, nullptr);
    if (std::fclose(f) != 0) Fail(errno);
    std::error_code ec;
    fs::rename(FTemp, FFileName, ec);
    if (ec) Fail(ec.value());
    FTemp.clear();
    RemoveStaleTemporaries();
}

void TSafeFileWriter::RemoveStaleTemporaries() const noexcept {
    std::error_code ec;
    const fs::path target = FFileName;
    const std::string prefix = target.filename().string() + TempMark;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(target.parent_path().empty() ? "." : target.parent_path(), ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        const auto written = it->last_write_time(ignored);
        if (!ignored && now - written > StaleAfter) fs::remove(it->path(), ignored);
    }
}

void WriteFileSafely(const std::string& AFileName, const TBytes& AData) {
    TSafeFileWriter w(AFileName);
    w.Write(AData);
    w.Commit();
}

} // namespace foundation
