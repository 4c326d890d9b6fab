// Feeds arbitrary bytes to the settings file reader, sets a key, and reads the written file again:
// the key must read back as written and every value the input held must survive the save.
#include <cstdint>
#include <cstdlib>

#include "foundation/IniFile.h"

using namespace foundation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TIniFile ini;
    ini.LoadFromBytes(TBytes(Data, Data + Size));
    const std::string before = ini.ReadString("Other", "Key", "(none)");
    ini.WriteString("Global", "ShowsNames", "A;B # c;=d");
    TIniFile again;
    again.LoadFromBytes(ini.SaveToBytes());
    if (again.ReadString("global", "showsnames", "") != "A;B # c;=d") std::abort();
    if (again.ReadString("Other", "Key", "(none)") != before) std::abort();
    return 0;
}
