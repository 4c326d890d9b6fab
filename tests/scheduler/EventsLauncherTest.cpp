/*
 * Drives the event scheduler on the virtual loop and wall clock. Events get a day set and on/off
 * times, the launcher is switched on, and their start and stop lines collect in Log as the loop
 * advances. Once active, the launcher checks the clock on a one-second tick, so each logged second
 * is the second of that tick, at the earliest one second after switch-on. A second group saves and
 * loads the XML scheduler file. The last test runs schedules under real time zones across
 * daylight-saving changes and midnight.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "foundation/Exceptions.h"
#include "scheduler/Events.LaunchShow.h"
#include "tests/scheduler/SchedulerFixture.h"

using namespace schedtest;
using platform::EncodeTime;
using platform::TDateTime;

namespace {

class Launcher : public SchedulerTest {
protected:
    // Registers the two logging event kinds next to Launch Show and Launch Media, which
    // RegistryAndList then counts as four.
    void SetUp() override {
        SchedulerTest::SetUp();
        TEventsLauncher::RegisterEventTypes({EventClassOf<TLogEvent>(), EventClassOf<TLogOnceEvent>()});
    }
    // Adds an event of kind T, which is a stopping event by default or TLogOnceEvent, which only
    // starts, and points its log at the fixture's Log.
    template <class T = TLogEvent>
    T* Add(const std::string& name, TRepeatDays days, TDateTime on, TDateTime off) {
        auto* e = L.AddEvent<T>();
        e->SetDescription(name);
        e->Log = &Log;
        e->Schedule().SetRepeatDays(days);
        e->Schedule().SetTimeOn(on);
        e->Schedule().SetTimeOff(off);
        return e;
    }
    // Switches on at the given wall time (half a second into it) and runs for Seconds.
    void Run(TDateTime from, int Seconds) {
        // Switching on half a second into from keeps ticks in mid-second: from 08:20 the first
        // check comes at 08:20:01.5 and logs 08:20:01.
        Loop.SetLocalNow(from + EncodeTime(0, 0, 0, 500));
        L.SetActive(true);
        Loop.Advance(int64_t(Seconds) * 1000);
    }
    std::vector<std::string> Log;
    TEventsLauncher L;
};

TEST_F(Launcher, ClockCheckEdgeCases) {
    const auto all = TRepeatDays::All();
    struct Case {
        const char* Name;
        bool NeedStop;
        TRepeatDays Days;
        TDateTime On, Off, From;
        int Seconds;
        std::vector<std::string> Expected;
    };
    // For "window", switch-on at 07:59:59.5 puts a tick at 08:00:00.5, which starts the event, and
    // one at 09:00:00.5, which stops it, all within 3602 s. For "zero length", starting at
    // 23:59:58.5 on Sunday, the 00:00:00.5 tick starts the event and the next tick stops it.
    const Case cases[] = {
        // Ticks come every second, yet the event starts once in its minute.
        {"once", false, all, EncodeTime(8, 30), 0, Monday(8, 29, 58), 75, {"once start@08:30:00"}},
        {"late switch-on",
         true,
         all,
         EncodeTime(8, 0),
         EncodeTime(9, 0),
         Monday(8, 20),
         3,
         {"late switch-on start@08:20:01"}},
        {"window",
         true,
         all,
         EncodeTime(8, 0),
         EncodeTime(9, 0),
         Monday(7, 59, 59),
         3602,
         {"window start@08:00:00", "window stop@09:00:00"}},
        {"not today",
         true,
         TRepeatDays{rdTuestday},
         EncodeTime(8, 0),
         EncodeTime(9, 0),
         Monday(7, 59, 59),
         3602,
         {}},
        // A new event (00:00 to 00:00) starts once and stops once in its minute.
        {"zero length",
         true,
         all,
         0,
         0,
         Monday(0, 0) - EncodeTime(0, 0, 2),
         70,
         {"zero length start@00:00:00", "zero length stop@00:00:01"}},
        // Stored times of a day or more count by their time of day.
        {"a day on",
         true,
         all,
         1 + EncodeTime(8, 0),
         1 + EncodeTime(8, 1),
         Monday(7, 59, 59),
         70,
         {"a day on start@08:00:00", "a day on stop@08:01:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from an inactive, empty launcher and an empty log, so earlier cases
        // leave nothing behind.
        L.SetActive(false);
        L.Clear();
        Log.clear();
        if (c.NeedStop)
            Add(c.Name, c.Days, c.On, c.Off);
        else
            Add<TLogOnceEvent>(c.Name, c.Days, c.On, c.Off);
        Run(c.From, c.Seconds);
        EXPECT_EQ(Log, c.Expected);
    }
    // No case may raise through the error boundary, whose messages the fixture collects in Errors.
    EXPECT_TRUE(Errors.empty());
}

TEST_F(Launcher, StopsAtTimeOffOnADayItDoesNotStart) {
    // Sunday 22:00 to 01:00: started on Sunday, stopped on Monday, which is not among its days.
    auto* e = Add("night", TRepeatDays{rdSunday}, EncodeTime(22, 0), EncodeTime(1, 0));
    // Monday(21, 59, 59) - 1 is the Sunday before; the tick at 22:00:00.5 starts the event, and
    // the clock then jumps to Monday 00:59:58 to watch the stop.
    Run(Monday(21, 59, 59) - 1, 2);
    EXPECT_TRUE(e->Executing());
    Loop.SetLocalNow(Monday(0, 59, 58));
    Loop.Advance(3000);
    EXPECT_EQ(Log, (std::vector<std::string>{"night start@22:00:00", "night stop@01:00:00"}));
}

TEST_F(Launcher, MissedStopMinuteDoesNotStartTheEventTwice) {
    auto* e = Add("a", TRepeatDays::All(), EncodeTime(8, 0), EncodeTime(9, 0));
    Run(Monday(7, 59, 59), 2);
    // The machine slept through 09:00 and wakes at 08:00 the next day.
    Loop.SetLocalNow(Monday(7, 59, 59) + 1);
    Loop.Advance(3000);
    EXPECT_EQ(Log, std::vector<std::string>{"a start@08:00:00"});
    EXPECT_TRUE(e->Executing());
    // The stop at 09:00 still comes, on the later day.
    Loop.SetLocalNow(Monday(8, 59, 59) + 1);
    Loop.Advance(2000);
    EXPECT_EQ(Log.back(), "a stop@09:00:00");
    EXPECT_FALSE(e->Executing());
}

TEST_F(Launcher, OnceEventStartsAgainNextDay) {
    Add<TLogOnceEvent>("o", TRepeatDays::All(), EncodeTime(8, 30), 0);
    Run(Monday(8, 29, 59), 3);
    // The next day at 08:29:58 the once event starts again in its minute, since it has no stop to
    // wait for.
    Loop.SetLocalNow(Monday(8, 29, 58) + 1);
    Loop.Advance(4000);
    EXPECT_EQ(Log, (std::vector<std::string>{"o start@08:30:00", "o start@08:30:00"}));
}

TEST_F(Launcher, NotifiesStartsAndStopsAndStopsAllWhenSwitchedOff) {
    std::vector<std::string> notes;
    L.OnEventEvent = [&](TEvent* e, TEventInfo i) {
        notes.push_back(e->GetDescription() + (i == eiExecute ? "+" : "-"));
    };
    Add("a", TRepeatDays::All(), EncodeTime(8, 0), EncodeTime(9, 0));
    Add("b", TRepeatDays::All(), EncodeTime(8, 0), EncodeTime(10, 0));
    Run(Monday(8, 10), 2);
    // While events run, the launcher's tick is the only active timer.
    EXPECT_EQ(Loop.ActiveTimers(), 1);
    L.SetActive(false);
    // Switching off stops every running event in list order, and each stop is reported after the
    // starts.
    EXPECT_EQ(notes, (std::vector<std::string>{"a+", "b+", "a-", "b-"}));
    EXPECT_EQ(Log.back(), "b stop@08:10:02");
    // No timer stays active once the launcher is off.
    EXPECT_EQ(Loop.ActiveTimers(), 0);
}

TEST_F(Launcher, AFailingActionIsReportedAndTheOthersRun) {
    auto* a = Add("a", TRepeatDays::All(), EncodeTime(8, 0), EncodeTime(9, 0));
    Add("b", TRepeatDays::All(), EncodeTime(8, 0), EncodeTime(9, 0));
    // Event a raises from its action after logging its start; the error reaches Errors and b still
    // starts on the same tick.
    a->Throw = true;
    Run(Monday(7, 59, 59), 3);
    EXPECT_EQ(Errors, std::vector<std::string>{"action failed"});
    EXPECT_EQ(Log, (std::vector<std::string>{"a start@08:00:00", "b start@08:00:00"}));
}

TEST_F(Launcher, ClockCheckDoesNotReenterItself) {
    auto* a = Add("a", TRepeatDays::All(), EncodeTime(8, 0), EncodeTime(9, 0));
    Add("b", TRepeatDays::All(), EncodeTime(8, 0), EncodeTime(9, 0));
    // An action that runs the loop in place lets the tick timer fire inside it.
    a->Hook = [&] {
        L.CheckClock();
        Log.push_back("a done");
    };
    Run(Monday(7, 59, 59), 2);
    EXPECT_EQ(Log, (std::vector<std::string>{"a start@08:00:00", "a done", "b start@08:00:00"}));
}

TEST_F(Launcher, ScheduleSettersAndTexts) {
    auto* e = Add("m", TRepeatDays::All(), 0, 0);
    e->Changes = 0;
    e->Schedule().SetTimeOff(EncodeTime(20, 0));
    e->Schedule().SetTimeOff(EncodeTime(20, 0)); // unchanged: no notice
    e->Schedule().SetTimeOn(EncodeTime(22, 30));
    // Only two changes are counted, because setting TimeOff to the value it already had is
    // ignored.
    EXPECT_EQ(e->Changes, 2);
    EXPECT_EQ(TEventSchedule::GetTime(e->Schedule().GetTimeOff()), "23 : 30");

    struct {
        TRepeatDays Days;
        const char* Text;
    } const days[] = {
        {TRepeatDays::All(), "Everyday"},
        {{rdMonday, rdTuestday, rdWednesday, rdThursday, rdFriday}, "From Moday to Friday"},
        {{rdSaturday, rdSunday}, "Weekend"},
        {{rdMonday, rdWednesday}, "Monday Wednesday"},
        {{rdSunday, rdTuestday, rdSaturday}, "Sunday Tuesday Saturday"},
        {{}, ""},
    };
    // Each day set maps to its own text: Everyday, the weekday form, Weekend, a list of names in
    // Sunday-first order, or empty when there are no days.
    for (const auto& d : days) {
        e->Schedule().SetRepeatDays(d.Days);
        EXPECT_EQ(e->Schedule().GetRepeatitions(), d.Text);
    }

    auto* m = L.AddEvent<TEventMedia>();
    m->Schedule().SetTimeOn(EncodeTime(7, 5));
    m->Schedule().SetTimeOff(EncodeTime(7, 45));
    // A media event with no days set repeats every day, and its text gives both times, while a
    // once event gives only its start.
    EXPECT_EQ(m->Schedule().ToString(), "Everyday at 07 : 05 until 07 : 45");
    auto* once = L.AddEvent<TLogOnceEvent>();
    once->Schedule().SetTimeOn(EncodeTime(7, 5));
    EXPECT_EQ(once->Schedule().ToString(), "Everyday at 07 : 05");
}

TEST_F(Launcher, RegistryAndList) {
    TEventsLauncher::RegisterEventType(EventClassOf<TEventMedia>()); // again: no effect
    // Registering a known kind again adds nothing; Launch Show and Launch Media sit at 0 and 1,
    // and the two logging kinds come from SetUp.
    ASSERT_EQ(TEventsLauncher::EventTypesCount(), 4);
    EXPECT_EQ(TEventsLauncher::getEventTypes(0), "Launch Show");
    EXPECT_EQ(TEventsLauncher::getEventTypes(1), "Launch Media");
    // An index past the registry gives an empty name.
    EXPECT_EQ(TEventsLauncher::getEventTypes(9), "");

    TEvent* media = L.AddEvent("Launch Media");
    TEvent* show = L.AddEvent(0);
    // An unknown name or an index past the registry adds nothing and returns nullptr.
    EXPECT_EQ(L.AddEvent("Launch Rockets"), nullptr);
    EXPECT_EQ(L.AddEvent(7), nullptr);
    ASSERT_NE(dynamic_cast<TEventMedia*>(media), nullptr);
    ASSERT_NE(dynamic_cast<TEventLaunchShow*>(show), nullptr);
    EXPECT_EQ(media->EventTypeIndex(), 1);
    // Adding an event that is already listed returns it without adding a second entry.
    EXPECT_EQ(L.AddEvent(media), media); // already listed
    EXPECT_EQ(L.EventsCount(), 2);

    // Moving show to index 0 shifts media, which was added first, to index 1.
    show->SetEventIndex(0);
    EXPECT_EQ(L.getEvents(0), show);
    EXPECT_EQ(media->GetEventIndex(), 1);

    L.DeleteEvent(5); // beyond the count: nothing
    EXPECT_EQ(L.EventsCount(), 2);

    // A running event is stopped before it goes.
    auto* a = Add("a", TRepeatDays::All(), EncodeTime(8, 0), EncodeTime(9, 0));
    Run(Monday(8, 10), 2);
    // Deleting a running event stops it first, which logs the stop at the current 08:10:02, and
    // leaves media and show in the list.
    L.DeleteEvent(a);
    EXPECT_EQ(Log.back(), "a stop@08:10:02");
    EXPECT_EQ(L.EventsCount(), 2);
}

// --- The scheduler file ---------------------------------------------------------------------------

class SchFile : public Launcher {
protected:
    // A document in the line form the reader expects (UTF-8, no byte-order mark).
    static foundation::TMemoryStream Doc(const std::vector<std::string>& lines) {
        // Joins the lines with CRLF into an in-memory stream for LoadFromStream.
        std::string text;
        for (const auto& l : lines)
            text += l + "\r\n";
        return foundation::TMemoryStream(foundation::TBytes(text.begin(), text.end()));
    }
    // Writes the eight bytes of the double as uppercase hex in this machine's memory order, the
    // form the saved TimeOn and TimeOff attributes are compared against.
    static std::string Hex(double v) {
        uint8_t b[8];
        std::memcpy(b, &v, 8);
        std::string s;
        char buf[3];
        for (uint8_t x : b) {
            std::snprintf(buf, sizeof buf, "%02X", x);
            s += buf;
        }
        return s;
    }
    // Builds the Schedule and Data elements of one entry from raw attribute text; the tests use it
    // for media entries too.
    static std::string Show(const std::string& attrs, const std::string& sched) {
        return "<Schedule " + sched + "/>\r\n<Data " + attrs + "/>";
    }
};

TEST_F(SchFile, SavedDocumentLayout) {
    auto* show = L.AddEvent<TEventLaunchShow>();
    // A description with markup characters checks that saving escapes them and loading restores
    // them.
    show->SetDescription("Opening <show> & \"more\"");
    show->SetShow(2);
    show->SetHardwareID("00:11:22:33:44:55");
    show->Schedule().SetRepeatDays({rdMonday, rdTuestday});
    show->Schedule().SetTimeOn(EncodeTime(22, 0));
    show->Schedule().SetTimeOff(EncodeTime(1, 0));
    auto* media = L.AddEvent<TEventMedia>();
    media->SetFileName("/clips/a b.mp4");
    media->SetAudioStream(0);
    media->SetLoop(false);

    foundation::TMemoryStream s;
    L.SaveToStream(s);
    s.SetPosition(0);
    auto root = foundation::CreateXMLNode(nullptr);
    root->LoadFromStream(s);
    EXPECT_EQ(root->GetNodeName(), "Scheduler");
    // The root holds only Childs, whose Childrens attribute gives the count and whose children are
    // named Child0, Child1 by position.
    ASSERT_EQ(root->ChildCount(), 1);
    auto childs = root->Child("Childs");
    ASSERT_TRUE(childs);
    EXPECT_EQ(childs->Attribute("Childrens")->GetAsStr(), "2");
    auto c0 = childs->Child(0), c1 = childs->Child(1);
    EXPECT_EQ(c0->GetNodeName(), "Child0");
    EXPECT_EQ(c1->GetNodeName(), "Child1");
    EXPECT_EQ(c0->Attribute(0)->GetName(), "EventType");
    EXPECT_EQ(c0->Attribute(0)->GetAsStr(), "TEventLaunchShow");
    EXPECT_EQ(c0->Attribute(1)->GetName(), "Description");
    EXPECT_EQ(c1->Attribute("EventType")->GetAsStr(), "TEventMedia");
    auto sch = c0->Child(0);
    EXPECT_EQ(sch->GetNodeName(), "Schedule");
    EXPECT_EQ(sch->Attribute("Repeat")->GetAsStr(), "rdMonday,rdTuestday");
    // Times are stored as the hex bytes of the double, not as readable text.
    EXPECT_EQ(sch->Attribute("TimeOn")->GetAsStr(), Hex(EncodeTime(22, 0)));
    EXPECT_EQ(sch->Attribute("TimeOff")->GetAsStr(), Hex(EncodeTime(1, 0)));
    EXPECT_EQ(c0->Child(1)->GetNodeName(), "Data");
    EXPECT_EQ(c0->Child(1)->Attribute("Device")->GetAsStr(), "00:11:22:33:44:55");
    EXPECT_EQ(c0->Child(1)->Attribute("Show")->GetAsStr(), "2");
    auto data = c1->Child("Data");
    std::vector<std::string> names, values;
    for (int i = 0; i < data->AttributeCount(); ++i) {
        names.push_back(data->Attribute(i)->GetName());
        values.push_back(data->Attribute(i)->GetAsStr());
    }
    // Media data attributes come in a fixed order, and unset fields show their defaults: a video
    // stream of -1 and a 0,0,200,100 window with both flags off.
    EXPECT_EQ(names, (std::vector<std::string>{"Video", "Audio", "File", "VideoWindow", "Loop", "IsFolder"}));
    EXPECT_EQ(values, (std::vector<std::string>{"-1", "0", "/clips/a b.mp4", "0,0,200,100,0,0", "0", "0"}));

    // And back: the 22:00 to 01:00 event keeps its times.
    s.SetPosition(0);
    TEventsLauncher other;
    // Loading into a second launcher must give equal events, and the 22:00 to 01:00 window
    // survives even though off is earlier in the day than on.
    other.LoadFromStream(s);
    ASSERT_EQ(other.EventsCount(), 2);
    auto* show2 = dynamic_cast<TEventLaunchShow*>(other.getEvents(0));
    ASSERT_NE(show2, nullptr);
    EXPECT_EQ(show2->GetDescription(), "Opening <show> & \"more\"");
    EXPECT_EQ(show2->GetShow(), 2);
    EXPECT_EQ(show2->GetHardwareID(), "00:11:22:33:44:55");
    EXPECT_EQ(show2->Schedule().GetRepeatDays(), (TRepeatDays{rdMonday, rdTuestday}));
    EXPECT_EQ(show2->Schedule().GetTimeOn(), EncodeTime(22, 0));
    EXPECT_EQ(show2->Schedule().GetTimeOff(), EncodeTime(1, 0));
    auto* media2 = dynamic_cast<TEventMedia*>(other.getEvents(1));
    ASSERT_NE(media2, nullptr);
    EXPECT_EQ(media2->GetFileName(), "/clips/a b.mp4");
    EXPECT_EQ(media2->GetAudioStream(), 0);
    EXPECT_EQ(media2->GetVideoStream(), -1);
    EXPECT_FALSE(media2->GetLoop());
    // A loaded event belongs to the launcher that loaded it.
    EXPECT_EQ(media2->EventsLauncher(), &other);
}

TEST_F(SchFile, HostileAndOddDocumentsLoadWhatTheyHold) {
    // NaN and infinity in the stored hex form, for the case of times that are not finite.
    const std::string nan = Hex(std::numeric_limits<double>::quiet_NaN());
    const std::string inf = Hex(std::numeric_limits<double>::infinity());
    struct Case {
        const char* Name;
        std::vector<std::string> Lines;
        int Events;
        std::function<void(TEventsLauncher&)> Check;
    };
    // Each document must load without throwing and yield only what it holds. A count of 2147483647
    // with one entry gives one event. Reading stops at the first missing ChildN, so Child2 after a
    // gap is not read. An unknown kind is skipped while later entries still load, and a negative
    // count loads nothing.
    const Case cases[] = {
        {"count far beyond the entries",
         {"<Scheduler>", "<Childs Childrens=\"2147483647\">",
          "<Child0 EventType=\"TEventLaunchShow\" Description=\"x\">",
          Show("Show=\"4\"", "Repeat=\"rdFriday\""), "</Child0>", "</Childs>", "</Scheduler>"},
         1,
         [](TEventsLauncher& l) {
             // The Show attribute and the single Repeat day come through despite the far-off
             // count.
             EXPECT_EQ(static_cast<TEventLaunchShow*>(l.getEvents(0))->GetShow(), 4);
             EXPECT_EQ(l.getEvents(0)->Schedule().GetRepeatDays(), TRepeatDays{rdFriday});
         }},
        {"count beyond, entry missing in between",
         {"<Scheduler>", "<Childs Childrens=\"3\">", "<Child0 EventType=\"TEventMedia\"/>",
          "<Child2 EventType=\"TEventMedia\"/>", "</Childs>", "</Scheduler>"},
         1,
         nullptr},
        {"unknown kind skipped, no schedule or data keeps defaults",
         {"<Other>", "<Childs Childrens=\"2\">", "<Child0 EventType=\"TEventRocket\"/>",
          "<Child1 EventType=\"TEventMedia\"/>", "</Childs>", "</Other>"},
         1,
         [](TEventsLauncher& l) {
             auto* m = static_cast<TEventMedia*>(l.getEvents(0));
             // With no Schedule element the event runs every day; with no Data element it keeps
             // the media defaults, with Loop on and an empty description.
             EXPECT_EQ(m->Schedule().GetRepeatDays(), TRepeatDays::All());
             EXPECT_EQ(m->GetVideoWindow(), TVideoWindow{});
             EXPECT_TRUE(m->GetLoop());
             EXPECT_EQ(m->GetDescription(), "");
         }},
        {"times that are not finite read as midnight",
         {"<Scheduler>", "<Childs Childrens=\"1\">", "<Child0 EventType=\"TEventMedia\">",
          Show("VideoWindow=\"10,20\" Audio=\"-7\"",
               "Repeat=\"[rdSaturday, rdSunday]\" TimeOn=\"" + nan + "\" TimeOff=\"" + inf + "\""),
          "</Child0>", "</Childs>", "</Scheduler>"},
         1,
         [](TEventsLauncher& l) {
             auto* m = static_cast<TEventMedia*>(l.getEvents(0));
             EXPECT_EQ(m->Schedule().GetTimeOn(), 0.0);
             EXPECT_EQ(m->Schedule().GetTimeOff(), 0.0);
             // The bracketed, spaced day list reads as Saturday and Sunday.
             EXPECT_EQ(m->Schedule().GetRepeatitions(), "Weekend");
             // A short window keeps the defaults it lacks.
             EXPECT_EQ(m->GetVideoWindow(), (TVideoWindow{10, 20, 200, 100, false, false}));
             // A negative audio stream of -7 reads as -1.
             EXPECT_EQ(m->GetAudioStream(), -1);
         }},
        {"no Childs at all", {"<Scheduler/>"}, 0, nullptr},
        {"negative count",
         {"<Scheduler>", "<Childs Childrens=\"-5\">", "<Child0 EventType=\"TEventMedia\"/>", "</Childs>",
          "</Scheduler>"},
         0,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TEventsLauncher l;
        auto s = Doc(c.Lines);
        ASSERT_NO_THROW(l.LoadFromStream(s));
        ASSERT_EQ(l.EventsCount(), c.Events);
        if (c.Check) c.Check(l);
    }
}

TEST_F(SchFile, AFailedLoadLeavesTheRunningListAlone) {
    auto* a = Add("a", TRepeatDays::All(), EncodeTime(8, 0), EncodeTime(9, 0));
    Run(Monday(8, 10), 2);
    // Each bad document must throw and leave the list, the event object and its running state as
    // they were, whether it fails in a later entry or is not a document at all.
    const std::vector<std::vector<std::string>> bad = {
        // an unknown day in the second entry
        {"<Scheduler>", "<Childs Childrens=\"2\">", "<Child0 EventType=\"TEventMedia\"/>",
         "<Child1 EventType=\"TEventMedia\">", "<Schedule Repeat=\"rdMonday,rdFunday\"/>", "</Child1>",
         "</Childs>", "</Scheduler>"},
        // not a document
        {"Scheduler"},
    };
    for (const auto& lines : bad) {
        auto s = Doc(lines);
        EXPECT_THROW(L.LoadFromStream(s), foundation::Exception);
        ASSERT_EQ(L.EventsCount(), 1);
        EXPECT_EQ(L.getEvents(0), a);
        EXPECT_TRUE(a->Executing());
    }
    // A missing file also throws (any std::exception is accepted here), and the list stays as it
    // was.
    EXPECT_THROW(L.LoadFromFile("/nonexistent/lumacue.sch"), std::exception);
    EXPECT_EQ(L.EventsCount(), 1);

    // A good load replaces the list, stopping what ran.
    auto s = Doc({"<Scheduler>", "<Childs Childrens=\"1\">", "<Child0 EventType=\"TEventMedia\"/>",
                  "</Childs>", "</Scheduler>"});
    L.LoadFromStream(s);
    // The good load stops a first, logging the stop at 08:10:02, and then replaces the list.
    EXPECT_EQ(Log.back(), "a stop@08:10:02");
    ASSERT_EQ(L.EventsCount(), 1);
    EXPECT_NE(dynamic_cast<TEventMedia*>(L.getEvents(0)), nullptr);
}

TEST_F(SchFile, RepeatText) {
    EXPECT_EQ(RepeatDaysToString({rdMonday, rdTuestday}), "rdMonday,rdTuestday");
    EXPECT_EQ(RepeatDaysToString({}), "");
    EXPECT_EQ(RepeatDaysToString(TRepeatDays::All()),
              "rdSunday,rdMonday,rdTuestday,rdWednesday,rdThursday,rdFriday,rdSaturday");
    // Parsing accepts brackets, spaces and any order, and sets compare equal however they were
    // listed; saving always lists the days Sunday first.
    EXPECT_EQ(StringToRepeatDays("[rdSaturday,rdSunday]"), (TRepeatDays{rdSunday, rdSaturday}));
    EXPECT_EQ(StringToRepeatDays(" rdFriday , rdMonday "), (TRepeatDays{rdMonday, rdFriday}));
    EXPECT_EQ(StringToRepeatDays("[]"), TRepeatDays{});
    // Only the day names that saving writes are accepted, so rdTuesday is refused; an empty item
    // between commas also throws, while [] gives the empty set.
    EXPECT_THROW(StringToRepeatDays("rdTuesday"), foundation::Exception);
    EXPECT_THROW(StringToRepeatDays("rdMonday,,rdFriday"), foundation::Exception);
}

TEST_F(SchFile, SaveToFileReplacesTheFile) {
    const std::string path = ::testing::TempDir() + "lumacue-sched-" + std::to_string(::getpid()) + ".sch";
    L.AddEvent<TEventMedia>();
    L.SaveToFile(path);
    L.AddEvent<TEventLaunchShow>();
    // The second save overwrites the first, so loading gives two events, not three.
    L.SaveToFile(path);
    TEventsLauncher other;
    other.LoadFromFile(path);
    EXPECT_EQ(other.EventsCount(), 2);
    std::remove(path.c_str());
}

} // namespace

namespace {

// An independent reader of the saved file.
TEST_F(SchFile, XmllintReadsTheSavedFile) {
    // Skips rather than fails when xmllint is not on the path.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed (Debian package libxml2-utils)";
    const std::string path = ::testing::TempDir() + "lumacue-lint-" + std::to_string(::getpid()) + ".sch";
    L.AddEvent<TEventLaunchShow>()->SetDescription("a & <b>");
    L.AddEvent<TEventMedia>();
    L.SaveToFile(path);
    auto xpath = [&](const std::string& expr) {
        std::string out;
        // Each query runs xmllint with its error output joined in, so a parse failure shows up in
        // the compared text; every answer ends with a newline.
        FILE* p = ::popen(("xmllint --xpath '" + expr + "' '" + path + "' 2>&1").c_str(), "r");
        char buf[256];
        size_t n;
        while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        if (p) ::pclose(p);
        return out;
    };
    EXPECT_EQ(xpath("string(/Scheduler/Childs/@Childrens)"), "2\n");
    EXPECT_EQ(xpath("name(/Scheduler/Childs/*[1])"), "Child0\n");
    EXPECT_EQ(xpath("name(/Scheduler/Childs/*[2])"), "Child1\n");
    // Reading the description back unescaped shows that the saved escaping is valid XML.
    EXPECT_EQ(xpath("string(/Scheduler/Childs/Child0/@Description)"), "a & <b>\n");
    EXPECT_EQ(xpath("string(/Scheduler/Childs/Child1/Schedule/@Repeat)"),
              "rdSunday,rdMonday,rdTuestday,rdWednesday,rdThursday,rdFriday,rdSaturday\n");
    std::remove(path.c_str());
}

} // namespace

// Schedules on a wall clock that follows a real zone: the daylight-saving changes, midnight, and a
// start inside the window, in two zones whose changes fall on different days and hours.
class TZoneScope {
public:
    // Sets TZ for the scope and calls tzset so the C library's local time follows it; the
    // destructor restores the old value, or removes TZ if it was unset.
    explicit TZoneScope(const char* ATZ) {
        if (const char* old = std::getenv("TZ")) FOld = old;
        FHad = std::getenv("TZ") != nullptr;
        ::setenv("TZ", ATZ, 1);
        ::tzset();
    }
    ~TZoneScope() {
        if (FHad)
            ::setenv("TZ", FOld.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string FOld;
    bool FHad = false;
};

// Milliseconds since the Unix epoch for a UTC date and time; subtracting 25569 turns the day count
// into Unix days.
int64_t UtcMs(int y, int mo, int d, int h, int mi, int s = 0) {
    return int64_t(platform::EncodeDate(y, mo, d) - 25569) * 86400000 + ((h * 60 + mi) * 60 + s) * 1000;
}

TEST_F(Launcher, SchedulesAcrossDaylightSavingAndMidnightInRealZones) {
    struct Zone {
        const char* TZ;
        int64_t SpringAt0158; // local 01:58 on the spring-forward day (02:00 becomes 03:00)
        int RepeatHour;       // the local hour the autumn change repeats
        int64_t AutumnAtR28;  // local RepeatHour:28, the first time
        int64_t Monday2159;   // local 21:59:59 on an ordinary Monday
    };
    const Zone zones[] = {
        {"Europe/Madrid", UtcMs(2026, 3, 29, 0, 58), 2, UtcMs(2026, 10, 25, 0, 28),
         UtcMs(2026, 1, 12, 20, 59, 59)},
        {"America/New_York", UtcMs(2026, 3, 8, 6, 58), 1, UtcMs(2026, 11, 1, 5, 28),
         UtcMs(2026, 1, 13, 2, 59, 59)},
    };
    // One hour and one minute, in milliseconds.
    const int64_t H = 3600000, M = 60000;
    for (const Zone& z : zones) {
        // GTEST_SKIP returns from the whole test, so a zone without a data file skips it and every
        // zone after it.
        if (!std::ifstream(std::string("/usr/share/zoneinfo/") + z.TZ))
            GTEST_SKIP() << "no zone data (tzdata)";
        TZoneScope zone(z.TZ);
        const int R = z.RepeatHour;
        auto at = [](int h, int m, int s = 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", h, m, s);
            return std::string(buf);
        };
        struct Case {
            const char* Name;
            bool NeedStop;
            TDateTime On, Off;
            int64_t From;
            int Seconds;
            std::vector<std::string> Expected;
        };
        // In the spring cases the clock starts at 01:58:00.5 local time and 02:00 to 03:00 never
        // shows. An on time of 02:30 therefore starts at the first tick after the jump, 03:00:00,
        // and a window wholly inside the gap starts there and stops on the next tick. In the
        // autumn cases, 7200 s from R:28 pass R:30 twice, yet the event starts and stops only
        // once, on the first pass.
        const Case cases[] = {
            {"start in the spring gap",
             true,
             EncodeTime(2, 30),
             EncodeTime(4, 0),
             z.SpringAt0158,
             300,
             {"e start@03:00:00"}},
            {"start in the gap, no stop time",
             false,
             EncodeTime(2, 30),
             0,
             z.SpringAt0158,
             300,
             {"e start@03:00:00"}},
            {"whole window in the gap",
             true,
             EncodeTime(2, 10),
             EncodeTime(2, 40),
             z.SpringAt0158,
             300,
             {"e start@03:00:00", "e stop@03:00:01"}},
            {"stop in the gap",
             true,
             EncodeTime(1, 0),
             EncodeTime(2, 30),
             z.SpringAt0158,
             300,
             {"e start@01:58:00", "e stop@03:00:00"}},
            {"start in the repeated hour",
             true,
             EncodeTime(R, 30),
             EncodeTime(R, 45),
             z.AutumnAtR28,
             7200,
             {"e start@" + at(R, 30), "e stop@" + at(R, 45)}},
            {"repeated hour, no stop time",
             false,
             EncodeTime(R, 30),
             0,
             z.AutumnAtR28,
             7200,
             {"e start@" + at(R, 30)}},
            {"window across midnight",
             true,
             EncodeTime(22, 0),
             EncodeTime(2, 0),
             z.Monday2159,
             4 * 3600 + 2,
             {"e start@22:00:00", "e stop@02:00:00"}},
            {"switched on inside, before midnight",
             true,
             EncodeTime(22, 0),
             EncodeTime(2, 0),
             z.Monday2159 + 90 * M + 1000,
             5,
             {"e start@23:30:00"}},
            {"switched on inside, after midnight",
             true,
             EncodeTime(22, 0),
             EncodeTime(2, 0),
             z.Monday2159 + 3 * H + 1000,
             5,
             {"e start@01:00:00"}},
            {"switched on inside its window",
             true,
             EncodeTime(8, 0),
             EncodeTime(9, 0),
             z.Monday2159 + 10 * H + 20 * M + 1000,
             5,
             {"e start@08:20:00"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(z.TZ) + ": " + c.Name);
            L.SetActive(false);
            // Clears the launcher and the log before each case, so one zone's cases cannot leak
            // into the next.
            L.Clear();
            Log.clear();
            if (c.NeedStop)
                Add("e", TRepeatDays::All(), c.On, c.Off);
            else
                Add<TLogOnceEvent>("e", TRepeatDays::All(), c.On, c.Off);
            Loop.SetUtcNow(c.From + 500 - 1000); // the first tick falls on the given second and a half
            L.SetActive(true);
            Loop.Advance(int64_t(c.Seconds) * 1000);
            EXPECT_EQ(Log, c.Expected);
        }
    }
    // Nothing in any zone may reach the error boundary.
    EXPECT_TRUE(Errors.empty());
}
