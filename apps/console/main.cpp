// Lumacue512, the console.
#include <QApplication>

#include <memory>

#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "apps/common/ProgramOptions.h"
#include "apps/common/ProgramParts.h"
#include "apps/console/AboutForm.h"
#include "apps/console/MainForm.h"
#include "platform/ErrorBoundary.h"
#include "platform/qt/QtApplication.h"
#include "scheduler/EventsLauncherMainForm.h"

int main(int argc, char** argv) {
    const programs::TProgramInfo info{"Lumacue512", "Lumacue512, the DMX512 console.", true, true};
    if (auto rc = programs::AnswerHelp(argc, argv, info)) return *rc;
    // Errors that leave a window handler, a timer or a posted callback are shown, and the console
    // carries on: a failed send must never stop a show.
    platform::qt::TQtApplication app(argc, argv);
    const programs::TParsedOptions parsed = programs::ParseProgramOptions(QApplication::arguments(), info);
    if (parsed.ExitCode) return *parsed.ExitCode;

    programs::TProgramParts parts("Lumacue512");
    // Scheduled events: the kinds a ".sch" file may name, and the processes media events start.
    // The MIDI ports close with the main window, before their back-end goes.
    if (!parts.Start({apps::parts::EventKinds(), apps::parts::FileExecuteService(),
                      apps::parts::RtMidiPorts("Lumacue512")}))
        return 1;
    const std::optional<std::string> events = parsed.Options.Events;
    const std::optional<std::string> midi = parsed.Options.Midi;
    return parts.Run(
        parsed.Options,
        [&events, &midi] {
            auto form = std::make_unique<console::TForm1>();
            new console::TFormAbout(
                form.get()); // owned by the main window, kept hidden; the menu opens a fresh one
            // An unattended installation: a file that cannot be read is shown once and nothing runs.
            if (events) platform::Guarded([&] { form->EventsScheduler()->OpenAndExecute(*events); });
            // A box that is not there yet is said once and opened when it appears.
            if (midi) form->Midi().SetMatching(*midi);
            ui::TFormSearchDevs* devices = form->SearchDevs();
            return programs::TMainWindow{std::move(form), devices};
        },
        // The scheduler goes first of all: its show events stop through the outputs and the registry.
        {{"EventsScheduler", nullptr, scheduler::DestroyFormEventsLauncher}});
}
