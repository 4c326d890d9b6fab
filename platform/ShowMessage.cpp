/*
 * Until a program sets its own, ShowMessage prints the text and a newline on standard error.
 */
#include "platform/ShowMessage.h"

#include <cstdio>

namespace platform {

foundation::TEntryFunction<void(const std::string&)> ShowMessage{
    "ShowMessage", [](const std::string& AText) { std::fprintf(stderr, "%s\n", AText.c_str()); }};

} // namespace platform
