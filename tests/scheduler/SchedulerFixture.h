// What the scheduler's tests share: virtual time with a wall clock, the XML layer, the two event
// kinds registered, errors recorded instead of printed, and a kind of event that logs its actions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/XML.Impl.h"
#include "foundation/XML.Persist.h"
#include "platform/ErrorBoundary.h"
#include "platform/testing/VirtualLoop.h"
#include "scheduler/Events.Media.h"

namespace schedtest {

using namespace scheduler;

// Monday 5 January 2026 at the given time.
inline platform::TDateTime Monday(int h, int m, int s = 0, int ms = 0) {
    return platform::EncodeDate(2026, 1, 5) + platform::EncodeTime(h, m, s, ms);
}

inline std::string Clock() {
    const auto t = platform::LocalNow();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", t.Hour, t.Minute, t.Second);
    return buf;
}

// Logs "<name> start@hh:mm:ss" and "<name> stop@hh:mm:ss"; may throw or run a hook while starting.
class TLogEvent : public TEvent {
public:
    explicit TLogEvent(TEventsLauncher* L) : TEvent(L) {}
    ~TLogEvent() override { StopExecution(); }
    static std::string ClassEventType() { return "Log Stop"; }
    static bool ClassNeedStopTime() { return true; }
    TEventClass ClassType() const override { return EventClassOf<TLogEvent>(); }
    void DoExecute() override {
        if (Log) Log->push_back(GetDescription() + " start@" + Clock());
        if (Hook) Hook();
        if (Throw) throw std::runtime_error("action failed");
    }
    void DoStop() override {
        if (Log) Log->push_back(GetDescription() + " stop@" + Clock());
    }
    void DoChange() override { ++Changes; }
    std::vector<std::string>* Log = nullptr;
    std::function<void()> Hook;
    bool Throw = false;
    int Changes = 0;
};

// The same without a stop time.
class TLogOnceEvent : public TLogEvent {
public:
    using TLogEvent::TLogEvent;
    static std::string ClassEventType() { return "Log Once"; }
    static bool ClassNeedStopTime() { return false; }
    TEventClass ClassType() const override { return EventClassOf<TLogOnceEvent>(); }
};

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        foundation::InstallXMLNodes();
        foundation::InstallXMLPersist();
        TEventsLauncher::ClearEventTypes();
        RegisterEventKinds();
        platform::SetExceptionHandler(
            [this](std::exception_ptr e) { Errors.push_back(platform::ExceptionText(e)); });
    }
    void TearDown() override {
        platform::SetExceptionHandler(nullptr);
        TEventsLauncher::ClearEventTypes();
        foundation::FinalizeXMLPersist();
    }

    platform::testing::TVirtualLoop Loop;
    std::vector<std::string> Errors;
};

} // namespace schedtest
