// What the foundation's file, folder and environment helpers need of the operating system, which
// the standard library does not offer. The program links the backend of its system (POSIX:
// platform/posix/PosixFiles.cpp); plain functions, so they serve before main() as well.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Writes what the file holds through to the disk: 0, or the system's error number.
int SyncFileToDisk(std::FILE* AFile);
// The home folder the user database gives for the user running the program; empty when none.
std::string PasswordHomeFolder();
// Makes one folder with this mode (the system's mask applies); true when it exists afterwards.
bool MakeFolder(const std::string& APath, unsigned AMode);
// Sets a variable of this process's environment.
void SetEnvironmentVariable(const std::string& AName, const std::string& AValue);

} // namespace platform
