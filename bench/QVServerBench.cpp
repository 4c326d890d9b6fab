// The device server's costs: one DNS-SD report to a listed device with 1 and with 500 devices
// listed (the lookup by serial number is linear), and, against pxsim on test hosts, how long
// after switching discovery on each of 1, 50 and 250 controllers is listed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "bench/TimesReporter.h"
#include "devicelink/IPInfo.h"
#include "devices/QV.Media.Ethernet.h"
#include "devices/QV.Server.h"
#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/posix/PosixAdapters.h"
#include "platform/posix/PosixUdp.h"
#include "platform/testing/FakeAdapters.h"
#include "platform/testing/FakeUdp.h"
#include "platform/testing/VirtualLoop.h"
#include "tests/support/DeviceStack.h"
#include "tests/support/NetNs.h"
#include "tests/support/TestDeviceModel.h"

using namespace devices;

namespace {

// Kept equal to the "devtype" value that PxService writes as the literal "18", so that the test
// model registered for Code is the one those announcements name.
constexpr TQVDeviceType Code = 18; // what pxsim announces

// The server with the test model for pxsim's type; the registry discovery made goes after it.
struct TStack : testsupport::TDeviceStack<testsupport::dsUSB | testsupport::dsRegistry> {
    // The base class is built before this body runs, so the test model is registered into a stack
    // that already exists.
    TStack() { testsupport::RegisterTestModel(Code); }
};

TDNSService PxService(int I) {
    // Eight hex digits and the terminating null.
    char hard[9];
    std::snprintf(hard, sizeof hard, "%08X", 0x0AFE0000 + I);
    const std::string ip = "10.254." + std::to_string(I / 250) + "." + std::to_string(I % 250 + 2);
    return TDNSService("px-" + std::to_string(I), "_osc._udp", "local", "px.local", 9000, ip,
                       {{"hard_addr", hard},
                        {"devtype", "18"},
                        {"dev_ver", "1.9.35"},
                        {"app_ver", "4.1.8"},
                        {"name", "px-" + std::to_string(I)},
                        {"ip0", ip + "|255.255.0.0|1"},
                        {"ip1", "0.0.0.0|0.0.0.0|0"}});
}

// The answer every listed device sends each 3 s cycle, to the last one listed.
void BM_ReportToListedDevice(benchmark::State& state) {
    // The loop, network and adapters are declared before the stack, so they are destroyed after
    // it, because locals are destroyed in reverse order.
    platform::testing::TVirtualLoop loop;
    platform::testing::TFakeUdpNetwork net;
    platform::testing::TFakeAdapters adapters{{{"eth0", 2, {{"10.254.0.1", "255.255.0.0"}}}}};
    TStack stack;
    CreateMedias();
    auto* medium = TQVMediaEthernet::Current();
    const int n = int(state.range(0));
    // Lists n devices before the timed loop, so the lookup walks a list of that length.
    for (int i = 0; i < n; ++i)
        medium->ServiceChanged(saAdded, PxService(i));
    // The last one listed is the worst case for the linear search by serial number.
    const TDNSService last = PxService(n - 1);
    for (auto _ : state)
        medium->ServiceChanged(saRedetected, last);
    // Shows how many of the n announcements actually became listed devices.
    state.counters["listed"] = QVServer()->GetDevicesCount();
}
// The /1 and /500 suffixes form the names that TRatioReporter looks up, and both are timed in
// microseconds.
BENCHMARK(BM_ReportToListedDevice)->Arg(1)->Arg(500)->Unit(benchmark::kMicrosecond);

class TRatioReporter : public bench::TTimesReporter {
public:
    void Finalize() override {
        TTimesReporter::Finalize();
        // If either benchmark was filtered out, operator[] inserts 0 for it, and the printed
        // multiple comes out 0.0 rather than a division by zero.
        const double one = Ns["BM_ReportToListedDevice/1"], many = Ns["BM_ReportToListedDevice/500"];
        std::printf("\na report with 500 devices listed, as a multiple of one with 1 listed: x%.1f\n",
                    one > 0 ? many / one : 0.0);
    }
};

class TListedLog : public foundation::TIaAObject, public virtual IQV_DeviceNotifier {
public:
    foundation::HRESULT QueryOwnInterface(const foundation::TGUID& IID, void** Obj) override {
        if (foundation::OfferInterface<IQV_DeviceNotifier>(this, IID, Obj)) return foundation::S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    void DeviceNotify(IQV_Server*, IDevice*, TDeviceNotification Action) override {
        // Only additions are stamped, so At.size() counts dnAdded notices, and a device added
        // twice counts twice.
        if (Action == dnAdded) At.push_back(std::chrono::steady_clock::now());
    }
    std::vector<std::chrono::steady_clock::time_point> At;
};

// pxsim with Count controllers on test host B, our server on A; virtual time follows real time.
void ListPxsim(int Count) {
    // The pid keeps the namespace names and the log file of runs that overlap apart.
    const std::string suffix = std::to_string(::getpid());
    testsupport::TNetNs a("lumacue-qvbench-a-" + suffix), b("lumacue-qvbench-b-" + suffix);
    if (!a.Ok() || !b.Ok()) {
        std::printf("  pxsim x%d: skipped, cannot create network namespaces (needs root)\n", Count);
        return;
    }
    // The third byte is 1 to 250, taken from the pid. Namespace a gets .1 and namespace b gets .2.
    const std::string net = "10.253." + std::to_string(::getpid() % 250 + 1) + ".";
    if (!testsupport::JoinByVeth(a, "qvA", net + "1/24", b, "qvB", net + "2/24")) return;
    // Adds .3 up to .(Count + 1) to qvB, so b holds Count addresses in all. For Count = 250 these
    // run from .2 to .251, still inside the /24.
    for (int k = 1; k < Count; ++k)
        testsupport::Run("ip -n " + b.Name() + " addr add " + net + std::to_string(k + 2) + "/24 dev qvB");
    const auto log = std::filesystem::temp_directory_path() / ("lumacue-qvbench-" + suffix + ".log");
    // The leading exec makes the shell replace itself with the command, so the child process is
    // the command itself.
    testsupport::TChild pxsim("exec " + b.Exec(std::string(PXSIM_PATH) + " --listen " + net +
                                               "2:9000 --mdns px --count " + std::to_string(Count)),
                              log);
    // Polls the log every 10 ms, at most 500 times (about 5 s), for the last controller's
    // announcement. The run goes on even if that line never appears.
    for (int i = 0; i < 500 && testsupport::ReadFile(log).find("announcing px-" + std::to_string(Count)) ==
                                   std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // its first announcements are over

    // Declared outside the block so the virtual loop outlives everything made inside it.
    platform::testing::TVirtualLoop loop;
    {
        // Declared first in the block, so this guard is destroyed last, after the stack and the
        // notifier.
        testsupport::TNetNs::TEnter inside(a);
        platform::posix::InstallPosixUdp();
        platform::posix::InstallPosixAdapters();
        TStack stack;
        TDNSServices::CreateClass(2);
        foundation::IPtr<TListedLog> listed(foundation::Make<TListedLog>());
        // Registered before the media exist and before discovery is switched on, so no addition
        // goes unrecorded.
        QVServer()->RegisterDeviceNotification(listed.get());
        CreateMedias();
        // Times are measured from just before SetActive.
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        QVServer()->SetActive(true);
        // Ends once Count additions are seen, or after 20 s of real time, whichever comes first.
        while (int(listed->At.size()) < Count &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            platform::ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = std::chrono::steady_clock::now();
            // The loop is advanced by the whole milliseconds that passed, and last moves by that
            // same truncated amount, so the fraction carries over. For example, 1.7 ms elapsed
            // advances the loop 1 ms and leaves 0.7 ms for the next pass.
            loop.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
            last += std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
        }
        std::vector<double> ms;
        for (const auto& t : listed->At)
            ms.push_back(std::chrono::duration<double, std::milli>(t - start).count());
        std::sort(ms.begin(), ms.end());
        // Takes index floor(p × size), capped at size − 1. With 250 times, p50 is index 125 and
        // p99 is index 247. With one time, both are that time. With none, both are 0.
        auto pct = [&](double p) {
            return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(p * double(ms.size())))];
        };
        std::printf("  pxsim x%-3d listed %3zu, from switching on: p50 %7.1f ms, p99 %7.1f ms\n", Count,
                    ms.size(), pct(0.5), pct(0.99));
        // Unregistered while listed is still alive. It was declared after the stack, so it is
        // destroyed before the stack.
        QVServer()->UnregisterDeviceNotification(listed.get());
    }
    pxsim.Stop();
    std::filesystem::remove(log);
}

} // namespace

// The pxsim runs come after benchmark::Shutdown and are printed directly, outside the benchmark
// library's report.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nswitching discovery on until every controller is listed (one 3 s cycle and the 100 ms "
                "hand-over expected):\n");
    for (int count : {1, 50, 250})
        ListPxsim(count);
}
