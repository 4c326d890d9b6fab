// Feeds arbitrary bytes to the scheduler file loader with both event kinds registered, then saves
// what it accepted and loads that again. Checked: memory safety, termination, and that a load
// either replaces the events or raises and leaves them as they were.
#include <cstdint>
#include <cstdlib>

#include "foundation/Exceptions.h"
#include "foundation/XML.Impl.h"
#include "platform/testing/VirtualLoop.h"
#include "scheduler/Events.Media.h"

using namespace foundation;
using namespace scheduler;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static platform::testing::TVirtualLoop loop;
    static bool ready = [] {
        InstallXMLNodes();
        RegisterEventKinds();
        return true;
    }();
    (void)ready;
    TEventsLauncher launcher;
    launcher.AddEvent<TEventMedia>();
    TEvent* before = launcher.getEvents(0);
    TMemoryStream in(TBytes(Data, Data + Size));
    try {
        launcher.LoadFromStream(in);
    } catch (const Exception&) {
        if (launcher.EventsCount() != 1 || launcher.getEvents(0) != before) std::abort();
        return 0;
    }
    TMemoryStream once;
    launcher.SaveToStream(once);
    once.SetPosition(0);
    TEventsLauncher again;
    again.LoadFromStream(once); // what we wrote must read back
    if (again.EventsCount() != launcher.EventsCount()) std::abort();
    return 0;
}
