// The console with a MIDI box on fake ports, on virtual time: Edit > "MIDI…" chooses the ports and
// shows the last message, the box's faders and buttons act on the window's, and Learn binds a
// control through the window.
#include "apps/console/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "dmx/DMXOutput.h"
#include "foundation/XML.Impl.h"
#include "platform/testing/FakeMidi.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/FakeDMXDelegate.h"
#include "tests/support/ScopedEnv.h"
#include "ui/MidiMap.h"

using namespace dmx;
using platform::TMidiMessage;
using ::testing::ElementsAre;
using testsupport::TFakeOutput;

namespace {

constexpr const char* Box = "Box:Box MIDI 1";

class ConsoleMidi : public ::testing::Test {
protected:
    platform::testing::TVirtualLoop Loop;
    platform::testing::TFakeMidi Midi;
    testsupport::TScopedEnv Env;
    std::filesystem::path Config =
        std::filesystem::temp_directory_path() / ("lumacue-console-midi-" + std::to_string(::getpid()));
    std::unique_ptr<TFakeOutput> Out;
    std::unique_ptr<console::TForm1> Form;

    ConsoleMidi() {
        Env.Set("XDG_CONFIG_HOME", Config.string()); // the map is kept here, not in the user's folder
        foundation::InstallXMLNodes();
        InstallDMXInterfaces();
        InstallDMXOutput();
        Midi.Inputs = Midi.Outputs = {Box};
        Form = std::make_unique<console::TForm1>();
        Form->show();
        Out = std::make_unique<TFakeOutput>("Out", true);
        Out->Intf->SetActive(true);
        Form->ActiveDeviceChanged();
        Out->Delegate->Take();
    }
    ~ConsoleMidi() override {
        Form.reset();
        Out.reset();
        FinalizeDMXOutput();
        std::filesystem::remove_all(Config);
    }
    template <class T> T* Find(const QString& name) {
        T* w = Form->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QString Text(const QString& label) { return Find<QLabel>(label)->text(); }
    void Click(const QString& button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    void From(const TMidiMessage& m) {
        ASSERT_EQ(Midi.Receive(Box, m), 1);
        Loop.ProcessMessages();
    }
    // Edit > "MIDI…" with the box chosen as input and output.
    void OpenBox() {
        Find<QAction>("MidiMI")->trigger();
        for (const char* combo : {"InputCombo", "OutputCombo"}) {
            auto* c = Find<QComboBox>(combo);
            ASSERT_GE(c->findText(Box), 1) << combo;
            c->setCurrentIndex(c->findText(Box));
        }
        Midi.Take(Box);
    }
};

} // namespace

TEST_F(ConsoleMidi, TheBoxMovesTheFadersOnShowAndTurnsThePages) {
    EXPECT_EQ(Find<QAction>("MidiMI")->text(), "MIDI…");
    OpenBox();
    EXPECT_EQ(Text("PortsLabel"), "Input open, output open");
    From({0xB0, 3, 127});
    EXPECT_THAT(Out->Delegate->Take(), ElementsAre("ChangedDMX(2,255)"));
    EXPECT_EQ(Find<QSlider>("TrackBar3")->value(), 255);
    EXPECT_EQ(Text("ValueLabel3"), "255");
    EXPECT_EQ(Text("LastMessageLabel"), "Controller 3 (channel 1) = 127");
    Loop.Advance(10);
    EXPECT_THAT(Out->Delegate->Take(), testing::IsEmpty()) << "the fader on show sent nothing more";

    From({0x90, 31, 100}); // page up, as ">"
    EXPECT_EQ(Text("Label1"), "25");
    EXPECT_TRUE(Find<QPushButton>("PrevPageButton")->isEnabled());
    const std::vector<TMidiMessage> sent = Midi.Take(Box);
    ASSERT_EQ(sent.size(), 25u + 24u) << "the page's values and the show lamps";
    EXPECT_EQ(sent[3], (TMidiMessage{0xB0, 3, 0}));
    From({0x90, 30, 100});
    EXPECT_EQ(Text("Label1"), "1");
    EXPECT_EQ(Midi.Take(Box)[3], (TMidiMessage{0xB0, 3, 127}));

    From({0x90, 29, 100}); // BlackOut, a toggle
    EXPECT_TRUE(Find<QPushButton>("BlackOutButton")->isChecked());
    EXPECT_TRUE(Out->Intf->GetBlackOut());
}

TEST_F(ConsoleMidi, ASweepOfEveryFaderEndsWithEachLastValueOnScreen) {
    OpenBox();
    // Odd faders up, even ones down, each message handed over as the port's thread does, the
    // window painting between frames as the loop does.
    constexpr int Steps[] = {0, 16, 32, 48, 64, 80, 96, 112, 127};
    for (int step : Steps) {
        for (int f = 1; f <= 24; ++f)
            ASSERT_EQ(Midi.Receive(Box, {0xB0, uint8_t(f), uint8_t(f % 2 ? step : 127 - step)}), 1);
        Loop.ProcessMessages();
        Loop.Advance(7);
        QApplication::processEvents();
    }
    Loop.Advance(2 * ui::SurfaceFrameMs);
    for (int f = 1; f <= 24; ++f) {
        const QString n = QString::number(f), last = f % 2 ? "255" : "0";
        EXPECT_EQ(Find<QSlider>("TrackBar" + n)->value(), last.toInt()) << f;
        EXPECT_EQ(Text("ValueLabel" + n), last) << f;
    }
    Loop.Advance(50);
    EXPECT_EQ(Out->Intf->getDMXCh(0), 255);
    EXPECT_EQ(Out->Intf->getDMXCh(1), 0);
    EXPECT_TRUE(Midi.Take(Box).empty()) << "the box's own values went back to it";

    // The faders repaint only what their handles crossed: the screen must hold what a repaint of
    // the whole window draws.
    QApplication::processEvents();
    QScreen* screen = Form->screen();
    const QImage painted = screen->grabWindow(Form->winId()).toImage();
    ASSERT_FALSE(painted.isNull());
    Form->repaint();
    EXPECT_TRUE(painted == screen->grabWindow(Form->winId()).toImage()) << "a fader shows a stale handle";
}

TEST_F(ConsoleMidi, LearnBindsAConsoleButtonToABoxControlAndResetRestoresTheDefault) {
    OpenBox();
    Click("LearnButton");
    EXPECT_EQ(Text("LearnLabel"), "Touch a control of the console.");
    Click("NextPageButton");
    EXPECT_EQ(Text("LearnLabel"), "Move a control on the MIDI box.");
    From({0xB1, 64, 127}); // a controller on channel 2
    EXPECT_EQ(Text("LearnLabel"), "");
    EXPECT_EQ(Text("Label1"), "25") << "only the click turned the page";
    From({0xB1, 64, 0});
    From({0xB1, 64, 127}); // pressed again
    EXPECT_EQ(Text("Label1"), "49");
    const std::string file = (Config / "Tarvex/Lumacue/midi-map.xml").string();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(ui::TMidiMap::LoadFromFile(file), ui::TMidiMap::Default());

    Click("ResetButton");
    EXPECT_EQ(ui::TMidiMap::LoadFromFile(file), ui::TMidiMap::Default());
    From({0xB1, 64, 0});
    From({0xB1, 64, 127});
    EXPECT_EQ(Text("Label1"), "49");
}
