// The older controllers' test network: the programs' side in a namespace of its own that holds only
// loopback and two veths (the discovery server binds every local address and broadcasts from each,
// so it must see no other network), joined to a device namespace on two subnets where pxsim plays
// three older controllers, and tshark on each PC-side veth as the independent witness of what
// crossed each link. Everything is made by the constructor and removed by the destructor.
//
//   PC namespace "lc-pc-PID"                 device namespace "lc-dev-PID"
//     pc-a 10.31.1.1/24  <-- link A -->  dev-a 10.31.1.2 (PX-40), 10.31.1.3 (unknown type 99)
//     pc-b 10.31.2.1/24  <-- link B -->  dev-b 10.31.2.2 (Strata MX)
//
// The addresses are the same in every test process: each process has namespaces of its own.
//
// Use:
//   testsupport::TLegacyTestNet net;
//   if (!net.Ok()) GTEST_SKIP() << net.Why();
//   ASSERT_TRUE(net.StartDevices(PXSIM_PATH)) << net.DevicesOutput();   // pxsim in the device ns
//   auto a = net.Capture(net.LinkA);                     // tshark on pc-a (Ok() false without it)
//   { testsupport::TNetNs::TEnter in(net.Pc()); ... open the programs' sockets here ... }
//   // or run a program there: net.Pc().Exec("command")
//   a->WaitFor(n); auto packets = a->Packets();           // src, dst, ports, payload hex each
//   net.AddDeviceAddress("10.31.2.7/24", "dev-b");         // a Set IP target that exists
//
// The controllers are described by Controllers (what each one answers to Discover); the pxsim
// options that play them are PxsimArguments. StartDevices adds Extra options (faults, a reboot
// time, --legacy-firmware-out) and waits until the three links and the broadcast socket are open.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/NetNs.h"
#include "tests/support/PxsimProcess.h"

namespace testsupport {

// One UDP datagram as tshark decoded it; the payload as upper-case hexadecimal without spaces.
struct TCapturedUdp {
    std::string Src, Dst;
    uint16_t SrcPort = 0, DstPort = 0;
    std::string PayloadHex;
};

// A simulated controller of the test network: what pxsim plays, and what its Reply Discover tells.
struct TLegacyTestController {
    std::string Address;
    std::string Link; // "a" or "b"
    std::string Mac;  // "00-1A-2B-3C-4D-01"
    uint16_t Type = 0;
    std::string Model; // the class's display name; empty for a type no class takes
    std::string Name, Group;
    uint16_t VBoot = 14;
    uint8_t VDisp = 0;
};

// tshark on one interface of a namespace, decoding UDP live into a file.
class TUdpCapture {
public:
    TUdpCapture(const TNetNs& Ns, const std::string& Interface, const std::filesystem::path& Dir,
                const std::string& Filter = "udp") {
        if (!HaveProgram("tshark")) return;
        FOut = Dir / ("tshark-" + Interface + ".txt");
        FChild = std::make_unique<TChild>(Ns.Exec("tshark -i " + Interface + " -l -n -f '" + Filter +
                                                  "' -T fields -E separator=/t -e ip.src -e ip.dst -e "
                                                  "udp.srcport -e udp.dstport -e udp.payload"),
                                          FOut.string());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (ReadFile(FOut).find("Capture started") != std::string::npos) {
                FOk = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // tshark runs and said it captures.
    bool Ok() const { return FOk; }

    // What it decoded so far, in order.
    std::vector<TCapturedUdp> Packets() const {
        std::vector<TCapturedUdp> out;
        std::istringstream in(ReadFile(FOut));
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string v; std::getline(fields, v, '\t');)
                f.push_back(v);
            if (f.size() < 4 || f[0].find('.') == std::string::npos || f[2].empty() || f[3].empty()) continue;
            TCapturedUdp p{f[0], f[1], uint16_t(std::atoi(f[2].c_str())), uint16_t(std::atoi(f[3].c_str())),
                           f.size() > 4 ? f[4] : ""};
            p.PayloadHex.erase(std::remove(p.PayloadHex.begin(), p.PayloadHex.end(), ':'),
                               p.PayloadHex.end());
            std::transform(p.PayloadHex.begin(), p.PayloadHex.end(), p.PayloadHex.begin(),
                           [](unsigned char c) { return char(std::toupper(c)); });
            out.push_back(p);
        }
        return out;
    }

    // Waits until at least Count datagrams were decoded; true when they were. To show that no more
    // come, wait a moment after this and count again.
    bool WaitFor(size_t Count, int LimitMs = 5000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
        while (Packets().size() < Count) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Everything tshark printed, for a failure message.
    std::string Log() const { return ReadFile(FOut); }

private:
    std::filesystem::path FOut;
    std::unique_ptr<TChild> FChild;
    bool FOk = false;
};

class TLegacyTestNet {
public:
    static constexpr const char* LinkA = "pc-a";
    static constexpr const char* LinkB = "pc-b";
    static constexpr const char* PcAddressA = "10.31.1.1";
    static constexpr const char* PcAddressB = "10.31.2.1";

    // The three controllers, in the order pxsim is given them.
    static const std::vector<TLegacyTestController>& Controllers() {
        static const std::vector<TLegacyTestController> c = {
            {"10.31.1.2", "a", "00-1A-2B-3C-4D-01", 18, "PX-40", "Stage left", "Truss", 14, 1},
            {"10.31.2.2", "b", "00-1A-2B-3C-4D-02", 12, "Strata MX", "Front", "Floor", 14, 14},
            {"10.31.1.3", "a", "00-1A-2B-3C-4D-03", 99, "", "Mystery", "", 14, 3},
        };
        return c;
    }

    TLegacyTestNet()
        : FPc("lc-pc-" + std::to_string(::getpid())), FDevice("lc-dev-" + std::to_string(::getpid())),
          FDir(std::filesystem::temp_directory_path() / ("lc-net-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(FDir);
        if (!FPc.Ok() || !FDevice.Ok()) {
            FWhy = "cannot create network namespaces (needs root and iproute2)";
            return;
        }
        if (!JoinByVeth(FPc, LinkA, std::string(PcAddressA) + "/24", FDevice, "dev-a", "10.31.1.2/24") ||
            !JoinByVeth(FPc, LinkB, std::string(PcAddressB) + "/24", FDevice, "dev-b", "10.31.2.2/24") ||
            Run("ip -n " + FDevice.Name() + " addr add 10.31.1.3/24 dev dev-a") != 0) {
            FWhy = "cannot join the namespaces by veth pairs";
            return;
        }
        FOk = true;
    }
    ~TLegacyTestNet() {
        FDevices.reset(); // before the namespaces go
        std::error_code ignored;
        std::filesystem::remove_all(FDir, ignored);
    }
    TLegacyTestNet(const TLegacyTestNet&) = delete;
    TLegacyTestNet& operator=(const TLegacyTestNet&) = delete;

    bool Ok() const { return FOk; }
    const std::string& Why() const { return FWhy; }
    const TNetNs& Pc() const { return FPc; }
    const TNetNs& Device() const { return FDevice; }
    // A folder for the test's files (firmware, captures), removed with the network.
    const std::filesystem::path& Dir() const { return FDir; }

    // The pxsim options that play Controllers(), each "--legacy ADDR,mac=..,type=..,...".
    static std::vector<std::string> PxsimArguments() {
        std::vector<std::string> a;
        for (const auto& c : Controllers()) {
            a.push_back("--legacy");
            a.push_back(c.Address + ",mac=" + c.Mac + ",type=" + std::to_string(c.Type) + ",name=" + c.Name +
                        (c.Group.empty() ? "" : ",group=" + c.Group) + ",vboot=" + std::to_string(c.VBoot) +
                        ",vdisp=" + std::to_string(c.VDisp));
        }
        return a;
    }

    // pxsim in the device namespace playing the controllers, with Extra options; true once the three
    // links and the broadcast socket are open.
    bool StartDevices(const std::string& PxsimPath, const std::vector<std::string>& Extra = {}) {
        std::vector<std::string> argv = {IpPath(),  "netns",    "exec",       FDevice.Name(),
                                         PxsimPath, "--listen", "127.0.0.1:0"};
        for (const auto& a : PxsimArguments())
            argv.push_back(a);
        argv.insert(argv.end(), Extra.begin(), Extra.end());
        FDevices = std::make_unique<TPxsim>(argv);
        return FDevices->WaitFor("pxsim legacy broadcasts on 0.0.0.0:1000", 10000);
    }
    // The device pxsim (after StartDevices): its output, signals, waiting for a line.
    TPxsim& Devices() { return *FDevices; }
    std::string DevicesOutput() const { return FDevices ? FDevices->Output() : "pxsim not started"; }

    // One more address for the device namespace ("10.31.2.7/24" on "dev-b"): where a controller
    // readdressed by Set IP is to answer from (pxsim binds it once it exists).
    bool AddDeviceAddress(const std::string& AddressWithLength, const std::string& DeviceLink) const {
        return Run("ip -n " + FDevice.Name() + " addr add " + AddressWithLength + " dev " + DeviceLink) == 0;
    }

    // tshark on a PC-side veth (LinkA or LinkB), capturing from now on.
    std::unique_ptr<TUdpCapture> Capture(const std::string& Link, const std::string& Filter = "udp") const {
        return std::make_unique<TUdpCapture>(FPc, Link, FDir, Filter);
    }

    // The full path of ip, as posix_spawn wants it.
    static std::string IpPath() {
        for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            if (::access(p, X_OK) == 0) return p;
        return "ip";
    }

private:
    TNetNs FPc, FDevice;
    std::filesystem::path FDir;
    bool FOk = false;
    std::string FWhy;
    std::unique_ptr<TPxsim> FDevices;
};

} // namespace testsupport
