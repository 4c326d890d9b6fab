#include "apps/common/ProgramParts.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QWidget>

#include <cstdio>
#include <exception>

#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "apps/common/QtParts.h"
#include "dmx/DMX.Delegate.ArtNet.h"
#include "ui/SearchDevs.h"

namespace programs {

using namespace apps::parts;

namespace {

// For bench/first-window, off unless LUMACUE_QUIT_WHEN_SHOWN is set: once the main window has been
// painted for the first time, the program prints "first window shown" and quits as if it had been
// closed. The line goes out after the paint event was handled, so the time to it holds the paint.
class TQuitWhenShown : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::Paint) {
            AWatched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    std::fputs("first window shown\n", stdout);
                    std::fflush(stdout);
                    QApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

void QuitWhenShown(QWidget* AWindow) {
    if (!qEnvironmentVariableIsEmpty("LUMACUE_QUIT_WHEN_SHOWN"))
        AWindow->installEventFilter(new TQuitWhenShown(AWindow));
}

} // namespace

TProgramParts::TProgramParts(const QString& ACaption) : FCaption(ACaption) {}

bool TProgramParts::Start(apps::TModules AExtra) {
    // Every part installs before the first window exists, and the set finalizes them in reverse
    // once the window has gone. Discovery itself starts with the devices window, which the main
    // window creates.
    constexpr unsigned deviceParts = dpDMXOutputs | dpArtNetOutputs | dpArtNetDiscovery | dpsACNOutputs |
                                     dpOSCOutputs | dpUSBEntekOutputs | dpUSB | dpD2XX | dpPX10 |
                                     dpLightDevices | dpStopDiscovery | dpLegacyDiscovery;
    try {
        FModules.Start(apps::TModules{PosixUdp(), PosixAdapters(), UdevWatcher(), FtdiD2XX(),
                                      ProgressWindow(), QtDialogs(), MessageBoxes(FCaption.toStdString()),
                                      XMLNodes(), XMLPersist()} +
                       DeviceStack<deviceParts>() + apps::TModules{RoleWindows()} + std::move(AExtra));
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, FCaption, QString::fromStdString(e.what()));
        return false;
    }
    FFreeComponent.emplace();
    // What receivers show for our sACN sources: the same source across restarts.
    console::SetUpsACNIdentity(FCaption.toStdString());
    dmx::SetArtNetIdentity({FCaption.toStdString(), FCaption.toStdString() + " DMX512 controller"});
    return true;
}

int TProgramParts::Run(const TProgramOptions& AOptions, const std::function<TMainWindow()>& ANewWindow,
                       apps::TModules AWindowParts) {
    TMainWindow main = ANewWindow();
    QWidget* form = main.Window.get();
    // First, so that an output asked for by --osc or --activate is the one made active.
    if (AOptions.Demo) {
        try {
            FDemo = std::make_unique<TDemoController>();
            FDemo->AddTo(*main.SearchDevs);
        } catch (const std::exception& e) {
            FDemo.reset();
            QMessageBox::critical(form, FCaption, QString::fromStdString(e.what()));
        }
    }
    // Created after the window, which binds to it when it becomes the active output.
    dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> artnetOutput;
    if (AOptions.ArtNet) {
        std::string error;
        artnetOutput = console::OpenArtNetOutput(*AOptions.ArtNet, error);
        if (!error.empty()) QMessageBox::critical(form, FCaption, QString::fromStdString(error));
    }
    dmx::IPtr<dmx::IDMXNamedInterfaceDelegate> sacnOutput;
    if (AOptions.sACN) {
        std::string error;
        sacnOutput = console::OpensACNOutput(*AOptions.sACN, error);
        if (!error.empty()) QMessageBox::critical(form, FCaption, QString::fromStdString(error));
    }
    if (AOptions.OSC) {
        std::string error;
        console::OpenOSCController(*AOptions.OSC, *main.SearchDevs, error);
        if (!error.empty()) QMessageBox::critical(form, FCaption, QString::fromStdString(error));
    }
    if (AOptions.Activate) main.SearchDevs->ActivateWhenListed(*AOptions.Activate);
    QuitWhenShown(form);
    form->show();
    // The parts that live with the window: USB adapters present now and plugged in later become
    // outputs; at the end the program's own window parts go first, then the active output lets go,
    // while the window, the Art-Net output and every socket still exist, then the watcher stops.
    apps::TModuleSet windowParts(apps::TModules{USBWatcher(), ReleaseActiveOutput()} +
                                 std::move(AWindowParts));
    return QApplication::exec();
}

} // namespace programs
