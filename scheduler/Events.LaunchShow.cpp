/*
 * Launch Show event: a show index and a hardware ID, changed through setters that call DoChange
 * only when the value differs, and saved as XML attributes. At run time the ID is looked up among
 * the registered DMX interfaces, and play and stop go to the storage interface found there.
 */
#include "scheduler/Events.LaunchShow.h"

#include "dmx/DMXOutput.h"

namespace scheduler {

foundation::TEntryFunction<void(TEventLaunchShow* AEvent)> EditLaunchShowEvent{"EditLaunchShowEvent"};

namespace {

// The registered output with that hardware identity, if it keeps shows.
foundation::IPtr<dmx::IDMXStorageInterface> FindStorage(const std::string& AHardwareID) {
    dmx::TDMXOutput* out = dmx::DMXOutput();
    // No output or an empty ID yields a null pointer, so DoExecute and DoStop then do nothing.
    if (!out || AHardwareID.empty()) return {};
    for (int32_t i = 0; i < out->GetDMXInterfaceCount(); ++i) {
        dmx::IDMXNamedInterface* intf = out->getDMXInterface(i);
        if (intf->GetHardwareID() != AHardwareID) continue;
        // A matching interface without storage does not end the search; a later interface with the
        // same ID may still match.
        if (auto storage = foundation::Supports<dmx::IDMXStorageInterface>(intf)) return storage;
    }
    return {};
}

} // namespace

void TEventLaunchShow::SetShow(int32_t Value) {
    if (Value == FShow) return;
    FShow = Value;
    DoChange();
}

void TEventLaunchShow::SetHardwareID(const std::string& Value) {
    if (Value == FHardwareID) return;
    FHardwareID = Value;
    DoChange();
}

std::string TEventLaunchShow::GetDetails() {
    if (FHardwareID.empty()) return "No device selected.";
    // The show is stored from 0 but shown from 1; widening first keeps INT32_MAX + 1 from
    // overflowing.
    std::string r = "Launch DMX show " + std::to_string(int64_t(FShow) + 1);
    if (auto storage = FindStorage(FHardwareID))
        r += " with device " + storage->GetName() + " (" + FHardwareID + ")";
    else
        r += " with undetected device " + FHardwareID;
    return r;
}

void TEventLaunchShow::SaveDataToXML(foundation::IXMLNode* ANode) {
    ANode->AddAttribute("Device")->SetAsStr(FHardwareID);
    ANode->AddAttribute("Show")->SetAsInt(FShow);
}

void TEventLaunchShow::LoadDataFromXML(foundation::IXMLNode* ANode) {
    // An attribute missing from the node leaves the current value; setting through the setters
    // raises DoChange only when a value changes.
    if (auto a = ANode->Attribute("Device")) SetHardwareID(a->GetAsStr());
    if (auto a = ANode->Attribute("Show")) SetShow(a->GetAsInt());
}

void TEventLaunchShow::DoExecute() {
    if (auto storage = FindStorage(FHardwareID)) storage->ShowPlay(FShow, false);
}

void TEventLaunchShow::DoStop() {
    if (auto storage = FindStorage(FHardwareID)) storage->ShowStop();
}

void TEventLaunchShow::DoEditValues() {
    // With no dialog installed, editing does nothing.
    if (EditLaunchShowEvent) EditLaunchShowEvent(this);
}

} // namespace scheduler
