// Lumacue512, the console.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <cstdio>
#include <optional>

#include "apps/console/AboutForm.h"
#include "apps/console/ArtNetStartup.h"
#include "apps/console/MainForm.h"
#include "apps/console/OSCStartup.h"
#include "devicelink/IPInfo.h"
#include "devices/D2XXUnit.h"
#include "devices/DNSSD.Services.h"
#include "devices/QV.Device.h"
#include "devices/QV.ManualDevices.h"
#include "devices/QV.Media.h"
#include "devices/QV.Server.h"
#include "devices/System.USB.h"
#include "devices/USB.Watcher.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "dmx/DMX.Delegate.OSC.h"
#include "dmx/DMX.Delegate.USBEntek.h"
#include "dmx/DMXOutput.h"
#include "foundation/IoC.MsgServer.h"
#include "foundation/XML.Impl.h"
#include "foundation/XML.Persist.h"
#include "instances/Rig.Intf.h"
#include "lightdevices/PX10.h"
#include "lightdevices/PX_DMX_Rx.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/USB.h"
#include "platform/posix/FtdiD2XX.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/posix/UdevWatcher.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtLoop.h"
#include "scheduler/Events.Media.h"
#include "scheduler/EventsLauncherMainForm.h"
#include "scheduler/FileExecuteService.h"
#include "ui/ErrorMessages.h"
#include "ui/InstanceForms.h"
#include "ui/ProgressManagerForm.h"
#include "ui/QtDialogs.h"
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

    // Every module installs its entry points before the first window exists.
    foundation::InstallMsgServer();
    foundation::InstallXMLNodes();
    foundation::InstallXMLPersist();
    platform::posix::InstallPosixUdp();
    dmx::InstallDMXInterfaces();
    dmx::InstallDMXOutput();
    ui::InstallProgressManagerForm();
    ui::InstallQtDialogs();
    dmx::InstallDMXArtNet();
    dmx::InstallDMXOSC();
    dmx::InstallDMXUSBEntekDelegate();
    platform::ShowMessage = [](const std::string& text) {
        QMessageBox::warning(nullptr, "Lumacue512", QString::fromStdString(text));
    };
    ui::InstallErrorMessages();
    platform::posix::InstallUdevWatcher();
    platform::posix::InstallFtdiD2XX();
    devices::InstallUSB();
    devices::InstallD2XX();
    lightdevices::InstallPX10();
    osc::InstallOSCMethods();
    osc::InstallOSCServerList();
    osc::InstallOSCServers();
    // Scheduled events: the kinds a ".sch" file may name, and the processes media events start.
    scheduler::RegisterEventKinds();
    scheduler::InstallFileExecuteService();
    // The device framework: models and their types, the PC's adapters (which addresses a device
    // can be reached at), the device server and its media, the instance tree, and the PX-series
    // models with the window class their roles show. Discovery itself starts with the devices
    // window, which the main window creates.
    devices::InstallDevices();
    platform::posix::InstallPosixAdapters();
    devicelink::InstallIPInfo();
    devices::InstallQVServer();
    devices::InstallMedia();
    instances::InstallInstances();
    lightdevices::InstallLightDevices();
    lightdevices::FormPX40 = ui::FormPX40Class();
    ui::TQtFreeComponent freeComponent; // watches the role windows until the program ends

    int rc;
    {
        std::optional<console::TForm1> form(std::in_place);
        new console::TFormAbout(&*form); // owned by the main window, kept hidden; the menu opens a fresh one
        // Created after the window, which binds to it when it becomes the active output.
        dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> artnetOutput;
        if (artnetSpec) {
            std::string error;
            artnetOutput = console::OpenArtNetOutput(*artnetSpec, error);
            if (!error.empty()) QMessageBox::critical(&*form, "Lumacue512", QString::fromStdString(error));
        }
        if (oscSpec) {
            std::string error;
            console::OpenOSCController(*oscSpec, *form->SearchDevs(), error);
            if (!error.empty()) QMessageBox::critical(&*form, "Lumacue512", QString::fromStdString(error));
        }
        if (options.isSet(activate))
            form->SearchDevs()->ActivateWhenListed(options.value(activate).toStdString());
        // An unattended installation: a file that cannot be read is shown once and nothing runs.
        if (options.isSet(events))
            platform::Guarded(
                [&] { form->EventsScheduler()->OpenAndExecute(options.value(events).toStdString()); });
        form->show();
        // USB adapters present now and plugged in later become outputs. What a listener raises
        // here, before the loop runs, is shown like any later error.
        platform::Guarded([] { devices::StartUSBWatcher(); });
        rc = app.exec();
        // Before anything below: the show events stop through the outputs and the registry.
        platform::Guarded([] { scheduler::DestroyFormEventsLauncher(); });
        // The active output lets go first, while its socket is still open: a controller is told to
        // stop reporting to us ("/osc/del/UDP") instead of keeping a listener that has gone.
        platform::Guarded([] {
            if (auto* output = dmx::DMXOutput()) output->SetActiveDMXInterface(nullptr);
        });
        // The devices window goes with the main window and stops listening to the server; then
        // discovery stops: the models leave while the output registry still lives, and the
        // DNS-SD receivers are joined before anything they post to goes.
        artnetOutput.reset();
        form.reset();
        platform::Guarded([] {
            if (auto* server = devices::QVServer ? devices::QVServer() : nullptr) server->SetActive(false);
        });
        devices::ForgetManualDevices();
        devices::TDNSServices::DestroyClass();
        // The OSC sockets close while the loop that their listeners post to still exists.
        osc::FinalizeOSCServers();
        devices::StopUSBWatcher();
    }
    scheduler::FinalizeFileExecuteService();
    scheduler::TEventsLauncher::ClearEventTypes();
    devices::FinalizeQVServer();
    devicelink::FinalizeIPInfo();
    devices::FinalizeDevices();
    lightdevices::FinalizePX10();
    devices::FinalizeUSB();
    devices::FinalizeD2XX();
    dmx::FinalizeDMXOutput();
    foundation::FinalizeXMLPersist();
    osc::FinalizeOSCServerList();
    return rc;
}
