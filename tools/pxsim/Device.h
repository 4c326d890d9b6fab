// The controller as a device of the programs' device framework: who it says it is ("/osc/info" and
// the TXT values it announces), the settings the programs store on it, the acknowledged channel
// ("/osc/flow" numbering), the firmware images it receives ("/osc/update") and what a restart
// does to them. Like TController it knows nothing of sockets: answers go into a TReplies, and the
// simulator is told through Log and the results of Handle what else to do.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/pxsim/Controller.h"
#include "tools/pxsim/Message.h"
#include "tools/pxsim/Wire.h"

namespace pxsim {

// Text the programs can take back: it fits a TXT value and cannot split the "/osc/info" answer
// (no ";", no control characters, at most 200 bytes).
bool Storable(const std::string& s);

struct TDeviceOptions {
    std::string DevType = "18";    // any text: the programs must cope with what a controller announces
    std::string HardAddr;          // empty: the listening address as 8 hexadecimal digits
    std::string DevVer = "1.9.35"; // hardware.protocol.boot
    std::string AppVer = "4.1.8";
    int MemState = 0;
    std::string Name; // empty: "pxsim"
    uint32_t Options = 0;
    uint32_t PassFlags = 0;
    std::string Ip0, Ip1; // empty: "ADDRESS|255.255.255.0|1" and "0.0.0.0|0.0.0.0|0"
    int RenegotiateIgnore = 0;
    int64_t MuteAfter = -1;   // reliable packets answered before every answer stops; -1: never
    double RebootMs = 2000;   // off the network after "/osc/restart"; negative: for good
    std::string UpdateAppVer; // what a completed image whose target is its major installs
    std::string FirmwareOut;  // folder for completed images; empty: kept nowhere
};

class TDeviceSide {
public:
    static constexpr int32_t MaxImage = 16 * 1024 * 1024; // bytes of payload an image may announce
    static constexpr int32_t BootTarget = 35;             // the image of the boot loader
    static constexpr size_t MaxText = 200;                // name, group and chosen values
    static constexpr size_t MaxEmptyRecords = 1024;       // records of 0 bytes one image may hold

    TDeviceSide(TDeviceOptions o, uint32_t address);

    // A datagram that is a bundle: its first message decides whether the rest runs; the
    // acknowledgement leaves once the whole bundle has run.
    bool InBundle() const { return FBundle.Depth > 0; }
    void NewDatagram() { FBundle = {}; } // a bundle liblo gave up on half way ends here
    void BundleStart();
    void BundleEnd(TReplies& out);

    enum class TResult { Pass, Done, Restart };
    // Pass: not a device method, the other conversations may take it.
    TResult Handle(const std::string& path, const TArgs& a, TReplies& out);

    // Off the network: the session and the foreign port are forgotten; an image still open is
    // cut short.
    void Reboot();
    // Back: the images completed before the restart apply, and the memory state follows them.
    void Return();

    // "k=v;...;", as "/osc/info" answers.
    std::string InfoString() const;
    TTxt Txt() const;
    // Any change of the announced values counts it up.
    uint64_t Generation() const { return FGeneration; }
    // SIGUSR2: a changed time stamp, so that a new announcement differs.
    void BumpTimeStamp();
    // --mute-after: every answer stops once that many reliable packets ran.
    bool Muted() const { return FOptions.MuteAfter >= 0 && FAccepted >= FOptions.MuteAfter; }

    double RebootMs() const { return FOptions.RebootMs; }
    int64_t Expected() const { return FExpected; }
    const std::string& Name() const { return FName; }
    const std::string& Group() const { return FGroup; }
    int32_t Password() const { return FPassword; }
    uint32_t PassFlags() const { return FPassFlags; }
    uint32_t Options() const { return FOptionsBits; }
    const std::string& DevVer() const { return FDevVer; }
    const std::string& AppVer() const { return FAppVer; }
    int MemState() const { return FMemState; }

    std::function<void(const std::string&)> Log; // one line each: images, restarts, sessions

private:
    struct TImage {
        int32_t Target = 0;
        int32_t Total = 0;
        int32_t Received = 0;
        std::vector<uint8_t> Records; // as received, address and count before each, for --firmware-out
    };

    void Say(const std::string& line) const {
        if (Log) Log(line);
    }
    void Changed() { ++FGeneration; }
    bool Flow(const TArgs& a, bool leading, TReplies& out);
    void Update(const TArgs& a);
    void Refuse(const std::string& why);
    void Complete();
    std::string TimeStampText() const;

    TDeviceOptions FOptions;
    std::string FHardAddr, FDevVer, FAppVer, FName, FGroup, FIp[2];
    int FMemState;
    uint32_t FOptionsBits, FPassFlags;
    int32_t FPassword = 0;
    uint8_t FStamp[8] = {};
    bool FStampSet = false;   // received over OSC: shown as its 16 hexadecimal digits
    uint64_t FStampCount = 0; // until then, the counter SIGUSR2 moves
    uint64_t FGeneration = 0;

    // The acknowledged channel.
    int64_t FExpected = 1;
    int64_t FAccepted = 0;
    int FIgnoredRenegotiations = 0;
    bool FConnected = false;
    struct {
        int Depth = 0;
        bool Leading = false; // the next message leads the bundle
        bool Skip = false;    // the rest of this bundle does not run
        std::optional<TMsg> Ack;
    } FBundle;

    // Firmware.
    std::optional<TImage> FImage;
    std::vector<int32_t> FCompleted; // targets, applied at the return
    bool FCutShort = false;
};

} // namespace pxsim
