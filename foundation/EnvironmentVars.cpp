/*
 * Resolves the per-user data and config folders and the machine-wide data folder from the XDG
 * variables and the home folder, and extends PATH. Every variable goes through AsFolder, so the
 * results are absolute with one trailing "/", or empty when unknown. UserFolder creates missing
 * levels only under an absolute path.
 */
#include "foundation/EnvironmentVars.h"

#include <cstdlib>
#include <filesystem>

#include "platform/Files.h"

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
    // A relative or empty value is unknown. For example, "/home/u//x/../" normalizes to
    // "/home/u/", loses its trailing slashes to become "/home/u", and gets one back as "/home/u/".
    // "/" stays "/".
    if (Path.empty() || Path[0] != '/') return "";
    std::string s = std::filesystem::path(Path).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s == "/" ? s : s + "/";
}

std::string HomeFolder() {
    std::string home = AsFolder(Env("HOME"));
    // The password entry is consulted only when HOME is unset or empty, so a HOME that is set but
    // relative gives an empty result.
    if (home.empty() && Env("HOME").empty()) home = AsFolder(platform::PasswordHomeFolder());
    return home;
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
    // Entries are split at ":" and empty or relative ones are skipped, so "rel::/usr/share" yields
    // "/usr/share/". With no absolute entry the result is empty.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (std::string dir = AsFolder(dirs.substr(start, end - start)); !dir.empty()) return dir;
        start = end + 1;
    }
    return "";
}

// Base + Company + "/" + Product + "/", each missing level made for the user only. Without a known
// user folder the path is relative: nothing is made in whatever folder the program starts in.
static std::string UserFolder(const std::string& Base, const std::string& Company,
                              const std::string& Product) {
    std::string path = Base + Company + "/" + Product + "/";
    // Each prefix that ends before a slash is made in turn: "/h/u/Co/P/" makes "/h", "/h/u",
    // "/h/u/Co" and then "/h/u/Co/P".
    if (path[0] == '/')
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            platform::MakeFolder(path.substr(0, slash), 0700);
    return path;
}

std::string GetAppDataPath(const std::string& Company, const std::string& Product) {
    return UserFolder(GetGenericAppDataPath(), Company, Product);
}

std::string GetConfigAppPath(const std::string& Company, const std::string& Product) {
    std::string base = AsFolder(Env("XDG_CONFIG_HOME"));
    if (base.empty()) {
        const std::string home = HomeFolder();
        base = home.empty() ? "" : home + ".config/";
    }
    return UserFolder(base, Company, Product);
}

std::string GetSharedAppDataPath(const std::string& Company, const std::string& Product) {
    std::string path = GetGenericSharedAppDataPath() + Company + "/" + Product + "/";
    // The trailing "/" is cut off, so only the product folder itself is made.
    if (path[0] == '/') platform::MakeFolder(path.substr(0, path.size() - 1), 0755);
    return path;
}

void AddDirToPath(const std::string& Folder) {
    // A separator inside Folder would split it into several PATH entries, so such a folder is
    // refused.
    if (Folder.empty() || Folder.find(PathSeparator) != std::string::npos) return;
    std::string path = Env("PATH");
    if (!path.empty() && path.back() != PathSeparator) path += PathSeparator;
    path += Folder;
    platform::SetEnvironmentVariable("PATH", path);
}

} // namespace foundation
