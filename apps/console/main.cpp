// Lumacue512, the console.
#include <QApplication>

#include <memory>

#include "apps/common/ProgramOptions.h"
#include "apps/common/ProgramParts.h"
#include "apps/console/AboutForm.h"
#include "apps/console/MainForm.h"
#include "platform/qt/QtApplication.h"
#include "scheduler/Events.Media.h"
#include "scheduler/FileExecuteService.h"

int main(int argc, char** argv) {
    const programs::TProgramInfo info{"Lumacue512", "Lumacue512, the DMX512 console."};
    if (auto rc = programs::AnswerHelp(argc, argv, info)) return *rc;
    // Errors that leave a window handler, a timer or a posted callback are shown, and the console
    // carries on: a failed send must never stop a show.
    platform::qt::TQtApplication app(argc, argv);
    const programs::TParsedOptions parsed = programs::ParseProgramOptions(QApplication::arguments(), info);
    if (parsed.ExitCode) return *parsed.ExitCode;

    int rc;
    {
        programs::TProgramParts parts("Lumacue512");
        // Scheduled events: the kinds a ".sch" file may name, and the processes media events start.
        scheduler::RegisterEventKinds();
        scheduler::InstallFileExecuteService();
        rc = parts.Run(parsed.Options, [] {
            auto form = std::make_unique<console::TForm1>();
            new console::TFormAbout(
                form.get()); // owned by the main window, kept hidden; the menu opens a fresh one
            ui::TFormSearchDevs* devices = form->SearchDevs();
            return programs::TMainWindow{std::move(form), devices};
        });
        scheduler::FinalizeFileExecuteService();
        scheduler::TEventsLauncher::ClearEventTypes();
    }
    return rc;
}
