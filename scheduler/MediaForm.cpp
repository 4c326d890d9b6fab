/*
 * Edits a media event in a dialog, working on copies of the event's file name, window and stream
 * choices until Apply writes them back. SetFileName probes each new file for its stream counts and
 * window, refills both stream lists and turns option groups on or off. The four window edits
 * commit a number only on Enter, and the checkboxes write into FWindow at once. Preview starts the
 * player with stdin/stdout attached, and a timer polls until the player ends. When the player
 * exits cleanly, the timer reads the window it reported. Closing or destroying the dialog first
 * asks a running player to stop.
 */
#include "scheduler/MediaForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "scheduler/ModalDialog.h"
#include "uiseams/Dialogs.h"

namespace scheduler {

namespace {

// Writing "stop" is passed on by the player's watcher within moments; a player that no longer
// reads is not waited for longer than this.
constexpr int StopWaitMs = 1000;

// An empty name is false. The error_code overload turns filesystem errors into false instead of an
// exception.
bool FileExists(const QString& AFile) {
    std::error_code ec;
    return !AFile.isEmpty() && std::filesystem::is_regular_file(AFile.toStdString(), ec);
}

// An edit that reports leaving it.
class TFocusOutFilter : public QObject {
public:
    // Parented to the watched edit, so it is destroyed along with it.
    TFocusOutFilter(QObject* Parent, std::function<void()> AOnLeave)
        : QObject(Parent), FOnLeave(std::move(AOnLeave)) {}
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        // Guarded keeps errors from the callback out of Qt's event dispatch.
        if (Event->type() == QEvent::FocusOut) platform::Guarded(FOnLeave);
        // Returns the base result, so the focus-out is still delivered to the edit and not
        // consumed.
        return QObject::eventFilter(Watched, Event);
    }

private:
    std::function<void()> FOnLeave;
};

} // namespace

TFormMedia::TFormMedia(TEventMedia* AEvent, QWidget* Parent)
    : QDialog(Parent), FEvent(AEvent), FWindow(AEvent->GetVideoWindow()) {
    setObjectName("FormMedia");
    setWindowTitle("Edit Event Parameters");
    auto* column = new QVBoxLayout(this);

    auto* fileRow = new QHBoxLayout;
    FileEdit = new QLineEdit(this);
    FileEdit->setObjectName("FileEdit");
    BrowseButton = new QPushButton("...", this);
    BrowseButton->setObjectName("BrowseButton");
    BrowseButton->setAutoDefault(false);
    fileRow->addWidget(FileEdit);
    fileRow->addWidget(BrowseButton);
    column->addLayout(fileRow);

    MediaGB = new QGroupBox(this);
    MediaGB->setObjectName("MediaGB");
    auto* media = new QHBoxLayout(MediaGB);
    VideoGB = new QGroupBox("VIDEO OPTIONS", MediaGB);
    VideoGB->setObjectName("VideoGB");
    auto* video = new QFormLayout(VideoGB);
    VideoCombo = new QComboBox(VideoGB);
    VideoCombo->setObjectName("VideoCombo");
    video->addRow("Use Video", VideoCombo);
    // Enter commits the typed number into FWindow. Leaving the field redisplays FWindow, so a
    // value not confirmed with Enter is replaced by the stored one.
    auto edit = [&](const char* Name, const char* Caption) {
        auto* e = new QLineEdit(VideoGB);
        e->setObjectName(Name);
        video->addRow(Caption, e);
        connect(e, &QLineEdit::returnPressed, this, Guard([this, e] { WindowEditEnter(e); }));
        e->installEventFilter(new TFocusOutFilter(e, [this] { ShowWindowValues(); }));
        return e;
    };
    LeftEdit = edit("LeftEdit", "Left");
    TopEdit = edit("TopEdit", "Top");
    WidthEdit = edit("WidthEdit", "Width");
    HeightEdit = edit("HeightEdit", "Height");
    FullScreenCB = new QCheckBox("Full Screen", VideoGB);
    FullScreenCB->setObjectName("FullScreenCB");
    FrameCB = new QCheckBox("Show Window Frame", VideoGB);
    FrameCB->setObjectName("FrameCB");
    video->addRow(FullScreenCB);
    video->addRow(FrameCB);
    AudioGB = new QGroupBox("AUDIO OPTIONS", MediaGB);
    AudioGB->setObjectName("AudioGB");
    auto* audio = new QFormLayout(AudioGB);
    AudioCombo = new QComboBox(AudioGB);
    AudioCombo->setObjectName("AudioCombo");
    audio->addRow("Use Audio", AudioCombo);
    media->addWidget(VideoGB);
    media->addWidget(AudioGB);
    column->addWidget(MediaGB);

    auto* more = new QGroupBox("MORE OPTIONS", this);
    more->setObjectName("MoreGB");
    auto* moreRow = new QHBoxLayout(more);
    LoopCB = new QCheckBox("Loop", more);
    LoopCB->setObjectName("LoopCB");
    FolderCB = new QCheckBox("Execute entire folder", more);
    FolderCB->setObjectName("FolderCB");
    moreRow->addWidget(LoopCB);
    moreRow->addWidget(FolderCB);
    column->addWidget(more);

    PreviewButton = new QPushButton("Preview and Position Window", this);
    PreviewButton->setObjectName("PreviewButton");
    PreviewButton->setAutoDefault(false);
    column->addWidget(PreviewButton);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("Buttons");
    column->addWidget(buttons);

    LoopCB->setChecked(AEvent->GetLoop());
    FolderCB->setChecked(AEvent->GetFolder());
    // Both lists start with only "None" selected; SetFileName refills them if the file probes.
    FillStreams(VideoCombo, 0, -1);
    FillStreams(AudioCombo, 0, -1);
    SetFileName(QString::fromStdString(AEvent->GetFileName()));
    // Stored stream s sits at index s+1, and one the file no longer has falls back to "None".
    // Example: stored video stream 2 with 2 probed streams gives count 3, and 3 < 3 fails, so
    // index 0. A stored -1 gives index 0.
    if (FProbed) { // the stored streams where the file still has them
        VideoCombo->setCurrentIndex(
            AEvent->GetVideoStream() + 1 < VideoCombo->count() ? AEvent->GetVideoStream() + 1 : 0);
        AudioCombo->setCurrentIndex(
            AEvent->GetAudioStream() + 1 < AudioCombo->count() ? AEvent->GetAudioStream() + 1 : 0);
    }
    // Shows FWindow, which a successful probe may have replaced.
    ShowWindowValues();
    EnableParts();

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(BrowseButton, &QPushButton::clicked, this, Guard([this](bool) { BrowseClick(); }));
    connect(FileEdit, &QLineEdit::editingFinished, this, Guard([this] { SetFileName(FileEdit->text()); }));
    // The checkboxes write into FWindow on each toggle, including the toggles that
    // ShowWindowValues causes, which write back the same value.
    connect(FullScreenCB, &QCheckBox::toggled, this, [this](bool On) { FWindow.FullScreen = On; });
    connect(FrameCB, &QCheckBox::toggled, this, [this](bool On) { FWindow.ShowWindowFrame = On; });
    connect(PreviewButton, &QPushButton::clicked, this, Guard([this](bool) { PreviewClick(); }));
    FPreviewTimer.OnTimer = [this] { PreviewTimerTimer(); };
}

// Guarded, so nothing escapes the destructor.
TFormMedia::~TFormMedia() {
    platform::Guarded([this] { StopPreview(); });
}

// accept, reject and closing the window all pass through done, so each of them stops the player.
void TFormMedia::done(int Result) {
    platform::Guarded([this] { StopPreview(); });
    QDialog::done(Result);
}

// Index 0 is "None" and stream i sits at index i. ASelected -1 selects None. Example: ACount 2 and
// ASelected 0 give None, 1, 2 with index 1 current.
void TFormMedia::FillStreams(QComboBox* ACombo, int32_t ACount, int32_t ASelected) {
    ACombo->clear();
    ACombo->addItem("None");
    for (int32_t i = 1; i <= ACount; ++i)
        ACombo->addItem(QString::number(i));
    ACombo->setCurrentIndex(ASelected + 1);
}

void TFormMedia::SetFileName(const QString& AFile) {
    // Skips when neither the name nor the edit changed, so editingFinished firing again on focus
    // loss does not re-probe and reset the streams chosen.
    if (AFile == FFileName && FileEdit->text() == AFile) return;
    FFileName = AFile;
    FileEdit->setText(AFile);
    TMediaProbe probe;
    // The probe is seeded with the current window, and its window is taken back after a successful
    // probe.
    probe.Window = FWindow;
    // A missing file or a failed probe leaves the lists, FProbed and FWindow as they were.
    if (FileExists(AFile) && ProbeMediaFile(AFile.toStdString(), probe)) {
        FProbed = true;
        // The first stream is selected when any exist, otherwise None.
        FillStreams(VideoCombo, probe.VideoStreams, probe.VideoStreams >= 1 ? 0 : -1);
        FillStreams(AudioCombo, probe.AudioStreams, probe.AudioStreams >= 1 ? 0 : -1);
        FWindow = probe.Window;
        ShowWindowValues();
    }
    EnableParts();
}

void TFormMedia::EnableParts() {
    // A group is on only when its list holds more than "None".
    const bool video = VideoCombo->count() > 1, audio = AudioCombo->count() > 1;
    VideoGB->setEnabled(video);
    AudioGB->setEnabled(audio);
    MediaGB->setEnabled(video || audio);
    // Stays on while previewing, so Stop remains reachable.
    PreviewButton->setEnabled(Previewing() || FileExists(FFileName));
}

void TFormMedia::ShowWindowValues() {
    LeftEdit->setText(QString::number(FWindow.Left));
    TopEdit->setText(QString::number(FWindow.Top));
    WidthEdit->setText(QString::number(FWindow.Width));
    HeightEdit->setText(QString::number(FWindow.Height));
    FullScreenCB->setChecked(FWindow.FullScreen);
    FrameCB->setChecked(FWindow.ShowWindowFrame);
}

void TFormMedia::WindowEditEnter(QLineEdit* AEdit) {
    bool ok = false;
    const int v = AEdit->text().trimmed().toInt(&ok);
    // Text that is not an integer restores all edits from FWindow. The message appears only when a
    // ShowMessage entry point is installed.
    if (!ok) {
        ShowWindowValues();
        if (platform::ShowMessage) platform::ShowMessage("Invalid value");
        return;
    }
    if (AEdit == LeftEdit) FWindow.Left = v;
    if (AEdit == TopEdit) FWindow.Top = v;
    if (AEdit == WidthEdit) FWindow.Width = v;
    if (AEdit == HeightEdit) FWindow.Height = v;
}

void TFormMedia::BrowseClick() {
    const std::string file = ui::OpenFileDialog({"Open", MediaFileFilter, "", FFileName.toStdString()});
    // An empty result means the dialog was cancelled.
    if (!file.empty()) SetFileName(QString::fromStdString(file));
}

void TFormMedia::PreviewClick() {
    // The button toggles between starting and stopping.
    if (Previewing()) {
        StopPreview();
        return;
    }
    // Without an installed executor or an existing file, the click does nothing.
    if (!NewFileExecute || !FileExists(FFileName)) return;
    TVideoWindow window = FWindow;
    window.ShowWindowFrame = true; // the user drags the window into place by its frame
    IPtr<IFileExecute> exec = NewFileExecute();
    // Subtracting 1 turns the combo index back into a stream number, with -1 for None.
    FPreview = exec->ExecuteAndReturnWithStdInOut(PlayerCommandLine(
        FFileName.toStdString(), AudioCombo->currentIndex() - 1, VideoCombo->currentIndex() - 1, window));
    // A failed launch leaves the controls unchanged.
    if (!FPreview) return;
    EnableFileAndStreams(false);
    PreviewButton->setText("Stop");
    // From here on the timer, not this method, notices the player's end.
    FPreviewTimer.SetEnabled(true);
}

void TFormMedia::EnableFileAndStreams(bool AEnabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{FileEdit, BrowseButton, VideoCombo, AudioCombo})
        w->setEnabled(AEnabled);
}

void TFormMedia::StopPreview() {
    // Asks the player to stop and waits up to StopWaitMs for the write to finish or the process to
    // end. FPreview is cleared later by PreviewTimerTimer.
    if (!FPreview || FPreview->GetTerminated()) return;
    IPtr<IFileExecuteIO> preview = FPreview;
    preview->WriteStdIn("stop");
    platform::RunLoopUntil([&] { return !preview->GetWritingToStdIn() || preview->GetTerminated(); },
                           StopWaitMs);
}

void TFormMedia::PreviewTimerTimer() {
    // Does nothing until the player has ended.
    if (!FPreview || !FPreview->GetTerminated()) return;
    FPreviewTimer.SetEnabled(false);
    // Moving out clears FPreview first, so Previewing() is false when EnableParts runs.
    IPtr<IFileExecuteIO> preview = std::move(FPreview);
    EnableFileAndStreams(true);
    PreviewButton->setText("Preview and Position Window");
    EnableParts();
    // After a non-zero exit the window keeps its values.
    if (preview->GetExitCode() != 0) return;
    const auto lines = SplitLines(preview->ReadStdOut());
    // The window reported by the player is parsed from the second output line into FWindow and
    // shown only if parsing succeeds.
    if (lines.size() >= 2 && ParseSizeLine(lines[1], FWindow)) ShowWindowValues();
}

void TFormMedia::Apply() {
    FEvent->SetFileName(FFileName.toStdString());
    // Streams are written only after a successful probe; the window, loop and folder are always
    // written.
    if (FProbed) {
        FEvent->SetVideoStream(VideoCombo->currentIndex() - 1);
        FEvent->SetAudioStream(AudioCombo->currentIndex() - 1);
    }
    FEvent->SetVideoWindow(FWindow);
    FEvent->SetLoop(LoopCB->isChecked());
    FEvent->SetFolder(FolderCB->isChecked());
}

} // namespace scheduler
