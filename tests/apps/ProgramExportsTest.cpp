// The programs export functions by name: they are looked up and called in the built programs
// themselves, by a probe preloaded before their main() runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "tests/support/RunCommand.h"
#include "tests/support/ScopedEnv.h"

namespace {

// Runs Program with the probe preloaded; Env is a list of NAME='value' assignments.
std::string RunProbe(const std::string& Program, const std::string& Env, int& ExitCode) {
    // The sanitizer runtime of an instrumented program must not refuse the preloaded probe.
    return testsupport::RunCommand("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='" LUMACUE_EXPORT_PROBE
                                   "' " +
                                       Env + " '" + Program + "'",
                                   ExitCode);
}

std::vector<std::string> Split(const std::string& List) {
    std::vector<std::string> items;
    std::stringstream s(List);
    for (std::string item; std::getline(s, item, '|');)
        if (!item.empty()) items.push_back(item);
    return items;
}

} // namespace

TEST(ProgramExports, ConsoleExportsChecksumsByName) {
    auto file =
        std::filesystem::temp_directory_path() / ("lumacue-exports-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(file, std::ios::binary) << "123456789";
    int rc = 0;
    std::string out = RunProbe(LUMACUE_PROGRAM, "LUMACUE_EXPORT_PROBE_FILE='" + file.string() + "'", rc);
    std::filesystem::remove(file);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("missing: none\n"), std::string::npos) << out;
    EXPECT_NE(out.find("genCRC8=04\n"), std::string::npos) << out;
    EXPECT_NE(out.find("FileCRC32=CBF43926\n"), std::string::npos) << out;
}

// Every program in LUMACUE_PATH_PROGRAMS (built with lumacue_program(... PATH_EXPORTS)) answers the
// path functions by name before its main() runs, with the folders of the XDG variables it was given.
TEST(ProgramExports, PathFunctionsAnswerInsideTheProgram) {
    const auto programs = Split(LUMACUE_PATH_PROGRAMS);
    ASSERT_FALSE(programs.empty());
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        testsupport::TTempFolder tmp;
        const std::string user = tmp.Folder() + "user/", shared = tmp.Folder() + "shared/";
        int rc = 0;
        std::string out = RunProbe(program,
                                   "LUMACUE_EXPORT_PROBE_PATHS=1 PATH=/usr/bin:/bin XDG_DATA_HOME='" + user +
                                       "' XDG_DATA_DIRS='" + shared + ":/usr/share'",
                                   rc);
        EXPECT_EQ(rc, 0) << out;
        const std::string expected = "path exports missing: none\n"
                                     "user=" +
                                     user +
                                     "\n"
                                     "shared=" +
                                     shared +
                                     "\n"
                                     "app=" +
                                     user +
                                     "Tarvex/Lumacue/\n"
                                     "sharedapp=" +
                                     shared +
                                     "Tarvex/Lumacue/\n"
                                     "bounded=" +
                                     std::to_string(user.size() + 15) + " " + user.substr(0, 3) +
                                     "\n"
                                     "PATH=/usr/bin:/bin:/probe/bin:/probe/bin\n";
        EXPECT_EQ(out, expected);
        EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() / "user/Tarvex/Lumacue"));
        EXPECT_FALSE(std::filesystem::exists(tmp.Path() / "shared")) << "only the last level is made";
    }
}

TEST(ProgramExports, ConsoleDoesNotExportThePathFunctions) {
    int rc = 0;
    std::string out = RunProbe(LUMACUE_PROGRAM, "LUMACUE_EXPORT_PROBE_PATHS=1", rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "path exports missing: GetGenericAppDataPath GetGenericSharedAppDataPath GetAppDataPath "
                   "GetSharedAppDataPath AddDirToPath\n");
}
