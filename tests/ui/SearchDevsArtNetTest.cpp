// The output devices window with Art-Net discovery, on virtual time and the in-memory network: its
// creation starts the polls, a node's output ports are listed with the node's lines, and the
// output asked for at start-up may be named by the node's short name.
#include "ui/SearchDevs.h"

#include <QListWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dmx/DMX.ArtNet.Nodes.h"
#include "dmx/DMXOutput.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"

using namespace dmx;

namespace {

// The smallest reply that lists: a node with one DMX output port at 0:0:Universe.
std::vector<uint8_t> Reply(const std::string& AShortName, uint8_t AUniverse) {
    std::vector<uint8_t> p(239, 0);
    const std::string id = "Art-Net";
    std::copy(id.begin(), id.end(), p.begin());
    p[9] = 0x21;
    std::copy(AShortName.begin(), AShortName.end(), p.begin() + 26);
    p[173] = 1;    // one port
    p[174] = 0x80; // puts out DMX512
    p[190] = AUniverse;
    return p;
}

class SearchDevsArtNet : public ::testing::Test {
protected:
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeUdpNetwork Net;
    platform::testing::TFakeAdapters Adapters{{{"eth0", 2, {{"10.0.0.1", "255.255.255.0"}}}}};

    SearchDevsArtNet() {
        InstallDMXInterfaces();
        InstallDMXOutput();
        InstallDMXArtNet();
        InstallArtNetDiscovery();
    }
    ~SearchDevsArtNet() override {
        FinalizeArtNetDiscovery();
        FinalizeDMXOutput();
    }
};

} // namespace

TEST_F(SearchDevsArtNet, NodesFoundByPollAreListedWithTheirLinesAndActivatedByShortName) {
    ui::TFormSearchDevs form(nullptr);
    const auto polls = Net.Take();
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].ToAddress, "10.0.0.255");
    form.ActivateWhenListed("Dimmers");
    Net.DeliverTo("10.0.0.1", 6454, Reply("Pixels", 3), "10.0.0.20");
    Net.DeliverTo("10.0.0.1", 6454, Reply("Dimmers", 1), "10.0.0.21");
    Loop.Advance(0); // listed a loop turn after they registered
    ASSERT_EQ(form.ListBox1->count(), 2);
    EXPECT_EQ(form.ListBox1->item(0)->text().toStdString(), "Pixels (10.0.0.20 0:0:3)");
    ASSERT_TRUE(form.ActiveDevice());
    EXPECT_EQ(form.ActiveDevice()->GetName(), "Dimmers (10.0.0.21 0:0:1)");

    form.ListBox1->setCurrentRow(0);
    QStringList lines;
    for (int i = 0; i < form.ListBox2->count(); ++i)
        lines << form.ListBox2->item(i)->text();
    EXPECT_EQ(
        lines.join("|").toStdString(),
        "Long name: |Report: |Firmware: 0.0|MAC: 00:00:00:00:00:00|Address: 10.0.0.20|Port-Address: 0:0:3");
    EXPECT_TRUE(form.ActivateButton->isEnabled());
}
