/*
 * Splits, joins and checks the eight show names and stores them as one ";"-joined key in an ini
 * file. LoadShowsNames parses whatever the file gives, fills missing positions with numbers, and
 * writes the result straight back. SaveShowsNames checks every name before it touches the file.
 */
#include "ui/ShowsNames.h"

#include "foundation/EnvironmentVars.h"
#include "foundation/Exceptions.h"
#include "foundation/IniFile.h"

namespace ui {

namespace {

constexpr const char* Section = "Global";
constexpr const char* Key = "ShowsNames";
constexpr const char* Defaults = "1;2;3;4;5;6;7;8";

} // namespace

TShowsNames ParseShowsNames(const std::string& AValue) {
    TShowsNames names;
    // An empty value holds no names at all, not one empty name.
    for (size_t start = 0; !AValue.empty() && names.size() < size_t(ShowsNamesCount);) {
        size_t end = AValue.find(ShowsNamesSeparator, start);
        names.push_back(AValue.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    while (names.size() < size_t(ShowsNamesCount))
        names.push_back(std::to_string(names.size() + 1));
    return names;
}

std::string JoinShowsNames(const TShowsNames& ANames) {
    std::string value;
    for (size_t i = 0; i < ANames.size(); ++i)
        value += (i ? std::string(1, ShowsNamesSeparator) : "") + ANames[i];
    return value;
}

bool IsStorableShowName(const std::string& AName) {
    return AName.find_first_of(std::string(1, ShowsNamesSeparator) + "\r\n") == std::string::npos;
}

std::string ShowsNamesFileName() {
    // An empty name makes LoadShowsNames skip reading and makes SaveShowsNames raise, which
    // LoadShowsNames catches.
    if (foundation::GetGenericAppDataPath().empty()) return "";
    return foundation::GetAppDataPath("Tarvex", "Lumacue") + "options.ini";
}

TShowsNames LoadShowsNames(const std::string& AFileName) {
    foundation::TIniFile ini;
    try {
        if (!AFileName.empty()) ini.LoadFromFile(AFileName);
    } catch (const foundation::Exception&) {
    }
    TShowsNames names = ParseShowsNames(ini.ReadString(Section, Key, Defaults));
    try {
        // Writing back stores the defaults in a file that lacked them. A failure leaves the names
        // in memory only.
        SaveShowsNames(AFileName, names);
    } catch (const foundation::Exception&) {
    }
    return names;
}

void SaveShowsNames(const std::string& AFileName, const TShowsNames& ANames) {
    for (const std::string& name : ANames)
        if (!IsStorableShowName(name))
            throw foundation::Exception("The show name \"" + name + "\" cannot hold \";\" or a line break");
    if (AFileName.empty()) throw foundation::Exception("There is no folder to keep the show names in");
    foundation::TIniFile ini;
    // The existing content is loaded first so its other keys are written back with the new value.
    ini.LoadFromFile(AFileName);
    ini.WriteString(Section, Key, JoinShowsNames(ANames));
    ini.SaveToFile(AFileName);
}

} // namespace ui
