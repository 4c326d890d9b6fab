// The show names in "options.ini": splitting and joining, the per-user file, and a start that goes
// on when the file cannot be written.
#include "ui/ShowsNames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "foundation/Exceptions.h"
#include "tests/support/ScopedEnv.h"

using namespace ui;

namespace {

std::string ReadAll(const std::filesystem::path& P) {
    // Binary mode keeps line ends exactly as written, so the checks can see whether "\r\n" was
    // rewritten.
    std::ifstream in(P, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::filesystem::path& P, const std::string& Text) {
    std::ofstream(P, std::ios::binary) << Text;
}

} // namespace

TEST(ShowsNames, ValueSplitsIntoEightNames) {
    struct {
        std::string Value;
        TShowsNames Names;
    } const cases[] = {
        {"A;B;C", {"A", "B", "C", "4", "5", "6", "7", "8"}},
        {"1;2;3;4;5;6;7;8;9;10", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"A;;C", {"A", "", "C", "4", "5", "6", "7", "8"}},
        {"A;B;C;D;E;F;G;", {"A", "B", "C", "D", "E", "F", "G", ""}},
        {"Caf\xC3\xA9 #1", {"Caf\xC3\xA9 #1", "2", "3", "4", "5", "6", "7", "8"}},
    };
    // Values with fewer than eight fields are padded with their position numbers, and extra fields
    // are dropped. Empty fields stay empty, so a trailing separator makes the eighth name empty.
    for (const auto& c : cases)
        EXPECT_EQ(ParseShowsNames(c.Value), c.Names) << c.Value;
    EXPECT_EQ(JoinShowsNames({"A", "B", "C", "D", "E", "F", "G", "H"}), "A;B;C;D;E;F;G;H");
    // The separator and line breaks could not survive a one-line value, while other punctuation is
    // allowed.
    EXPECT_FALSE(IsStorableShowName("A;B"));
    EXPECT_FALSE(IsStorableShowName("A\nB"));
    EXPECT_TRUE(IsStorableShowName("A, B & C"));
}

TEST(ShowsNames, FileIsInTheUsersOwnFolder) {
    testsupport::TTempFolder tmp;
    testsupport::TScopedEnv env;
    env.Set("XDG_DATA_HOME", (tmp.Path() / "data").string());
    env.Set("XDG_DATA_DIRS", (tmp.Path() / "shared").string());
    // XDG_DATA_HOME chooses the base folder, and asking for the file name also creates its folder.
    EXPECT_EQ(ShowsNamesFileName(), tmp.Folder() + "data/Tarvex/Lumacue/options.ini");
    EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() / "data/Tarvex/Lumacue"));

    env.Set("XDG_DATA_HOME", std::nullopt);
    env.Set("HOME", "not/absolute");
    // A relative HOME gives no usable user folder, and the empty result avoids falling back to the
    // working folder.
    EXPECT_EQ(ShowsNamesFileName(), "") << "no user folder, no file in the working folder";
}

TEST(ShowsNames, LoadGivesDefaultsAndWritesTheNamesBack) {
    testsupport::TTempFolder tmp;
    const auto file = tmp.Path() / "options.ini";
    EXPECT_EQ(LoadShowsNames(file.string()), ParseShowsNames(""));
    // A missing file yields the defaults and is created with them under a [Global] section.
    EXPECT_EQ(ReadAll(file), "[Global]\nShowsNames=1;2;3;4;5;6;7;8\n");

    // Names of an older file written in Windows-1252, with a key of some other program.
    WriteAll(file, "[GLOBAL]\r\nWindow=10,20\r\nshowsnames=Caf\xE9;B;C\r\n");
    EXPECT_EQ(LoadShowsNames(file.string()), (TShowsNames{"Caf\xC3\xA9", "B", "C", "4", "5", "6", "7", "8"}));
    // Section and key match regardless of case and keep their own case. The other key stays,
    // "\r\n" becomes "\n", and the names are written back padded to eight.
    EXPECT_EQ(ReadAll(file), "[GLOBAL]\nWindow=10,20\nshowsnames=Caf\xC3\xA9;B;C;4;5;6;7;8\n");
}

TEST(ShowsNames, UnwritableFolderNeverStopsTheStart) {
    testsupport::TTempFolder tmp;
    WriteAll(tmp.Path() / "plain", "not a folder");
    const std::string file = (tmp.Path() / "plain" / "options.ini").string();
    TShowsNames names;
    // Loading only falls back to the defaults and never throws, even when the file cannot be
    // written.
    EXPECT_NO_THROW(names = LoadShowsNames(file));
    EXPECT_EQ(names, ParseShowsNames(""));
    EXPECT_EQ(LoadShowsNames(""), ParseShowsNames("")) << "no folder known at all";

    // An unwritable path raises the OS error, while an empty path still raises an Exception.
    EXPECT_THROW(SaveShowsNames(file, names), foundation::EOSError);
    EXPECT_THROW(SaveShowsNames("", names), foundation::Exception);
}

TEST(ShowsNames, SaveJoinsTheNamesAndRefusesASeparatorInOne) {
    testsupport::TTempFolder tmp;
    const auto file = tmp.Path() / "options.ini";
    WriteAll(file, "[Global]\nShowsNames=old\nOther=kept\n");
    SaveShowsNames(file.string(), {"A", "B", "C", "D", "E", "F", "G", "H"});
    // The key is replaced where it stands, and the other key after it is kept.
    EXPECT_EQ(ReadAll(file), "[Global]\nShowsNames=A;B;C;D;E;F;G;H\nOther=kept\n");

    EXPECT_THROW(SaveShowsNames(file.string(), {"A;B", "C", "D", "E", "F", "G", "H", "I"}),
                 foundation::Exception);
    // The refused name throws before anything is written, so the previous contents remain.
    EXPECT_EQ(ReadAll(file), "[Global]\nShowsNames=A;B;C;D;E;F;G;H\nOther=kept\n") << "file untouched";
    EXPECT_EQ(LoadShowsNames(file.string()), (TShowsNames{"A", "B", "C", "D", "E", "F", "G", "H"}));
}
