// A plain message box with an OK button: the programs set it to their toolkit's box, tests to a
// recorder. Model code uses it where the system tells the user something without asking.
#pragma once

#include "foundation/EntryPoint.h"
#include <functional>
#include <string>

namespace platform {

extern foundation::TEntryFunction<void(const std::string& AText)> ShowMessage;

} // namespace platform
