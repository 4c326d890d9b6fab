// Discovery's costs: parsing an answer and building its services, as a multiple of copying the
// same datagram; and the main thread's work per 3 s cycle (hand-over of one answer per device and
// the sweep) against the number of devices, whose lookups are linear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/TimesReporter.h"
#include "devices/DNSSD.Multicast.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/devices/DNSWire.h"

using namespace devices;

namespace {

const std::vector<std::string> PxTxt = {
    "hard_addr=0AFE4D02",   "devtype=18",      "dev_ver=1.9.35",
    "app_ver=4.1.8",        "name=px-1",       "mem_state=0",
    "timestamp=0",          "flagsPassword=0", "ip0=10.254.77.2|255.255.255.0|1",
    "ip1=0.0.0.0|0.0.0.0|0"};

std::vector<uint8_t> AvahiShaped() {
    return testsupport::ServiceResponse("px-1", "10.254.77.2", 9000, PxTxt);
}

// One datagram announcing 100 instances: SRV and A each, the TXT of a PX-40.
std::vector<uint8_t> HundredSRVs() {
    testsupport::TDNSWire w;
    w.Header(0x8400, 0, 300);
    for (int i = 0; i < 100; ++i) {
        const std::string n = "px" + std::to_string(i);
        w.Name(n + "._osc._udp.local").Srv(120, 9000, n + ".local");
        w.Name(n + "._osc._udp.local").Txt(4500, PxTxt);
        w.Name(n + ".local").A(120, 10, 0, uint8_t(i >> 8), uint8_t(i));
    }
    return w.Bytes;
}

void Copy(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> to(bytes.size());
    for (auto _ : state) {
        std::memcpy(to.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

void ParseBuild(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    for (auto _ : state) {
        auto services = BuildServices(TDNS_Packet::Parse(bytes));
        benchmark::DoNotOptimize(services.data());
    }
}

void BM_CopyAvahi(benchmark::State& s) {
    Copy(s, AvahiShaped());
}
void BM_ParseBuildAvahi(benchmark::State& s) {
    ParseBuild(s, AvahiShaped());
}
void BM_Copy100SRV(benchmark::State& s) {
    Copy(s, HundredSRVs());
}
void BM_ParseBuild100SRV(benchmark::State& s) {
    ParseBuild(s, HundredSRVs());
}
BENCHMARK(BM_CopyAvahi);
BENCHMARK(BM_ParseBuildAvahi);
BENCHMARK(BM_Copy100SRV);
BENCHMARK(BM_ParseBuild100SRV);

// One 3 s cycle with N devices known: each answers once (parsed, queued, handed over, found as
// redetected by the linear lookup), then the sweep and the re-query.
void BM_CycleWithDevices(benchmark::State& state) {
    platform::testing::TVirtualLoop loop;
    platform::testing::TFakeUdpNetwork net;
    net.Addresses = {"10.254.77.1"};
    TDNSServices::CreateClass(2);
    TDNSServices::FindService("_osc._udp", "local");
    std::vector<std::vector<uint8_t>> answers;
    for (int i = 0; i < state.range(0); ++i)
        answers.push_back(testsupport::ServiceResponse("px-" + std::to_string(i),
                                                       "10.254.78." + std::to_string(i % 250), 9000, PxTxt));
    for (auto _ : state) {
        for (const auto& a : answers)
            net.DeliverTo("224.0.0.251", 5353, a, "10.254.77.2", 5353, "10.254.77.1");
        loop.Advance(3000);
        net.Take();
    }
    if (TDNSServices::getServicesCount("") != state.range(0)) state.SkipWithError("devices were lost");
    TDNSServices::DestroyClass();
}
BENCHMARK(BM_CycleWithDevices)->Arg(1)->Arg(50)->Arg(250)->Unit(benchmark::kMicrosecond);

class TRatioReporter : public bench::TTimesReporter {
public:
    void Finalize() override {
        TTimesReporter::Finalize();
        std::printf("\nparse and build, as a multiple of copying the datagram:\n");
        for (const auto& [what, base] :
             {std::pair<std::string, std::string>{"Avahi", "BM_CopyAvahi"}, {"100SRV", "BM_Copy100SRV"}}) {
            const double copy = Ns[base], parse = Ns["BM_ParseBuild" + what];
            std::printf("  %-8s %10.1f ns  x%.0f\n", what.c_str(), parse, copy > 0 ? parse / copy : 0.0);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
