// The application-data folders under chosen XDG variables, checked against Qt's own reading of the
// same rules, the folders they create, the program search path, and the exported C forms.
#include "foundation/EnvironmentVars.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QStringList>

#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/PathExports.h"
#include "tests/support/ScopedEnv.h"

using namespace foundation;
using std::nullopt;
using testsupport::TScopedEnv;
using testsupport::TTempFolder;

namespace {

// Returns the permission bits, or 0xFFFF when stat fails, a value that no mode masked with 0777
// can equal.
unsigned ModeOf(const std::filesystem::path& P) {
    struct stat st {};
    return ::stat(P.c_str(), &st) == 0 ? st.st_mode & 0777 : 0xFFFF;
}

// nullopt leaves a variable unset, while an empty string sets it to empty. User and Shared are the
// expected folders, and the Qt comparison does not use them.
struct TXdgCase {
    std::optional<std::string> DataHome, Home, DataDirs;
    std::string User, Shared;
};

} // namespace

TEST(EnvironmentVars, FoldersFollowTheXdgRules) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // This is the password entry's home with one trailing slash, even when that home is the root
    // folder.
    const std::string pwHome = std::string(pw->pw_dir) == "/" ? "/" : std::string(pw->pw_dir) + "/";
    // Paths are normalized and end in a slash. A relative or empty XDG_DATA_HOME falls back to
    // HOME/.local/share. The shared folder is the first absolute entry of XDG_DATA_DIRS, or
    // /usr/local/share/ when the variable is unset or empty, or empty text when no entry is
    // usable.
    const TXdgCase cases[] = {
        {"/x/data", "/h", "/s1:/s2", "/x/data/", "/s1/"},
        {"/x//./data/", "/h", "/s1/", "/x/data/", "/s1/"},
        {"rel/data", "/h", "rel:/s2", "/h/.local/share/", "/s2/"}, // relative entries are ignored
        {"", "/h/", "", "/h/.local/share/", "/usr/local/share/"},  // empty is unset
        {nullopt, "/h", nullopt, "/h/.local/share/", "/usr/local/share/"},
        {nullopt, "/h", "::/s3", "/h/.local/share/", "/s3/"},
        {nullopt, "/h", "rel:also/rel", "/h/.local/share/", ""}, // set, but nothing usable
        {nullopt, nullopt, nullopt, pwHome + ".local/share/", "/usr/local/share/"},
        {nullopt, "relative/home", nullopt, "", "/usr/local/share/"},
    };
    for (const auto& c : cases) {
        TScopedEnv env;
        env.Set("XDG_DATA_HOME", c.DataHome);
        env.Set("HOME", c.Home);
        env.Set("XDG_DATA_DIRS", c.DataDirs);
        SCOPED_TRACE(c.DataHome.value_or("(unset)") + " | " + c.Home.value_or("(unset)") + " | " +
                     c.DataDirs.value_or("(unset)"));
        EXPECT_EQ(GetGenericAppDataPath(), c.User);
        EXPECT_EQ(GetGenericSharedAppDataPath(), c.Shared);
    }
}

// Qt reads the same variables for its generic data locations; where HOME is set and absolute the
// two name the same folders (Qt falls back to "/" without HOME, we to the password entry). Qt hands
// XDG_DATA_HOME back as written, so its answer is compared in its plain form; and this Qt takes a
// relative XDG_DATA_HOME, which the XDG rules (and we) ignore, so no such case is compared.
TEST(EnvironmentVars, AgreesWithQtGenericDataLocation) {
    // Only the inputs are used here; the expected folders come from Qt.
    const TXdgCase cases[] = {
        {"/x/data", "/h", "/s1:/s2", "", ""},        {"/x//./data/", "/h", "/s1/:/s2", "", ""},
        {nullopt, "/home/someone", nullopt, "", ""}, {"", "/h/", "", "", ""},
        {nullopt, "/h", "rel:/s2:/s3", "", ""},      {nullopt, "/h", "::/s3/sub/..", "", ""},
    };
    for (const auto& c : cases) {
        TScopedEnv env;
        env.Set("XDG_DATA_HOME", c.DataHome);
        env.Set("HOME", c.Home);
        env.Set("XDG_DATA_DIRS", c.DataDirs);
        SCOPED_TRACE(c.DataHome.value_or("(unset)") + " | " + c.DataDirs.value_or("(unset)"));
        QString user = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // Qt's writable location is cleaned and given a trailing slash so the two forms compare.
        EXPECT_EQ(GetGenericAppDataPath(), QDir::cleanPath(user).toStdString() + "/");
        QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
        ASSERT_GE(all.size(), 2);
        // The first entry of Qt's list is the writable location, so index 1 is the first shared
        // folder.
        EXPECT_EQ(GetGenericSharedAppDataPath(), all[1].toStdString() + "/");
    }
}

TEST(EnvironmentVars, AppDataPathCreatesTheWholeChainForTheUserOnly) {
    TTempFolder tmp;
    TScopedEnv env;
    env.Set("XDG_DATA_HOME", (tmp.Path() / "data").string());
    // A umask of 022 alone would still allow group and other read, so 0700 on every level shows
    // the function set those modes itself. The umask is restored right after.
    const mode_t oldMask = ::umask(022);
    EXPECT_EQ(GetAppDataPath("Tarvex", "Lumacue"), tmp.Folder() + "data/Tarvex/Lumacue/");
    ::umask(oldMask);
    // Every level of the chain, including XDG_DATA_HOME's own folder, is made for the user only.
    for (auto* level : {"data", "data/Tarvex", "data/Tarvex/Lumacue"})
        EXPECT_EQ(ModeOf(tmp.Path() / level), 0700u) << level;
    // A second call on folders that already exist returns the same path.
    EXPECT_EQ(GetAppDataPath("Tarvex", "Lumacue"), tmp.Folder() + "data/Tarvex/Lumacue/") << "again";
}

TEST(EnvironmentVars, ConfigPathFollowsXdgConfigHomeElseTheHomeFolder) {
    TTempFolder tmp;
    TScopedEnv env;
    env.Set("XDG_CONFIG_HOME", (tmp.Path() / "config").string());
    EXPECT_EQ(GetConfigPath("Tarvex", "Lumacue"), tmp.Folder() + "config/Tarvex/Lumacue/");
    EXPECT_EQ(ModeOf(tmp.Path() / "config/Tarvex/Lumacue"), 0700u);
    // An empty or relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
    for (const char* ignored : {"", "relative/config"}) {
        env.Set("XDG_CONFIG_HOME", ignored);
        env.Set("HOME", (tmp.Path() / "home").string());
        EXPECT_EQ(GetConfigPath("Tarvex", "Lumacue"), tmp.Folder() + "home/.config/Tarvex/Lumacue/")
            << ignored;
    }
    EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() / "home/.config/Tarvex/Lumacue"));
}

TEST(EnvironmentVars, SharedAppDataPathMakesOnlyTheLastLevel) {
    TTempFolder tmp;
    TScopedEnv env;
    env.Set("XDG_DATA_DIRS", tmp.Path().string() + ":/usr/share");
    // The shared root is tmp, the first entry of XDG_DATA_DIRS. The path is returned even though
    // its company folder is missing.
    EXPECT_EQ(GetSharedAppDataPath("Tarvex", "Lumacue"), tmp.Folder() + "Tarvex/Lumacue/");
    EXPECT_FALSE(std::filesystem::exists(tmp.Path() / "Tarvex")) << "no company folder, nothing made";

    // Once the company folder exists, the application level is made inside it.
    std::filesystem::create_directory(tmp.Path() / "Tarvex");
    EXPECT_EQ(GetSharedAppDataPath("Tarvex", "Lumacue"), tmp.Folder() + "Tarvex/Lumacue/");
    EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() / "Tarvex/Lumacue"));
}

TEST(EnvironmentVars, UnknownUserFolderMakesNothingInTheWorkingFolder) {
    TTempFolder tmp;
    TScopedEnv env;
    env.Set("XDG_DATA_HOME", nullopt);
    env.Set("HOME", "not/absolute");
    // The working folder moves to tmp so that any relative folder made would show there, and it is
    // restored at the end.
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.Path());
    // With HOME relative there is no user folder, so the path stays relative and nothing is
    // created.
    EXPECT_EQ(GetAppDataPath("Tarvex", "Lumacue"), "Tarvex/Lumacue/");
    EXPECT_FALSE(std::filesystem::exists(tmp.Path() / "Tarvex"));
    std::filesystem::current_path(cwd);
}

TEST(EnvironmentVars, AddDirToPathAddsEntriesNeverAnEmptyOne) {
    struct {
        std::optional<std::string> Path;
        std::vector<std::string> Folders;
        std::string Result;
    } const cases[] = {
        {"/usr/bin:/bin", {"/opt/lc", "/opt/lc"}, "/usr/bin:/bin:/opt/lc:/opt/lc"}, // twice, no trailing ":"
        {nullopt, {"/opt/lc"}, "/opt/lc"},
        {"", {"/opt/lc"}, "/opt/lc"},
        {"/bin:", {"/opt/lc"}, "/bin:/opt/lc"},
        {"/bin", {""}, "/bin"},
        {"/bin", {"/a:/b"}, "/bin"}, // would be two entries
    };
    // Folders are appended after a colon and duplicates are kept. An unset or empty PATH takes the
    // folder alone, and a trailing colon is dropped. An empty folder, or one containing a colon,
    // is refused.
    for (const auto& c : cases) {
        TScopedEnv env;
        env.Set("PATH", c.Path);
        for (const auto& f : c.Folders)
            AddDirToPath(f);
        const char* path = std::getenv("PATH");
        EXPECT_EQ(path ? path : "(unset)", c.Result) << c.Path.value_or("(unset)");
    }
}

TEST(PathExports, ResultsAreBoundedAndWideTextCrossesBothWays) {
    TTempFolder tmp;
    TScopedEnv env;
    env.Set("XDG_DATA_HOME", tmp.Path().string());
    env.Set("XDG_DATA_DIRS", tmp.Path().string());
    // The company folder exists beforehand, so the shared call below may make its last level.
    std::filesystem::create_directory(tmp.Path() / "\xC3\x9C"
                                                   "ber");
    const std::string folder = tmp.Folder();
    // The expected wide form widens each byte of the temporary folder's path.
    const std::wstring base(folder.begin(), folder.end());

    wchar_t text[512];
    // Each export returns the full length in characters, not counting the terminating zero.
    EXPECT_EQ(GetGenericAppDataPath(text, 512), int32_t(base.size()));
    EXPECT_EQ(std::wstring(text), base);
    EXPECT_EQ(GetGenericSharedAppDataPath(nullptr, 0), int32_t(base.size())) << "length without a buffer";

    const std::wstring full = base + L"\u00DCber/Licht\u00E9/";
    // Wide names are written to disk as UTF-8, so Ü becomes bytes C3 9C in the folder name.
    EXPECT_EQ(GetAppDataPath(L"\u00DCber", L"Licht\u00E9", text, 512), int32_t(full.size()));
    EXPECT_EQ(std::wstring(text), full);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() /
                                              "\xC3\x9C"
                                              "ber" /
                                              "Licht\xC3\xA9"));

    wchar_t small[5] = {L'x', L'x', L'x', L'x', L'x'};
    // The result is 7 characters longer than base, for Über/P/, even though only 4 characters and
    // the zero fit in the 5-slot buffer.
    EXPECT_EQ(GetSharedAppDataPath(L"\u00DCber", L"P", small, 5), int32_t(base.size() + 7));
    EXPECT_EQ(std::wstring(small), base.substr(0, 4)) << "at most Capacity characters with the zero";
    EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() /
                                              "\xC3\x9C"
                                              "ber" /
                                              "P"));

    env.Set("PATH", "/bin");
    AddDirToPath(L"/opt/\u00E9");
    // A null folder leaves PATH unchanged, and the wide folder added before it appears as UTF-8.
    AddDirToPath(nullptr);
    EXPECT_STREQ(std::getenv("PATH"), "/bin:/opt/\xC3\xA9");
}
