// The application-data path functions the compact programs export by name (see EnvironmentVars.h).
// Results are written as BinToStr writes its text: at most Capacity characters, the terminating zero
// included, and the return value is the whole length without the zero. Nothing here needs the
// program to have started, so other code may call them before main().
#pragma once

#include <cstdint>

extern "C" {

int32_t GetGenericAppDataPath(wchar_t* Text, int32_t Capacity);
int32_t GetGenericSharedAppDataPath(wchar_t* Text, int32_t Capacity);
int32_t GetAppDataPath(const wchar_t* Company, const wchar_t* Product, wchar_t* Text, int32_t Capacity);
int32_t GetSharedAppDataPath(const wchar_t* Company, const wchar_t* Product, wchar_t* Text, int32_t Capacity);
void AddDirToPath(const wchar_t* Folder);
}
