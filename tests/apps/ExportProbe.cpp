// Preloaded into a program by ProgramExportsTest: before the program's main() runs it looks up
// the exported functions by name in the program, calls some of them, prints what it got and ends
// the process, so the program's windows never start. LUMACUE_EXPORT_PROBE_FILE asks for the
// checksum functions, LUMACUE_EXPORT_PROBE_PATHS for the application-data path functions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// The checksum and conversion names that the "missing" line reports in file mode.
const char* const Names[] = {"genCRC8",
                             "getCRC8array",
                             "FileCRC32",
                             "FileCRC32Stream",
                             "FileCRC32PBP",
                             "FileCRC32PBPStream",
                             "FileCRC8PBP",
                             "FileCRC8PBPStream",
                             "FileCRC8PBPStreamBounds",
                             "checkCRC",
                             "checkCRCStream",
                             "DoubleWordToLongWord",
                             "LongWordToDoubleWord",
                             "StrToBin",
                             "BinToStr"};

// The application-data path names that path mode checks.
const char* const PathNames[] = {"GetGenericAppDataPath", "GetGenericSharedAppDataPath", "GetAppDataPath",
                                 "GetSharedAppDataPath", "AddDirToPath"};

// Prints "Label: none" or the absent names, each preceded by a space. RTLD_DEFAULT searches the
// program and everything it has loaded.
template <size_t N> void PrintMissing(const char* Label, const char* const (&List)[N]) {
    std::string missing;
    for (const char* name : List)
        if (!dlsym(RTLD_DEFAULT, name)) missing += std::string(" ") + name;
    std::printf("%s:%s\n", Label, missing.empty() ? " none" : missing.c_str());
}

// Casts the found symbol to the given function type, or returns null when it is absent. The type
// must match the exported function.
template <class F> F* Find(const char* Name) {
    return reinterpret_cast<F*>(dlsym(RTLD_DEFAULT, Name));
}

// The probe's paths are ASCII, so each wide character is one byte.
std::string Narrow(const wchar_t* Text) {
    std::string out;
    for (; *Text; ++Text)
        out += char(*Text);
    return out;
}

void ProbePaths() {
    // When any path function is missing, only the missing line is printed; Probe still exits
    // afterwards.
    PrintMissing("path exports missing", PathNames);
    auto generic = Find<int32_t(wchar_t*, int32_t)>("GetGenericAppDataPath");
    auto genericShared = Find<int32_t(wchar_t*, int32_t)>("GetGenericSharedAppDataPath");
    auto app = Find<int32_t(const wchar_t*, const wchar_t*, wchar_t*, int32_t)>("GetAppDataPath");
    auto shared = Find<int32_t(const wchar_t*, const wchar_t*, wchar_t*, int32_t)>("GetSharedAppDataPath");
    auto addDir = Find<void(const wchar_t*)>("AddDirToPath");
    if (!generic || !genericShared || !app || !shared || !addDir) return;
    // Every call writes into this one 1024-character buffer.
    wchar_t text[1024];
    generic(text, 1024);
    std::printf("user=%s\n", Narrow(text).c_str());
    genericShared(text, 1024);
    std::printf("shared=%s\n", Narrow(text).c_str());
    app(L"Tarvex", L"Lumacue", text, 1024);
    std::printf("app=%s\n", Narrow(text).c_str());
    shared(L"Tarvex", L"Lumacue", text, 1024);
    std::printf("sharedapp=%s\n", Narrow(text).c_str());
    // A buffer of only 4 characters prints the returned length and what is left in the buffer.
    int32_t length = app(L"Tarvex", L"Lumacue", text, 4);
    std::printf("bounded=%d %s\n", int(length), Narrow(text).c_str());
    // The same directory is added twice, and then PATH is printed for the test to inspect.
    addDir(L"/probe/bin");
    addDir(L"/probe/bin");
    const char* path = std::getenv("PATH");
    std::printf("PATH=%s\n", path ? path : "(unset)");
}

// Runs at load time, before main(). Path mode takes priority over file mode. With neither variable
// set the program runs normally.
__attribute__((constructor)) void Probe() {
    const char* file = std::getenv("LUMACUE_EXPORT_PROBE_FILE");
    if (std::getenv("LUMACUE_EXPORT_PROBE_PATHS")) {
        ProbePaths();
        std::fflush(stdout);
        // _exit skips static destructors and atexit handlers and does not flush stdio, hence the
        // fflush before it.
        _exit(0);
    }
    if (!file) return;
    PrintMissing("missing", Names);

    auto crc8 = reinterpret_cast<uint8_t (*)(const uint8_t*, int32_t)>(dlsym(RTLD_DEFAULT, "genCRC8"));
    auto fileCrc32 = reinterpret_cast<uint32_t (*)(const wchar_t*)>(dlsym(RTLD_DEFAULT, "FileCRC32"));
    if (crc8 && fileCrc32) {
        // Widens the path one char at a time into the wide string that FileCRC32 takes.
        std::wstring wide(file, file + std::string(file).size());
        // Prints the CRC-8 of a fixed 9-byte string next to the file's CRC-32.
        std::printf("genCRC8=%02X\n", crc8(reinterpret_cast<const uint8_t*>("123456789"), 9));
        std::printf("FileCRC32=%08X\n", fileCrc32(wide.c_str()));
    }
    std::fflush(stdout);
    _exit(0);
}

} // namespace
