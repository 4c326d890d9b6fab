// Lumacue512, the console.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <optional>

#include "apps/common/Modules.h"
#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "apps/common/QtParts.h"
#include "apps/console/AboutForm.h"
#include "apps/console/ArtNetStartup.h"
#include "apps/console/MainForm.h"
#include "apps/console/OSCStartup.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtLoop.h"
#include "scheduler/EventsLauncherMainForm.h"
#include "ui/InstanceForms.h"
#include "ui/SearchDevs.h"

int main(int argc, char** argv) {
    // Errors that leave a window handler, a timer or a posted callback are shown, and the console
    // carries on: a failed send must never stop a show.
    platform::qt::TQtApplication app(argc, argv);
    QApplication::setApplicationName("Lumacue512");
    QApplication::setApplicationVersion("1.0.0");

    QCommandLineParser options;
    options.setApplicationDescription("Lumacue512, the DMX512 console.");
    options.addHelpOption();
    options.addVersionOption();
    QCommandLineOption artnet(
        "artnet",
        "Drive the Art-Net node at ADDRESS (IPv4; a broadcast address reaches every node "
        "of that network) on SUBNET and UNIVERSE (0 and 0 when left out) as the active output.",
        "ADDRESS[:SUBNET:UNIVERSE]");
    options.addOption(artnet);
    QCommandLineOption oscOutput(
        "osc",
        "Add the controller (or pxsim) listening at ADDRESS:PORT (IPv4) that discovery may not reach, "
        "of TYPE (a type name such as PX-40 Plus, or its code; PX-40 when left out), and make it the "
        "active output.",
        "ADDRESS:PORT[:TYPE]");
    options.addOption(oscOutput);
    QCommandLineOption activate(
        "activate",
        "Make the first output whose hardware ID or name is ID the active one, once: an output present "
        "at start-up or the first to appear later (a discovered controller, a USB adapter).",
        "ID");
    options.addOption(activate);
    QCommandLineOption events("events",
                              "Open the scheduler file FILE (.sch) into the events scheduler at start-up and "
                              "execute its events, as \"Execute Events!\" does.",
                              "FILE");
    options.addOption(events);
    options.process(app);
    std::optional<console::TArtNetSpec> artnetSpec;
    if (options.isSet(artnet)) {
        artnetSpec = console::ParseArtNetSpec(options.value(artnet).toStdString());
        if (!artnetSpec) {
            std::fprintf(stderr,
                         "Lumacue512: --artnet wants ADDRESS or ADDRESS:SUBNET:UNIVERSE, for example "
                         "192.168.1.20:0:1\n\n%s",
                         options.helpText().toLocal8Bit().constData());
            return 2;
        }
    }

    std::optional<console::TOSCSpec> oscSpec;
    if (options.isSet(oscOutput)) {
        oscSpec = console::ParseOSCSpec(options.value(oscOutput).toStdString());
        if (!oscSpec) {
            std::fprintf(stderr,
                         "Lumacue512: --osc wants ADDRESS:PORT or ADDRESS:PORT:TYPE, for example "
                         "192.168.1.30:9000:PX-40\n\n%s",
                         options.helpText().toLocal8Bit().constData());
            return 2;
        }
    }

    platform::qt::TQtLoop loop;
    platform::qt::TQtClipboard clipboard;
    ui::TQtFreeComponent freeComponent; // watches the role windows until the program ends

    // Every part installs before the first window exists, and the set finalizes them in reverse
    // once the window has gone. Discovery itself starts with the devices window, which the main
    // window creates.
    using namespace apps::parts;
    constexpr unsigned deviceParts = dpDMXOutputs | dpArtNetOutputs | dpOSCOutputs | dpUSBEntekOutputs |
                                     dpUSB | dpD2XX | dpPX10 | dpLightDevices | dpStopDiscovery;
    apps::TModuleSet modules;
    try {
        modules.Start(apps::TModules{PosixUdp(), PosixAdapters(), UdevWatcher(), FtdiD2XX(), ProgressWindow(),
                                     QtDialogs(), MessageBoxes("Lumacue512"), XMLNodes(), XMLPersist()} +
                      DeviceStack<deviceParts>() +
                      apps::TModules{RoleWindows(), EventKinds(), FileExecuteService()});
    } catch (const std::exception& e) {
        // What did start has been taken down again; without its parts the console cannot run.
        QMessageBox::critical(nullptr, "Lumacue512", QString::fromStdString(e.what()));
        return 1;
    }

    int rc;
    {
        console::TForm1 form;
        new console::TFormAbout(&form); // owned by the main window, kept hidden; the menu opens a fresh one
        // Created after the window, which binds to it when it becomes the active output.
        dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> artnetOutput;
        if (artnetSpec) {
            std::string error;
            artnetOutput = console::OpenArtNetOutput(*artnetSpec, error);
            if (!error.empty()) QMessageBox::critical(&form, "Lumacue512", QString::fromStdString(error));
        }
        if (oscSpec) {
            std::string error;
            console::OpenOSCController(*oscSpec, *form.SearchDevs(), error);
            if (!error.empty()) QMessageBox::critical(&form, "Lumacue512", QString::fromStdString(error));
        }
        if (options.isSet(activate))
            form.SearchDevs()->ActivateWhenListed(options.value(activate).toStdString());
        // An unattended installation: a file that cannot be read is shown once and nothing runs.
        if (options.isSet(events))
            platform::Guarded(
                [&] { form.EventsScheduler()->OpenAndExecute(options.value(events).toStdString()); });
        form.show();
        // The parts that live with the window: USB adapters present now and plugged in later become
        // outputs; at the end the scheduler goes first (its show events stop through the outputs and
        // the registry), then the active output lets go, while the window, the Art-Net output and
        // every socket still exist, then the watcher stops.
        apps::TModuleSet windowParts(
            {USBWatcher(), ReleaseActiveOutput(), {"EventsScheduler", nullptr, scheduler::DestroyFormEventsLauncher}});
        rc = app.exec();
    }
    return rc;
}
