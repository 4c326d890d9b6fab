#include "scheduler/EventsLauncher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/Text.h"
#include "platform/ErrorBoundary.h"

namespace scheduler {

using foundation::Exception;
using foundation::IPtr;
using foundation::IXMLNode;

namespace {

const char* const DayNames[7] = {"rdSunday",   "rdMonday", "rdTuestday", "rdWednesday",
                                 "rdThursday", "rdFriday", "rdSaturday"};
const char* const DayTexts[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Hour and minute of a stored time, the way the clock check compares them.
int MinuteOfDay(TDateTime t) {
    return platform::MilliSecondOfDay(t) / 60000;
}

double TimeOfDay(TDateTime t) {
    return platform::MilliSecondOfDay(t) / 86400000.0;
}

constexpr int64_t MinutesPerDay = 1440;
// A forward jump of the wall clock up to this long is caught up minute by minute (the
// spring-forward hour, a loop held up); a longer one is a changed clock or a machine that slept.
constexpr int64_t MaxCatchUpMinutes = 90;

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Sunday 0 ... Saturday 6 of a day number of the date-time form (day 0 was a Saturday).
int DayOfWeek(int64_t Day) {
    return int(((Day + 6) % 7 + 7) % 7);
}

std::vector<TEventClass>& Registry() {
    static std::vector<TEventClass> r;
    return r;
}

// A stored time that is not a finite number reads as midnight.
TDateTime ReadTime(IXMLNode* ANode, const char* AName, TDateTime ADefault) {
    auto a = ANode->Attribute(AName);
    if (!a) return ADefault;
    const double v = a->GetAsFloat();
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

std::string RepeatDaysToString(TRepeatDays Days) {
    std::string r;
    for (int d = 0; d < 7; ++d)
        if (Days.Has(d)) {
            if (!r.empty()) r += ',';
            r += DayNames[d];
        }
    return r;
}

TRepeatDays StringToRepeatDays(const std::string& Text) {
    std::string s = Trim(Text);
    if (!s.empty() && s.front() == '[') s.erase(0, 1);
    if (!s.empty() && s.back() == ']') s.pop_back();
    TRepeatDays r;
    if (Trim(s).empty()) return r;
    for (const std::string& part : foundation::SplitText(s, ',')) {
        const std::string name = Trim(part);
        const auto it =
            std::find_if(std::begin(DayNames), std::end(DayNames), [&](const char* n) { return name == n; });
        if (it == std::end(DayNames)) throw Exception("Invalid day name in \"Repeat\": " + name);
        r.Include(TRepeatDay(it - std::begin(DayNames)));
    }
    return r;
}

// --- TEventSchedule -------------------------------------------------------------------------------

TEventSchedule::TEventSchedule(TEvent* AEvent) : FEvent(AEvent) {}

void TEventSchedule::SetRepeatDays(TRepeatDays Value) {
    if (Value == FRepeatDays) return;
    FRepeatDays = Value;
    FEvent->FStartedFor = TEvent::NoMinute; // a changed schedule may start again today
    FEvent->DoChange();
}

void TEventSchedule::SetTimeOn(TDateTime Value) {
    if (Value == FTimeOn) return;
    FTimeOn = Value;
    FEvent->FStartedFor = TEvent::NoMinute;
    if (FTimeOn > FTimeOff) FTimeOff = FTimeOn + 1.0 / 24;
    FEvent->DoChange();
}

void TEventSchedule::SetTimeOff(TDateTime Value) {
    if (Value == FTimeOff) return;
    FTimeOff = Value;
    FEvent->FStartedFor = TEvent::NoMinute;
    FEvent->DoChange();
}

std::string TEventSchedule::GetTime(TDateTime ATime) {
    const auto t = platform::DecodeDateTime(ATime);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2d : %.2d", t.Hour, t.Minute);
    return buf;
}

std::string TEventSchedule::GetRepeatitions() const {
    if (FRepeatDays == TRepeatDays::All()) return "Everyday";
    if (FRepeatDays == TRepeatDays{rdMonday, rdTuestday, rdWednesday, rdThursday, rdFriday})
        return "From Moday to Friday";
    if (FRepeatDays == TRepeatDays{rdSaturday, rdSunday}) return "Weekend";
    std::string r;
    for (int d = 0; d < 7; ++d)
        if (FRepeatDays.Has(d)) r += std::string(DayTexts[d]) + " ";
    return Trim(r);
}

std::string TEventSchedule::ToString() const {
    std::string r = GetRepeatitions() + " at " + GetTime(FTimeOn);
    if (FEvent->NeedStopTime()) r += " until " + GetTime(FTimeOff);
    return r;
}

// --- TEvent ---------------------------------------------------------------------------------------

TEvent::TEvent(TEventsLauncher* AEventsLauncher) : FEventsLauncher(AEventsLauncher), FSchedule(this) {}

TEvent::~TEvent() {
    // The kind's part is gone by now, so its DoStop cannot run from here: kinds stop themselves
    // in their own destructors. What is left is the bookkeeping.
    FExecuting = false;
    if (FEventsLauncher) FEventsLauncher->Unlist(this);
}

void TEvent::SetDescription(const std::string& Value) {
    if (Value == FDescription) return;
    FDescription = Value;
    DoChange();
}

void TEvent::NotifyLauncher() {}

void TEvent::Execute() {
    if (FExecuted) return;
    FExecuted = true;
    // Still running because its stop minute was missed: starting again would orphan what runs.
    if (FExecuting) return;
    FActualExecuted = true;
    DoExecute();
    if (NeedStopTime()) FExecuting = true;
}

void TEvent::StopExecution() {
    if (!FExecuting) return;
    FExecuting = false;
    FExecuted = false;
    if (FActualExecuted) {
        FActualExecuted = false;
        DoStop();
    }
}

int32_t TEvent::EventTypeIndex() const {
    const std::string type = EventType();
    for (int32_t i = 0; i < TEventsLauncher::EventTypesCount(); ++i)
        if (TEventsLauncher::getEventTypes(i) == type) return i;
    return -1;
}

int32_t TEvent::GetEventIndex() const {
    return FEventsLauncher ? FEventsLauncher->IndexOf(this) : -1;
}

void TEvent::SetEventIndex(int32_t Value) {
    if (!FEventsLauncher) return;
    auto& list = FEventsLauncher->FEvents;
    const int32_t from = GetEventIndex();
    if (from < 0 || Value < 0 || Value >= int32_t(list.size()) || Value == from) return;
    list.erase(list.begin() + from);
    list.insert(list.begin() + Value, this);
}

// --- TEventsLauncher ------------------------------------------------------------------------------

TEventsLauncher::TEventsLauncher() {
    FTimerTick.OnTimer = [this] { CheckClock(); };
}

TEventsLauncher::~TEventsLauncher() {
    FTimerTick.SetEnabled(false);
    Clear();
}

void TEventsLauncher::Clear() {
    while (!FEvents.empty())
        DeleteEvent(FEvents.back());
}

TEvent* TEventsLauncher::AddEvent(TEventClass AEventClass) {
    if (!AEventClass || !AEventClass->Create) return nullptr;
    return AEventClass->Create(this);
}

TEvent* TEventsLauncher::AddEvent(const std::string& AEventType) {
    for (TEventClass c : Registry())
        if (c->EventType == AEventType) return AddEvent(c);
    return nullptr;
}

TEvent* TEventsLauncher::AddEvent(int32_t AEventTypeIndex) {
    return AddEvent(EventClass(AEventTypeIndex));
}

TEvent* TEventsLauncher::AddEvent(TEvent* AEvent) {
    if (AEvent && IndexOf(AEvent) < 0) {
        FEvents.push_back(AEvent);
        ++FListVersion;
    }
    return AEvent;
}

void TEventsLauncher::DeleteEvent(TEvent* AEvent) {
    if (!AEvent || IndexOf(AEvent) < 0) return;
    AEvent->StopExecution();
    delete AEvent; // leaves the list itself
}

void TEventsLauncher::DeleteEvent(int32_t Index) {
    if (Index >= 0 && Index < EventsCount()) DeleteEvent(FEvents[size_t(Index)]);
}

TEvent* TEventsLauncher::getEvents(int32_t Index) const {
    if (Index < 0 || Index >= EventsCount())
        throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
    return FEvents[size_t(Index)];
}

int32_t TEventsLauncher::IndexOf(const TEvent* AEvent) const {
    const auto it = std::find(FEvents.begin(), FEvents.end(), AEvent);
    return it == FEvents.end() ? -1 : int32_t(it - FEvents.begin());
}

void TEventsLauncher::Unlist(TEvent* AEvent) {
    std::erase(FEvents, AEvent);
    ++FListVersion;
}

void TEventsLauncher::RegisterEventType(TEventClass AClassType) {
    if (!AClassType) return;
    auto& r = Registry();
    if (std::find(r.begin(), r.end(), AClassType) == r.end()) r.push_back(AClassType);
}

void TEventsLauncher::RegisterEventTypes(std::initializer_list<TEventClass> AClassTypes) {
    for (TEventClass c : AClassTypes)
        RegisterEventType(c);
}

std::string TEventsLauncher::getEventTypes(int32_t Index) {
    TEventClass c = EventClass(Index);
    return c ? c->EventType : std::string();
}

int32_t TEventsLauncher::EventTypesCount() {
    return int32_t(Registry().size());
}

TEventClass TEventsLauncher::EventClass(int32_t Index) {
    if (Index < 0 || Index >= EventTypesCount()) return nullptr;
    return Registry()[size_t(Index)];
}

void TEventsLauncher::ClearEventTypes() {
    Registry().clear();
}

// --- Running --------------------------------------------------------------------------------------

void TEventsLauncher::SetActive(bool Value) {
    if (Value == FActive) return;
    FActive = Value;
    FTimerTick.SetEnabled(Value);
    // Switched on again, an event inside its window starts again.
    FLastMinute = TEvent::NoMinute;
    for (TEvent* e : FEvents) {
        e->FStartedFor = TEvent::NoMinute;
        e->FStopDue = false;
    }
    if (!Value) {
        const auto events = FEvents;
        for (TEvent* e : events)
            if (IndexOf(e) >= 0 && e->FExecuting) StopEvent(e);
    }
}

void TEventsLauncher::StartEvent(TEvent* AEvent, int64_t AOccurrence) {
    AEvent->FStartedFor = AOccurrence;
    AEvent->Execute();
    if (OnEventEvent) OnEventEvent(AEvent, eiExecute);
}

void TEventsLauncher::StopEvent(TEvent* AEvent) {
    AEvent->FStopDue = false;
    AEvent->StopExecution();
    if (OnEventEvent) OnEventEvent(AEvent, eiStopped);
}

bool TEventsLauncher::PassMinute(TEvent* e, int64_t AMinute, bool& AStarted,
                                 const std::function<bool()>& AGone) {
    const auto& s = e->Schedule();
    const int64_t day = FloorDiv(AMinute, MinutesPerDay);
    const int minute = int(AMinute - day * MinutesPerDay);
    if (s.GetRepeatDays().Has(DayOfWeek(day)) && minute == MinuteOfDay(s.GetTimeOn()) && !e->FExecuting &&
        e->FStartedFor != AMinute) {
        e->FExecuted = false; // set in another minute
        StartEvent(e, AMinute);
        AStarted = true;
        if (AGone()) return false;
    }
    if (e->NeedStopTime() && minute == MinuteOfDay(s.GetTimeOff()) && e->FExecuting) {
        if (AStarted)
            e->FStopDue = true;
        else
            StopEvent(e);
        if (AGone()) return false;
    }
    return true;
}

void TEventsLauncher::CheckClock() {
    // An action that runs the loop in place (a player being stopped) lets the timer fire again.
    if (FChecking) return;
    FChecking = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FChecking};

    const auto now = platform::LocalNow();
    const int minute = now.Hour * 60 + now.Minute;
    const double t = now.TimeOfDay();
    const int64_t today = int64_t(platform::EncodeDate(now.Year, now.Month, now.Day));
    const int64_t at = today * MinutesPerDay + minute;
    const int64_t last = std::exchange(FLastMinute, at);
    const bool catchUp = last != TEvent::NoMinute && at - last > 1 && at - last <= MaxCatchUpMinutes;
    const int yesterday = (now.DayOfWeek + 6) % 7;
    // A handler or an action may add or delete events: once the list changed, each one is looked
    // up again before use.
    const auto events = FEvents;
    const uint64_t version = FListVersion;
    auto gone = [&](TEvent* e) { return FListVersion != version && IndexOf(e) < 0; };
    for (TEvent* e : events) {
        if (gone(e)) continue;
        // One event's failure is reported and the others still run.
        platform::Guarded([&] {
            if (e->FStopDue) {
                e->FStopDue = false;
                if (e->FExecuting) StopEvent(e);
                if (gone(e)) return;
            }
            bool startedNow = false;
            if (catchUp) {
                const std::function<bool()> isGone = [&] { return gone(e); };
                for (int64_t m = last + 1; m < at; ++m)
                    if (!PassMinute(e, m, startedNow, isGone)) return;
            }
            const auto& s = e->Schedule();
            const bool needStop = e->NeedStopTime();
            const int on = MinuteOfDay(s.GetTimeOn());
            const int off = MinuteOfDay(s.GetTimeOff());
            const bool onToday = s.GetRepeatDays().Has(now.DayOfWeek);
            if (onToday && minute == on) {
                if (!e->FExecuted && e->FStartedFor != today * MinutesPerDay + on) {
                    StartEvent(e, today * MinutesPerDay + on);
                    startedNow = true;
                }
            } else {
                if (onToday) e->FExecuted = false;
                // Found inside its window (switched on late, or after a clock change): it starts at
                // once. A window that crosses midnight began yesterday when now is before its end.
                if (needStop && !e->FExecuting && !startedNow) {
                    const double tOn = TimeOfDay(s.GetTimeOn()), tOff = TimeOfDay(s.GetTimeOff());
                    int64_t occurrence = TEvent::NoMinute;
                    if (tOn < tOff) {
                        if (onToday && tOn < t && t < tOff) occurrence = today * MinutesPerDay + on;
                    } else if (tOn > tOff) {
                        if (onToday && tOn < t)
                            occurrence = today * MinutesPerDay + on;
                        else if (s.GetRepeatDays().Has(yesterday) && t < tOff)
                            occurrence = (today - 1) * MinutesPerDay + on;
                    }
                    if (occurrence != TEvent::NoMinute && occurrence != e->FStartedFor) {
                        StartEvent(e, occurrence);
                        startedNow = true;
                    }
                }
            }
            if (gone(e)) return;
            // Stopped at a later tick than the start, so that an event whose two times fall in one
            // minute runs for a moment; and not started again within that minute.
            if (needStop && minute == off && e->FExecuting && !startedNow) {
                StopEvent(e);
                if (!gone(e) && minute == on) e->FExecuted = true;
            }
        });
    }
}

// --- The scheduler file ---------------------------------------------------------------------------

IPtr<IXMLNode> TEventsLauncher::BuildDocument() {
    IPtr<IXMLNode> root = foundation::CreateXMLNode(nullptr);
    root->SetNodeName("Scheduler");
    IPtr<IXMLNode> childs = root->AddChild("Childs");
    childs->AddAttribute("Childrens")->SetAsInt(EventsCount());
    for (int32_t i = 0; i < EventsCount(); ++i) {
        TEvent* e = FEvents[size_t(i)];
        IPtr<IXMLNode> n = childs->AddChild("Child" + std::to_string(i));
        n->AddAttribute("EventType")->SetAsStr(e->ClassType()->ClassName);
        n->AddAttribute("Description")->SetAsStr(e->GetDescription());
        IPtr<IXMLNode> s = n->AddChild("Schedule");
        s->AddAttribute("Repeat")->SetAsStr(RepeatDaysToString(e->Schedule().GetRepeatDays()));
        s->AddAttribute("TimeOn")->SetAsFloat(e->Schedule().GetTimeOn());
        s->AddAttribute("TimeOff")->SetAsFloat(e->Schedule().GetTimeOff());
        e->SaveDataToXML(n->AddChild("Data").get());
    }
    return root;
}

void TEventsLauncher::SaveToFile(const std::string& AFile) {
    BuildDocument()->SaveToFile(AFile); // replaced only once completely written
}

void TEventsLauncher::SaveToStream(foundation::TStream& AStream) {
    BuildDocument()->SaveToStream(AStream);
}

void TEventsLauncher::LoadFromFile(const std::string& AFile) {
    IPtr<IXMLNode> root = foundation::CreateXMLNode(nullptr);
    root->LoadFromFile(AFile);
    ReadDocument(root.get());
}

void TEventsLauncher::LoadFromStream(foundation::TStream& AStream) {
    IPtr<IXMLNode> root = foundation::CreateXMLNode(nullptr);
    root->LoadFromStream(AStream);
    ReadDocument(root.get());
}

void TEventsLauncher::ReadDocument(IXMLNode* ARoot) {
    // Read into a launcher of its own, so that a file failing halfway leaves the running list
    // as it was.
    TEventsLauncher loaded;
    if (IPtr<IXMLNode> childs = ARoot->Child("Childs")) {
        int32_t count = 0;
        if (auto a = childs->Attribute("Childrens")) count = a->GetAsInt();
        // A count beyond the entries present is not believed: at most one event per child node.
        count = std::min(count, childs->ChildCount());
        for (int32_t i = 0; i < count; ++i) {
            // Saved files hold the entries in order: the one at position i is looked at first,
            // so that a long list is not searched by name for every entry.
            const std::string name = "Child" + std::to_string(i);
            IPtr<IXMLNode> n = childs->Child(i);
            if (!n || n->GetNodeName() != name) n = childs->Child(name);
            if (!n) continue;
            auto type = n->Attribute("EventType");
            if (!type) continue;
            TEventClass cls = nullptr;
            for (TEventClass c : Registry())
                if (c->ClassName == type->GetAsStr()) {
                    cls = c;
                    break;
                }
            if (!cls) continue;
            TEvent* e = loaded.AddEvent(cls);
            if (auto d = n->Attribute("Description")) e->SetDescription(d->GetAsStr());
            if (IPtr<IXMLNode> s = n->Child("Schedule")) {
                auto& sch = e->Schedule();
                if (auto r = s->Attribute("Repeat")) sch.SetRepeatDays(StringToRepeatDays(r->GetAsStr()));
                // TimeOn first: its setter may move TimeOff, which is then read as saved.
                sch.SetTimeOn(ReadTime(s.get(), "TimeOn", sch.GetTimeOn()));
                sch.SetTimeOff(ReadTime(s.get(), "TimeOff", sch.GetTimeOff()));
            }
            if (IPtr<IXMLNode> d = n->Child("Data")) e->LoadDataFromXML(d.get());
        }
    }
    Clear();
    for (TEvent* e : loaded.FEvents) {
        e->FEventsLauncher = this;
        FEvents.push_back(e);
    }
    ++FListVersion;
    loaded.FEvents.clear();
}

} // namespace scheduler
