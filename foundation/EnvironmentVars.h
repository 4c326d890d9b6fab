// Where per-user and machine-wide application data live, and extending the program search path.
// On Linux the folders follow the XDG base directory rules. Folder results end with "/"; an
// unknown folder is empty text. None of these functions raises for a folder it cannot make.
#pragma once

#include <string>

namespace foundation {

// $XDG_DATA_HOME, else the home folder's ".local/share" ($HOME, or the password entry's home when
// HOME is unset or empty). A relative XDG_DATA_HOME is ignored; a relative HOME leaves the folder
// unknown.
std::string GetGenericAppDataPath();
// The first absolute entry of $XDG_DATA_DIRS, "/usr/local/share/" when the variable is unset or empty.
std::string GetGenericSharedAppDataPath();

// The user folder + Company + "/" + Product + "/"; every missing level is created, readable by the
// user only.
std::string GetAppDataPath(const std::string& Company, const std::string& Product);
// The common folder + Company + "/" + Product + "/"; only the product level is created, so nothing is
// made when the company folder is missing (an ordinary user can rarely write there anyway).
std::string GetSharedAppDataPath(const std::string& Company, const std::string& Product);

// $XDG_CONFIG_HOME (absolute), else the home folder's ".config", + Company + "/" + Product + "/",
// every missing level created, readable by the user only: settings that belong to the user rather
// than to a document.
std::string GetConfigAppPath(const std::string& Company, const std::string& Product);

// Appends Folder to this process's PATH as one more entry. Entries are separated by ":" and an
// empty entry would mean the working folder, so none is ever added: an empty Folder, or one that
// holds the separator, changes nothing, and a PATH ending in ":" takes the folder without another.
// A folder already present is appended again.
void AddDirToPath(const std::string& Folder);

} // namespace foundation
