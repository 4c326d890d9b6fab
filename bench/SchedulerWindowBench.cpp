// The scheduler window's costs on the offscreen platform: refreshing the grid after the launcher
// reports a start (OnEventEvent) with 100 and 500 events, p50/p99 (target under 16 ms at 100); and
// opening a 1,000-event file into the window against reading the same file with the XML layer
// alone (target at most 2x).
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/Percentiles.h"
#include "foundation/XML.Impl.h"
#include "foundation/XML.Persist.h"
#include "platform/testing/VirtualLoop.h"
#include "scheduler/Events.Media.h"
#include "scheduler/EventsLauncherMainForm.h"

using namespace scheduler;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

using bench::Percentiles;

// A window whose grid shows Count events of both kinds.
void Fill(TFormEventsLauncher& AForm, int Count) {
    TEventsLauncher& l = AForm.Grid()->EventsLauncher();
    for (int i = 0; i < Count; ++i) {
        TEvent* e = l.AddEvent(int32_t(i % 2));
        e->SetDescription("event " + std::to_string(i));
        e->Schedule().SetTimeOn(platform::EncodeTime(i % 24, i % 60));
    }
    AForm.Grid()->setRowCount(Count);
    AForm.Grid()->RefreshCells();
}

void GridRefresh(int Count) {
    TFormEventsLauncher form;
    form.show();
    Fill(form, Count);
    QApplication::processEvents();
    TEventsLauncher& l = form.Grid()->EventsLauncher();
    std::vector<double> ms;
    for (int i = 0; i < 220; ++i) { // the first 20 warm up
        TEvent* e = l.getEvents(i % Count);
        e->SetDescription("changed " + std::to_string(i)); // so that the refresh has a cell to change
        const auto start = Clock::now();
        l.OnEventEvent(e, eiExecute);
        QApplication::processEvents(); // and the repaint it causes
        if (i >= 20) ms.push_back(Ms(Clock::now() - start));
    }
    const auto p = Percentiles(ms);
    std::printf("grid refresh after OnEventEvent, %3d events: p50 %7.3f ms  p99 %7.3f ms%s\n", Count, p.P50,
                p.P99, Count == 100 ? (p.P99 < 16 ? "  (under 16 ms)" : "  (NOT under 16 ms)") : "");
}

void OpenAgainstXML(const std::string& AFile) {
    {
        TEventsLauncher l;
        for (int i = 0; i < 1000; ++i)
            l.AddEvent(int32_t(i % 2))->SetDescription("event " + std::to_string(i));
        l.SaveToFile(AFile);
    }
    TFormEventsLauncher form;
    form.show();
    std::vector<double> open, xml, model;
    for (int i = 0; i < 22; ++i) { // the first 2 of each warm up
        auto start = Clock::now();
        form.OpenFile(AFile);
        QApplication::processEvents();
        if (i >= 2) open.push_back(Ms(Clock::now() - start));
        start = Clock::now();
        auto root = foundation::CreateXMLNode(nullptr);
        root->LoadFromFile(AFile);
        if (i >= 2) xml.push_back(Ms(Clock::now() - start));
        TEventsLauncher l;
        start = Clock::now();
        l.LoadFromFile(AFile);
        if (i >= 2) model.push_back(Ms(Clock::now() - start));
    }
    const auto o = Percentiles(open), x = Percentiles(xml), m = Percentiles(model);
    std::printf("open 1,000 events into the window: p50 %7.2f ms; into a launcher alone: p50 %7.2f ms; "
                "the XML layer alone: p50 %7.2f ms\n",
                o.P50, m.P50, x.P50);
    std::printf("ratio %.2fx (target <= 2x)\n", o.P50 / x.P50);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::testing::TVirtualLoop loop;
    foundation::InstallXMLNodes();
    foundation::InstallXMLPersist();
    RegisterEventKinds();
    GridRefresh(100);
    GridRefresh(500);
    const auto file = std::filesystem::temp_directory_path() / "lumacue-scheduler-bench.sch";
    OpenAgainstXML(file.string());
    std::filesystem::remove(file);
    TEventsLauncher::ClearEventTypes();
    foundation::FinalizeXMLPersist();
    return 0;
}
