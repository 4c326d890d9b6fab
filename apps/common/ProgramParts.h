// The parts every program starts before its first window and takes down after its last one
// (through the module set), and the run of its main window with the outputs asked for on the
// command line.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "apps/common/DemoController.h"
#include "apps/common/Modules.h"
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
    // The application object must exist. Nothing is started yet.
    explicit TProgramParts(const QString& ACaption);
    // Finalizes every started part in exact reverse.
    ~TProgramParts() = default;
    TProgramParts(const TProgramParts&) = delete;
    TProgramParts& operator=(const TProgramParts&) = delete;

    // Starts the parts every program has, then AExtra (the console's scheduler). False when a part
    // could not start: what did start is taken down again and the error was shown in a box headed
    // with the caption; the program cannot run then.
    bool Start(apps::TModules AExtra = {});

    // Creates the main window, opens the outputs of AOptions, runs the loop until the window
    // closes and takes the window, the outputs and discovery down. AWindowParts live with the
    // window: finalized first, before the active output lets go. The exit code of the loop.
    int Run(const TProgramOptions& AOptions, const std::function<TMainWindow()>& ANewWindow,
            apps::TModules AWindowParts = {});

private:
    QString FCaption;
    platform::qt::TQtLoop FLoop;
    platform::qt::TQtClipboard FClipboard;
    std::optional<ui::TQtFreeComponent> FFreeComponent; // watches the role windows until the end
    std::unique_ptr<TDemoController> FDemo; // --demo: ends after the parts, which may still talk to it
    apps::TModuleSet FModules;              // the last member: finalized first
};

} // namespace programs
