// The simulator in-process, on a clock the test moves and without a socket: datagrams go in through
// the dispatcher as they would from the network, and what leaves is decoded with liblo.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <map>

#include "tools/pxsim/Simulator.h"
#include "tools/pxsim/Wire.h"

using namespace pxsim;

namespace {

constexpr uint32_t Local = 0x7F000001; // 127.0.0.1
const TPeer A{Local, 5000}, B{0x7F000002, 6000}, C{0x7F000003, 1234};

// Every message of a datagram, bundles taken apart, as Describe writes it (floats as %g).
void Decode(const uint8_t* p, size_t n, std::vector<std::string>& out) {
    // An OSC bundle opens with the 8-byte string "#bundle" and an 8-byte time tag, so its elements
    // start at offset 16; anything shorter or otherwise headed is read as one plain message.
    if (n >= 16 && std::memcmp(p, "#bundle", 8) == 0) {
        // Each element is a 4-byte big-endian size followed by that many bytes; the loop stops
        // once fewer than 4 bytes remain, and the recursion flattens nested bundles into out in
        // their order.
        for (size_t k = 16; k + 4 <= n;) {
            uint32_t size;
            std::memcpy(&size, p + k, 4);
            size = ntohl(size);
            k += 4;
            // An element claiming more bytes than remain fails the test, and the ASSERT returns
            // from this call before anything past the datagram is read.
            ASSERT_LE(k + size, n);
            Decode(p + k, size, out);
            k += size;
        }
        return;
    }
    // lo_message_deserialise takes a non-const buffer, so the datagram is copied; the copy also
    // supplies the path below.
    std::vector<uint8_t> copy(p, p + n);
    int result = 0;
    lo_message m = lo_message_deserialise(copy.data(), copy.size(), &result);
    ASSERT_NE(m, nullptr) << "pxsim sent something liblo cannot read";
    // The address pattern is the NUL-terminated string at the very start of a message, so the raw
    // bytes serve as a C string.
    TMsg d{reinterpret_cast<const char*>(copy.data())};
    const char* types = lo_message_get_types(m);
    const TArgs args{types, lo_message_get_argv(m), lo_message_get_argc(m)};
    // An argument that is neither a readable blob nor a number is left out of d.Args, so the
    // description shows only what could be read.
    for (int i = 0; i < args.Argc; ++i) {
        double v = 0;
        const uint8_t* b;
        size_t size;
        if (types[i] == 'b' && args.Blob(i, b, size))
            d.Args.push_back(Blob(std::vector<uint8_t>(b, b + size)));
        else if (args.Number(i, v))
            d.Args.push_back(types[i] == 'i' ? Int(int32_t(v)) : Float(float(v)));
    }
    // Lines come out as path, type letter and value, e.g. "/dmx/ch/1 f 128", or "b[100]" for a
    // 100-byte blob.
    out.push_back(Describe(d));
    // Freed only after every argument, blob bytes included, was copied into d.
    lo_message_free(m);
}

// The simulator reads time through a lambda over Clock, so a test moves time by assigning Clock
// and then calling Tick.
struct PxsimSimulator : ::testing::Test {
    // Starts at 1000 ms, so a scene of 300 ms falls due at 1300, as the playback test expects.
    double Clock = 1000;
    std::unique_ptr<TSimulator> Sim;
    std::map<std::string, std::vector<std::string>> Sent; // by destination
    size_t Datagrams = 0;

    // Replacing the simulator drops the old endpoint and its OnSend, so the handler is set again
    // here, and Sent and Datagrams restart from zero for each configuration.
    void Start(TSimulatorOptions o = {}) {
        Sim = std::make_unique<TSimulator>(o, [this] { return Clock; });
        Sent.clear();
        Datagrams = 0;
        Sim->Endpoint().OnSend = [this](const TPeer& to, const uint8_t* data, size_t size) {
            // Counts datagrams, not messages: a bundle counts once while Decode may add several
            // lines.
            ++Datagrams;
            Decode(data, size, Sent[ToText(to)]);
        };
    }
    void SetUp() override { Start(); }

    void From(const TPeer& source, const TMsg& m) {
        // Encode returns datagrams; a single message fits the first.
        const auto bytes = Encode({m})[0].Bytes;
        Sim->Endpoint().Dispatch(bytes.data(), bytes.size(), source);
    }
    void Raw(const TPeer& source, std::vector<uint8_t> bytes) {
        Sim->Endpoint().Dispatch(bytes.data(), bytes.size(), source);
    }
    std::vector<std::string> Take(const TPeer& to) {
        // Moving out and erasing means a second Take of the same peer is empty and Sent.size()
        // counts only destinations not yet taken.
        auto out = std::move(Sent[ToText(to)]);
        Sent.erase(ToText(to));
        return out;
    }
};

using Strings = std::vector<std::string>;

// Big-endian helpers for hand-made datagrams.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    // Most significant byte first, as OSC requires.
    for (int k = 3; k >= 0; --k)
        v.push_back(uint8_t(x >> (8 * k)));
}
void PutStr(std::vector<uint8_t>& v, const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    // Pads to a multiple of four with at least one NUL: "#bundle" (7 bytes) gets one zero, "/dmx"
    // (4 bytes) gets four.
    v.resize(v.size() + 4 - s.size() % 4, 0);
}
// The 64-bit time tag is written as two 32-bit halves; each element follows with its size, and an
// element may itself be a bundle.
std::vector<uint8_t> Bundle(uint64_t timeTag, const std::vector<std::vector<uint8_t>>& elements) {
    std::vector<uint8_t> v;
    PutStr(v, "#bundle");
    Put32(v, uint32_t(timeTag >> 32));
    Put32(v, uint32_t(timeTag));
    for (const auto& e : elements) {
        Put32(v, uint32_t(e.size()));
        v.insert(v.end(), e.begin(), e.end());
    }
    return v;
}

} // namespace

TEST_F(PxsimSimulator, ListenersGetEveryChangeAndAnswersFollowTheAnswerPort) {
    From(A, {"/osc/add/UDP", {Int(0)}}); // 0: the port it came from
    From(B, {"/osc/add/UDP", {Int(7000)}});
    auto stateA = Take(A);
    ASSERT_EQ(stateA.size(), 521u); // master, 512 channels, black-out, speed, scene, live, edit state
    EXPECT_EQ(stateA.front(), "/dmx/ch/-1 f 255");
    EXPECT_EQ(Take({B.Address, 7000}).size(), 521u);

    From(C, {"/dmx/ch/1", {Float(128)}});
    EXPECT_EQ(Take(A), Strings{"/dmx/ch/1 f 128"});
    EXPECT_EQ(Take({B.Address, 7000}), Strings{"/dmx/ch/1 f 128"});
    EXPECT_TRUE(Take(C).empty()); // not a listener

    // Sent from another port of A's address, naming 5000, and it still removes A, so removal goes
    // by the named port.
    From({A.Address, 5555}, {"/osc/del/UDP", {Int(5000)}});
    From(C, {"/dmx/set/black_out", {Float(1)}});
    EXPECT_TRUE(Take(A).empty());
    EXPECT_EQ(Take({B.Address, 7000}), Strings{"/dmx/set/black_out f 1"});

    // A question is answered to the asker, on the port it named for its address.
    From(C, {"/osc/fport", {Int(9999)}});
    From({C.Address, 4321}, {"/dmx/edit/showsInfo/get"});
    EXPECT_EQ(Take({C.Address, 9999}), Strings{"/dmx/edit/showsInfo b[100]"});
    // Port 0 restores answering on the port the question came from.
    From(C, {"/osc/fport", {Int(0)}});
    From(C, {"/dmx/edit/sceneInfo/get", {Int(3)}});
    EXPECT_EQ(Take(C).size(), 1u);
    // Answers go only to the asker, never to listeners.
    EXPECT_TRUE(Take({B.Address, 7000}).empty());
}

TEST_F(PxsimSimulator, ListenersAreBoundedAndAddingTwiceRegistersOnce) {
    // Fills the list with distinct ports up to the default limit.
    for (uint16_t k = 0; k < TSessions::DefaultMaxListeners; ++k)
        From({Local, uint16_t(20000 + k)}, {"/osc/add/UDP", {Int(0)}});
    From({Local, 30000}, {"/osc/add/UDP", {Int(0)}});
    EXPECT_TRUE(Take({Local, 30000}).empty()); // refused: no state either
    // A listener adding itself again neither grows the list nor, as the check below shows,
    // receives changes twice.
    From({Local, 20000}, {"/osc/add/UDP", {Int(0)}});
    EXPECT_EQ(Sim->Sessions().Listeners().size(), TSessions::DefaultMaxListeners);
    // Cleared so that Sent holds only the destinations of the next change.
    Sent.clear();
    From(C, {"/dmx/ch/2", {Float(1)}});
    EXPECT_EQ(Sent.size(), TSessions::DefaultMaxListeners);
    EXPECT_EQ(Sent[ToText({Local, 20000})].size(), 1u);
}

TEST_F(PxsimSimulator, BundlesRunAtOnceWhateverTheirTimeTag) {
    From(A, {"/osc/add/UDP", {Int(0)}});
    Take(A);
    const auto ch = [](int n) {
        return Encode({{"/dmx/ch/" + std::to_string(n), {Float(float(n))}}})[0].Bytes;
    };
    Raw(C, Bundle(1, {ch(1)}));                     // as the programs send: "immediately"
    Raw(C, Bundle(0xFFFFFFFF00000000ull, {ch(2)})); // far in the future
    // A bundle nested inside another, with its own tag, also runs at once and keeps its order.
    Raw(C, Bundle(1, {ch(3), Bundle(5, {ch(4), ch(5)})}));
    EXPECT_EQ(Take(A),
              (Strings{"/dmx/ch/1 f 1", "/dmx/ch/2 f 2", "/dmx/ch/3 f 3", "/dmx/ch/4 f 4", "/dmx/ch/5 f 5"}));
}

TEST_F(PxsimSimulator, HostileDatagramsAreDroppedAndTheControllerCarriesOn) {
    From(A, {"/osc/add/UDP", {Int(0)}});
    Take(A);
    auto msg = [](const std::string& path, const std::string& tags, std::vector<uint8_t> data) {
        std::vector<uint8_t> v;
        PutStr(v, path);
        PutStr(v, tags);
        v.insert(v.end(), data.begin(), data.end());
        return v;
    };
    std::vector<uint8_t> deep = msg("/dmx/ch/9", ",f", {0x43, 0, 0, 0});
    // Wraps the message 2000 times, nesting bundles 2000 deep.
    for (int k = 0; k < 2000; ++k)
        deep = Bundle(1, {deep});
    deep.resize(deep.size() - 1); // and cut short at the innermost end
    const std::vector<std::vector<uint8_t>> hostile = {
        {},
        {'/', 'd', 'm'},
        msg("/dmx/ch/1", ",f", {}),                        // the value is missing
        msg("/dmx/ch/1", ",s", {'a', 'b', 0, 0}),          // a text for a value
        msg("/dmx/ch/99999999999", ",f", {0x43, 0, 0, 0}), // no such channel
        msg("/dmx/ch/1x", ",f", {0x43, 0, 0, 0}),
        msg("/dmx/ch/", ",f", {0x43, 0, 0, 0}),
        msg("/dmx/ch/1", ",f", {0x7F, 0xC0, 0, 0}),               // NaN
        msg("/dmx/set/ch", ",b", {0, 0, 0x03, 0xE8, 1, 2, 3, 4}), // a blob longer than the datagram
        msg("/dmx/set/ch/array/1", ",iis", {0, 0, 0, 1, 0, 0, 0, 2, 'x', 0, 0, 0}),
        msg("/dmx/set/ch/array/1", ",d", {0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C}), // 1e300
        msg("/dmx/set/black_out", ",", {}),
        msg("/osc/add/UDP", ",i", {0, 1, 0x11, 0x70}),                           // port 70000
        msg("/osc/add/UDP", ",f", {0x3F, 0xC0, 0, 0}),                           // port 1.5
        msg("/dmx/edit/sceneInfo/set", ",iiiiiii", std::vector<uint8_t>(28, 0)), // no blob
        msg("/dmx/edit/sceneInfo/get", ",i", {0xFF, 0xFF, 0xFF, 0xFF}),
        msg("/dmx/play/show", ",i", {0x7F, 0xFF, 0xFF, 0xFF}),
        Bundle(1, {}),
        [] {
            auto b = Bundle(1, {});
            Put32(b, 0xFFFFFFF0); // an element larger than what remains
            b.insert(b.end(), {'/', 'x', 0, 0, ',', 0, 0, 0});
            return b;
        }(),
        deep,
    };
    // Each datagram must leave the listener and the sender without any reply, and later ones must
    // still be handled.
    for (size_t k = 0; k < hostile.size(); ++k) {
        Raw(C, hostile[k]);
        EXPECT_TRUE(Take(A).empty()) << "datagram " << k;
        EXPECT_TRUE(Take(C).empty()) << "datagram " << k;
    }
    // None of the hostile adds registered a listener; the change below shows the controller still
    // answers.
    EXPECT_EQ(Sim->Sessions().Listeners().size(), 1u);
    From(C, {"/dmx/ch/1", {Float(5)}});
    EXPECT_EQ(Take(A), Strings{"/dmx/ch/1 f 5"});
}

TEST_F(PxsimSimulator, PlaybackReportsEachSceneOnTheClock) {
    Sim->Controller().Memory().Seed(2); // 300 ms per scene
    From(A, {"/osc/add/UDP", {Int(0)}});
    Take(A);
    From(C, {"/dmx/play/show", {Int(1)}});
    EXPECT_EQ(Take(A), Strings{"/dmx/play/show/scene i 1"});
    // 1000 ms start plus the 300 ms scene.
    EXPECT_EQ(Sim->NextDeadline(), 1300);
    // One millisecond short of the deadline nothing is reported.
    Clock = 1299;
    Sim->Tick();
    EXPECT_TRUE(Take(A).empty());
    Clock = 1300;
    Sim->Tick();
    EXPECT_EQ(Take(A), Strings{"/dmx/play/show/scene i 2"});
    From(C, {"/dmx/play/show/speed", {Float(2)}});
    From(C, {"/dmx/play/show/stop", {Float(1)}});
    // Stopping reports scene 0 after the speed change.
    EXPECT_EQ(Take(A), (Strings{"/dmx/play/show/speed f 2", "/dmx/play/show/scene i 0"}));
}

TEST_F(PxsimSimulator, FaultsActOnWhatIsSent) {
    TSimulatorOptions o;
    // Every datagram is sent twice.
    o.Endpoint.Faults.DuplicatePct = 100;
    Start(o);
    From(A, {"/osc/add/UDP", {Int(0)}});
    Take(A);
    From(C, {"/dmx/ch/1", {Float(1)}});
    EXPECT_EQ(Take(A), (Strings{"/dmx/ch/1 f 1", "/dmx/ch/1 f 1"}));

    o = {};
    o.Endpoint.Faults.DelayMs = 50;
    o.Endpoint.MaxPending = 3;
    Start(o);
    From(A, {"/osc/add/UDP", {Int(0)}}); // the state: 13 datagrams, of which 3 wait
    for (int k = 1; k <= 3; ++k)
        From(C, {"/dmx/ch/" + std::to_string(k), {Float(1)}});
    // All sends wait 50 ms, so nothing has left yet; MaxPending keeps the queue at three.
    EXPECT_EQ(Datagrams, 0u);
    EXPECT_EQ(Sim->Endpoint().Pending(), 3u);
    // At 49 ms nothing leaves; at exactly 50 the three waiting datagrams go and no deadline
    // remains.
    Clock += 49;
    Sim->Tick();
    EXPECT_EQ(Datagrams, 0u);
    Clock += 1;
    Sim->Tick();
    EXPECT_EQ(Datagrams, 3u);
    EXPECT_EQ(Sim->NextDeadline(), TPlayer::Never);

    o = {};
    // Every datagram is dropped, the state for A included.
    o.Endpoint.Faults.DropPct = 100;
    Start(o);
    From(A, {"/osc/add/UDP", {Int(0)}});
    From(C, {"/dmx/ch/1", {Float(1)}});
    EXPECT_EQ(Datagrams, 0u);
}

TEST_F(PxsimSimulator, FaultsFollowTheSeed) {
    // Each run rebuilds the simulator with the given seed and sends 64 changes to one listener, so
    // equal seeds must drop the same ones.
    auto run = [this](uint64_t seed) {
        TSimulatorOptions o;
        o.Endpoint.Faults.DropPct = 50;
        o.Endpoint.Faults.Seed = seed;
        Start(o);
        From(A, {"/osc/add/UDP", {Int(0)}});
        Take(A);
        for (int k = 1; k <= 64; ++k)
            From(C, {"/dmx/ch/" + std::to_string(k), {Float(1)}});
        return Take(A);
    };
    const auto first = run(7);
    EXPECT_EQ(run(7), first);
    EXPECT_NE(run(8), first);
    // Loose bounds around the expected 32 of 64 at 50 % drop.
    EXPECT_GT(first.size(), 10u);
    EXPECT_LT(first.size(), 54u);
}
