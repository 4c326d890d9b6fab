// The validity check of a firmware update's three files (read, checksum, record walk) before
// anything is sent, in milliseconds and as a multiple of zlib's crc32 over the same bytes in the
// same run. The update waits for it with the button pressed: it should stay well under 20 ms.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/TimesReporter.h"
#include "devices/QV.Device.h"
#include "tests/support/DestWriter.h"

using namespace devices;
namespace fs = std::filesystem;

namespace {

// Three 512 KiB images of full 255-byte records (the largest a record carries), as the update
// finds them in its folder.
struct TFirmware {
    fs::path Folder = fs::temp_directory_path() / ("dest-bench-" + std::to_string(::getpid()));
    std::vector<std::pair<std::string, uint16_t>> Files = {
        {"updater.dest", 8}, {"updaterB.dest", 2}, {"updater5.dest", 5}};
    std::vector<foundation::TBytes> Images;

    TFirmware() {
        fs::create_directories(Folder);
        uint8_t fill = 0;
        for (const auto& [name, type] : Files) {
            testsupport::TDestImage img;
            img.TypeCode = type;
            uint32_t address = 0;
            // 5 + 256 bytes per record: stop just under 512 KiB with the header and trailer.
            while ((img.Records.size() + 1) * 261 + 12 <= 512 * 1024) {
                img.Records.push_back({address, std::vector<uint8_t>(255, fill++)});
                address += 255;
            }
            img.WriteTo((Folder / name).string());
            Images.push_back(img.Bytes());
        }
    }
    ~TFirmware() {
        std::error_code ec;
        fs::remove_all(Folder, ec);
    }
};

TFirmware& Firmware() {
    static TFirmware firmware;
    return firmware;
}

void BM_ZlibCrc32OfTheThreeFiles(benchmark::State& state) {
    auto& fw = Firmware();
    for (auto _ : state)
        for (const auto& image : fw.Images)
            benchmark::DoNotOptimize(crc32(0, image.data(), uInt(image.size())));
}
BENCHMARK(BM_ZlibCrc32OfTheThreeFiles)->Unit(benchmark::kMillisecond);

void BM_ValidityCheckOfTheThreeFiles(benchmark::State& state) {
    auto& fw = Firmware();
    for (auto _ : state)
        for (const auto& [name, type] : fw.Files) {
            auto image = LoadDestFile((fw.Folder / name).string(), type);
            if (!image) state.SkipWithError("a generated file did not pass the check");
            benchmark::DoNotOptimize(image);
        }
}
BENCHMARK(BM_ValidityCheckOfTheThreeFiles)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the check in ms and as a multiple of zlib's crc32.
class TRatioReporter : public bench::TTimesReporter {
public:
    void Finalize() override {
        TTimesReporter::Finalize();
        const double base = Ns["BM_ZlibCrc32OfTheThreeFiles"];
        const double check = Ns["BM_ValidityCheckOfTheThreeFiles"];
        std::printf("\nvalidity check of three 512 KiB files: %.2f ms, x%.1f zlib's crc32 of the same bytes "
                    "(%.2f ms)\n",
                    check, base > 0 ? check / base : 0.0, base);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
