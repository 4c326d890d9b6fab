/*
 * Exported C entry points for the application-data paths: each converts wide arguments to UTF-8,
 * calls the foundation function of the same name, and copies the wide result into the caller's
 * buffer through CopyToCaller.
 */
#include "foundation/PathExports.h"

#include <exception>
#include <string>

#include "foundation/EnvironmentVars.h"
#include "foundation/WideText.h"

namespace {

using foundation::CopyToCaller;
using foundation::Utf8ToWide;
using foundation::WideToUtf8;

// No exception crosses into the caller: running out of memory gives empty text.
template <class F> int32_t Answer(wchar_t* Text, int32_t Capacity, F&& Fn) {
    std::wstring result;
    try {
        // Any std::exception, including one from converting the arguments inside Fn, leaves the
        // result empty instead of reaching the caller.
        result = Utf8ToWide(Fn());
    } catch (const std::exception&) {
        result.clear();
    }
    return CopyToCaller(result, Text, Capacity);
}

} // namespace

extern "C" {

int32_t GetGenericAppDataPath(wchar_t* Text, int32_t Capacity) {
    return Answer(Text, Capacity, [] { return foundation::GetGenericAppDataPath(); });
}

int32_t GetGenericSharedAppDataPath(wchar_t* Text, int32_t Capacity) {
    return Answer(Text, Capacity, [] { return foundation::GetGenericSharedAppDataPath(); });
}

int32_t GetAppDataPath(const wchar_t* Company, const wchar_t* Product, wchar_t* Text, int32_t Capacity) {
    return Answer(Text, Capacity,
                  [&] { return foundation::GetAppDataPath(WideToUtf8(Company), WideToUtf8(Product)); });
}

int32_t GetSharedAppDataPath(const wchar_t* Company, const wchar_t* Product, wchar_t* Text,
                             int32_t Capacity) {
    return Answer(Text, Capacity,
                  [&] { return foundation::GetSharedAppDataPath(WideToUtf8(Company), WideToUtf8(Product)); });
}

void AddDirToPath(const wchar_t* Folder) {
    // Failures derived from std::exception are swallowed; the caller learns nothing of them.
    try {
        foundation::AddDirToPath(WideToUtf8(Folder));
    } catch (const std::exception&) {
    }
}
}
