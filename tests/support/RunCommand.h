// Running a shell command from a test and reading what it printed.
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// The output of Cmd, standard error included; ExitCode gets pclose's status (-1 when it did not run).
inline std::string RunCommand(const std::string& Cmd, int& ExitCode) {
    std::string out;
    ExitCode = -1;
    FILE* f = ::popen((Cmd + " 2>&1").c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    ExitCode = ::pclose(f);
    return out;
}

} // namespace testsupport
