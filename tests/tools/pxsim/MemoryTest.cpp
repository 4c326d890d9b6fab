// The show memory: its chains of scenes, the backup file's layout, and memories with broken links
// that arrive from files or the wire.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tools/pxsim/Memory.h"

using namespace pxsim;

namespace {

// Follows Next from First(show) until a zero link. The size cap ends a looping chain after NScenes
// + 1 entries, so a loop gives a longer list than any proper chain could and fails the comparison
// instead of hanging.
std::vector<int> Chain(const TShowMemory& m, int show) {
    std::vector<int> out;
    for (int s = m.First(show); s && out.size() <= size_t(NScenes); s = m.Next(s))
        out.push_back(s);
    return out;
}

// Walking back from the last scene must give the same chain, reversed.
std::vector<int> ChainBack(const TShowMemory& m, int show) {
    // Inserting at the front restores forward order, so the result compares directly with Chain;
    // the same cap bounds a loop.
    std::vector<int> out;
    for (int s = m.Last(show); s && out.size() <= size_t(NScenes); s = m.Prev(s))
        out.insert(out.begin(), s);
    return out;
}

} // namespace

TEST(PxsimMemory, InsertAndRemoveKeepTheChainLinkedBothWays) {
    TShowMemory m;
    // With 0 as the second argument the new scene goes to the end of the show; the number returned
    // is the next free scene, shared across shows, so show 7 gets 3.
    EXPECT_EQ(m.Insert(5, 0), 1);
    EXPECT_EQ(m.Insert(5, 0), 2);
    EXPECT_EQ(m.Insert(7, 0), 3);
    EXPECT_EQ(m.Insert(5, 1), 4); // after the first scene
    EXPECT_EQ(Chain(m, 5), (std::vector<int>{1, 4, 2}));
    EXPECT_EQ(ChainBack(m, 5), Chain(m, 5));
    // Shows is indexed from 0, so show 5's first scene sits at Shows[4].
    EXPECT_EQ(m.Shows[4], 1);

    m.Remove(1); // the first: the table moves on
    EXPECT_EQ(Chain(m, 5), (std::vector<int>{4, 2}));
    EXPECT_EQ(m.Shows[4], 4);
    m.Remove(2); // the last
    EXPECT_EQ(Chain(m, 5), (std::vector<int>{4}));
    EXPECT_EQ(ChainBack(m, 5), Chain(m, 5));
    // Scenes 1 and 2 were freed, and FreeScene hands back 1 before 2.
    EXPECT_EQ(m.FreeScene(), 1);
    EXPECT_EQ(m.Insert(5, 4, 9), 9); // a chosen free scene
    EXPECT_EQ(Chain(m, 5), (std::vector<int>{4, 9}));
    EXPECT_EQ(Chain(m, 7), (std::vector<int>{3}));

    // Only show 5's scenes are freed: scene 4 becomes unused while scene 3 of show 7 stays.
    m.ClearShow(5);
    EXPECT_TRUE(Chain(m, 5).empty());
    EXPECT_EQ(m.Shows[4], 0);
    EXPECT_FALSE(m.Used(4));
    EXPECT_TRUE(m.Used(3));
}

TEST(PxsimMemory, APoolOfAHundredScenesRunsOut) {
    TShowMemory m;
    // 1 + k % 3 spreads the inserts over shows 1 to 3; all NScenes must succeed, so the pool is
    // then full and show 4 gets 0 with its table entry left at 0.
    for (int k = 0; k < NScenes; ++k)
        ASSERT_NE(m.Insert(1 + k % 3, 0), 0);
    EXPECT_EQ(m.Insert(4, 0), 0);
    EXPECT_EQ(m.Shows[3], 0);
    EXPECT_EQ(m.Insert(0, 0), 0);   // no such show
    EXPECT_EQ(m.Insert(101, 0), 0); // nor this one
}

TEST(PxsimMemory, SeedFillsShowsInOrderUntilThePoolIsUsed) {
    TShowMemory m;
    // Four scenes per show fill the pool at show 25, so show 26 stays empty.
    m.Seed(4);
    for (int show = 1; show <= 25; ++show)
        EXPECT_EQ(m.Count(show), 4) << show;
    EXPECT_EQ(m.Count(26), 0);
    EXPECT_EQ(m.Scene(1).Duration, 200u);
    EXPECT_EQ(m.Scene(1).Fade_duration, 100u);
    EXPECT_NE(m.Scene(1).Data, m.Scene(2).Data);
    m.Seed(0);
    EXPECT_EQ(m.FreeScene(), 1);
}

TEST(PxsimMemory, SerialisesInTheBackupFilesLayout) {
    TShowMemory m;
    const int a = m.Insert(3, 0);
    const int b = m.Insert(3, 0);
    m.Scene(b).Duration = 0x01020304;
    m.Scene(b).Fade_duration = 70000;
    m.Scene(b).Data[0] = 9;
    m.Scene(b).Data[511] = 255;
    const auto bytes = m.Serialise();
    ASSERT_EQ(bytes.size(), 52500u);
    EXPECT_EQ(bytes[2], a); // show 3 starts at scene a
    // A 100-byte show table comes first, then one 524-byte record per scene, numbered from 1: 100
    // + 100 * 524 = 52500. In b's record, 1 is the used flag, a is the scene before it, 0 means
    // nothing follows, and 3 is the show. Then come Duration 0x01020304 as 4,3,2,1 and 70000 =
    // 0x11170 as 0x70,0x11,1,0, low byte first, and the 512 channels from offset 12.
    const size_t at = 100 + size_t(b - 1) * 524;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at) + 12),
              (std::vector<uint8_t>{1, uint8_t(a), 0, 3, 4, 3, 2, 1, 0x70, 0x11, 1, 0}));
    EXPECT_EQ(bytes[at + 12], 9);
    EXPECT_EQ(bytes[at + 523], 255);

    TShowMemory back;
    back.Load(bytes.data(), bytes.size());
    EXPECT_EQ(back.Serialise(), bytes);
}

TEST(PxsimMemory, LoadRefusesAnyOtherSizeAndKeepsWhatItHad) {
    TShowMemory m;
    m.Insert(1, 0);
    const auto before = m.Serialise();
    std::vector<uint8_t> shorter(BackupSize - 1), longer(BackupSize + 1);
    // One byte short and one byte long are both refused before anything is overwritten.
    EXPECT_THROW(m.Load(shorter.data(), shorter.size()), std::runtime_error);
    EXPECT_THROW(m.Load(longer.data(), longer.size()), std::runtime_error);
    EXPECT_EQ(m.Serialise(), before);
}

TEST(PxsimMemory, BrokenLinksEndTheWalkInsteadOfLooping) {
    TShowMemory m;
    m.Insert(1, 0);
    m.Insert(1, 0);
    m.Insert(1, 0);
    // Count stops at NScenes rather than going round the loop forever.
    m.Scene(3).Next = 1; // a loop back to the start
    EXPECT_EQ(m.Count(1), NScenes);
    EXPECT_NE(m.Last(1), 0);
    m.Scene(2).Next = 200; // out of the pool
    EXPECT_EQ(Chain(m, 1), (std::vector<int>{1, 2}));
    m.Scene(2).Next = 50; // a free scene
    EXPECT_EQ(Chain(m, 1), (std::vector<int>{1, 2}));
    m.Scene(1).Next = 1; // itself
    EXPECT_EQ(Chain(m, 1), (std::vector<int>{1}));
    // The table points show 2 at a scene that belongs to show 1, so First refuses it and returns
    // 0.
    m.Shows[1] = 3; // show 2 points at a scene of show 1
    EXPECT_EQ(m.First(2), 0);
    m.Remove(1); // with broken neighbours, and nothing else breaks
    EXPECT_FALSE(m.Used(1));
}

TEST(PxsimMemory, FilesAreWrittenWholeAndReadBack) {
    // The process id keeps the folder apart from other test runs.
    const auto dir = std::filesystem::temp_directory_path() / ("pxsim-mem-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = (dir / "memory.bin").string();
    TShowMemory m;
    m.Seed(3);
    m.SaveFile(file);
    EXPECT_EQ(std::filesystem::file_size(file), BackupSize);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1); // no temporary left
    TShowMemory back;
    back.LoadFile(file);
    EXPECT_EQ(back.Serialise(), m.Serialise());

    // Appending one byte makes the file BackupSize + 1, which LoadFile refuses like Load.
    std::ofstream(file, std::ios::app) << 'x';
    EXPECT_THROW(back.LoadFile(file), std::runtime_error);
    EXPECT_THROW(back.LoadFile((dir / "missing.bin").string()), std::runtime_error);
    EXPECT_THROW(m.SaveFile((dir / "no" / "such" / "folder.bin").string()), std::runtime_error);
    std::filesystem::remove_all(dir);
}
