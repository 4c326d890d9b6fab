// The parts every program installs before its first window and takes down after its last one, and
// the run of its main window with the outputs asked for on the command line.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "apps/common/ProgramOptions.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtLoop.h"
#include "ui/InstanceForms.h"

class QWidget;

namespace ui {
class TFormSearchDevs;
}

namespace programs {

// A program's main window and the devices window it created and owns.
struct TMainWindow {
    std::unique_ptr<QWidget> Window;
    ui::TFormSearchDevs* SearchDevs = nullptr;
};

class TProgramParts {
public:
    // Every module installs its entry points; errors are shown in a message box headed ACaption.
    // The application object must exist.
    explicit TProgramParts(const QString& ACaption);
    // Finalizes what the constructor installed, in the order their users need.
    ~TProgramParts();
    TProgramParts(const TProgramParts&) = delete;
    TProgramParts& operator=(const TProgramParts&) = delete;

    // Creates the main window, opens the outputs of AOptions, runs the loop until the window
    // closes and takes the window, the outputs and discovery down. The exit code of the loop.
    int Run(const TProgramOptions& AOptions, const std::function<TMainWindow()>& ANewWindow);

private:
    QString FCaption;
    platform::qt::TQtLoop FLoop;
    platform::qt::TQtClipboard FClipboard;
    std::optional<ui::TQtFreeComponent> FFreeComponent; // watches the role windows until the end
};

} // namespace programs
