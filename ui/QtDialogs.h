// Sets the question and file dialog entry points to Qt's dialogs, parented to the active window.
#pragma once

#include <string>

namespace ui {

void InstallQtDialogs();

// "Description (*.a)|*.a|All Files (*.*)|*.*" to Qt's "Description (*.a);;All Files (*.*)" form:
// Qt takes the patterns from the parentheses of each description.
std::string QtFilterFromPairs(const std::string& AFilter);

} // namespace ui
