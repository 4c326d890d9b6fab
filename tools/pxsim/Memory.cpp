/*
 * Implements the show memory's chains and its backup format. The walks (First, Next, Prev, Last,
 * Count) check every link against Used and Show, so a corrupted memory gives shorter chains rather
 * than endless ones. Insert and Remove keep the Prev and Next links and the shows table in step.
 * Serialise and Load convert to and from the backup layout, which SaveFile and LoadFile write and
 * read.
 */
#include "tools/pxsim/Memory.h"

#include "foundation/SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pxsim {

bool TShowMemory::InShow(int scene, int show) const {
    return Used(scene) && Scene(scene).Show == show;
}

int TShowMemory::First(int show) const {
    if (!ValidShow(show)) return 0;
    const int s = Shows[size_t(show - 1)];
    // The head counts only if it is used and belongs to the show; otherwise the show reads as
    // empty.
    return InShow(s, show) ? s : 0;
}

int TShowMemory::Next(int scene) const {
    if (!Used(scene)) return 0;
    const int n = Scene(scene).Next;
    // A scene that links to itself counts as the end of the chain, which stops the shortest cycle.
    return n != scene && InShow(n, Scene(scene).Show) ? n : 0;
}

int TShowMemory::Prev(int scene) const {
    if (!Used(scene)) return 0;
    const int p = Scene(scene).Prev;
    return p != scene && InShow(p, Scene(scene).Show) ? p : 0;
}

int TShowMemory::Last(int show) const {
    int s = First(show);
    // The step cap ends longer cycles, e.g. 3→5→3, and Last then returns whichever scene it
    // stopped on.
    for (int steps = 0; s && steps < NScenes; ++steps) {
        const int n = Next(s);
        if (!n) break;
        s = n;
    }
    return s;
}

int TShowMemory::Count(int show) const {
    int n = 0;
    for (int s = First(show); s && n < NScenes; s = Next(s))
        ++n;
    return n;
}

int TShowMemory::FreeScene() const {
    for (int s = 1; s <= NScenes; ++s)
        if (!Used(s)) return s;
    return 0;
}

int TShowMemory::Insert(int show, int after, int scene) {
    if (!ValidShow(show)) return 0;
    // The requested scene is taken only if it is valid and free. Otherwise the lowest free scene
    // is used.
    const int n = ValidScene(scene) && !Used(scene) ? scene : FreeScene();
    if (!n) return 0;
    // With an empty show, after becomes 0, and the new scene becomes the head in the shows table.
    if (!InShow(after, show)) after = Last(show);
    const int next = after ? Next(after) : 0;
    TScene& s = Scene(n);
    s = TScene{};
    s.Used = 1;
    s.Show = uint8_t(show);
    s.Prev = uint8_t(after);
    s.Next = uint8_t(next);
    if (after)
        Scene(after).Next = uint8_t(n);
    else
        Shows[size_t(show - 1)] = uint8_t(n);
    if (next) Scene(next).Prev = uint8_t(n);
    return n;
}

void TShowMemory::Remove(int scene) {
    if (!Used(scene)) return;
    const int show = Scene(scene).Show;
    // Prev and Next check their links, so a broken neighbour is left untouched rather than
    // rewritten.
    const int prev = Prev(scene);
    const int next = Next(scene);
    if (prev) Scene(prev).Next = uint8_t(next);
    if (next) Scene(next).Prev = uint8_t(prev);
    if (ValidShow(show) && Shows[size_t(show - 1)] == scene) Shows[size_t(show - 1)] = uint8_t(next);
    Scene(scene) = TScene{};
}

void TShowMemory::ClearShow(int show) {
    if (!ValidShow(show)) return;
    // Scans the whole pool rather than walking the chain, so it also reaches scenes cut off by a
    // broken link.
    for (auto& s : Scenes)
        if (s.Used && s.Show == show) s = TScene{};
    Shows[size_t(show - 1)] = 0;
}

void TShowMemory::Clear() {
    Shows.fill(0);
    Scenes.fill(TScene{});
}

// With perShow 2, shows 1 to 50 get two scenes each. Insert then returns 0 at show 51 and seeding
// stops. Show 1's second scene washes at (16+4)&0x7F = 20, and its own channel, scene number minus
// one, is 255; scene numbers never exceed 512 channels.
void TShowMemory::Seed(int perShow) {
    Clear();
    if (perShow <= 0) return;
    for (int show = 1; show <= NShows; ++show)
        for (int k = 0; k < perShow; ++k) {
            const int n = Insert(show, 0);
            if (!n) return;
            TScene& s = Scene(n);
            s.Duration = 200;
            s.Fade_duration = 100;
            // Each scene lights its own channel fully over a dim wash, so that a test or an
            // observer can tell the scenes apart.
            for (int c = 0; c < NChannels; ++c)
                s.Data[size_t(c)] = uint8_t((show * 16 + k * 4) & 0x7F);
            s.Data[size_t(n - 1)] = 255;
        }
}

// Little-endian, e.g. 200 gives C8 00 00 00.
static void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(v >> (8 * k)));
}

static uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// 100 table bytes, then per scene Used, Prev, Next and Show, two 4-byte times and 512 channel
// bytes: 4+4+4+512 = 524 bytes.
std::vector<uint8_t> TShowMemory::Serialise() const {
    std::vector<uint8_t> out(Shows.begin(), Shows.end());
    out.reserve(BackupSize);
    for (const auto& s : Scenes) {
        out.insert(out.end(), {s.Used, s.Prev, s.Next, s.Show});
        PutLE32(out, s.Duration);
        PutLE32(out, s.Fade_duration);
        out.insert(out.end(), s.Data.begin(), s.Data.end());
    }
    return out;
}

// The size is checked before anything is copied. The bytes themselves are taken as they are; the
// chain walks guard against bad links.
void TShowMemory::Load(const uint8_t* data, size_t size) {
    if (size != BackupSize)
        throw std::runtime_error("a memory file has " + std::to_string(BackupSize) + " bytes, this one " +
                                 std::to_string(size));
    std::memcpy(Shows.data(), data, NShows);
    const uint8_t* p = data + NShows;
    for (auto& s : Scenes) {
        s.Used = p[0];
        s.Prev = p[1];
        s.Next = p[2];
        s.Show = p[3];
        s.Duration = GetLE32(p + 4);
        s.Fade_duration = GetLE32(p + 8);
        std::memcpy(s.Data.data(), p + 12, NChannels);
        p += SceneInfoSize;
    }
}

static std::runtime_error FileError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

void TShowMemory::SaveFile(const std::string& path) const {
    foundation::WriteFileSafely(path, Serialise());
}

void TShowMemory::LoadFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw FileError("cannot open", path);
    // One byte more than a memory, so that a longer file is told apart.
    std::vector<uint8_t> bytes(BackupSize + 1);
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    // The error flag is read before fclose, since the stream cannot be asked once closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw FileError("cannot read", path);
    Load(bytes.data(), n);
}

} // namespace pxsim
