/*
 * Media event and its helpers. The helpers build the external player's command lines and parse its
 * probe output; ProbeMediaFile runs the probe as a child process and pumps the loop until it ends
 * or a timer runs out. TEventMedia starts one player per file through NewFileExecute and keeps its
 * pipe in FExecutePipe. When that pipe reports termination, PlayerEnded moves to the next folder
 * file or loops by arming FRelauncherTimer, whose handler launches again while the event still
 * executes; DoStop disarms the timer, writes "stop" and drops the pipe.
 */
#include "scheduler/Events.Media.h"

#include <algorithm>
#include <filesystem>

#include "foundation/Text.h"
#include "scheduler/Events.LaunchShow.h"
#include "scheduler/MediaPlayerPath.h"

namespace scheduler {

foundation::TEntryFunction<void(TEventMedia* AEvent)> EditMediaEvent{"EditMediaEvent"};

void RegisterEventKinds() {
    // The order given here is the order the kinds are registered in.
    TEventsLauncher::RegisterEventTypes({EventClassOf<TEventLaunchShow>(), EventClassOf<TEventMedia>()});
}

namespace {

// Streams and window sizes come from another program: more streams than this are not believed.
constexpr int32_t MaxStreams = 256;
// A player that ends at once is not started again sooner than this after its last start.
constexpr int64_t MinRelaunchMs = 1000;

bool ParseInt(const std::string& s, int32_t& v) {
    return foundation::WholeNumber(s, v, foundation::TPlusSign::Allowed);
}

// Space- or comma-separated words, empty ones dropped.
std::vector<std::string> Words(const std::string& ALine) {
    std::vector<std::string> r;
    std::string w;
    for (char c : ALine) {
        // Tabs and line ends also separate words, so a line ending in "\r" parses the same as one
        // without.
        if (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n') {
            if (!w.empty()) r.push_back(std::move(w));
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) r.push_back(std::move(w));
    return r;
}

bool ParseInts(const std::vector<std::string>& AWords, size_t AFrom, size_t ACount, int32_t* AOut) {
    // Fails when fewer than AFrom + ACount words exist; extra words are ignored. AOut may be
    // partly written on failure, so callers parse into locals.
    if (AWords.size() < AFrom + ACount) return false;
    for (size_t i = 0; i < ACount; ++i)
        if (!ParseInt(AWords[AFrom + i], AOut[i])) return false;
    return true;
}

std::string BaseName(const std::string& APath) {
    const auto slash = APath.find_last_of("/\\");
    // Both separators count: "c:\a\b.mp4" and "a/b.mp4" both give "b.mp4".
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

} // namespace

std::string VideoWindowToString(const TVideoWindow& W) {
    return std::to_string(W.Left) + "," + std::to_string(W.Top) + "," + std::to_string(W.Width) + "," +
           std::to_string(W.Height) + "," + (W.FullScreen ? "1" : "0") + "," +
           (W.ShowWindowFrame ? "1" : "0");
}

void StringToVideoWindow(const std::string& AText, TVideoWindow& W) {
    const auto parts = foundation::SplitText(AText, ',');
    int32_t* const ints[] = {&W.Left, &W.Top, &W.Width, &W.Height};
    // Only the first six parts are read, and a part that does not parse leaves its field alone:
    // "10,20,x" changes only Left and Top.
    for (size_t i = 0; i < parts.size() && i < 6; ++i) {
        int32_t v;
        std::string p = parts[i];
        // Spaces are removed so "10, 20" parses like "10,20".
        std::erase(p, ' ');
        if (!ParseInt(p, v)) continue;
        if (i < 4)
            *ints[i] = v;
        else
            (i == 4 ? W.FullScreen : W.ShowWindowFrame) = v != 0;
    }
}

TCommandLine PlayerCommandLine(const std::string& AFile, int32_t AAudioStream, int32_t AVideoStream,
                               const TVideoWindow& AWindow) {
    // The audio stream goes after -ast and the video stream after -vst; note the parameters take
    // audio first.
    return {MediaPlayerFile(),
            "-i",
            AFile,
            "-ast",
            std::to_string(AAudioStream),
            "-vst",
            std::to_string(AVideoStream),
            "-size",
            VideoWindowToString(AWindow)};
}

TCommandLine ProbeCommandLine(const std::string& AFile) {
    // The probe runs the same player with both stream numbers at -1; ParseProbeOutput reads what
    // it prints.
    return {MediaPlayerFile(), "-i", AFile, "-ast", "-1", "-vst", "-1"};
}

bool ParseSizeLine(const std::string& ALine, TVideoWindow& AWindow) {
    const auto w = Words(ALine);
    int32_t v[5];
    // Example: "-size 0 0 640 480 1" gives a 640 by 480 full-screen window; ShowWindowFrame is not
    // on the line, so it stays.
    if (w.empty() || w[0] != "-size" || !ParseInts(w, 1, 5, v)) return false;
    AWindow.Left = v[0];
    AWindow.Top = v[1];
    AWindow.Width = v[2];
    AWindow.Height = v[3];
    AWindow.FullScreen = v[4] != 0;
    return true;
}

bool ParseProbeOutput(const std::vector<std::string>& ALines, TMediaProbe& AResult) {
    if (ALines.size() < 2) return false;
    const auto w = Words(ALines[0]);
    int32_t n[2];
    if (w.empty() || w[0] != "-streams" || !ParseInts(w, 1, 2, n)) return false;
    if (n[0] < 0 || n[1] < 0 || n[0] > MaxStreams || n[1] > MaxStreams) return false;
    // The size is parsed into a copy so a bad second line leaves AResult untouched.
    TVideoWindow window = AResult.Window;
    if (!ParseSizeLine(ALines[1], window)) return false;
    AResult.VideoStreams = n[0];
    AResult.AudioStreams = n[1];
    AResult.Window = window;
    return true;
}

bool ProbeMediaFile(const std::string& AFile, TMediaProbe& AResult) {
    // Without a process factory nothing can run, so the probe fails.
    if (!NewFileExecute) return false;
    IPtr<IFileExecute> exec = NewFileExecute();
    IPtr<IFileExecuteIO> io = exec->ExecuteAndReturnWithStdInOut(ProbeCommandLine(AFile));
    if (!io) return false;
    bool late = false;
    platform::TTimer deadline(ProbeTimeoutMs);
    deadline.OnTimer = [&late] { late = true; };
    deadline.SetEnabled(true);
    // Pumping the loop is what lets the deadline timer fire and set late; late is a local captured
    // by reference and outlives the timer.
    while (!io->GetTerminated() && !late)
        platform::HandleMessage();
    if (!io->GetTerminated()) {
        // A probe still running at the deadline is ended and counts as failed.
        io->Terminate();
        return false;
    }
    // A nonzero exit code fails the probe even if the output would parse.
    if (io->GetExitCode() != 0) return false;
    return ParseProbeOutput(SplitLines(io->ReadStdOut()), AResult);
}

// --- TEventMedia ----------------------------------------------------------------------------------

TEventMedia::TEventMedia(TEventsLauncher* AEventsLauncher) : TEvent(AEventsLauncher) {
    // The handler disarms the timer first so each arming gives one relaunch, and relaunches only
    // while the event still executes.
    FRelauncherTimer.OnTimer = [this] {
        FRelauncherTimer.SetEnabled(false);
        if (Executing()) LaunchPlayer();
    };
}

TEventMedia::~TEventMedia() {
    // Stopping first lets DoStop still reach a live player; disabling the timer afterwards keeps a
    // pending relaunch from firing.
    StopExecution();
    FRelauncherTimer.SetEnabled(false);
    FExecutePipe = nullptr;
}

void TEventMedia::SetFileName(const std::string& Value) {
    if (Value == FFileName) return;
    FFileName = Value;
    DoChange();
}

void TEventMedia::SetVideoStream(int32_t Value) {
    // Anything below -1 becomes -1 (no stream), so setting -5 when already -1 is no change and
    // raises no DoChange.
    Value = std::max(Value, -1);
    if (Value == FVideoStream) return;
    FVideoStream = Value;
    DoChange();
}

void TEventMedia::SetAudioStream(int32_t Value) {
    Value = std::max(Value, -1);
    if (Value == FAudioStream) return;
    FAudioStream = Value;
    DoChange();
}

void TEventMedia::SetVideoWindow(const TVideoWindow& Value) {
    if (Value == FVideoWindow) return;
    FVideoWindow = Value;
    DoChange();
}

void TEventMedia::SetLoop(bool Value) {
    if (Value == FLoop) return;
    FLoop = Value;
    DoChange();
}

void TEventMedia::SetFolder(bool Value) {
    if (Value == FFolder) return;
    FFolder = Value;
    DoChange();
}

std::string TEventMedia::GetDetails() {
    if (FFileName.empty()) return "No file selected.";
    std::string r = "Play file \"" + BaseName(FFileName) + "\" ";
    // A file with both streams negative cannot be played; LaunchPlayer refuses it too.
    if (FVideoStream < 0 && FAudioStream < 0) return r + "but no stream selected!";
    r += "with ";
    // Streams are stored from 0 and shown from 1.
    if (FVideoStream >= 0) r += "video " + std::to_string(int64_t(FVideoStream) + 1);
    if (FVideoStream >= 0 && FAudioStream >= 0) r += " and ";
    if (FAudioStream >= 0) r += "audio " + std::to_string(int64_t(FAudioStream) + 1);
    return r + ".";
}

void TEventMedia::SaveDataToXML(foundation::IXMLNode* ANode) {
    ANode->AddAttribute("Video")->SetAsInt(FVideoStream);
    ANode->AddAttribute("Audio")->SetAsInt(FAudioStream);
    ANode->AddAttribute("File")->SetAsStr(FFileName);
    ANode->AddAttribute("VideoWindow")->SetAsStr(VideoWindowToString(FVideoWindow));
    ANode->AddAttribute("Loop")->SetAsBool(FLoop);
    ANode->AddAttribute("IsFolder")->SetAsBool(FFolder);
}

void TEventMedia::LoadDataFromXML(foundation::IXMLNode* ANode) {
    if (auto a = ANode->Attribute("Video")) SetVideoStream(a->GetAsInt());
    if (auto a = ANode->Attribute("Audio")) SetAudioStream(a->GetAsInt());
    if (auto a = ANode->Attribute("File")) SetFileName(a->GetAsStr());
    if (auto a = ANode->Attribute("VideoWindow")) {
        // Starting from the current window, fields missing from the saved text keep their values.
        TVideoWindow w = FVideoWindow;
        StringToVideoWindow(a->GetAsStr(), w);
        SetVideoWindow(w);
    }
    if (auto a = ANode->Attribute("Loop")) SetLoop(a->GetAsBool());
    if (auto a = ANode->Attribute("IsFolder")) SetFolder(a->GetAsBool());
}

std::vector<std::string> TEventMedia::FolderFiles() const {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    fs::path folder = fs::path(FFileName).parent_path();
    // A bare file name has no parent, so the current directory is listed.
    if (folder.empty()) folder = ".";
    // Any listing error ends the loop, so a missing folder gives an empty list rather than an
    // exception.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        // A file whose type cannot be read counts as not regular and is skipped.
        if (it->is_regular_file(typeEc)) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void TEventMedia::DoExecute() {
    // Each execution starts again with the first file of the folder.
    FFileCount = FFolder ? int32_t(FolderFiles().size()) : 0;
    FFileCurrent = 0;
    LaunchPlayer();
}

void TEventMedia::LaunchPlayer() {
    // With no file, no stream or no factory nothing is launched; no pipe then reports an end, so
    // no relaunch follows.
    if (FFileName.empty() || (FVideoStream < 0 && FAudioStream < 0) || !NewFileExecute) return;
    std::string file = FFileName;
    if (FFolder) {
        const auto files = FolderFiles();
        FFileCount = int32_t(files.size());
        if (files.empty()) return;
        // The folder may have lost files since the last one played.
        if (FFileCurrent < 0 || FFileCurrent >= FFileCount) FFileCurrent = 0;
        file = files[size_t(FFileCurrent)];
    }
    // A pending relaunch is cancelled because this launch replaces it.
    FRelauncherTimer.SetEnabled(false);
    IPtr<IFileExecute> exec = NewFileExecute();
    // Assigning drops the previous player's pipe; a late end notice from it is filtered out in
    // PlayerEnded by comparing Sender.
    FExecutePipe =
        exec->ExecuteAndReturnWithStdInOut(PlayerCommandLine(file, FAudioStream, FVideoStream, FVideoWindow));
    // The launch time feeds the relaunch delay in PlayerEnded.
    FLaunchedAt = platform::Now();
    if (FExecutePipe) FExecutePipe->SetOnTerminated([this](void* Sender) { PlayerEnded(Sender); });
    platform::Sleep(10);
}

void TEventMedia::PlayerEnded(void* Sender) {
    // A player replaced or dropped since may still have its notice on the way.
    if (!FExecutePipe || Sender != static_cast<void*>(FExecutePipe.get())) return;
    // After the event has stopped, nothing is relaunched.
    if (!Executing()) return;
    bool next = false;
    if (FFolder) {
        // Folder play moves to the next file; after the last it wraps to 0 and goes on only when
        // looping.
        if (FFileCurrent < FFileCount - 1) {
            ++FFileCurrent;
            next = true;
        } else {
            FFileCurrent = 0;
        }
    }
    if (!next && !FLoop) return;
    const int64_t since = platform::Now() - FLaunchedAt;
    // The delay brings the relaunch to at least MinRelaunchMs after the last start: ended 300 ms
    // after launch waits 700 ms; ended 5000 ms after launch gives -4000, clamped to 1 ms.
    FRelauncherTimer.SetInterval(int(std::clamp<int64_t>(MinRelaunchMs - since, 1, MinRelaunchMs)));
    FRelauncherTimer.SetEnabled(true);
}

void TEventMedia::DoStop() {
    FRelauncherTimer.SetEnabled(false);
    // Only a player that is still running is told to stop.
    if (FExecutePipe && !FExecutePipe->GetTerminated()) {
        FExecutePipe->WriteStdIn("stop");
        // The watcher passes it on within moments; a player that no longer reads is not waited for.
        for (int i = 0; i < 1000 && FExecutePipe->GetWritingToStdIn() && !FExecutePipe->GetTerminated(); ++i)
            platform::Sleep(1);
    }
    // The dropped pipe makes ExecutePipe return null, and any later end notice fails the Sender
    // check in PlayerEnded.
    FExecutePipe = nullptr;
}

void TEventMedia::DoEditValues() {
    // With no dialog installed, editing does nothing.
    if (EditMediaEvent) EditMediaEvent(this);
}

} // namespace scheduler
