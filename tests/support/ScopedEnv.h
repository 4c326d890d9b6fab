// Test helpers for code that reads the environment and the file system: variables set or removed
// for one scope, and a fresh folder removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class TScopedEnv {
public:
    TScopedEnv() = default;
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;
    ~TScopedEnv() {
        for (auto& [name, value] : FSaved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    // Value empty = the variable is removed.
    void Set(const std::string& Name, const std::optional<std::string>& Value) {
        if (!FSaved.count(Name)) {
            const char* old = std::getenv(Name.c_str());
            FSaved[Name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        Value ? ::setenv(Name.c_str(), Value->c_str(), 1) : ::unsetenv(Name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> FSaved;
};

class TTempFolder {
public:
    TTempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lumacue-XXXXXX").string();
        FPath = ::mkdtemp(tmpl.data());
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    const std::filesystem::path& Path() const { return FPath; }
    // The folder as the path functions give folders: ending with "/".
    std::string Folder() const { return FPath.string() + "/"; }

private:
    std::filesystem::path FPath;
};

} // namespace testsupport
