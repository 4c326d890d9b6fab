#include "apps/common/DemoController.h"

#include <chrono>
#include <cstring>

#include "apps/common/OSCStartup.h"
#include "foundation/Exceptions.h"
#include "foundation/Text.h"
#include "platform/Process.h"
#include "platform/ProgramFolder.h"

namespace programs {

namespace {

std::string BesideTheProgram() {
    return platform::ProgramFolder() + "pxsim";
}

// The port of pxsim's first line, "pxsim listening on 127.0.0.1:PORT"; 0 when it is not that.
uint16_t ListeningPort(const std::string& ALine) {
    const std::string head = "pxsim listening on 127.0.0.1:";
    // rfind at position 0 only tests whether the line starts with head.
    if (ALine.rfind(head, 0) != 0) return 0;
    uint16_t port = 0;
    // A tail that WholeNumber does not read gives 0, which the constructor treats as a simulator
    // that did not start.
    return foundation::WholeNumber(ALine.substr(head.size()), port) ? port : 0;
}

} // namespace

foundation::TEntryFunction<std::string()> DemoSimulatorFile{"DemoSimulatorFile", BesideTheProgram};

TDemoController::TDemoController() {
    const std::string file = DemoSimulatorFile();
    int error = 0;
    FChild = platform::TChildProcess::Spawn({file, "--listen", "127.0.0.1:0", "--no-mdns", "--seed-memory",
                                             "4", "--name", DemoControllerName, "--end-with-input"},
                                            error);
    if (!FChild)
        throw foundation::Exception("The demo controller could not be started: " + file + ": " +
                                    std::strerror(error) + ".");
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::string out;
    // Reads until a newline arrives. A negative read means nothing is ready yet, so it calls Wait
    // with the time left instead of spinning; a read of 0 or a spent deadline ends the loop early.
    while (out.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        char buffer[256];
        const std::ptrdiff_t n = FChild->ReadStdOut(buffer, sizeof buffer);
        if (n > 0)
            out.append(buffer, size_t(n));
        else if (n == 0)
            break; // it ended
        else
            FChild->Wait(int(left), false);
    }
    // What it prints later (connections, restarts) is not wanted; it ignores SIGPIPE.
    FChild->CloseStdOut();
    // Only the first line counts. When no newline came (a timeout or an early exit), find gives
    // npos and the whole output is checked.
    FPort = ListeningPort(out.substr(0, out.find('\n')));
    if (FPort == 0) {
        Stop();
        throw foundation::Exception("The demo controller (" + file + ") did not start.");
    }
}

TDemoController::~TDemoController() {
    Stop();
}

int TDemoController::Pid() const {
    return FChild ? FChild->Pid() : -1;
}

void TDemoController::Stop() {
    if (!FChild) return;
    FChild->CloseStdIn();
    int code = 0;
    // Polls in 50 ms steps: up to 2 s for the exit after the pipe closes, then up to 1 s more
    // after Kill.
    for (int waited = 0; waited < 2000 && !FChild->Exited(code); waited += 50)
        FChild->Wait(50, false);
    if (!FChild->Exited(code)) {
        FChild->Kill();
        for (int waited = 0; waited < 1000 && !FChild->Exited(code); waited += 50)
            FChild->Wait(50, false);
    }
    FChild.reset();
}

void TDemoController::AddTo(ui::TFormSearchDevs& ADevices) {
    std::string error;
    const auto device = console::OpenOSCController({"127.0.0.1", FPort}, ADevices, error);
    if (!device) throw foundation::Exception("The demo controller could not be added: " + error);
    // Before the devices window lists it (a loop turn later), so that its item carries this name.
    device->SetName(DemoControllerName);
}

} // namespace programs
