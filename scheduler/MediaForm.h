// The "Launch Media" event's editor: the file (probed for its streams and window), the streams,
// the player window with a preview that positions it, loop and whole-folder playback. OK stores
// into the event; Cancel leaves it as it was.
#pragma once

#include <QDialog>

#include "platform/Loop.h"
#include "scheduler/Events.Media.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace scheduler {

class TFormMedia : public QDialog {
public:
    TFormMedia(TEventMedia* AEvent, QWidget* Parent = nullptr);
    ~TFormMedia() override;

    // Stores the dialog's values into the event. Streams are taken only from lists a probe filled:
    // a file that could not be probed (a disk not plugged in) keeps the event's streams.
    void Apply();
    bool Previewing() const { return FPreview != nullptr; }
    // Closing in any way stops a running preview.
    void done(int Result) override;

private:
    void SetFileName(const QString& AFile);
    void FillStreams(QComboBox* ACombo, int32_t ACount, int32_t ASelected);
    void EnableParts();
    void ShowWindowValues();
    void WindowEditEnter(QLineEdit* AEdit);
    void BrowseClick();
    void PreviewClick();
    // Off while a preview runs: the file and streams it plays stay as they are.
    void EnableFileAndStreams(bool AEnabled);
    void StopPreview();
    void PreviewTimerTimer();

    TEventMedia* FEvent;
    QString FFileName;
    TVideoWindow FWindow;
    bool FProbed = false;
    IPtr<IFileExecuteIO> FPreview;
    platform::TTimer FPreviewTimer{10};

    QLineEdit* FileEdit = nullptr;
    QPushButton* BrowseButton = nullptr;
    QGroupBox* MediaGB = nullptr;
    QGroupBox* VideoGB = nullptr;
    QGroupBox* AudioGB = nullptr;
    QComboBox* VideoCombo = nullptr;
    QComboBox* AudioCombo = nullptr;
    QLineEdit* LeftEdit = nullptr;
    QLineEdit* TopEdit = nullptr;
    QLineEdit* WidthEdit = nullptr;
    QLineEdit* HeightEdit = nullptr;
    QCheckBox* FullScreenCB = nullptr;
    QCheckBox* FrameCB = nullptr;
    QCheckBox* LoopCB = nullptr;
    QCheckBox* FolderCB = nullptr;
    QPushButton* PreviewButton = nullptr;
};

inline const char* const MediaFileFilter = "Media Files (*.*)|*.*";

} // namespace scheduler
