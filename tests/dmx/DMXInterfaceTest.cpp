/*
 * Tests of the generic DMX interface driven through a fake delegate that records each call it
 * receives as a string, which Take returns and clears. Each fixture installs the factories when it
 * is built and finalizes the output registry when it is torn down. Subscribe records the
 * interface's reports, which show whether a change went to the delegate or to the subscriber.
 * StorageTest reaches the storage interface of a fake output and counts edit-parameter events, to
 * test show play, editing, device-side updates and cue files.
 */
#include "dmx/DMXInterface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <unistd.h>

#include "foundation/Exceptions.h"
#include "foundation/SafeFile.h"

#include "dmx/DMXOutput.h"
#include "tests/support/FakeDMXDelegate.h"

using namespace dmx;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TFakeDMXDelegate;
using testsupport::TFakeOutput;

namespace {

class DMXInterfaceTest : public ::testing::Test {
protected:
    // In the constructor, so that outputs built by derived fixtures' members find the factories.
    DMXInterfaceTest() {
        InstallDMXInterfaces();
        InstallDMXOutput();
    }
    // Finalizing in the destructor runs after the derived fixtures' outputs, which are members
    // there, have already been destroyed.
    ~DMXInterfaceTest() override { FinalizeDMXOutput(); }

    // Records the subscriber's reports.
    std::vector<std::pair<int, int>> Reports;
    // Replaces any earlier subscriber.
    void Subscribe(IDMXInterface* intf) {
        intf->SetOnDMXChanged([this](int32_t ch, int32_t v) { Reports.emplace_back(ch, v); });
    }
};

} // namespace

TEST_F(DMXInterfaceTest, InactiveInterfaceStoresAndReportsNothing) {
    // The fake output is inactive until SetActive(true), so values are only stored.
    TFakeOutput out;
    Subscribe(out.Intf.get());
    out.Intf->setDMXCh(5, 200);
    EXPECT_EQ(out.Intf->getDMXCh(5), 200);
    EXPECT_THAT(out.Delegate->Calls, IsEmpty());
    EXPECT_THAT(Reports, IsEmpty());
}

TEST_F(DMXInterfaceTest, ActiveInterfaceReportsToDelegateOrSubscriberNeverBoth) {
    TFakeOutput out;
    Subscribe(out.Intf.get());
    out.Intf->SetActive(true);
    out.Delegate->Take();

    out.Intf->setDMXCh(5, 200);
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(5,200)"));
    EXPECT_THAT(Reports, IsEmpty());

    {
        // While this guard lives the change counts as coming from the device: it goes to the
        // subscriber and not back to the delegate, and the flag is cleared when the block ends.
        TDelegateUpdate updating(out.Intf.get());
        out.Intf->setDMXCh(5, 201);
    }
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
    EXPECT_THAT(Reports, ElementsAre(std::pair(5, 201)));
    EXPECT_FALSE(out.Intf->GetDelegateUpdating());
}

TEST_F(DMXInterfaceTest, EchoingDelegateMovesTheSubscriberToTheAcceptedValue) {
    TFakeOutput out;
    out.Delegate->Echo = true;
    out.Delegate->EchoOffset = -1; // the device accepted one less
    Subscribe(out.Intf.get());
    out.Intf->SetActive(true);
    out.Intf->setDMXCh(7, 100);
    // The echoed value replaces the stored 100, and the subscriber sees 99.
    EXPECT_EQ(out.Intf->getDMXCh(7), 99);
    EXPECT_THAT(Reports, ElementsAre(std::pair(7, 99)));
}

TEST_F(DMXInterfaceTest, ReservedChannelCodes) {
    TFakeOutput out;
    out.Intf->setDMXCh(10, 9);
    out.Intf->SetActive(true);
    out.Delegate->Take();

    struct Case {
        int32_t ch;
        uint8_t v;
        std::vector<std::string> calls;
    };
    // -1 sets the master and always reports; -3 sets every channel to its value; -2, other
    // negative codes and channels from 512 up are dropped by setDMXCh; 511 is the last valid
    // channel.
    const Case cases[] = {
        {-1, 77, {"ChangedDMX(-1,77)"}},
        {-1, 77, {"ChangedDMX(-1,77)"}}, // the master reports even when unchanged
        {-3, 0, {"ChangedDMX(-3,0)"}},
        {-2, 5, {}},
        {-7, 5, {}},
        {512, 5, {}},
        {511, 5, {"ChangedDMX(511,5)"}},
    };
    for (const auto& c : cases) {
        out.Intf->setDMXCh(c.ch, c.v);
        EXPECT_EQ(out.Delegate->Take(), c.calls) << "channel " << c.ch;
    }
    EXPECT_EQ(out.Intf->GetDMXMaster(), 77);
    EXPECT_EQ(out.Intf->getDMXCh(-1), 77);
    EXPECT_EQ(out.Intf->getDMXCh(10), 0); // cleared by -3
    EXPECT_EQ(out.Intf->getDMXCh(511), 5);
    EXPECT_EQ(out.Intf->getDMXCh(-2), 0);
    // Reads outside 0 to 511, other than -1, return 0.
    EXPECT_EQ(out.Intf->getDMXCh(600), 0);

    out.Intf->SetAllFull();
    // All Full and All Zero each reach the delegate as one -3 call, not as 512 channel calls.
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(-3,255)"));
    EXPECT_EQ(out.Intf->getDMXCh(0), 255);
    out.Intf->SetAllZero();
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(-3,0)"));
}

TEST_F(DMXInterfaceTest, SetDMXReplacesExactly512ValuesWhateverTheArrayLength) {
    TFakeOutput out;
    out.Intf->SetAllFull();
    out.Intf->SetActive(true);
    out.Delegate->Take();

    out.Intf->SetDMX(TBytes{1, 2, 3});
    // A whole-array change reaches the delegate as code -2. Three values fill channels 0 to 2, and
    // every other channel is set to 0.
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedDMX(-2,0)"));
    EXPECT_EQ(out.Intf->getDMXCh(2), 3);
    EXPECT_EQ(out.Intf->getDMXCh(3), 0);

    TBytes longer(600, 9);
    out.Intf->SetDMX(longer);
    // An array longer than 512 is cut to its first 512 values.
    EXPECT_EQ(out.Intf->GetDMX(), TBytes(512, 9));
}

TEST_F(DMXInterfaceTest, BlackOutHidesValuesFromGetDMXAndTellsTheDelegateEvenWhenInactive) {
    TFakeOutput out;
    out.Intf->setDMXCh(3, 50);
    out.Intf->SetBlackOut(true);
    // Black-out reaches the delegate even while the interface is inactive, but only when its value
    // changes.
    EXPECT_THAT(out.Delegate->Take(), ElementsAre("ChangedBlackOut"));
    out.Intf->SetBlackOut(true);
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
    EXPECT_EQ(out.Intf->GetDMX(), TBytes(512, 0));
    // GetDMX hides the values during black-out, but getDMXCh still returns the stored 50.
    EXPECT_EQ(out.Intf->getDMXCh(3), 50);
    {
        TDelegateUpdate updating(out.Intf.get());
        out.Intf->SetBlackOut(false);
    }
    EXPECT_THAT(out.Delegate->Take(), IsEmpty());
    EXPECT_EQ(out.Intf->GetDMX()[3], 50);
}

TEST_F(DMXInterfaceTest, InterfaceIsAPartOfTheDelegatesObjectAndNamedThroughIt) {
    TFakeOutput out("Stage left");
    EXPECT_EQ(out.Intf->GetName(), "Stage left");
    // Both the name and the hardware ID come from the delegate.
    EXPECT_EQ(out.Intf->GetHardwareID(), "hw:Stage left");
    out.Intf->SetName("Stage right");
    EXPECT_EQ(out.Delegate->GetName(), "Stage right");
    // The interface is a part of the delegate's object, and the output is registered once.
    EXPECT_TRUE(foundation::SameObject(out.Intf, out.Root));
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 1);
}

TEST_F(DMXInterfaceTest, DelegateWithoutNameGivesEmptyNameAndAStandaloneInterface) {
    // The false flag gives a delegate with no name, so the interface is a separate object that
    // keeps its own registry entry.
    auto* d = foundation::Make<TFakeDMXDelegate>("hidden", /*named=*/false);
    IPtr<IDMXInterfaceDelegate> hold(d);
    {
        auto intf = NewDMXInterface(d);
        EXPECT_EQ(intf->GetName(), "");
        EXPECT_EQ(intf->GetHardwareID(), "");
        intf->SetName("ignored");
        EXPECT_EQ(d->GetName(), "hidden");
        EXPECT_FALSE(foundation::SameObject(intf, hold));
        EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 1);
    }
    // A root of its own: gone with its last reference, and out of the registry.
    EXPECT_EQ(DMXOutput()->GetDMXInterfaceCount(), 0);
}

// ---- storage interface

namespace {
class StorageTest : public DMXInterfaceTest {
protected:
    // The fake output with the name "PX"; S is its storage view, taken from the same object.
    TFakeOutput Out{"PX", true};
    IPtr<IDMXStorageInterface> S = foundation::Supports<IDMXStorageInterface>(Out.Intf);
    int ParamsChanged = 0;
    void SetUp() override {
        // The counter sees only the edit-parameter events that the storage interface raises.
        S->SetOnEditParamsChange([this](void*) { ++ParamsChanged; });
    }
};
} // namespace

TEST_F(StorageTest, CountsComeFromTheDelegateOnce) {
    // The fake delegate provides 24 shows and 100 scenes; -1 means that no show or scene is
    // selected.
    EXPECT_EQ(S->GetShowCount(), 24);
    EXPECT_EQ(S->GetScenesCount(), 100);
    EXPECT_EQ(S->GetShowPlaying(), -1);
    EXPECT_EQ(S->GetShowEditing(), -1);
    EXPECT_EQ(S->GetSceneCurrent(), -1);
}

TEST_F(StorageTest, PlayingAnotherShowStopsTheFirst) {
    S->ShowPlay(0, false);
    S->ShowPlay(2, true);
    S->ShowPlay(2, true);
    S->ShowPlay(24, false);
    S->ShowPlay(-1, false);
    // Show 2 stops show 0 before it starts. A repeat of the same show is dropped, and so are 24
    // (valid shows are 0 to 23) and -1.
    EXPECT_THAT(Out.Delegate->Take(),
                ElementsAre("PlayShow(0,0)", "PlayMakeAction(paStop)", "PlayShow(2,1)"));
    EXPECT_EQ(S->GetShowPlaying(), 2);
    EXPECT_TRUE(S->GetShowPlayingStopAndGo());
    S->ShowNext();
    S->ShowPrev();
    S->ShowStop();
    S->ShowStop();
    S->ShowNext();
    // The second stop and the Next after a stop send nothing, because no show is playing.
    EXPECT_THAT(Out.Delegate->Take(),
                ElementsAre("PlayMakeAction(paNext)", "PlayMakeAction(paPrev)", "PlayMakeAction(paStop)"));
}

TEST_F(StorageTest, NextAndPrevOnlyForStopAndGoShows) {
    S->ShowPlay(1, false);
    Out.Delegate->Take();
    S->ShowNext();
    S->ShowPrev();
    // Next and Prev only work for a show started with stop-and-go set to true.
    EXPECT_THAT(Out.Delegate->Take(), IsEmpty());
}

TEST_F(StorageTest, EditingNeedsEditModeAndNoShowPlaying) {
    S->EditShow(1);
    // Without edit mode nothing can be opened.
    EXPECT_EQ(S->GetShowEditing(), -1);
    S->SetEditMode(true);
    S->SetEditMode(true);
    S->ShowPlay(0, false);
    S->EditShow(1);
    // While a show is playing, editing stays closed as well.
    EXPECT_EQ(S->GetShowEditing(), -1);
    S->ShowStop();
    Out.Delegate->Take();

    S->EditRec(); // nothing open yet
    S->EditShow(1);
    S->EditShow(1);
    S->EditAddScene();
    S->EditNextScene();
    S->EditPrevScene();
    S->EditDelShow();
    S->EditDelScene(); // no scene open
    S->EditRec();
    S->EditScene(5);
    EXPECT_EQ(S->GetShowEditing(), -1);
    EXPECT_EQ(S->GetSceneCurrent(), 5);
    S->EditDelScene();
    S->EditScene(100);
    // The first EditRec, the repeated EditShow(1), EditDelScene with no scene open, and
    // EditScene(100), which is outside scenes 0 to 99, send nothing.
    EXPECT_THAT(Out.Delegate->Take(),
                ElementsAre("EditShow(1)", "EditMakeAction(eaAddScene)", "EditMakeAction(eaNext)",
                            "EditMakeAction(eaPrev)", "EditMakeAction(eaDelShow)", "EditMakeAction(eaRec)",
                            "EditScene(5)", "EditMakeAction(eaDelScene)"));
    // Changes made by the user raise no edit-parameter event.
    EXPECT_EQ(ParamsChanged, 0);
}

TEST_F(StorageTest, DelegateReportsStateWithoutBeingCalledBack) {
    S->SetEditMode(true);
    Out.Delegate->Take();
    {
        TDelegateUpdate updating(Out.Intf.get());
        S->EditShow(3); // stored even as reported by the device
        S->EditScene(7);
        S->SetSceneCurrent(8);
        S->SetLiveMode(true);
        S->SetSceneEditingFade(1.5f);
        S->SetSceneEditingStand(2.5f);
        S->SetShowSpeed(2.0f);
        S->SetShowSpeed(2.0f); // unchanged: no event
        S->SetEditMode(false); // no event
        EXPECT_EQ(S->GetShowEditing(), 3);
        EXPECT_EQ(S->GetSceneCurrent(), 8);
        S->ShowPlay(1, false); // playing clears the edit selection
        S->ClearMemory();
    }
    EXPECT_THAT(Out.Delegate->Take(), IsEmpty());
    // Calls made under the guard reach the subscriber seven times and never reach the delegate.
    EXPECT_EQ(ParamsChanged, 7);
    EXPECT_EQ(S->GetShowEditing(), -1);
    EXPECT_EQ(S->GetSceneCurrent(), -1);
    EXPECT_FLOAT_EQ(S->GetSceneEditingFade(), 1.5f);
    EXPECT_EQ(S->GetShowPlaying(), 1);
}

TEST_F(StorageTest, UserChangesOfParametersGoToTheDelegate) {
    S->SetSceneCurrent(4); // only the device may set the current scene this way
    EXPECT_EQ(S->GetSceneCurrent(), -1);
    S->SetSceneEditingFade(1.5f);
    S->SetSceneEditingStand(1.5f);
    S->SetShowSpeed(0.5f);
    S->SetLiveMode(true);
    S->ScenePlay(3);
    S->ScenePlay(100);
    S->ClearMemory();
    EXPECT_THAT(Out.Delegate->Take(),
                ElementsAre("EditSetParameter(epSceneFade,15)", "EditSetParameter(epSceneStand,15)",
                            "EditSetParameter(epShowSpeed,5)", "SetLiveMode(1)", "PlayScene(3)",
                            "ClearMemory"));
    EXPECT_EQ(ParamsChanged, 0);
}

TEST_F(StorageTest, CuesThroughFiles) {
    auto path = (std::filesystem::temp_directory_path() / "lumacue-cues-test.bin").string();
    S->SaveCuesToFile(path);
    // The fake delegate writes three bytes, and loading passes it a stream of the same size.
    EXPECT_EQ(std::filesystem::file_size(path), 3u);
    S->LoadCuesFromFile(path);
    EXPECT_THAT(Out.Delegate->Take(), ElementsAre("SaveCuesToStream", "LoadCuesFromStream(3)"));
    std::filesystem::remove(path);
    // A missing file or a directory that does not exist raises foundation::Exception.
    EXPECT_THROW(S->LoadCuesFromFile(path), foundation::Exception);
    EXPECT_THROW(S->SaveCuesToFile("/nonexistent-dir/x.bin"), foundation::Exception);
}

// A backup replaces the previous file only when the whole transfer succeeded.
TEST_F(StorageTest, AFailedOrInterruptedBackupKeepsThePreviousFile) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("lumacue-backup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "show.bin").string();
    foundation::WriteFileSafely(path, {'O', 'L', 'D'});
    auto content = [&] {
        foundation::TFileStream f(path, foundation::TFileMode::fmOpenRead);
        foundation::TBytes b(size_t(f.GetSize()));
        f.ReadBuffer(b.data(), b.size());
        return std::string(b.begin(), b.end());
    };
    const std::pair<const char*, std::function<void(foundation::TStream&)>> failures[] = {
        {"lost", [](foundation::TStream&) { throw foundation::Exception("lost"); }},
        {"interrupted", [](foundation::TStream&) { throw foundation::EAbort(); }},
    };
    // A plain exception and an abort both leave "OLD" unchanged.
    for (const auto& [name, fail] : failures) {
        Out.Delegate->OnSaveCues = fail;
        EXPECT_THROW(S->SaveCuesToFile(path), foundation::Exception) << name;
        EXPECT_EQ(content(), "OLD") << name;
    }
    Out.Delegate->OnSaveCues = [](foundation::TStream& s) { s.Write(foundation::TBytes{4}); };
    S->SaveCuesToFile(path);
    // The new file is complete: four bytes, the last of which is the one the hook wrote.
    EXPECT_EQ(content(), std::string("\x01\x02\x03\x04"));
    // Only show.bin remains in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file is left";
    std::filesystem::remove_all(dir);
}
