// The compact programs' show names and the settings file that keeps them: the controller stores
// no names, so they live in "options.ini" as the value "ShowsNames" of the section "Global", joined
// by ";". The file is in the user's own folder, the one place an ordinary user can always write.
#pragma once

#include <string>
#include <vector>

namespace ui {

using TShowsNames = std::vector<std::string>;

inline constexpr int ShowsNamesCount = 8;
inline constexpr char ShowsNamesSeparator = ';';

// The settings value split at ";": the first eight parts, numbered names ("6", "7", ...) for the
// positions it does not reach. An empty value gives the numbers only.
TShowsNames ParseShowsNames(const std::string& AValue);
// The names joined by ";", no separator at the end.
std::string JoinShowsNames(const TShowsNames& ANames);
// A name the file can keep as it is: no ";" (it would split into two names at the next start and
// shift every later one), no line break.
bool IsStorableShowName(const std::string& AName);

// "options.ini" in the user's folder for the company "Tarvex" and the product "Lumacue" (created if
// missing); empty when the system cannot tell the user's folder.
std::string ShowsNamesFileName();

// Reads the names (the defaults when the file is missing, unreadable or holds none) and writes them
// back. Never raises: a folder that cannot be written leaves the names in memory only.
TShowsNames LoadShowsNames(const std::string& AFileName);
// Writes the names into the file, keeping whatever else it holds, and replaces it in one step.
// Raises when a name cannot be stored or the file cannot be written; the old file then stays.
void SaveShowsNames(const std::string& AFileName, const TShowsNames& ANames);

} // namespace ui
