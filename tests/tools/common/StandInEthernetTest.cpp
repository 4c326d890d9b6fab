// The stand-in Ethernet medium in virtual time: the device's strings from its answers to
// "/osc/info", asked at start, while it has not answered, and every 200 ms while it reboots.
#include "tools/common/StandInEthernet.h"
#include "apps/common/Parts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devices/QV.OSCDevice.h"
#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/ScriptedOSCServer.h"

using namespace devices;
using foundation::Make;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TScriptedOSCServer;
using tools::ParseInfoStrings;
using tools::TStandInEthernetIntf;

// ParseInfoStrings splits the text into key and value parts, and every part must end in ';'. The
// value runs from the first '=' to the semicolon, so "name=PX a=b;" gives the key "name" with the
// value "PX a=b". An empty value such as "flags=;" is kept.
TEST(InfoStrings, AreKeyValuePartsEachEndedBySemicolon) {
    auto s = ParseInfoStrings("devtype=5;name=PX a=b;flags=;");
    ASSERT_TRUE(s);
    EXPECT_THAT(*s, ElementsAre(TStringPair{"devtype", "5"}, TStringPair{"name", "PX a=b"},
                                TStringPair{"flags", ""}));
    // These are refused: an empty text, a part with nothing in it, a missing final ';', an empty
    // key, a part without '=', and trailing text with no ';'. A refusal is a result that tests
    // false, not an exception.
    for (const char* bad : {"", ";", "devtype=5", "devtype=5;;", "=5;", "devtype;", "a=1;b"})
        EXPECT_FALSE(ParseInfoStrings(bad)) << bad;
}

namespace {

// Builds the reply a device sends to "/osc/info": one string parameter that carries the whole
// key=value text.
IPtr<IOSCMethod> InfoAnswer(const std::string& AText) {
    IPtr<IOSCMethod> m = osc::CreateOSCMethod();
    m->FromFootprint({"/osc/info", "s", "", "", "Strings"});
    m->getParameters(0)->SetAsString(AText);
    return m;
}

// hard_addr and name are the keys whose values the first test checks as hardware address, serial
// number and device name.
const std::string Strings = "devtype=5;hard_addr=00:11:22:33:44:55;dev_ver=1.9.35;app_ver=4.1.2;name=Stage "
                            "left;mem_state=0;";

class StandInEthernetTest : public ::testing::Test {
protected:
    // The modules start before the device is created. ShowMessage is silenced, and every exception
    // the loop catches is collected in Errors, which the destructor requires to be empty.
    StandInEthernetTest() {
        Modules.Start({apps::parts::MsgServer(), apps::parts::OSCMethods(), apps::parts::DeviceTypes()});
        platform::ShowMessage = [](const std::string&) {};
        platform::SetExceptionHandler(
            [this](std::exception_ptr E) { Errors.push_back(platform::ExceptionText(E)); });
        TDevInfo info;
        info.DevType = 5;
        info.Name = "PX-Test";
        info.VAppCurrent = "4.1.2";
        CreateOSCDevice(
            nullptr, info, foundation::NewMsgServer(), Dev, [] { return osc::CreateOSCMethod(); },
            osc::CreateOSCMethodReceiverDefault());
        Server = Make<TScriptedOSCServer>();
        // ServerRef holds the counted reference that the interface is given. Server keeps a raw
        // pointer so the tests can set scripts and read the log of sent messages.
        ServerRef = IPtr<osc::IOSCServer>(Server);
    }
    // The script is cleared first because test bodies capture their own locals by reference, and
    // those are gone by now. The device is released before the server, and the modules are
    // finalized last.
    ~StandInEthernetTest() override {
        Server->Script = nullptr;
        Dev.reset();
        ServerRef.reset();
        platform::SetExceptionHandler(nullptr);
        Modules.Finalize();
        EXPECT_THAT(Errors, IsEmpty());
    }
    // When each "/osc/info" question left, in virtual ms.
    std::vector<int64_t> Asked() const {
        std::vector<int64_t> at;
        for (const auto& s : Server->SentTo("/osc/info"))
            at.push_back(s.At);
        return at;
    }

    platform::testing::TVirtualLoop Loop;
    apps::TModuleSet Modules;
    std::vector<std::string> Errors;
    IPtr<IDevice> Dev;
    TScriptedOSCServer* Server = nullptr;
    IPtr<osc::IOSCServer> ServerRef;
};

} // namespace

TEST_F(StandInEthernetTest, TheAnswerGivesTheDeviceItsStringsAndStopsTheQuestions) {
    // The script replies only from 400 virtual ms on, so the questions at 0 and 200 go unanswered
    // and the interface keeps asking.
    Server->Script = [&](const TScriptedOSCServer::TSent& S) {
        if (S.Text() == "/osc/info" && Loop.Now() >= 400) Server->Reply({InfoAnswer(Strings)});
    };
    TStandInEthernetIntf* intf = tools::AttachStandInEthernet(Dev.get(), ServerRef, true);
    EXPECT_EQ(intf->Media()->GetName(), "Ethernet");
    // The interface is the device's hardware interface for the "Ethernet" medium.
    EXPECT_EQ(Dev->getHwIntfByMedia("Ethernet").get(), static_cast<IQV_Media_Intf*>(intf));
    EXPECT_FALSE(intf->GetReceivedStrings());
    EXPECT_FALSE(Dev->IsConnectable());

    // 1000 virtual ms is enough to see the questions stop: they go out at 0, 200 and 400, the
    // answer comes at 400, and none follows up to 1000.
    Loop.Advance(1000);
    // Asked at once, then every 200 ms until the device answered (at 400 ms).
    EXPECT_THAT(Asked(), ElementsAre(0, 200, 400));
    EXPECT_EQ(intf->Answers(), 1);
    EXPECT_TRUE(intf->GetReceivedStrings());
    EXPECT_EQ(intf->GetHardwareAddress(), "00:11:22:33:44:55");
    EXPECT_EQ(Dev->getStringsValue("name"), "Stage left");
    EXPECT_EQ(Dev->GetName(), "Stage left");
    EXPECT_EQ(Dev->GetVApp(), "4.1.2");
    EXPECT_EQ(Dev->GetSerialNumber(), "00:11:22:33:44:55");
    EXPECT_TRUE(Dev->IsConnectable());
    // The name came from the device: it is not sent back.
    EXPECT_THAT(Server->SentTo("/osc/setInfo"), IsEmpty());
}

TEST_F(StandInEthernetTest, ARebootingDeviceIsAskedEvery200msUntilItAnswers) {
    bool up = true;
    Server->Script = [&](const TScriptedOSCServer::TSent& S) {
        if (S.Text() == "/osc/info" && up) Server->Reply({InfoAnswer(Strings)});
    };
    TStandInEthernetIntf* intf = tools::AttachStandInEthernet(Dev.get(), ServerRef, true);
    Loop.Advance(1000);
    ASSERT_EQ(intf->Answers(), 1);
    // Clearing the log means that Asked() counts only the questions sent after the restart below.
    Server->Sent.clear();

    up = false;
    // The device is down for the 500 ms run inside Restart and for the next 500 ms. Only the
    // question after up becomes true is answered.
    Dev->Restart(); // runs the loop for 500 ms in place
    ASSERT_TRUE(Dev->IsRebooting());
    Loop.Advance(500);
    up = true;
    Loop.Advance(1000);
    EXPECT_FALSE(Dev->IsRebooting());
    EXPECT_EQ(intf->Answers(), 2);
    // Five unanswered questions while the device was away, the sixth answered; 200 ms apart,
    // the first within 200 ms of the restart.
    const auto asked = Asked();
    ASSERT_EQ(asked.size(), 6u);
    // The time of the restart command is read from the same log, so the first question can be
    // checked against it.
    const int64_t restartAt = Server->SentTo("/osc/restart").at(0).At;
    EXPECT_GT(asked[0], restartAt);
    EXPECT_LE(asked[0], restartAt + 200);
    for (size_t i = 1; i < asked.size(); ++i)
        EXPECT_EQ(asked[i] - asked[i - 1], 200);
    EXPECT_EQ(Server->SentTo("/osc/restart").size(), 1u);
}

// Four malformed replies to each question: strings cut off before a ';', an empty text, two string
// parameters, and an integer parameter. None of them counts as an answer.
TEST_F(StandInEthernetTest, AnswersNotInTheAgreedFormAreDropped) {
    Server->Script = [&](const TScriptedOSCServer::TSent& S) {
        if (S.Text() != "/osc/info") return;
        IPtr<IOSCMethod> two = osc::CreateOSCMethod();
        two->FromFootprint({"/osc/info", "ss", "", "", "A;B"});
        two->getParameters(0)->SetAsString(Strings);
        two->getParameters(1)->SetAsString(Strings);
        IPtr<IOSCMethod> number = osc::CreateOSCMethod();
        number->FromFootprint({"/osc/info", "i", "", "", "A"});
        Server->Reply({InfoAnswer("devtype=5;hard_addr"), InfoAnswer(""), two, number});
    };
    TStandInEthernetIntf* intf = tools::AttachStandInEthernet(Dev.get(), ServerRef, true);
    // 450 ms covers the questions at 0, 200 and 400, and every one of them gets only rejected
    // replies.
    Loop.Advance(450);
    EXPECT_EQ(intf->Answers(), 0);
    EXPECT_FALSE(intf->GetReceivedStrings());
    EXPECT_EQ(Dev->GetStringsCount(), 0);
    EXPECT_THAT(Asked(), ElementsAre(0, 200, 400)); // still looking for the device
}

TEST_F(StandInEthernetTest, StringsGivenInsteadOfTheFirstAnswerAskNothing) {
    // Passing false attaches the interface without asking at start. ApplyStrings then stands for
    // the first answer.
    TStandInEthernetIntf* intf = tools::AttachStandInEthernet(Dev.get(), ServerRef, false);
    intf->ApplyStrings(*ParseInfoStrings(Strings));
    Loop.Advance(1000);
    EXPECT_THAT(Asked(), IsEmpty());
    EXPECT_TRUE(intf->GetReceivedStrings());
    EXPECT_TRUE(Dev->IsConnectable());
}

TEST_F(StandInEthernetTest, AGoneDeviceIsNeitherAskedForNorReached) {
    tools::AttachStandInEthernet(Dev.get(), ServerRef, true);
    // Releasing the device also removes the interface. The reply queued next reaches nothing, and
    // no question goes out afterwards.
    Dev.reset(); // the interface goes with it
    Server->Sent.clear();
    Server->Reply({InfoAnswer(Strings)});
    Loop.Advance(1000);
    EXPECT_THAT(Asked(), IsEmpty());
}
