// The MIDI surface on virtual time with fake ports and a fake output: the default map, values going
// through the fader engine, pickup, feedback without echo, pitch bend, Learn with the saved map, and
// ports that go away and come back.
#include "ui/MidiSurface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "dmx/DMXOutput.h"
#include "foundation/XML.Impl.h"
#include "platform/ErrorBoundary.h"
#include "platform/testing/FakeMidi.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/FakeDMXDelegate.h"

using namespace dmx;
using namespace ui;
using platform::TMidiMessage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TFakeOutput;

namespace {

constexpr const char* Box = "Box:Box MIDI 1";

TMidiMessage CC(int number, int value, int channel = 0) {
    return {uint8_t(0xB0 | channel), uint8_t(number), uint8_t(value)};
}
TMidiMessage NoteOn(int note, int velocity = 100, int channel = 0) {
    return {uint8_t(0x90 | channel), uint8_t(note), uint8_t(velocity)};
}
TMidiMessage NoteOff(int note) {
    return {0x80, uint8_t(note), 0};
}
TMidiMessage Bend(int value, int channel = 0) {
    return {uint8_t(0xE0 | channel), uint8_t(value & 0x7F), uint8_t(value >> 7)};
}

class MidiSurface : public ::testing::Test {
protected:
    platform::testing::TVirtualLoop Loop; // first: every timer runs on virtual time
    platform::testing::TFakeMidi Midi;
    std::filesystem::path Dir =
        std::filesystem::temp_directory_path() / ("lumacue-midi-" + std::to_string(::getpid()));
    std::string MapFile = (Dir / "midi-map.xml").string();
    std::unique_ptr<TFaderEngine> Engine;
    std::unique_ptr<TMidiSurface> Surface;
    std::unique_ptr<TFakeOutput> Out;
    std::vector<TMidiTarget> Actions;
    std::vector<std::string> Errors;

    MidiSurface() {
        std::filesystem::create_directories(Dir);
        foundation::InstallXMLNodes();
        InstallDMXInterfaces();
        InstallDMXOutput();
        platform::SetExceptionHandler([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                Errors.push_back(x.what());
            }
        });
        Midi.Inputs = Midi.Outputs = {"Other:Port", Box};
        Engine = std::make_unique<TFaderEngine>();
        DMXOutput()->OnActiveInterfaceChange = [this](void*) { Engine->Rebind(); };
        NewSurface();
    }
    ~MidiSurface() override {
        DMXOutput()->OnActiveInterfaceChange = nullptr;
        Surface.reset();
        Engine.reset();
        Out.reset();
        FinalizeDMXOutput();
        platform::SetExceptionHandler(nullptr);
        std::filesystem::remove_all(Dir);
    }
    void NewSurface() {
        Surface = std::make_unique<TMidiSurface>(*Engine, MapFile);
        Surface->OnAction = [this](const TMidiTarget& t) {
            Actions.push_back(t);
            // The console's page buttons, as the window wires them.
            if (t.Kind == mtPageUp && Engine->NextPage()) Engine->ShowPage();
            if (t.Kind == mtPageDown && Engine->PrevPage()) Engine->ShowPage();
        };
    }
    // An active output; Echo makes it acknowledge what it is sent, as a controller does.
    TFakeOutput& Activate(bool echo = false, int offset = 0) {
        Out = std::make_unique<TFakeOutput>("Out", true);
        Out->Delegate->Echo = echo;
        Out->Delegate->EchoOffset = offset;
        Out->Intf->SetActive(true);
        Out->Delegate->Take();
        return *Out;
    }
    void Open() {
        Surface->SetInput(Box);
        Surface->SetOutput(Box);
        ASSERT_TRUE(Surface->InputOpen() && Surface->OutputOpen());
        Midi.Take(Box);
    }
    // A message from the box, handed over to the main thread and handled there.
    void From(const TMidiMessage& m) {
        ASSERT_EQ(Midi.Receive(Box, m), 1);
        Loop.ProcessMessages();
    }
    void Ack(int32_t ch, uint8_t v) {
        TDelegateUpdate updating(Out->Intf.get());
        Out->Intf->setDMXCh(ch, v);
    }
    std::vector<TMidiMessage> Sent() { return Midi.Take(Box); }
};

} // namespace

TEST_F(MidiSurface, TheDefaultMapDrivesFadersMasterAndButtons) {
    TFakeOutput& out = Activate();
    Open();
    From(CC(3, 127));
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(2,255)"));
    Loop.Advance(10);
    From(CC(24, 64)); // 64 of 127 is 128.5 of 255: to the nearest
    Loop.Advance(10);
    From(CC(0, 127));
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(23,129)", "ChangedDMX(-1,255)"));
    Loop.Advance(10);
    From(CC(3, 100, 1)); // channel 2: not in the map
    From(CC(25, 100));   // no fader 25
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());

    const std::vector<std::pair<int, TMidiTarget>> buttons{
        {0, {mtShow, 0}}, {23, {mtShow, 23}}, {24, {mtPlay}},     {25, {mtGo}},       {26, {mtStop}},
        {27, {mtPrev}},   {28, {mtNext}},     {29, {mtBlackOut}}, {30, {mtPageDown}}, {31, {mtPageUp}}};
    for (const auto& [note, target] : buttons) {
        Actions.clear();
        From(NoteOn(note));
        From(NoteOff(note));
        From(NoteOn(note, 0)); // a release too
        EXPECT_THAT(Actions, ElementsAre(target)) << "note " << note;
    }
    Actions.clear();
    From(NoteOn(32));
    EXPECT_THAT(Actions, IsEmpty());
}

TEST_F(MidiSurface, FadersFollowThePageAndGoThroughTheTenMillisecondWindow) {
    TFakeOutput& out = Activate();
    Open();
    From(NoteOn(31)); // page up: faders show channels 25 to 48
    EXPECT_EQ(Engine->InitialChannel(), 24);
    From(CC(1, 0));
    From(CC(1, 10)); // crosses the console's 0: taken over
    From(CC(1, 20)); // inside the interval: held, replaced by the next
    From(CC(1, 30));
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(24,20)"));
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(24,60)")) << "the last value trails";
    // The last page shows channels 505 to 512: faders 9 to 24 of the box move nothing.
    for (int i = 0; i < 20; ++i)
        From(NoteOn(31));
    EXPECT_EQ(Engine->InitialChannel(), 504);
    Loop.Advance(10);
    From(CC(9, 0));
    From(CC(9, 127));
    From(CC(8, 0));
    From(CC(8, 127));
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(511,255)"));
}

TEST_F(MidiSurface, AFaderFarFromTheConsolesValueMovesNothingUntilItCrossesIt) {
    TFakeOutput& out = Activate();
    Open();
    From(CC(3, 0)); // the box's fader 3 is at 0, as the console's
    Ack(2, 200);    // the device moves the channel to 200
    EXPECT_THAT(Sent(), ElementsAre(CC(3, 100))) << "the lamps show where the channel is";
    for (int v : {0, 20, 60, 98}) { // 98 of 127 is 196.8: still below
        From(CC(3, v));
        Loop.Advance(10);
    }
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
    From(CC(3, 101)); // 202.6: past 200, taken over there
    Loop.Advance(10);
    From(CC(3, 90));
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(2,203)", "ChangedDMX(2,181)"));

    // A page turn and back: the box's fader stayed at 90, the page shows 0 then 181 again.
    From(NoteOn(31));
    Loop.Advance(10);
    From(CC(3, 100));
    From(NoteOn(30));
    From(CC(3, 95));
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(), IsEmpty()) << "neither page jumped to the box's fader";
    From(CC(3, 89)); // 178.7: crossing 181 going down
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(2,179)"));

    // The mouse moves the fader: the box's control lets go until it meets the new value again.
    Loop.Advance(10);
    Engine->FaderChange(2, 40);
    out.Delegate->Take();
    Loop.Advance(10);
    From(CC(3, 80));
    Loop.Advance(10);
    From(CC(3, 19)); // 38.2 and below 40: crossing
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(2,38)"));

    // A motor fader needs no pickup: every move goes through.
    TMidiMap map = Surface->Map();
    map.Bind({{mkController, 0, 3}, {mtFader, 2}, true, false});
    Surface->SetMap(map);
    Loop.Advance(10);
    From(CC(3, 127));
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(2,255)"));
}

TEST_F(MidiSurface, RandomPageTurnsAndMovesNeverMakeTheLightJump) {
    TFakeOutput& out = Activate(true); // the controller acknowledges every value
    std::mt19937 random(35);
    for (int ch = 0; ch < DMXChannels; ++ch)
        out.Intf->setDMXCh(ch, uint8_t(random() % 256));
    Engine->Rebind();
    Open();
    std::vector<int> position(25, -1); // where the box's faders are, once moved
    int moves = 0, jumpsAvoided = 0;
    for (int sequence = 0; sequence < 100; ++sequence) {
        for (int step = 0; step < 60; ++step) {
            const int what = int(random() % 10);
            if (what == 0) {
                From(NoteOn(random() % 2 ? 30 : 31));
                continue;
            }
            if (what == 1) { // the device changes a channel of the page (a scene, another console)
                Ack(Engine->InitialChannel() + int(random() % 24), uint8_t(random() % 256));
                continue;
            }
            const int cc = 1 + int(random() % 24);
            if (Engine->ChannelOf(cc - 1) >= DMXChannels) continue;
            const int32_t channel = Engine->ChannelOf(cc - 1);
            // A hand moves by small steps, but sometimes the box was moved while nobody listened.
            const int was = position[cc];
            const int to = was < 0 || random() % 4 == 0 ? int(random() % 128)
                                                        : std::clamp(was + int(random() % 21) - 10, 0, 127);
            const int before = out.Intf->getDMXCh(channel);
            From(CC(cc, to));
            Loop.Advance(10);
            const int after = out.Intf->getDMXCh(channel);
            position[cc] = to;
            if (after == before) {
                jumpsAvoided += std::abs(to * 255 / 127 - before) > 2;
                continue;
            }
            ++moves;
            // The first touch of a fader cannot be told from a hand already on the value; from then
            // on, what moves the light is the hand reaching or crossing the console's value: the
            // light never moves further than the hand did.
            if (was < 0) continue;
            EXPECT_LE(std::abs(after - before), std::abs(to - was) * 255 / 127 + 2)
                << "sequence " << sequence << " step " << step << " channel " << channel;
        }
        From(NoteOn(30));
    }
    EXPECT_GT(moves, 500) << "the hand drove the light";
    EXPECT_GT(jumpsAvoided, 100) << "and pickup held it often";
}

TEST_F(MidiSurface, FeedbackFollowsPagesAndAcknowledgementsButNeverEchoesTheHand) {
    TFakeOutput& out = Activate(true);
    out.Intf->setDMXCh(24, 255);
    out.Intf->setDMXCh(30, 129);
    Engine->Rebind();
    Open(); // opening the output sent the whole state; taken in Open
    Surface->SetShowPlaying(2);
    EXPECT_THAT(Sent(), ElementsAre((TMidiMessage{0x90, 2, 127})));

    From(NoteOn(31)); // a page turn: every mapped fader and every show lamp
    std::vector<TMidiMessage> page = Sent();
    ASSERT_EQ(page.size(), 25u + 24u);
    EXPECT_EQ(page[0], CC(0, 0));   // the master
    EXPECT_EQ(page[1], CC(1, 127)); // channel 25 at 255
    EXPECT_EQ(page[7], CC(7, 64));  // channel 31 at 129
    EXPECT_EQ(page[2], CC(2, 0));
    EXPECT_EQ(page[25 + 2], (TMidiMessage{0x90, 2, 127}));
    EXPECT_EQ(page[25 + 3], (TMidiMessage{0x80, 3, 0}));

    // The hand takes fader 2 and moves it; the controller acknowledges each value: nothing goes back.
    for (int v : {0, 5, 40, 90, 127, 60}) {
        From(CC(2, v));
        Loop.Advance(10);
    }
    Loop.Advance(50);
    EXPECT_EQ(out.Intf->getDMXCh(25), 120);
    EXPECT_THAT(Sent(), IsEmpty());

    // A value the device changed goes to the box, once; and the mouse's moves too.
    Ack(26, 200);
    Engine->FaderChange(4, 10);
    Ack(26, 200);
    EXPECT_THAT(Sent(), ElementsAre(CC(3, 100), CC(5, 5)));
    Surface->SetShowPlaying(-1);
    EXPECT_THAT(Sent(), ElementsAre((TMidiMessage{0x80, 2, 0})));
}

TEST_F(MidiSurface, AcknowledgementsLaggingBehindTheHandNeitherGoBackNorStopIt) {
    TFakeOutput& out = Activate(); // acknowledged below by hand, late, as over a network
    Open();
    for (int v : {0, 10, 20, 30})
        From(CC(6, v));
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(5,20)", "ChangedDMX(5,60)"));
    Ack(5, 20);
    Ack(5, 60);
    EXPECT_THAT(Sent(), IsEmpty());
    From(CC(6, 31));
    Loop.Advance(10);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(5,62)"));
}

TEST_F(MidiSurface, AControllerThatClampsIsAnsweredWithItsValue) {
    TFakeOutput& out = Activate(true, -55); // every value comes back 55 lower
    Open();
    From(CC(5, 0));
    From(CC(5, 127));
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(4,255)"));
    EXPECT_EQ(out.Intf->getDMXCh(4), 200);
    EXPECT_THAT(Sent(), ElementsAre(CC(5, 100))) << "the motor goes where the device is";
}

TEST_F(MidiSurface, PitchBendAndVelocityBindThroughLearnAndTheMapIsKept) {
    TFakeOutput& out = Activate();
    Open();
    Surface->Learn();
    From(Bend(16383)); // no console control touched yet: the box works as mapped, nothing binds
    EXPECT_EQ(Surface->LearnState(), TMidiSurface::lsWaitTarget);
    Engine->FaderChange(4, 0); // the user touches fader 5
    EXPECT_EQ(Surface->LearnState(), TMidiSurface::lsWaitControl);
    From(Bend(0)); // the wheel: bound, and not acted on
    EXPECT_EQ(Surface->LearnState(), TMidiSurface::lsOff);
    Loop.Advance(10);
    out.Delegate->Take();
    for (int v : {16383, 8192, 100}) { // 14 bits: full is 255, the middle 128
        From(Bend(v));
        Loop.Advance(10);
    }
    EXPECT_THAT(out.Delegate->Take(),
                ElementsAre("ChangedDMX(4,255)", "ChangedDMX(4,128)", "ChangedDMX(4,2)"));
    Sent();
    Engine->FaderChange(4, 255); // the mouse: the default map's controller 5 and the wheel follow
    EXPECT_THAT(Sent(), ElementsAre(CC(5, 127), (TMidiMessage{0xE0, 0x7F, 0x7F}))) << "14-bit feedback";

    // A pad's velocity sets the master as it is struck, and its release sets it to 0.
    Surface->Learn();
    Surface->Touched({mtMaster});
    From(NoteOn(60, 90, 9));
    Loop.Advance(10);
    out.Delegate->Take();
    From(NoteOn(60, 127, 9));
    Loop.Advance(10);
    From(TMidiMessage{0x89, 60, 0});
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(-1,255)", "ChangedDMX(-1,0)"));

    // A button learnt: the note now presses Play.
    Surface->Learn();
    Surface->Touched({mtPlay});
    From(NoteOn(3));
    Actions.clear();
    From(NoteOn(3));
    EXPECT_THAT(Actions, ElementsAre(TMidiTarget{mtPlay}));

    // The map was saved: a new start reads it; "Reset to default" restores and saves the default.
    const TMidiMap learnt = Surface->Map();
    Surface.reset();
    NewSurface();
    EXPECT_EQ(Surface->Map(), learnt);
    EXPECT_EQ(Surface->LoadError(), "");
    Surface->ResetMap();
    Surface.reset();
    NewSurface();
    EXPECT_EQ(Surface->Map(), TMidiMap::Default());
}

TEST_F(MidiSurface, AMapFileThatCannotBeReadGivesTheDefaultAndSaysSo) {
    TMidiMap map = TMidiMap::Default();
    map.Bind({{mkPitchBend, 15, 0}, {mtShow, 23}, true, false});
    map.SaveToFile(MapFile);
    EXPECT_EQ(TMidiMap::LoadFromFile(MapFile), map);

    // Bindings out of range or unknown are skipped; the rest is read.
    std::ofstream(MapFile)
        << "<MidiMap Version=\"1\">\n"
           "<Binding0 Message=\"Controller\" Channel=\"17\" Number=\"1\" Target=\"Fader\" Index=\"1\"/>\n"
           "<Binding1 Message=\"Controller\" Channel=\"1\" Number=\"128\" Target=\"Fader\" Index=\"1\"/>\n"
           "<Binding2 Message=\"Controller\" Channel=\"1\" Number=\"7\" Target=\"Fader\" Index=\"25\"/>\n"
           "<Binding3 Message=\"Sysex\" Channel=\"1\" Number=\"7\" Target=\"Fader\" Index=\"2\"/>\n"
           "<Binding4 Message=\"Controller\" Channel=\"1\" Number=\"x\" Target=\"Fader\" Index=\"2\"/>\n"
           "<Binding5 Message=\"Note\" Channel=\"2\" Number=\"9\" Target=\"Go\"/>\n"
           "</MidiMap>\n";
    const TMidiMap read = TMidiMap::LoadFromFile(MapFile);
    ASSERT_EQ(read.Bindings().size(), 1u);
    EXPECT_EQ(read.Bindings()[0].Control, (TMidiControl{mkNote, 1, 9}));
    EXPECT_EQ(read.Bindings()[0].Target, TMidiTarget{mtGo});

    std::ofstream(MapFile) << "not a document";
    NewSurface();
    EXPECT_EQ(Surface->Map(), TMidiMap::Default());
    EXPECT_THAT(Surface->LoadError(), ::testing::HasSubstr("Invalid tags"));
}

TEST_F(MidiSurface, MalformedMessagesAreDropped) {
    TFakeOutput& out = Activate();
    Open();
    for (const TMidiMessage& m :
         {TMidiMessage{}, TMidiMessage{0xB0}, TMidiMessage{0xB0, 3}, TMidiMessage{0x03, 3, 127},
          TMidiMessage{0xB0, 0x83, 127}, TMidiMessage{0xB0, 3, 0xFF}, TMidiMessage{0xF0, 1, 2, 0xF7},
          TMidiMessage{0xC0, 3, 0}, TMidiMessage{0xA0, 3, 127}})
        From(m);
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
    EXPECT_EQ(Surface->LastMessage(), "");
    From(CC(3, 1));
    EXPECT_EQ(Surface->LastMessage(), "Controller 3 (channel 1) = 1");
}

TEST_F(MidiSurface, APortThatGoesAwayIsOpenedAgainByNameWithTheWholeState) {
    TFakeOutput& out = Activate();
    out.Intf->setDMXCh(0, 255);
    Engine->Rebind();
    Surface->SetMatching("MIDI 1"); // as --midi does
    EXPECT_EQ(Surface->InputName(), Box);
    EXPECT_EQ(Surface->OutputName(), Box);
    EXPECT_EQ(Sent().size(), 25u + 24u) << "the state at start";

    Midi.Unplug(Box);
    Loop.Advance(MidiPortCheckMs);
    EXPECT_FALSE(Surface->InputOpen() || Surface->OutputOpen());
    Loop.Advance(5 * MidiPortCheckMs);
    EXPECT_THAT(Errors, IsEmpty()) << "a box unplugged is not an error";

    Engine->FaderChange(0, 10); // the console moves on meanwhile
    Midi.Plug(Box);
    Loop.Advance(MidiPortCheckMs);
    ASSERT_TRUE(Surface->InputOpen() && Surface->OutputOpen());
    const std::vector<TMidiMessage> state = Sent();
    ASSERT_EQ(state.size(), 25u + 24u);
    EXPECT_EQ(state[1], CC(1, 5));
    out.Delegate->Take();
    Loop.Advance(10);
    From(CC(1, 5));
    From(CC(1, 127));
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(0,255)")) << "the new input is heard";

    // A name never listed is said once, and opened when it appears.
    Surface->SetInput("Later:in");
    Loop.Advance(3 * MidiPortCheckMs);
    EXPECT_EQ(Errors.size(), 1u);
    Midi.Inputs.push_back("Later:in");
    Loop.Advance(MidiPortCheckMs);
    EXPECT_TRUE(Surface->InputOpen());
    Surface->SetInput("");
    Surface->SetOutput("");
    EXPECT_EQ(Loop.ActiveTimers(), 0) << "no port wanted, no timer";
}
