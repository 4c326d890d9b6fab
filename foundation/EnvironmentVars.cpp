#include "foundation/EnvironmentVars.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace foundation {

namespace {

#ifdef _WIN32
constexpr char PathSeparator = ';';
#else
constexpr char PathSeparator = ':';
#endif

std::string Env(const char* Name) {
    const char* v = std::getenv(Name);
    return v ? v : "";
}

// An absolute folder in its plain form with one trailing "/"; anything else is unknown.
std::string AsFolder(const std::string& Path) {
    if (Path.empty() || Path[0] != '/') return "";
    std::string s = std::filesystem::path(Path).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s == "/" ? s : s + "/";
}

std::string HomeFolder() {
    std::string home = AsFolder(Env("HOME"));
#ifndef _WIN32
    if (home.empty() && Env("HOME").empty())
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = AsFolder(pw->pw_dir);
#endif
    return home;
}

bool MakeFolder(const std::string& Path, unsigned Mode) {
#ifdef _WIN32
    (void)Mode;
    std::error_code ec;
    return std::filesystem::create_directory(Path, ec) || !ec;
#else
    return ::mkdir(Path.c_str(), Mode) == 0 || errno == EEXIST;
#endif
}

} // namespace

std::string GetGenericAppDataPath() {
    if (std::string data = AsFolder(Env("XDG_DATA_HOME")); !data.empty()) return data;
    std::string home = HomeFolder();
    return home.empty() ? "" : home + ".local/share/";
}

std::string GetGenericSharedAppDataPath() {
    std::string dirs = Env("XDG_DATA_DIRS");
    if (dirs.empty()) return "/usr/local/share/";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (std::string dir = AsFolder(dirs.substr(start, end - start)); !dir.empty()) return dir;
        start = end + 1;
    }
    return "";
}

std::string GetAppDataPath(const std::string& Company, const std::string& Product) {
    std::string path = GetGenericAppDataPath() + Company + "/" + Product + "/";
    // Without a known user folder the path is relative: nothing is made in whatever folder the
    // program happens to start in.
    if (path[0] == '/')
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            MakeFolder(path.substr(0, slash), 0700);
    return path;
}

std::string GetSharedAppDataPath(const std::string& Company, const std::string& Product) {
    std::string path = GetGenericSharedAppDataPath() + Company + "/" + Product + "/";
    if (path[0] == '/') MakeFolder(path.substr(0, path.size() - 1), 0755);
    return path;
}

void AddDirToPath(const std::string& Folder) {
    if (Folder.empty() || Folder.find(PathSeparator) != std::string::npos) return;
    std::string path = Env("PATH");
    if (!path.empty() && path.back() != PathSeparator) path += PathSeparator;
    path += Folder;
#ifdef _WIN32
    _putenv_s("PATH", path.c_str());
#else
    ::setenv("PATH", path.c_str(), 1);
#endif
}

} // namespace foundation
