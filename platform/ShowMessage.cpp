#include "platform/ShowMessage.h"

#include <cstdio>

namespace platform {

std::function<void(const std::string&)> ShowMessage = [](const std::string& AText) {
    std::fprintf(stderr, "%s\n", AText.c_str());
};

} // namespace platform
