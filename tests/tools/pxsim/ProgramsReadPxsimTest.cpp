// What pxsim sends, read by the programs' own OSC decoder: every message must match a method the
// programs expect from a controller, with the values pxsim meant. pxsim itself never uses that
// decoder, so the two sides are checked against each other rather than against themselves.
#include <gtest/gtest.h>

#include "osc/OSC.Method.h"
#include "tools/pxsim/Simulator.h"
#include "tools/pxsim/Wire.h"

using namespace pxsim;

namespace {

// What the programs' DMX and show memory delegates take in from a controller.
const std::vector<osc::TOSCMethodFootprint> Expected = {
    {"/dmx/set/ch/array/*", "64i"},
    {"/dmx/ch/*", "f"},
    {"/dmx/set/ch", "b"},
    {"/dmx/set/black_out", "f"},
    {"/dmx/set/fade", "f"},
    {"/dmx/set/stand", "f"},
    {"/dmx/edit/scene", "i"},
    {"/dmx/edit/show", "i"},
    {"/dmx/edit/goLive", "f"},
    {"/dmx/play/show/scene", "i"},
    {"/dmx/play/show/speed", "f"},
    {"/dmx/edit/showsInfo", "b"},
    {"/dmx/edit/sceneInfo", "iiiiiiib"},
};

// Holding the decoded method in an IPtr keeps it alive after the decode callback returns, so its
// parameters can be read once the whole script has run.
struct TRead {
    std::string Address;
    osc::IPtr<osc::IOSCMethod> Method;
};

} // namespace

TEST(PxsimAsTheProgramsReadIt, EveryAnswerIsAMethodTheProgramsExpect) {
    osc::InstallOSCMethods();
    // The same script runs once per report form. SCOPED_TRACE tags any failure with the form's
    // number.
    for (auto mode : {TReportMode::Channels, TReportMode::Arrays, TReportMode::Blob}) {
        SCOPED_TRACE(int(mode));
        TSimulatorOptions o;
        o.Controller.Report = mode;
        // The simulator's clock is fixed at 0.0 for the whole run.
        TSimulator sim(o, [] { return 0.0; });
        sim.Controller().Memory().Seed(1);
        std::vector<TRead> read;
        // Every packet the endpoint would send is decoded here by the programs' own decoder
        // instead of leaving the process.
        sim.Endpoint().OnSend = [&](const TPeer&, const uint8_t* data, size_t size) {
            osc::OSCDecodePacket(data, size, [&](osc::IOSCMethod* m) {
                read.push_back({m->GetOSCMethodAddress(), osc::IPtr<osc::IOSCMethod>(m)});
            });
        };
        // 0x7F000001 is 127.0.0.1. Each message is dispatched as if it came from there, port 8000.
        const TPeer program{0x7F000001, 8000};
        auto send = [&](const TMsg& m) {
            const auto bytes = Encode({m})[0].Bytes;
            sim.Endpoint().Dispatch(bytes.data(), bytes.size(), program);
        };
        send({"/osc/fport", {Int(8000)}});
        send({"/osc/add/UDP", {Int(0)}});
        send({"/dmx/edit/show", {Int(1)}}); // its first scene comes up on the channels
        send({"/dmx/set/fade", {Float(2500)}});
        send({"/dmx/edit/goLive", {Float(1)}});
        send({"/Programming"});
        // This is the All Full whose result is checked at the end in each report form.
        send({"/dmx/set/set", {Float(1)}});
        send({"/dmx/ch/29", {Float(200)}});
        send({"/dmx/ch/-1", {Float(9)}});
        send({"/dmx/set/black_out", {Float(1)}});
        send({"/dmx/play/show", {Int(2)}});
        send({"/dmx/play/show/speed", {Float(4)}});
        send({"/dmx/edit/showsInfo/get"});
        send({"/dmx/edit/sceneInfo/get", {Int(0)}});

        // A short read would mean the script was mostly left unanswered.
        ASSERT_GT(read.size(), 20u);
        for (const auto& r : read) {
            bool matched = false;
            // Any one footprint matching the method's address and argument types is enough.
            for (const auto& e : Expected)
                matched = matched || r.Method->IsCompatible(e);
            EXPECT_TRUE(matched) << r.Address << " " << r.Method->GetOSCParameterCount() << " arguments";
        }
        auto find = [&](const std::string& address) -> osc::IOSCMethod* { // the latest
            for (auto r = read.rbegin(); r != read.rend(); ++r)
                if (r->Address == address) return r->Method.get();
            return nullptr;
        };
        auto* ch = find("/dmx/ch/29");
        ASSERT_NE(ch, nullptr);
        // The wildcard part of the address comes back as the channel number.
        EXPECT_EQ(ch->getNameParametersRx({"/dmx/ch/*", "f"}, 0), "29");
        // The channel was sent as the float 200 and reads back as the int 200.
        EXPECT_EQ(ch->getParameters(0)->GetAsInt(), 200);
        EXPECT_EQ(find("/dmx/ch/-1")->getParameters(0)->GetAsInt(), 9);
        EXPECT_EQ(find("/dmx/set/fade")->getParameters(0)->GetAsFloat(), 2500.0f);
        // Seed(1) gives each show a single scene, so playing show 2 opens scene 2.
        EXPECT_EQ(find("/dmx/play/show/scene")->getParameters(0)->GetAsInt(), 2);
        EXPECT_EQ(find("/dmx/play/show/speed")->getParameters(0)->GetAsFloat(), 4.0f);
        auto* scene = find("/dmx/edit/sceneInfo");
        ASSERT_NE(scene, nullptr);
        // The reply to the get for scene 0 carries 0 as its scene, 1 as the used flag, and the 512
        // channels as a blob.
        EXPECT_EQ(scene->getParameters(0)->GetAsInt(), 0);
        EXPECT_EQ(scene->getParameters(1)->GetAsInt(), 1); // used
        EXPECT_EQ(scene->getParameters(7)->GetAsBlob().size(), 512u);
        EXPECT_EQ(find("/dmx/edit/showsInfo")->getParameters(0)->GetAsBlob().size(), 100u);

        // "All Full" as each report form carries it.
        if (mode == TReportMode::Channels) {
            EXPECT_EQ(find("/dmx/ch/512")->getParameters(0)->GetAsInt(), 255);
        } else if (mode == TReportMode::Arrays) {
            auto* array = find("/dmx/set/ch/array/257");
            ASSERT_NE(array, nullptr);
            EXPECT_EQ(array->getNameParametersRx({"/dmx/set/ch/array/*", "64i"}, 0), "257");
            // The array at 257 covers channels 257 to 512, four per int. Its last int, 257 + 63 *
            // 4 = 509, holds channels 509 to 512, all at 255.
            EXPECT_EQ(uint32_t(array->getParameters(63)->GetAsInt()), 0xFFFFFFFFu);
        } else {
            auto* blob = find("/dmx/set/ch");
            ASSERT_NE(blob, nullptr);
            // The blob form carries all 512 channels at 255.
            EXPECT_EQ(blob->getParameters(0)->GetAsBlob(), osc::TBytes(512, 255));
        }
    }
}
