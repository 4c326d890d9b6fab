// The controller's show memory, held in the layout of the programs' memory backup file.
//
// The controller has one pool of 100 scenes shared by 100 shows; a show is a chain of scenes.
// Show and scene numbers count from 1 as on the wire, 0 meaning none. The fields mean:
//   shows table, byte s-1   the number of the first scene of show s, 0 when the show is empty
//   Used                    1 when the scene holds a recording, 0 when it is free
//   Prev, Next              the neighbouring scenes of the same show, 0 at either end
//   Show                    the show the scene belongs to, 0 for a scene recorded outside a show
//   Duration, Fade_duration stand and fade time in milliseconds
//   Data                    the 512 channel values
// A memory can arrive from a file or from the wire with any bytes in it, so every walk along a
// chain checks each link and takes at most 100 steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pxsim {

constexpr int NShows = 100;
constexpr int NScenes = 100;
constexpr int NChannels = 512;
constexpr size_t SceneInfoSize = 524;
constexpr size_t BackupSize = NShows + NScenes * SceneInfoSize; // 52 500 bytes

using TFrame = std::array<uint8_t, NChannels>;

struct TScene {
    uint8_t Used = 0;
    uint8_t Prev = 0;
    uint8_t Next = 0;
    uint8_t Show = 0;
    uint32_t Duration = 0;
    uint32_t Fade_duration = 0;
    TFrame Data{};
};

class TShowMemory {
public:
    std::array<uint8_t, NShows> Shows{};
    std::array<TScene, NScenes> Scenes{};

    static bool ValidShow(int show) { return show >= 1 && show <= NShows; }
    static bool ValidScene(int scene) { return scene >= 1 && scene <= NScenes; }
    TScene& Scene(int scene) { return Scenes[size_t(scene - 1)]; } // scene must be valid
    const TScene& Scene(int scene) const { return Scenes[size_t(scene - 1)]; }
    bool Used(int scene) const { return ValidScene(scene) && Scene(scene).Used != 0; }
    // Whether scene is a used scene that says it belongs to show.
    bool InShow(int scene, int show) const;

    int First(int show) const;
    int Next(int scene) const; // 0 at the end of the chain or on a broken link
    int Prev(int scene) const;
    int Last(int show) const;
    int Count(int show) const;
    int FreeScene() const; // the lowest free scene, 0 when the pool is full

    // Takes a free scene (the given one, or else the lowest) into show right after scene after (0,
    // or a scene not in the show: at the end) and returns it, or 0 when no free scene is left.
    int Insert(int show, int after, int scene = 0);
    // Unlinks a scene from its show and frees it.
    void Remove(int scene);
    // Frees every scene of the show, also those a broken chain no longer reaches.
    void ClearShow(int show);
    void Clear();
    // Fills shows 1, 2, ... with perShow scenes each of short times, until the pool is used up.
    void Seed(int perShow);

    std::vector<uint8_t> Serialise() const;
    // Raises std::runtime_error unless size is BackupSize; nothing changes then.
    void Load(const uint8_t* data, size_t size);
    // Replaces the file only once all of it was written; raises (a std::runtime_error) on failure.
    void SaveFile(const std::string& path) const;
    void LoadFile(const std::string& path);
};

} // namespace pxsim
