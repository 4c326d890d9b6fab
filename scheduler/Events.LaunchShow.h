// The "Launch Show" event: plays a show stored in a controller's memory from its start time to its
// stop time, through that controller's DMX storage interface.
#pragma once

#include "foundation/EntryPoint.h"
#include <functional>

#include "scheduler/EventsLauncher.h"

namespace scheduler {

class TEventLaunchShow : public TEvent {
public:
    explicit TEventLaunchShow(TEventsLauncher* AEventsLauncher) : TEvent(AEventsLauncher) {}
    ~TEventLaunchShow() override { StopExecution(); }

    static std::string ClassEventType() { return "Launch Show"; }
    static bool ClassNeedStopTime() { return true; }
    TEventClass ClassType() const override { return EventClassOf<TEventLaunchShow>(); }

    int32_t GetShow() const { return FShow; }
    void SetShow(int32_t Value);
    const std::string& GetHardwareID() const { return FHardwareID; }
    void SetHardwareID(const std::string& Value);

    std::string GetDetails() override;
    void SaveDataToXML(foundation::IXMLNode* ANode) override;
    void LoadDataFromXML(foundation::IXMLNode* ANode) override;
    void DoExecute() override;
    void DoStop() override;
    void DoEditValues() override;

private:
    int32_t FShow = 0; // from 0
    std::string FHardwareID;
};

// The kind's edit dialog ("Edit Event Parameters"); installed by the scheduler window.
extern foundation::TEntryFunction<void(TEventLaunchShow* AEvent)> EditLaunchShowEvent;

} // namespace scheduler
