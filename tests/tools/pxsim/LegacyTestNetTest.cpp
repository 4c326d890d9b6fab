// The older controllers' test network proven with pxsim alone: its probe broadcasts one Discover on
// each link from the PC namespace, and tshark on each PC-side veth sees exactly that Discover to
// 255.255.255.255:1000 and the replies of the controllers on that link, from their own addresses,
// byte for byte what the probe printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "tests/support/LegacyTestNet.h"

using namespace testsupport;

namespace {

const std::string DiscoverBE = "45420009000200000000000000000000"
                               "00000000";

TEST(LegacyTestNet, OneBroadcastPerLinkIsAnsweredByTheControllersOnThatLink) {
    TLegacyTestNet net;
    if (!net.Ok()) GTEST_SKIP() << net.Why();
    if (!HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(net.StartDevices(PXSIM_PATH)) << net.DevicesOutput();
    auto a = net.Capture(TLegacyTestNet::LinkA), b = net.Capture(TLegacyTestNet::LinkB);
    ASSERT_TRUE(a->Ok() && b->Ok()) << a->Log() << b->Log();

    TPxsim probe({TLegacyTestNet::IpPath(), "netns", "exec", net.Pc().Name(), PXSIM_PATH, "--listen",
                  "127.0.0.1:0", "--legacy-discover", TLegacyTestNet::PcAddressA, "--legacy-discover",
                  TLegacyTestNet::PcAddressB});
    ASSERT_TRUE(a->WaitFor(3) && b->WaitFor(2)) << a->Log() << b->Log();
    ASSERT_TRUE(probe.WaitFor("legacy reply 10.31.2.2:1000")) << probe.Output();
    ASSERT_TRUE(probe.WaitFor("legacy reply 10.31.1.3:1000")) << probe.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // anything more would show by now

    // What the probe printed of each reply: its bytes, by sender.
    std::map<std::string, std::string> printed;
    const std::string& out = probe.Output();
    for (size_t at = out.find("legacy reply "); at != std::string::npos;
         at = out.find("legacy reply ", at + 1)) {
        const size_t tab = out.find('\t', at), bytes = out.find("\tbytes=", at), eol = out.find('\n', at);
        printed[out.substr(at + 13, tab - at - 13)] = out.substr(bytes + 7, eol - bytes - 7);
    }
    ASSERT_EQ(printed.size(), 3u) << out;

    for (const auto& [capture, pc] : {std::pair{a.get(), std::string(TLegacyTestNet::PcAddressA)},
                                      std::pair{b.get(), std::string(TLegacyTestNet::PcAddressB)}}) {
        SCOPED_TRACE(pc);
        const auto packets = capture->Packets();
        std::vector<std::string> discovers, replies;
        for (const auto& p : packets) {
            if (p.DstPort == 1000) {
                EXPECT_EQ(p.Src, pc);
                EXPECT_EQ(p.Dst, "255.255.255.255");
                EXPECT_EQ(p.PayloadHex, DiscoverBE);
                discovers.push_back(p.Src);
            } else {
                EXPECT_EQ(p.Dst, pc);
                EXPECT_EQ(p.SrcPort, 1000);
                EXPECT_EQ(p.PayloadHex, printed[p.Src + ":1000"]) << p.Src;
                replies.push_back(p.Src);
            }
        }
        EXPECT_EQ(discovers.size(), 1u) << capture->Log();
        std::vector<std::string> expected;
        for (const auto& c : TLegacyTestNet::Controllers())
            if ((c.Link == "a") == (pc == TLegacyTestNet::PcAddressA)) expected.push_back(c.Address);
        std::sort(replies.begin(), replies.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(replies, expected) << capture->Log();
    }
    // The fields each controller was given, as the probe read them.
    for (const auto& c : TLegacyTestNet::Controllers())
        EXPECT_NE(out.find("legacy reply " + c.Address + ":1000\torder=be\tip=" + c.Address +
                           "\tmask=255.255.255.0\tmac=" + c.Mac + "\ttype=" + std::to_string(c.Type) + "\t"),
                  std::string::npos)
            << c.Address << "\n"
            << out;

    // Unicast to a controller's address reaches its own socket only, not the wildcard one too.
    TPxsim direct({TLegacyTestNet::IpPath(), "netns", "exec", net.Pc().Name(), PXSIM_PATH, "--listen",
                   "127.0.0.1:0", "--legacy-discover",
                   std::string(TLegacyTestNet::PcAddressB) + ",to=10.31.2.2:1000"});
    ASSERT_TRUE(direct.WaitFor("legacy reply 10.31.2.2:1000\torder=be")) << direct.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    direct.WaitFor("never printed", 10);
    const std::string& once = direct.Output();
    EXPECT_EQ(once.find("legacy reply", once.find("legacy reply") + 1), std::string::npos) << once;
}

} // namespace
