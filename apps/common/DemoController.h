// --demo: a first run without hardware. The controller simulator pxsim, installed beside the
// program, runs as its child on loopback (DNS-SD off, shows in its memory) and is added by address
// and made the active output. It ends with the program: its standard input is a pipe from us, and
// it ends when the pipe does, which the kernel sees to even when the program is killed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/EntryPoint.h"

namespace platform {
class TChildProcess;
}
namespace ui {
class TFormSearchDevs;
}

namespace programs {

// The name the devices window and the status line show for it.
inline constexpr const char* DemoControllerName = "Demo controller (simulated)";

// pxsim beside the running program; tests point it at the one they built.
extern foundation::TEntryFunction<std::string()> DemoSimulatorFile;

class TDemoController {
public:
    // Starts the simulator and waits (up to 5 s) until it says where it listens. Raises with a
    // message for the user when it cannot be started or does not listen.
    TDemoController();
    // Closes the simulator's input, which ends it; waits up to 2 s for that, then kills it.
    ~TDemoController();
    TDemoController(const TDemoController&) = delete;
    TDemoController& operator=(const TDemoController&) = delete;

    uint16_t Port() const { return FPort; }
    int Pid() const;

    // Adds the simulator to the device server under DemoControllerName and asks ADevices to
    // activate its output once it is listed. Raises with the reason when it cannot be added.
    void AddTo(ui::TFormSearchDevs& ADevices);

private:
    void Stop();

    std::unique_ptr<platform::TChildProcess> FChild;
    uint16_t FPort = 0;
};

} // namespace programs
