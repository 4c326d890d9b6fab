// The POSIX backends the programs and tools run on: they set entry points only, and come before
// the parts that use them. One function each, so that a tool without USB links no udev.
#pragma once

#include "apps/common/Modules.h"
#include "platform/posix/FtdiD2XX.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/posix/UdevWatcher.h"
#include "platform/rtmidi/RtMidiPorts.h"

namespace apps::parts {

inline TModule PosixUdp() {
    return {"PosixUdp", platform::posix::InstallPosixUdp, nullptr};
}
// The PC's adapters: which addresses a device can be reached at.
inline TModule PosixAdapters() {
    return {"PosixAdapters", platform::posix::InstallPosixAdapters, nullptr};
}
// USB arrivals through udev.
inline TModule UdevWatcher() {
    return {"UdevWatcher", platform::posix::InstallUdevWatcher, nullptr};
}
// FT232R adapters through libftdi, loaded by name when first needed.
inline TModule FtdiD2XX() {
    return {"FtdiD2XX", platform::posix::InstallFtdiD2XX, nullptr};
}

// MIDI ports through RtMidi (ALSA, and JACK while a server runs); AClient names the program's
// own ports. Finalized after the windows, which close the ports they opened.
inline TModule RtMidiPorts(std::string AClient) {
    return {"RtMidiPorts", [AClient] { platform::rtmidi::InstallRtMidi(AClient); },
            platform::rtmidi::FinalizeRtMidi};
}

} // namespace apps::parts
