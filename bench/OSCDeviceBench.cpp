// The OSC device's acknowledged channel against pxsim on loopback (127.0.0.2), on Qt's loop with
// real sockets, all in one run: the reliable round trip (p50/p99) against a plain bundle's answer
// over the same transport; a 64 KiB firmware transfer of 255- and 16-byte records in records per
// second against 1/p50, the most one packet in flight allows; and the time to queue every record
// of a 512 KiB image against its transfer. Timings are printed, never judged.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "apps/common/Parts.h"
#include "apps/common/PosixParts.h"
#include "devices/QV.OSCDevice.h"
#include "foundation/IoC.MsgServer.h"
#include "osc/OSC.Method.h"
#include "osc/OSC.Server.h"
#include "osc/OSC.ServerList.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"
#include "platform/posix/PosixUdp.h"
#include "platform/qt/QtLoop.h"
#include "tests/support/DestWriter.h"
#include "tests/support/PxsimProcess.h"
#include "tests/support/WaitFor.h"
#include "tools/common/StandInEthernet.h"
#include "uiseams/Intf.Progress.h"

using namespace devices;
using Clock = std::chrono::steady_clock;

namespace {

// Re-exposes the protected DoSendUpdate so main can drive a firmware transfer directly, and
// inherits TOSCDevice's constructors unchanged.
class TBenchDevice : public TOSCDevice {
public:
    using TOSCDevice::DoSendUpdate;
    using TOSCDevice::TOSCDevice;
};

// Returns milliseconds as a double, so sub-millisecond round trips keep their fraction.
double Ms(Clock::time_point A, Clock::time_point B) {
    return std::chrono::duration<double, std::milli>(B - A).count();
}

// V is taken by value, so sorting leaves the caller's samples alone. The index is size*P/100,
// clamped to the last element: 300 samples give index 150 at P=50 and 297 at P=99. An empty vector
// yields 0.
double Percentile(std::vector<double> V, int P) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[std::min(V.size() - 1, V.size() * size_t(P) / 100)];
}

// Runs the loop until ADone; false after 10 s.
bool Until(const std::function<bool()>& ADone) {
    // The deadline is fixed once. Each HandleMessage runs one pass of the platform loop, which
    // lets sockets and timers deliver whatever ADone waits for.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!ADone() && Clock::now() < end)
        platform::HandleMessage();
    // ADone is asked once more, so a condition that came true on the last pass still counts even
    // after the deadline.
    return ADone();
}

// Notes when the transfer's ticket first and last moved: the acknowledged records in between.
class TTimingProgress : public foundation::TIaAObject, public virtual ui::IProgressManager {
public:
    // Offers IProgressManager as this object and leaves every other interface to the base.
    foundation::HRESULT QueryOwnInterface(const foundation::TGUID& IID, void** Obj) override {
        if (foundation::OfferInterface<ui::IProgressManager>(this, IID, Obj)) return foundation::S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }
    // Each ticket request takes a fresh number from Next, whichever overload the transfer calls.
    // Next is never reset.
    int32_t getTicket(int32_t, const std::string&) override { return Next++; }
    int32_t getTicket(int32_t, ui::TInterruptEvent, const std::string&) override { return Next++; }
    int32_t getTicket(int32_t, ui::TCanInterruptEvent, const std::string&, ui::TInterruptEvent) override {
        return Next++;
    }
    // incTicket and the release calls are ignored: only setTicket is taken as a sign of progress.
    void incTicket(int32_t, int32_t) override {}
    // The first call since main last zeroed Moves stamps First, and every call stamps Last. With
    // Moves calls there are Moves - 1 steps between the two stamps.
    void setTicket(int32_t, int32_t) override {
        if (Moves++ == 0) First = Clock::now();
        Last = Clock::now();
    }
    void releaseTicket(int32_t) override {}
    void releaseAndIncTicket(int32_t, int32_t) override {}

    // Next hands out ticket numbers. Moves counts setTicket calls, and main zeroes it before each
    // transfer so that First is stamped again.
    int32_t Next = 0;
    int Moves = 0;
    Clock::time_point First, Last;
};

// Builds an image with type code 18, the same value given to pxsim and to info.DevType. Its
// records are ARecordBytes long, each filled with the low byte of its address, and a record starts
// at every multiple of ARecordBytes below APayload. For example, 255 and 65536 give 258 records,
// the last starting at 65535.
foundation::TBytes Image(size_t ARecordBytes, size_t APayload) {
    testsupport::TDestImage img;
    img.TypeCode = 18;
    for (uint32_t address = 0; address < APayload; address += uint32_t(ARecordBytes))
        img.Records.push_back({address, std::vector<uint8_t>(ARecordBytes, uint8_t(address))});
    return img.Bytes();
}

// Fills the method's address and argument types from the footprint. Callers then set the arguments
// by position through getParameters.
IPtr<osc::IOSCMethod> Method(const osc::TOSCMethodFootprint& F) {
    IPtr<osc::IOSCMethod> m = osc::CreateOSCMethod();
    m->FromFootprint(F);
    return m;
}

// Kept at namespace scope because GetProgressManager is given a captureless lambda that returns
// it. main resets it after Finalize.
IPtr<ui::IProgressManager> gProgress;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Checks that this pxsim build knows every option used below before starting it. The first
    // missing one is printed on failure.
    const std::string missing =
        testsupport::MissingPxsimOption(PXSIM_PATH, {"--devtype", "--dev-ver", "--app-ver", "--reboot-ms"});
    if (!missing.empty()) {
        std::fprintf(stderr, "pxsim has no %s: its device side is not built\n", missing.c_str());
        return 1;
    }
    testsupport::TPxsim sim({PXSIM_PATH, "--listen", "127.0.0.2:0", "--devtype", "18", "--dev-ver", "0.9.35",
                             "--app-ver", "4.1.8", "--reboot-ms", "200"});
    if (!sim.Listening()) {
        std::fprintf(stderr, "pxsim did not start (%s)\n", PXSIM_PATH);
        return 1;
    }
    platform::qt::TQtLoop loop;
    // Exceptions reaching the error boundary are printed, and the run goes on.
    platform::SetExceptionHandler([](std::exception_ptr e) {
        std::fprintf(stderr, "error: %s\n", platform::ExceptionText(e).c_str());
    });
    apps::TModuleSet modules;
    modules.Start({apps::parts::PosixUdp(), apps::parts::MsgServer(), apps::parts::DeviceTypes(),
                   apps::parts::OSCMethods(), apps::parts::OSCServerList(), apps::parts::OSCServers()});
    // Messages meant for a user go to stderr, so the run needs no UI.
    platform::ShowMessage = [](const std::string& t) { std::fprintf(stderr, "message: %s\n", t.c_str()); };
    // The raw pointer is kept so that Moves, First and Last can be read. gProgress holds the
    // reference.
    auto* progress = foundation::Make<TTimingProgress>();
    gProgress = IPtr<ui::IProgressManager>(progress);
    ui::GetProgressManager = [] { return gProgress; };

    int rc = 0;
    {
        TDevInfo info;
        info.DevType = 18;
        info.Name = "PX-40";
        info.VAppCurrent = "4.1.8";
        // The device gets its own message server, a method receiver and a method factory. ref
        // takes ownership at once, and its reset at the end of the block releases the device.
        auto* dev = foundation::Make<TBenchDevice>(nullptr, info, foundation::NewMsgServer(),
                                                   osc::CreateOSCMethodReceiverDefault(),
                                                   [] { return osc::CreateOSCMethod(); });
        IPtr<IDevice> ref(dev);
        auto* intf =
            tools::AttachStandInEthernet(dev, "127.0.0.2", sim.Port(), testsupport::FreeUdpPort(), true);
        auto transport = intf->GetOSCServer();
        int answers = 0;
        auto receiver = osc::CreateOSCMethodReceiverDefault();
        // Counts every PassSet arriving on the transport. The plain round trip sends PassGet and
        // waits for this count to grow.
        receiver->AddOSCMethod(oscfp::PassSet, [&](osc::IOSCServer*, osc::IOSCMethod*) { ++answers; });
        transport->AddReceiver(receiver.get());
        // Waits up to 10 s for pxsim's first answer and then connects. If either fails, the run
        // ends with 1.
        if (!Until([&] { return intf->Answers() > 0; }) || !dev->Connect()) {
            std::fprintf(stderr, "pxsim did not answer\n");
            return 1;
        }
        testsupport::Pump(200);

        // Round trips, alternating, after a warm-up of each.
        constexpr int Trips = 300;
        std::vector<double> reliable, plain;
        auto info1 = Method(oscfp::SetInfo);
        info1->getParameters(0)->SetAsString("Bench");
        // The first 10 iterations are warm-up and are not recorded, so each vector ends with Trips
        // samples. Setting rc stops the loop at the first lost answer.
        for (int i = 0; i < Trips + 10 && rc == 0; ++i) {
            bool acked = false;
            auto t0 = Clock::now();
            // The completion callback sets acked. Until then runs the loop until that happens or
            // 10 s pass.
            dev->SendReliableMethods({info1}, [&](const TOSCMethodArray&) { acked = true; });
            if (!Until([&] { return acked; })) rc = 1;
            if (i >= 10) reliable.push_back(Ms(t0, Clock::now()));

            const int before = answers;
            t0 = Clock::now();
            transport->SendBundle({Method(oscfp::PassGet)}, 1);
            if (!Until([&] { return answers > before; })) rc = 1;
            if (i >= 10) plain.push_back(Ms(t0, Clock::now()));
        }
        if (rc != 0) {
            std::fprintf(stderr, "an answer was lost\n");
            return rc;
        }
        const double p50 = Percentile(reliable, 50), plain50 = Percentile(plain, 50);
        std::printf("round trip over %d (ms)             p50      p99\n", Trips);
        std::printf("  reliable packet, acknowledged  %7.3f  %7.3f\n", p50, Percentile(reliable, 99));
        std::printf("  plain bundle, answered         %7.3f  %7.3f\n", plain50, Percentile(plain, 99));
        std::printf("  ratio of the p50s %.2fx\n\n", plain50 > 0 ? p50 / plain50 : 0.0);

        // With one record in flight, each record costs at least one round trip. A p50 of 2 ms
        // therefore caps the rate at 500 records/s.
        std::printf("64 KiB transfer (stop and wait: at most 1/p50 = %.0f records/s)\n", 1000 / p50);
        double perSecond255 = 0;
        for (size_t size : {size_t(255), size_t(16)}) {
            foundation::TMemoryStream image(Image(size, 64 * 1024));
            progress->Moves = 0;
            // A true result means the transfer failed. Fewer than two moves leave no interval to
            // divide by.
            const bool failed = dev->DoSendUpdate(image, 4, 9);
            if (failed || progress->Moves < 2) {
                std::fprintf(stderr, "the transfer failed\n");
                return 1;
            }
            // For example, 201 moves over 400 ms give 200 / 0.4 = 500 records/s. The printed ratio
            // multiplies by p50 in seconds, so 500 records/s at a p50 of 2 ms prints 1.00x.
            const double perSecond = (progress->Moves - 1) / (Ms(progress->First, progress->Last) / 1000);
            if (size == 255) perSecond255 = perSecond;
            std::printf("  %3zu-byte records  %7.0f records/s  %.2fx of 1/p50 (target >= 0.8)\n", size,
                        perSecond, perSecond * p50 / 1000);
        }

        // Queuing: what the transfer's loop does per record, without running the loop in between.
        if (!Until([&] { return !dev->IsRebooting(); }) || !dev->Connect()) {
            std::fprintf(stderr, "pxsim did not come back\n");
            return 1;
        }
        // A 512 KiB image in 255-byte records holds 2057 records, since 255 × 2056 = 524280 is
        // still below 524288.
        const auto big = Image(255, 512 * 1024);
        // The walker yields each record's count, address, and the offset and size of its data
        // within big. The blob below is cut from big by those.
        TDestWalker walker(big);
        size_t records = 0;
        const auto t0 = Clock::now();
        while (auto r = walker.Next()) {
            auto m = Method(oscfp::Update);
            m->getParameters(0)->SetAsFloat(2);
            m->getParameters(1)->SetAsInt(r->Count);
            m->getParameters(2)->SetAsInt(int32_t(r->Address));
            m->getParameters(3)->SetAsBlob(foundation::TBytes(
                big.begin() + long(r->DataOffset), big.begin() + long(r->DataOffset + r->DataSize)));
            // The loop does not run while queuing, so nothing is acknowledged here. Each record
            // only joins the device's reliable queue, and the empty callback ignores completion.
            dev->SendReliableMethods({m}, [](const TOSCMethodArray&) {});
            ++records;
        }
        const double queued = Ms(t0, Clock::now());
        // Gives the expected transfer time in ms at the 255-byte rate: 2057 records at 500/s take
        // 4114 ms. A rate of 0 yields 0, and the percentage below is then printed as 0.
        const double transfer = perSecond255 > 0 ? records / perSecond255 * 1000 : 0;
        std::printf("\n512 KiB image, %zu records of 255 bytes\n", records);
        std::printf("  queuing them all  %8.2f ms\n", queued);
        std::printf("  their transfer    %8.0f ms (at the 255-byte rate above)\n", transfer);
        std::printf("  %.2f %% of the transfer (target < 5 %%)\n",
                    transfer > 0 ? queued / transfer * 100 : 0.0);

        // The receiver was registered by raw pointer, so it is detached before it goes out of
        // scope at the end of the block.
        transport->RemoveReceiver(receiver.get());
        ref.reset(); // drops what is still queued
    }
    // Runs after the block, so the device and its interface are released before the modules are
    // finalized.
    modules.Finalize();
    gProgress.reset();
    return rc;
}
