/*
 * Tests in-memory and file streams and the safe write, which puts new content in a temporary next
 * to the target and replaces the target only when the write completes. WriteFileSafely does the
 * whole write. TSafeFileWriter writes first and needs Commit, and without Commit the old file
 * stays. SafeFileSync is a replaceable sync function through which a failure can be injected. The
 * fixture restores it and removes its folder after each test. The tests check that a failed or
 * abandoned save leaves the old file and no temporary, that old temporaries are cleaned up, and
 * that the file's mode and symbolic links survive.
 */
#include "foundation/Streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include <unistd.h>

#include "foundation/Exceptions.h"
#include "foundation/SafeFile.h"

using namespace foundation;
namespace fs = std::filesystem;

TEST(Streams, MemoryStreamReadsWhatWasWrittenAndStopsAtTheEnd) {
    TMemoryStream s;
    s.Write(TBytes{1, 2, 3});
    s.SetPosition(1);
    uint8_t buf[4] = {};
    // Read stops at the end and returns the count: from position 1 of three bytes it gives 2.
    EXPECT_EQ(s.Read(buf, 4), 2u);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[1], 3);
    s.SetPosition(0);
    // ReadBuffer demands the full count, so four bytes from a three-byte stream raise.
    EXPECT_THROW(s.ReadBuffer(buf, 4), Exception);
}

TEST(Streams, FileStreamRoundTripAndMissingFile) {
    auto path = (std::filesystem::temp_directory_path() / "lumacue-streams-test.bin").string();
    {
        TFileStream f(path, TFileMode::fmCreate);
        f.Write(TBytes{9, 8, 7});
        f.Close();
    }
    TFileStream f(path, TFileMode::fmOpenRead);
    EXPECT_EQ(f.GetSize(), 3);
    uint8_t buf[3];
    f.ReadBuffer(buf, 3);
    EXPECT_EQ(buf[2], 7);
    std::filesystem::remove(path);
    // Opening a missing file for reading raises EOSError.
    EXPECT_THROW(TFileStream(path, TFileMode::fmOpenRead), EOSError);
}

TEST(Streams, AnAbandonedSafeWriteLeavesThePreviousFileAndNoTemporary) {
    namespace fs = std::filesystem;
    // The process id in the folder name keeps concurrent test runs apart.
    fs::path dir = fs::temp_directory_path() / ("lumacue-safe-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string file = (dir / "memory.bin").string();
    WriteFileSafely(file, TBytes{1, 2, 3});
    {
        TSafeFileWriter w(file);
        w.Write(TBytes(100, 9)); // a transfer cancelled half-way: no Commit
    }
    TFileStream in(file, TFileMode::fmOpenRead);
    TBytes back(8);
    // Of the 8 bytes asked for, only the earlier 3 come back: the 100 uncommitted bytes never
    // replaced the file.
    EXPECT_EQ(in.Read(back.data(), back.size()), 3u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";
    fs::remove_all(dir);
}

namespace {

// Each test gets an empty folder.
class SafeFileTest : public ::testing::Test {
protected:
    SafeFileTest() {
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
    // Restores SafeFileSync, so an injected failure cannot leak into later tests.
    ~SafeFileTest() override {
        SafeFileSync = SavedSync;
        fs::remove_all(Dir);
    }
    static TBytes Read(const fs::path& P) {
        TFileStream in(P.string(), TFileMode::fmOpenRead);
        TBytes back(size_t(in.GetSize()));
        in.ReadBuffer(back.data(), back.size());
        return back;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path Dir = fs::temp_directory_path() / ("lumacue-safefile-" + std::to_string(::getpid()));
    fs::path File = Dir / "memory.bin";
    // Initialised before the constructor body runs, so it captures the sync function in place when
    // the test starts.
    int (*SavedSync)(std::FILE*) = SafeFileSync;
};

} // namespace

TEST_F(SafeFileTest, AWriteErrorReportedOnlyBySyncLeavesTheOldFile) {
    WriteFileSafely(File.string(), TBytes{1, 2, 3});
    // The writes succeed and only the sync reports EIO. That is still enough to make the save
    // raise EOSError.
    SafeFileSync = [](std::FILE*) { return EIO; };
    EXPECT_THROW(WriteFileSafely(File.string(), TBytes{4, 5}), EOSError);
    EXPECT_EQ(Read(File), (TBytes{1, 2, 3}));
    EXPECT_EQ(Names(), std::vector<std::string>{"memory.bin"});
}

// Interrupted saves leave temporaries behind: they never stop a save, and those older than a
// minute go once one succeeds; a young one may be another program's save and stays.
TEST_F(SafeFileTest, StaleTemporariesNeitherStopASaveNorStay) {
    // Two hours back is well past the one-minute age, so all 100 temporaries are removed.
    // "tmpbusy" is new, so it stays.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (int n = 0; n < 100; ++n) {
        const fs::path t = Dir / ("memory.bin.tmp" + std::to_string(n));
        TFileStream(t.string(), TFileMode::fmCreate).Write(TBytes{7});
        fs::last_write_time(t, old);
    }
    TFileStream((Dir / "memory.bin.tmpbusy").string(), TFileMode::fmCreate).Write(TBytes{8});
    WriteFileSafely(File.string(), TBytes{1, 2, 3});
    EXPECT_EQ(Read(File), (TBytes{1, 2, 3}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"memory.bin", "memory.bin.tmpbusy"}));
}

TEST_F(SafeFileTest, TheTargetsModeIsKeptAndALinkStaysALink) {
    WriteFileSafely(File.string(), TBytes{1});
    // The mode is set to 0640 by hand, and the replacement must keep it.
    fs::permissions(File, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    WriteFileSafely(File.string(), TBytes{2});
    EXPECT_EQ(fs::status(File).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    fs::create_directories(Dir / "shows");
    // link.bin points to shows/real.bin, relative to its own folder, and that file does not exist
    // yet. via.bin points to link.bin by absolute path.
    fs::create_symlink("shows/real.bin", Dir / "link.bin");              // relative, to nothing yet
    fs::create_symlink(fs::absolute(Dir / "link.bin"), Dir / "via.bin"); // a chain of two
    // Writing through via.bin follows both links and creates shows/real.bin. Both links stay
    // links.
    WriteFileSafely((Dir / "via.bin").string(), TBytes{3, 4});
    EXPECT_TRUE(fs::is_symlink(Dir / "via.bin"));
    EXPECT_TRUE(fs::is_symlink(Dir / "link.bin"));
    EXPECT_EQ(Read(Dir / "shows" / "real.bin"), (TBytes{3, 4}));
    WriteFileSafely((Dir / "link.bin").string(), TBytes{5});
    EXPECT_TRUE(fs::is_symlink(Dir / "link.bin"));
    EXPECT_EQ(Read(Dir / "shows" / "real.bin"), (TBytes{5}));
}
