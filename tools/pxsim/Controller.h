// The controller's state and what it does with each request: the universe with its master and
// black-out, the show memory, playback and edit mode. It knows nothing of sockets: each operation
// appends the messages it answers with to a TReplies, and the simulator routes them.
#pragma once

#include <vector>

#include "tools/pxsim/Memory.h"
#include "tools/pxsim/Message.h"
#include "tools/pxsim/Player.h"

namespace pxsim {

// How a change of many channels at once is reported: one "/dmx/ch/N" per channel, "/dmx/set/ch/array/N"
// with 64 integers of four channels each, or one "/dmx/set/ch" blob of the universe.
enum class TReportMode { Channels, Arrays, Blob };

struct TControllerOptions {
    TReportMode Report = TReportMode::Channels;
    int ClampLo = 0; // every channel value the controller accepts is held within these
    int ClampHi = 255;
    // While a show plays, report the channel values of each scene it enters as "/dmx/ch/N" (those
    // that differ from the last reported), and the held channels again when it stops.
    bool ReportPlaying = false;
};

struct TReplies {
    std::vector<TMsg> Listeners{}; // changes: to every registered listener
    std::vector<TMsg> Requester{}; // answers to a question: to whoever asked
};

class TController {
public:
    static constexpr float DefaultStandMs = 1000;
    static constexpr float DefaultFadeMs = 500;
    static constexpr float MaxTimeMs = 3600000; // an hour: stand and fade times are held within it

    explicit TController(TControllerOptions options = {});

    // DMX. Channel numbers are those of the addresses: 1 to 512, -1 and 0 for the master, -2 for
    // every channel; values are 0 to 255 (rounded, and held within the range). Anything else,
    // NaN included, is refused without an answer.
    void SetChannel(int channel, double value, TReplies& out);
    void SetUniverse(const uint8_t* data, size_t size, TReplies& out);           // from channel 1
    void SetArray(int start, const std::vector<int32_t>& packed, TReplies& out); // 4 channels each
    void SetAll(bool full, TReplies& out);
    void SetBlackOut(bool on, TReplies& out);

    // Playback; shows and scenes count from 1.
    void PlayShow(int show, bool stopAndGo, double now, TReplies& out);
    void PlayScene(int scene, double now, TReplies& out);
    void Stop(TReplies& out);
    void Step(bool forward, double now, TReplies& out);
    void SetSpeed(double speed, double now, TReplies& out);
    void Tick(double now, TReplies& out);
    double NextDeadline() const { return FPlayer.NextDeadline(); }

    // Edit mode: any edit request enters it (and stops playback), "/Programming" leaves it.
    void EditShow(int show, TReplies& out);
    void EditScene(int scene, TReplies& out);
    void EditStep(bool forward, TReplies& out);
    void Record(TReplies& out);
    void AddScene(TReplies& out);
    void DeleteScene(TReplies& out);
    void DeleteShow(TReplies& out);
    void SetStand(double ms, TReplies& out);
    void SetFade(double ms, TReplies& out);
    void SetLive(bool live, TReplies& out);
    void LeaveEditMode(TReplies& out);
    void ClearMemory(TReplies& out);

    // The memory transfer of the programs' backup and restore.
    void GetShowsInfo(TReplies& out) const;
    void SetShowsInfo(const uint8_t* data, size_t size, TReplies& out);
    void GetSceneInfo(int index, TReplies& out) const; // index from 0
    void SetSceneInfo(int index, const TScene& scene, TReplies& out);

    // Everything a new listener needs to show the controller as it is.
    void WholeState(std::vector<TMsg>& out) const;

    const TShowMemory& Memory() const { return FMemory; }
    TShowMemory& Memory() { return FMemory; }
    const TFrame& Channels() const { return FChannels; }
    int Master() const { return FMaster; }
    bool BlackOut() const { return FBlackOut; }
    bool Editing() const { return FEditing; }
    int EditingShow() const { return FEditShow; }
    int EditingScene() const { return FEditScene; }
    bool Live() const { return FLive; }
    const TPlayer& Player() const { return FPlayer; }
    // What the controller puts out now: the playing scene, or else the channels, scaled by the
    // master and dark during black-out.
    TFrame Output(double now) const;

private:
    uint8_t Clamp(int v) const;
    void ReportUniverse(std::vector<TMsg>& out) const;
    void ReportEdit(std::vector<TMsg>& out) const;
    void ReportScene(std::vector<TMsg>& out) const;
    // The played scene's channels, or after the show the held ones, where they differ from FReported.
    void ReportPlayedChannels(std::vector<TMsg>& out);
    void EnterEditMode(TReplies& out);
    // Opens a scene for editing: its times and channels become the editing ones.
    void Open(int scene, TReplies& out);
    void StoreInto(int scene);

    TControllerOptions FOptions;
    TFrame FChannels{};
    TFrame FReported{}; // the channel values listeners last heard of, while ReportPlaying
    int FMaster = 255;
    bool FBlackOut = false;
    TShowMemory FMemory;
    TPlayer FPlayer{FMemory};
    bool FEditing = false;
    bool FLive = false;
    int FEditShow = 0;
    int FEditScene = 0;
    float FStand = DefaultStandMs;
    float FFade = DefaultFadeMs;
};

} // namespace pxsim
