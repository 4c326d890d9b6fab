// The "Launch Media" event: plays a media file, or every file of its folder, in the external media
// player from the start time, in a loop if asked, and tells the player to stop at the stop time.
// Also the player's command lines and the probe that learns a file's streams and window.
#pragma once

#include "foundation/EntryPoint.h"
#include <functional>

#include "platform/Loop.h"
#include "scheduler/EventsLauncher.h"
#include "scheduler/FileExecuteIntf.h"

namespace scheduler {

struct TVideoWindow {
    int32_t Left = 0, Top = 0, Width = 200, Height = 100;
    bool FullScreen = false, ShowWindowFrame = false;
    friend bool operator==(const TVideoWindow&, const TVideoWindow&) = default;
};

// "Left,Top,Width,Height,FullScreen,ShowWindowFrame", the Booleans as 0 or 1. Reading keeps the
// values a short or damaged text lacks.
std::string VideoWindowToString(const TVideoWindow& AWindow);
void StringToVideoWindow(const std::string& AText, TVideoWindow& AWindow);

// What the probe tells about a file.
struct TMediaProbe {
    int32_t VideoStreams = 0, AudioStreams = 0;
    TVideoWindow Window;
};

TCommandLine PlayerCommandLine(const std::string& AFile, int32_t AAudioStream, int32_t AVideoStream,
                               const TVideoWindow& AWindow);
TCommandLine ProbeCommandLine(const std::string& AFile);
// "-size" with Left, Top, Width, Height and FullScreen, separated by spaces or commas; the frame
// choice of AWindow is kept. False (AWindow untouched) for any other line.
bool ParseSizeLine(const std::string& ALine, TVideoWindow& AWindow);
// Line 1 "-streams V A", line 2 a "-size" line. False (AResult untouched) otherwise.
bool ParseProbeOutput(const std::vector<std::string>& ALines, TMediaProbe& AResult);

// How long a probe may take before it is ended and counts as failed.
inline constexpr int ProbeTimeoutMs = 10000;
// Runs the player's probe on AFile with the loop running in place. False when it could not run,
// failed, took too long or printed something else; AResult is then untouched.
bool ProbeMediaFile(const std::string& AFile, TMediaProbe& AResult);

class TEventMedia : public TEvent {
public:
    explicit TEventMedia(TEventsLauncher* AEventsLauncher);
    ~TEventMedia() override;

    static std::string ClassEventType() { return "Launch Media"; }
    static bool ClassNeedStopTime() { return true; }
    TEventClass ClassType() const override { return EventClassOf<TEventMedia>(); }

    const std::string& GetFileName() const { return FFileName; }
    void SetFileName(const std::string& Value);
    int32_t GetVideoStream() const { return FVideoStream; }
    void SetVideoStream(int32_t Value);
    int32_t GetAudioStream() const { return FAudioStream; }
    void SetAudioStream(int32_t Value);
    const TVideoWindow& GetVideoWindow() const { return FVideoWindow; }
    void SetVideoWindow(const TVideoWindow& Value);
    bool GetLoop() const { return FLoop; }
    void SetLoop(bool Value);
    bool GetFolder() const { return FFolder; }
    void SetFolder(bool Value);
    int32_t FileCurrent() const { return FFileCurrent; }
    int32_t FileCount() const { return FFileCount; }
    // The running (or last ended) player; none before a launch and after DoStop.
    IFileExecuteIO* ExecutePipe() const { return FExecutePipe.get(); }
    bool Relaunching() const { return FRelauncherTimer.GetEnabled(); }

    std::string GetDetails() override;
    void SaveDataToXML(foundation::IXMLNode* ANode) override;
    void LoadDataFromXML(foundation::IXMLNode* ANode) override;
    void DoExecute() override;
    void DoStop() override;
    void DoEditValues() override;
    virtual void LaunchPlayer();

    // The regular files of the folder of the file name, sorted by name.
    std::vector<std::string> FolderFiles() const;

private:
    void PlayerEnded(void* Sender);

    std::string FFileName;
    int32_t FVideoStream = -1;
    int32_t FAudioStream = -1;
    TVideoWindow FVideoWindow;
    bool FLoop = true;
    bool FFolder = false;
    int32_t FFileCurrent = 0;
    int32_t FFileCount = 0;
    platform::TTimer FRelauncherTimer{1};
    IPtr<IFileExecuteIO> FExecutePipe;
    int64_t FLaunchedAt = 0;
};

// The kind's edit dialog ("Edit Event Parameters"); installed by the scheduler window.
extern foundation::TEntryFunction<void(TEventMedia* AEvent)> EditMediaEvent;

// Registers the two kinds in their order: "Launch Show", "Launch Media".
void RegisterEventKinds();

} // namespace scheduler
