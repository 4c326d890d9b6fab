#include "tools/pxsim/Device.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "foundation/SafeFile.h"
#include "foundation/Text.h"

namespace pxsim {

namespace {

std::string AddressText(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
           std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
}

// A whole number that fits 32 bits, signed or not: integers arrive as either.
bool Int32(const TArgs& a, int i, int32_t& out) {
    double v;
    if (!a.Number(i, v) || !std::isfinite(v) || v != std::floor(v) || v < -2147483648.0 || v > 4294967295.0)
        return false;
    out = int32_t(uint32_t(int64_t(v)));
    return true;
}

// An argument read as true or false: T, F or a number other than 0; absent gives fallback.
bool Flag(const TArgs& a, int i, bool fallback) {
    double v;
    if (i >= a.Argc) return fallback;
    return a.Number(i, v) && std::isfinite(v) && v != 0;
}

TMsg FlowAnswer(int64_t expected, bool renegotiated) {
    return {"/osc/flow", {Int(0), Int(int32_t(expected)), Bool(renegotiated), Bool(false)}};
}

} // namespace

bool Storable(const std::string& s) {
    if (s.size() > TDeviceSide::MaxText) return false;
    for (char c : s)
        if (c == ';' || static_cast<unsigned char>(c) < 32) return false;
    return true;
}

TDeviceSide::TDeviceSide(TDeviceOptions o, uint32_t address)
    : FOptions(std::move(o)), FMemState(FOptions.MemState), FOptionsBits(FOptions.Options),
      FPassFlags(FOptions.PassFlags) {
    char hard[9];
    std::snprintf(hard, sizeof hard, "%08X", address);
    FHardAddr = FOptions.HardAddr.empty() ? hard : FOptions.HardAddr;
    FDevVer = FOptions.DevVer;
    FAppVer = FOptions.AppVer;
    FName = FOptions.Name.empty() ? "pxsim" : FOptions.Name;
    FIp[0] = FOptions.Ip0.empty() ? AddressText(address) + "|255.255.255.0|1" : FOptions.Ip0;
    FIp[1] = FOptions.Ip1.empty() ? "0.0.0.0|0.0.0.0|0" : FOptions.Ip1;
}

// ---- What the controller says about itself

std::string TDeviceSide::TimeStampText() const {
    if (!FStampSet) return std::to_string(FStampCount);
    char hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", FStamp[i]);
    return hex;
}

std::string TDeviceSide::InfoString() const {
    char flags[9];
    std::snprintf(flags, sizeof flags, "%X", FPassFlags);
    return "devtype=" + FOptions.DevType + ";hard_addr=" + FHardAddr + ";dev_ver=" + FDevVer +
           ";app_ver=" + FAppVer + ";name=" + FName + ";mem_state=" + std::to_string(FMemState) +
           ";timestamp=" + TimeStampText() + ";flagsPassword=" + flags + ";";
}

TTxt TDeviceSide::Txt() const {
    char flags[9];
    std::snprintf(flags, sizeof flags, "%X", FPassFlags);
    return {{"hard_addr", FHardAddr},
            {"devtype", FOptions.DevType},
            {"dev_ver", FDevVer},
            {"app_ver", FAppVer},
            {"name", FName},
            {"mem_state", std::to_string(FMemState)},
            {"timestamp", TimeStampText()},
            {"flagsPassword", flags},
            {"ip0", FIp[0]},
            {"ip1", FIp[1]}};
}

void TDeviceSide::BumpTimeStamp() {
    if (FStampSet)
        ++FStamp[0];
    else
        ++FStampCount;
    Changed();
}

// ---- The acknowledged channel

void TDeviceSide::BundleStart() {
    if (FBundle.Depth++ > 0) return;
    FBundle.Leading = true;
    FBundle.Skip = false;
    FBundle.Ack.reset();
}

void TDeviceSide::BundleEnd(TReplies& out) {
    if (FBundle.Depth == 0 || --FBundle.Depth > 0) return;
    FBundle.Leading = false;
    FBundle.Skip = false;
    if (FBundle.Ack) out.Requester.push_back(std::move(*FBundle.Ack));
    FBundle.Ack.reset();
}

// A renegotiation resets the numbering; a bundle led by a numbered flow runs only when its number
// is the one expected, and is acknowledged with the number expected next either way, so that a
// duplicate (its acknowledgement lost) is answered again without running twice. Returns whether
// the rest of a bundle it leads may run.
bool TDeviceSide::Flow(const TArgs& a, bool leading, TReplies& out) {
    int32_t packet, expected;
    if (!Int32(a, 0, packet) || !Int32(a, 1, expected)) return false;
    const bool renegotiate = Flag(a, 2, false);
    const bool answer = Flag(a, 3, true);
    if (renegotiate) {
        if (FIgnoredRenegotiations < FOptions.RenegotiateIgnore) {
            ++FIgnoredRenegotiations;
            Say("renegotiation ignored");
            return false;
        }
        FExpected = 1;
        FConnected = true;
        Say("connect");
        if (answer) out.Requester.push_back(FlowAnswer(FExpected, true));
        return false;
    }
    if (!leading) {
        // Not a packet of its own: the number expected, as a question's answer.
        if (answer) out.Requester.push_back(FlowAnswer(FExpected, false));
        return false;
    }
    const bool run = packet == FExpected;
    if (run) {
        FExpected = FExpected >= INT32_MAX ? 0 : FExpected + 1;
        ++FAccepted;
    }
    if (answer) FBundle.Ack = FlowAnswer(FExpected, false);
    return run;
}

TDeviceSide::TResult TDeviceSide::Handle(const std::string& path, const TArgs& a, TReplies& out) {
    const bool leading = FBundle.Depth > 0 && FBundle.Leading;
    FBundle.Leading = false;
    if (FBundle.Depth > 0 && FBundle.Skip) return TResult::Done; // a duplicate, or not numbered right
    if (path == "/osc/flow") {
        const bool run = Flow(a, leading, out);
        if (leading) FBundle.Skip = !run;
        return TResult::Done;
    }
    if (path.compare(0, 5, "/osc/") != 0) return TResult::Pass;
    int32_t v[5];
    std::string s[2];
    if (path == "/osc/info") {
        out.Requester.push_back({"/osc/info", {Str(InfoString())}});
    } else if (path == "/osc/passGet") {
        out.Requester.push_back({"/osc/passSet", {Int(0), Int(int32_t(FPassFlags))}}); // never the password
    } else if (path == "/osc/passSet") {
        if (!Int32(a, 0, v[0]) || !Int32(a, 1, v[1])) return TResult::Done;
        FPassword = v[0];
        if (FPassFlags != uint32_t(v[1])) Changed();
        FPassFlags = uint32_t(v[1]);
    } else if (path == "/osc/getOptions") {
        out.Requester.push_back({"/osc/setOptions", {Int(int32_t(FOptionsBits))}});
    } else if (path == "/osc/setOptions") {
        if (Int32(a, 0, v[0])) FOptionsBits = uint32_t(v[0]);
    } else if (path == "/osc/setInfo") {
        if (!a.String(0, s[0]) || !Storable(s[0])) return TResult::Done;
        if (a.Argc > 1 && (!a.String(1, s[1]) || !Storable(s[1]))) return TResult::Done;
        if (s[0] != FName) Changed();
        FName = s[0];
        FGroup = s[1];
    } else if (path == "/osc/setTimeStamp") {
        // The eight bytes as they came: each integer's four, most significant first. Only integers
        // carry them exactly.
        if (a.Argc < 2 || a.Types[0] != 'i' || a.Types[1] != 'i' || !Int32(a, 0, v[0]) || !Int32(a, 1, v[1]))
            return TResult::Done;
        for (int h = 0; h < 2; ++h)
            for (int b = 0; b < 4; ++b)
                FStamp[4 * h + b] = uint8_t(uint32_t(v[h]) >> (24 - 8 * b));
        FStampSet = true;
        Changed();
    } else if (path == "/osc/setNetInfo") {
        // Slot, address, mask and gateway as 32-bit numbers (first octet most significant), enabled.
        for (int i = 0; i < 4; ++i)
            if (!Int32(a, i, v[i])) return TResult::Done;
        if ((v[0] != 0 && v[0] != 1) || a.Argc < 5) return TResult::Done;
        double enabled;
        if (!a.Number(4, enabled) || !std::isfinite(enabled)) return TResult::Done;
        FIp[v[0]] = AddressText(uint32_t(v[1])) + "|" + AddressText(uint32_t(v[2])) + "|" +
                    AddressText(uint32_t(v[3])) + "|" + (enabled != 0 ? "1" : "0");
        Say("net " + std::to_string(v[0]) + " " + FIp[v[0]]);
        Changed();
    } else if (path == "/osc/update") {
        Update(a);
    } else if (path == "/osc/disconnect") {
        if (FConnected) Say("disconnect");
        FConnected = false;
    } else if (path == "/osc/restart") {
        return TResult::Restart;
    } else {
        return TResult::Pass;
    }
    return TResult::Done;
}

// ---- Firmware

void TDeviceSide::Refuse(const std::string& why) {
    Say("image " + (FImage ? std::to_string(FImage->Target) : std::string("none")) + " refused " + why);
    if (FImage) FCutShort = true; // part of it may be written already
    FImage.reset();
}

// Status 1 opens an image of NumBytes bytes for the target Ver_Addr; Status 2 brings a record of
// NumBytes bytes for the address Ver_Addr, its data padded to a multiple of 16.
void TDeviceSide::Update(const TArgs& a) {
    double status;
    int32_t count, target;
    if (!a.Number(0, status) || !Int32(a, 1, count) || !Int32(a, 2, target)) {
        Refuse("a malformed message");
        return;
    }
    if (status == 1) {
        if (FImage) Refuse("for a new image");
        if (count <= 0 || count > MaxImage) {
            Say("image " + std::to_string(target) + " refused size " + std::to_string(count));
            return;
        }
        FImage = TImage{target, count, 0, {}};
        return;
    }
    if (status != 2) {
        char text[32];
        std::snprintf(text, sizeof text, "status %g", status);
        Refuse(text);
        return;
    }
    if (!FImage) {
        Refuse("a record without an open image");
        return;
    }
    if (count < 0 || count > 255) {
        Refuse("a record of " + std::to_string(count) + " bytes");
        return;
    }
    const uint8_t* data;
    size_t size;
    const size_t padded = (size_t(count) + 15) / 16 * 16;
    if (!a.Blob(3, data, size) || size != padded) {
        Refuse("a record of " + std::to_string(count) + " bytes without " + std::to_string(padded) +
               " bytes of data");
        return;
    }
    if (int64_t(FImage->Received) + count > FImage->Total) {
        Refuse(std::to_string(int64_t(FImage->Received) + count) + " bytes of " +
               std::to_string(FImage->Total));
        return;
    }
    if (!FOptions.FirmwareOut.empty()) {
        // Records of at least one byte need at most 21 bytes each per byte of payload; empty ones
        // would let the kept records grow without end.
        auto& r = FImage->Records;
        if (r.size() + 5 + size > size_t(FImage->Total) * 21 + MaxEmptyRecords * 5) {
            Refuse("too many records");
            return;
        }
        for (int b = 3; b >= 0; --b)
            r.push_back(uint8_t(uint32_t(target) >> (8 * b)));
        r.push_back(uint8_t(count));
        r.insert(r.end(), data, data + size);
    }
    FImage->Received += count;
    if (FImage->Received == FImage->Total) Complete();
}

void TDeviceSide::Complete() {
    const TImage image = std::move(*FImage);
    FImage.reset();
    Say("image " + std::to_string(image.Target) + " complete " + std::to_string(image.Total));
    FCompleted.push_back(image.Target);
    if (FOptions.FirmwareOut.empty()) return;
    const auto file =
        (std::filesystem::path(FOptions.FirmwareOut) / ("image-" + std::to_string(image.Target) + ".bin"))
            .string();
    try {
        foundation::WriteFileSafely(file, image.Records);
    } catch (const std::exception& e) {
        Say("image " + std::to_string(image.Target) + " not written: " + e.what());
    }
}

// ---- Restart

void TDeviceSide::Reboot() {
    if (FImage) FCutShort = true;
    FImage.reset();
    FExpected = 1;
    FConnected = false;
    FBundle = {};
}

void TDeviceSide::Return() {
    int32_t appMajor = -1;
    if (!FOptions.UpdateAppVer.empty()) {
        const auto parts = foundation::SplitText(FOptions.UpdateAppVer, '.');
        try {
            appMajor = std::stoi(parts[0]);
        } catch (...) {
        }
    }
    for (int32_t target : FCompleted) {
        if (target == BootTarget) {
            auto parts = foundation::SplitText(FDevVer, '.');
            while (parts.size() < 3)
                parts.push_back("0");
            parts[2] = std::to_string(BootTarget);
            FDevVer = parts[0] + "." + parts[1] + "." + parts[2];
            for (size_t k = 3; k < parts.size(); ++k)
                FDevVer += "." + parts[k];
        } else if (target == appMajor) {
            FAppVer = FOptions.UpdateAppVer;
        }
    }
    // An image cut short leaves the memory broken, whatever else was installed.
    if (FCutShort)
        FMemState = 1;
    else if (!FCompleted.empty())
        FMemState = 0;
    FCompleted.clear();
    FCutShort = false;
    Changed();
}

} // namespace pxsim
