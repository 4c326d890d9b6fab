/*
 * Tests how addresses are matched to network adapters, how the process-wide adapter list is built,
 * and how the getifaddrs backend reads the system. The first two tests build `TAdapter` and
 * `TIPInfo` objects directly and feed them the malformed texts in `NotAddresses`. The third
 * installs `TIPInfo` over a fake adapter provider to show that the list is built once and cached
 * until `FinalizeIPInfo`. The last test creates interfaces in a private network namespace and
 * reads them through the POSIX provider; it skips when the namespace cannot be made.
 */
#include "devicelink/IPInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "foundation/Exceptions.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/testing/FakeAdapters.h"
#include "tests/support/NetNs.h"

using namespace devicelink;
using platform::TNetworkAdapter;
using platform::testing::TFakeAdapters;

namespace {

// Builds an adapter with exactly one address, which is also its main address.
std::unique_ptr<TAdapter> Adapter(const std::string& Address, const std::string& Mask) {
    return std::make_unique<TAdapter>(std::vector<TInfoIPAddress>{{Address, Mask}});
}

// Texts a datagram or a stored file could hand these tests in place of an address.
const char* const NotAddresses[] = {
    "",         "192.168.1", "192.168.1.5.", "192.168.1.256", "192.168.1.-1", " 192.168.1.5",
    "1.2.3.4x", "1..2.3",    "0x1.2.3.4",    "1.2.3.0004",    "fe80::1",      "localhost",
};

} // namespace

TEST(IPInfo, AdapterBelongsByItsMainAddressAndMask) {
    struct Case {
        std::string Address, Mask, Ip;
        bool Belongs;
    } cases[] = {
        {"192.168.1.5", "255.255.255.0", "192.168.1.200", true},
        {"192.168.1.5", "255.255.255.0", "192.168.2.1", false},
        {"192.168.1.5", "255.255.0.0", "192.168.2.1", true},
        {"169.254.7.7", "255.255.0.0", "10.0.0.1", true}, // link-local main address: everything
        {"169.254.7.7", "0.0.0.0", "169.254.7.8", false}, // mask 0 belongs to nothing
        {"10.0.0.1", "0.0.0.0", "10.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Adapter(c.Address, c.Mask)->BelongsHere(c.Ip), c.Belongs)
            << c.Address << "/" << c.Mask << " " << c.Ip;

    // Only the main address counts, even when a second one would match.
    TAdapter two(
        std::vector<TInfoIPAddress>{{"10.0.0.1", "255.255.255.0"}, {"192.168.1.5", "255.255.255.0"}});
    EXPECT_FALSE(two.BelongsHere("192.168.1.9"));
    EXPECT_TRUE(two.BelongsHere("10.0.0.9"));

    // An adapter with no addresses has no main address, so nothing belongs to it, not even a
    // link-local candidate.
    TAdapter none(std::vector<TInfoIPAddress>{});
    EXPECT_FALSE(none.BelongsHere("10.0.0.1"));
    EXPECT_FALSE(none.BelongsHere("169.254.1.1"));
    // These texts are rejected even by a link-local adapter that would accept any well-formed
    // address.
    for (const char* text : NotAddresses)
        EXPECT_FALSE(Adapter("169.254.7.7", "255.255.0.0")->BelongsHere(text)) << text;
}

TEST(IPInfo, ReachAndSubnetTests) {
    std::vector<std::unique_ptr<TAdapter>> list;
    list.push_back(std::make_unique<TAdapter>(std::vector<TInfoIPAddress>{}, "empty"));
    list.push_back(Adapter("192.168.1.5", "255.255.255.0"));
    list.push_back(Adapter("192.168.0.5", "255.255.0.0"));
    TIPInfo info(std::move(list));

    EXPECT_EQ(info.AdapterBelongingIP("192.168.1.7"), &info.GetAdapter(1)); // the first in list order
    EXPECT_EQ(info.AdapterBelongingIP("192.168.9.7"), &info.GetAdapter(2));
    EXPECT_EQ(info.AdapterBelongingIP("10.0.0.1"), nullptr);
    EXPECT_TRUE(info.CanReachIP("169.254.10.10")); // no adapter on that subnet
    EXPECT_FALSE(info.CanReachIP("10.0.0.1"));

    EXPECT_TRUE(TIPInfo::IsLinkLocalIP("169.254.0.0"));
    EXPECT_TRUE(TIPInfo::IsLinkLocalIP("169.254.255.255"));
    EXPECT_FALSE(TIPInfo::IsLinkLocalIP("169.253.255.255"));
    EXPECT_FALSE(TIPInfo::IsLinkLocalIP("169.255.0.0"));

    EXPECT_TRUE(TIPInfo::IPBelongsToSubnet("2.1.2.3", "2.0.0.0", "255.0.0.0"));
    EXPECT_FALSE(TIPInfo::IPBelongsToSubnet("2.1.2.3", "2.0.0.1", "255.0.0.0"));
    for (const char* text : NotAddresses) {
        EXPECT_FALSE(info.CanReachIP(text)) << text;
        EXPECT_FALSE(TIPInfo::IsLinkLocalIP(text)) << text;
        EXPECT_FALSE(TIPInfo::IPBelongsToSubnet(text, "0.0.0.0", "0.0.0.0")) << text;
        EXPECT_FALSE(TIPInfo::IPBelongsToSubnet("1.2.3.4", text, "0.0.0.0")) << text;
        EXPECT_FALSE(TIPInfo::IPBelongsToSubnet("1.2.3.4", "0.0.0.0", text)) << text;
    }
}

// Two adapters are provided: eth0 with two addresses and wlan0 with none.
TEST(IPInfo, TheProcessListIsBuiltOnceFromTheSystem) {
    TFakeAdapters fake(
        {{"eth0", 2, {{"192.168.1.5", "255.255.255.0"}, {"10.0.0.1", "255.0.0.0"}}}, {"wlan0", 3, {}}});
    InstallIPInfo();
    // While `Refuse` is set the provider fails. The next call after clearing it succeeds, so the
    // failed attempt left nothing cached.
    fake.Refuse = true;
    EXPECT_THROW(IPInfo(), foundation::EOSError); // the system's error reaches the caller
    fake.Refuse = false;

    TIPInfo& info = IPInfo();
    ASSERT_EQ(info.MaxAdapters(), 2);
    EXPECT_EQ(info.GetAdapter(0).Name(), "eth0");
    ASSERT_EQ(info.GetAdapter(0).MaxIPAddresses(), 2);
    EXPECT_EQ(info.GetAdapter(0).GetIPAddress(1).Address(), "10.0.0.1");
    EXPECT_EQ(info.GetAdapter(0).GetIPAddress(1).NetmaskAsLongWord(), 0xFF000000u);
    EXPECT_EQ(info.GetAdapter(1).MaxIPAddresses(), 0);

    fake.Adapters.clear(); // later changes are not seen
    EXPECT_EQ(&IPInfo(), &info);
    EXPECT_EQ(IPInfo().MaxAdapters(), 2);
    // After finalizing, the next `IPInfo()` rebuilds from the now-empty fake and finds 0 adapters.
    // The last finalize drops that list so later tests start without one.
    FinalizeIPInfo();
    EXPECT_EQ(IPInfo().MaxAdapters(), 0);
    FinalizeIPInfo();
}

// The getifaddrs backend on a test host whose interfaces the test makes: index order, the primary
// address first, labelled addresses under their interface, down and loopback interfaces left out
// (the veth peers stay down).
TEST(IPInfo, SystemListOnATestHost) {
    // The namespace name carries the process id so that concurrent runs do not collide.
    testsupport::TNetNs ns("lumacue-if-" + std::to_string(::getpid()));
    if (!ns.Ok()) GTEST_SKIP() << "cannot create a network namespace (needs root and iproute2)";
    const std::string ip = "ip -n " + ns.Name() + " ";
    // Each veth pair gets only one end brought up. down0 has an address but stays down, and bare0
    // is up with no address, so this one setup exercises the down, bare and labelled cases.
    for (const std::string cmd :
         {"link add zz0 type veth peer name zz1", "link add aa0 type veth peer name aa1",
          "link add down0 type veth peer name down1", "link add bare0 type veth peer name bare1",
          "addr add 10.9.1.1/24 dev zz0", "addr add 10.9.1.2/24 dev zz0", "addr add 10.9.2.1/16 dev aa0",
          "addr add 10.9.3.1/8 dev aa0 label aa0:x", "addr add 10.9.4.1/24 dev down0", "link set zz0 up",
          "link set aa0 up", "link set bare0 up"})
        ASSERT_EQ(testsupport::Run(ip + cmd), 0) << cmd;

    // The provider is called inside the `TEnter` scope so that it sees the namespace's interfaces.
    // It is then cleared so later tests do not reach the real system.
    platform::posix::InstallPosixAdapters();
    std::vector<TNetworkAdapter> list;
    {
        testsupport::TNetNs::TEnter inside(ns);
        list = platform::NetworkAdapters();
    }
    platform::NetworkAdapters = nullptr;
    ASSERT_EQ(list.size(), 3u);
    // zz0 comes before aa0 although it sorts after it by name, which shows the list follows
    // interface index and not name.
    EXPECT_EQ(list[0].Name, "zz0");
    EXPECT_EQ(list[1].Name, "aa0");
    EXPECT_EQ(list[2].Name, "bare0");
    EXPECT_LT(list[0].Index, list[1].Index);
    ASSERT_EQ(list[0].Addresses.size(), 2u);
    EXPECT_EQ(list[0].Addresses[0].Address, "10.9.1.1");
    EXPECT_EQ(list[0].Addresses[0].Netmask, "255.255.255.0");
    EXPECT_EQ(list[0].Addresses[1].Address, "10.9.1.2");
    ASSERT_EQ(list[1].Addresses.size(), 2u);
    EXPECT_EQ(list[1].Addresses[0].Netmask, "255.255.0.0");
    // The address added with label aa0:x is listed under aa0 with its own /8 mask.
    EXPECT_EQ(list[1].Addresses[1].Address, "10.9.3.1");
    EXPECT_EQ(list[1].Addresses[1].Netmask, "255.0.0.0");
    EXPECT_TRUE(list[2].Addresses.empty());
}
