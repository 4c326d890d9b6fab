// Scheduled events: the launcher that checks the clock once a second and starts and stops its
// events, the event base with its days and times, the registry of event kinds and the ".sch" file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Streams.h"
#include "foundation/XML.Intf.h"
#include "platform/Loop.h"
#include "platform/WallClock.h"

namespace scheduler {

using platform::TDateTime;

enum TRepeatDay : uint8_t { rdSunday, rdMonday, rdTuestday, rdWednesday, rdThursday, rdFriday, rdSaturday };

// A set of days, one bit per TRepeatDay.
class TRepeatDays {
public:
    constexpr TRepeatDays() = default;
    constexpr TRepeatDays(std::initializer_list<TRepeatDay> Days) {
        for (auto d : Days)
            Include(d);
    }
    static constexpr TRepeatDays FromBits(uint8_t Bits) {
        TRepeatDays r;
        r.FBits = Bits & 0x7F;
        return r;
    }
    static constexpr TRepeatDays All() { return FromBits(0x7F); }
    constexpr bool Has(int Day) const { return Day >= 0 && Day < 7 && (FBits >> Day) & 1; }
    constexpr void Include(TRepeatDay Day) { FBits |= uint8_t(1u << Day); }
    constexpr void Exclude(TRepeatDay Day) { FBits &= uint8_t(~(1u << Day)); }
    constexpr uint8_t Bits() const { return FBits; }
    friend constexpr bool operator==(TRepeatDays, TRepeatDays) = default;

private:
    uint8_t FBits = 0;
};

// The file form: day names in day order joined by commas ("rdMonday,rdTuestday"); reading takes
// them in any order, with or without brackets and spaces, and raises on an unknown name.
std::string RepeatDaysToString(TRepeatDays Days);
TRepeatDays StringToRepeatDays(const std::string& Text);

class TEvent;
class TEventsLauncher;

// What a kind of event is: its class name (the file's "EventType"), its display name, whether
// it runs until a stop time, and how to make one.
struct TEventClassInfo {
    std::string ClassName;
    std::string EventType;
    bool NeedStopTime = false;
    std::function<TEvent*(TEventsLauncher*)> Create;
};
using TEventClass = const TEventClassInfo*;

// The one descriptor of kind T (T provides ClassEventType() and ClassNeedStopTime()).
template <class T> TEventClass EventClassOf();

class TEventSchedule {
public:
    explicit TEventSchedule(TEvent* AEvent);

    TRepeatDays GetRepeatDays() const { return FRepeatDays; }
    void SetRepeatDays(TRepeatDays Value);
    TDateTime GetTimeOn() const { return FTimeOn; }
    void SetTimeOn(TDateTime Value);
    TDateTime GetTimeOff() const { return FTimeOff; }
    void SetTimeOff(TDateTime Value);

    std::string ToString() const;
    std::string GetRepeatitions() const;
    static std::string GetTime(TDateTime ATime);

private:
    TEvent* FEvent;
    TRepeatDays FRepeatDays = TRepeatDays::All();
    TDateTime FTimeOn = 0;
    TDateTime FTimeOff = 0;
};

class TEvent {
public:
    explicit TEvent(TEventsLauncher* AEventsLauncher);
    // A running event is stopped first; then it leaves its launcher's list.
    virtual ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Execute();
    void StopExecution();
    void EditVaues() { DoEditValues(); }
    int32_t EventTypeIndex() const;

    const std::string& GetDescription() const { return FDescription; }
    void SetDescription(const std::string& Value);
    TEventSchedule& Schedule() { return FSchedule; }
    const TEventSchedule& Schedule() const { return FSchedule; }
    bool Executing() const { return FExecuting; }
    bool Executed() const { return FExecuted; }
    std::string Details() { return GetDetails(); }
    int32_t GetEventIndex() const;
    void SetEventIndex(int32_t Value);
    TEventsLauncher* EventsLauncher() const { return FEventsLauncher; }

    virtual TEventClass ClassType() const = 0;
    std::string EventType() const { return ClassType()->EventType; }
    bool NeedStopTime() const { return ClassType()->NeedStopTime; }

    // Overridable, in slot order.
    virtual void DoChange() { NotifyLauncher(); }
    virtual void NotifyLauncher();
    virtual std::string GetDetails() { return {}; }
    virtual void SaveDataToXML(foundation::IXMLNode* ANode) { (void)ANode; }
    virtual void LoadDataFromXML(foundation::IXMLNode* ANode) { (void)ANode; }
    virtual void DoExecute() {}
    virtual void DoStop() {}
    virtual void DoEditValues() {}

private:
    friend class TEventsLauncher;
    friend class TEventSchedule;
    TEventsLauncher* FEventsLauncher;
    std::string FDescription;
    TEventSchedule FSchedule;
    bool FExecuted = false;
    bool FExecuting = false;
    bool FActualExecuted = false;
    // The start minute (local days * 1440 + minute) of the last occurrence started: a wall clock
    // that repeats an hour (the autumn change) must not start the same occurrence again.
    int64_t FStartedFor = NoMinute;
    // Its stop minute passed in the same clock jump as its start: it stops at the next check.
    bool FStopDue = false;

public:
    static constexpr int64_t NoMinute = INT64_MIN;
};

enum TEventInfo { eiExecute, eiStopped };
using TEventEvent = std::function<void(TEvent* Event, TEventInfo EventEvent)>;

class TEventsLauncher {
public:
    TEventsLauncher();
    virtual ~TEventsLauncher();
    TEventsLauncher(const TEventsLauncher&) = delete;
    TEventsLauncher& operator=(const TEventsLauncher&) = delete;

    void Clear();
    TEvent* AddEvent(TEventClass AEventClass);
    TEvent* AddEvent(const std::string& AEventType);
    TEvent* AddEvent(int32_t AEventTypeIndex);
    TEvent* AddEvent(TEvent* AEvent);
    template <class T> T* AddEvent() { return static_cast<T*>(AddEvent(EventClassOf<T>())); }
    void DeleteEvent(TEvent* AEvent);
    void DeleteEvent(int32_t Index);
    TEvent* getEvents(int32_t Index) const;
    int32_t EventsCount() const { return int32_t(FEvents.size()); }
    int32_t IndexOf(const TEvent* AEvent) const;

    static void RegisterEventType(TEventClass AClassType);
    static void RegisterEventTypes(std::initializer_list<TEventClass> AClassTypes);
    static std::string getEventTypes(int32_t Index);
    static int32_t EventTypesCount();
    static TEventClass EventClass(int32_t Index);
    // Empties the registry (tests, program end).
    static void ClearEventTypes();

    void SaveToFile(const std::string& AFile);
    void LoadFromFile(const std::string& AFile);
    // Overridable, in this order.
    virtual void SaveToStream(foundation::TStream& AStream);
    // The events are replaced only when the whole document was read; a failure leaves them as
    // they were.
    virtual void LoadFromStream(foundation::TStream& AStream);

    bool GetActive() const { return FActive; }
    void SetActive(bool Value);

    TEventEvent OnEventEvent;

    // The once-a-second clock check (public so that a window can check at once).
    void CheckClock();

private:
    friend class TEvent;
    foundation::IPtr<foundation::IXMLNode> BuildDocument();
    void ReadDocument(foundation::IXMLNode* ARoot);
    void StartEvent(TEvent* AEvent, int64_t AOccurrence);
    // The starts and stops of a minute the wall clock jumped over; false when the event is gone.
    bool PassMinute(TEvent* AEvent, int64_t AMinute, bool& AStarted, const std::function<bool()>& AGone);
    void StopEvent(TEvent* AEvent);
    void Unlist(TEvent* AEvent);

    std::vector<TEvent*> FEvents; // owned
    platform::TTimer FTimerTick{1000};
    bool FActive = false;
    bool FChecking = false;
    int64_t FLastMinute = TEvent::NoMinute; // the local minute of the previous check
    uint64_t FListVersion = 0;              // moves on whenever an event joins or leaves
};

template <class T> TEventClass EventClassOf() {
    static const TEventClassInfo info{foundation::ClassNameOf(typeid(T)), T::ClassEventType(),
                                      T::ClassNeedStopTime(), [](TEventsLauncher* L) -> TEvent* {
                                          // joins the list only once fully constructed
                                          T* e = new T(L);
                                          if (L) L->AddEvent(e);
                                          return e;
                                      }};
    return &info;
}

} // namespace scheduler
