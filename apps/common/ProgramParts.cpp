#include "apps/common/ProgramParts.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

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
#include "ui/ErrorMessages.h"
#include "ui/ProgressManagerForm.h"
#include "ui/QtDialogs.h"
#include "ui/SearchDevs.h"

namespace programs {

TProgramParts::TProgramParts(const QString& ACaption) : FCaption(ACaption) {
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
    platform::ShowMessage = [caption = FCaption](const std::string& text) {
        QMessageBox::warning(nullptr, caption, QString::fromStdString(text));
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
    FFreeComponent.emplace();
}

int TProgramParts::Run(const TProgramOptions& AOptions, const std::function<TMainWindow()>& ANewWindow) {
    TMainWindow main = ANewWindow();
    QWidget* form = main.Window.get();
    // Created after the window, which binds to it when it becomes the active output.
    dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> artnetOutput;
    if (AOptions.ArtNet) {
        std::string error;
        artnetOutput = console::OpenArtNetOutput(*AOptions.ArtNet, error);
        if (!error.empty()) QMessageBox::critical(form, FCaption, QString::fromStdString(error));
    }
    if (AOptions.OSC) {
        std::string error;
        console::OpenOSCController(*AOptions.OSC, *main.SearchDevs, error);
        if (!error.empty()) QMessageBox::critical(form, FCaption, QString::fromStdString(error));
    }
    if (AOptions.Activate) main.SearchDevs->ActivateWhenListed(*AOptions.Activate);
    form->show();
    // USB adapters present now and plugged in later become outputs. What a listener raises
    // here, before the loop runs, is shown like any later error.
    platform::Guarded([] { devices::StartUSBWatcher(); });
    const int rc = QApplication::exec();
    // The active output lets go first, while its socket is still open: a controller is told to
    // stop reporting to us ("/osc/del/UDP") instead of keeping a listener that has gone.
    platform::Guarded([] {
        if (auto* output = dmx::DMXOutput()) output->SetActiveDMXInterface(nullptr);
    });
    // The devices window goes with the main window and stops listening to the server; then
    // discovery stops: the models leave while the output registry still lives, and the
    // DNS-SD receivers are joined before anything they post to goes.
    artnetOutput.reset();
    main.Window.reset();
    platform::Guarded([] {
        if (auto* server = devices::QVServer ? devices::QVServer() : nullptr) server->SetActive(false);
    });
    devices::ForgetManualDevices();
    devices::TDNSServices::DestroyClass();
    // The OSC sockets close while the loop that their listeners post to still exists.
    osc::FinalizeOSCServers();
    devices::StopUSBWatcher();
    return rc;
}

TProgramParts::~TProgramParts() {
    devices::FinalizeQVServer();
    devicelink::FinalizeIPInfo();
    devices::FinalizeDevices();
    lightdevices::FinalizePX10();
    devices::FinalizeUSB();
    devices::FinalizeD2XX();
    dmx::FinalizeDMXOutput();
    foundation::FinalizeXMLPersist();
    osc::FinalizeOSCServerList();
}

} // namespace programs
