/*
 * Reads and writes the MIDI map and names its parts. The name tables turn the kind and target
 * enums into the text stored in the file and back. Default builds the built-in bindings directly,
 * Find and Bind search bindings by control, and LoadFromFile keeps only well-formed bindings whose
 * control is not taken yet.
 */
#include "ui/MidiMap.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "foundation/EnvironmentVars.h"
#include "foundation/XML.Intf.h"

namespace ui {

using foundation::IPtr;
using foundation::IXMLNode;

namespace {

// Indexed by TMidiKind and TMidiTargetKind, both when saving and, through IndexOf, when reading,
// so their order must follow the enums; reordering either list changes how existing files are
// read.
constexpr std::array<std::string_view, 3> KindNames{"Controller", "Note", "PitchBend"};
constexpr std::array<std::string_view, 11> TargetNames{
    "Fader", "Master", "Show", "Play", "Go", "STOP", "Prev", "Next", "BlackOut", "PageDown", "PageUp"};

// The name's position becomes the enum value: "Go" gives 4, which is mtGo; an unknown name gives
// none.
template <size_t N>
std::optional<int> IndexOf(const std::array<std::string_view, N>& ANames, const std::string& AName) {
    auto at = std::ranges::find(ANames, AName);
    if (at == ANames.end()) return std::nullopt;
    return int(at - ANames.begin());
}

bool HasIndex(TMidiTargetKind AKind) {
    return AKind == mtFader || AKind == mtShow;
}

// One binding read from its node; none when a value is missing, unknown or out of range.
std::optional<TMidiBinding> ReadBinding(IXMLNode* ANode) {
    auto text = [ANode](const char* name) {
        auto a = ANode->Attribute(name);
        return a ? std::optional<std::string>(a->GetAsStr()) : std::nullopt;
    };
    // Accepts only plain digits, at most five, so stoi cannot overflow; "007" reads as 7, while
    // "-1", "+3" or " 3" give none.
    auto number = [ANode](const char* name, int lo, int hi) -> std::optional<int> {
        auto a = ANode->Attribute(name);
        if (!a) return std::nullopt;
        const std::string s = a->GetAsStr();
        // GetAsInt reads text that is not a number as 0: that must not become a binding of 0.
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 5)
            return std::nullopt;
        const int v = std::stoi(s);
        return v >= lo && v <= hi ? std::optional<int>(v) : std::nullopt;
    };
    const auto kind = text("Message"), target = text("Target");
    if (!kind || !target) return std::nullopt;
    const auto k = IndexOf(KindNames, *kind);
    const auto t = IndexOf(TargetNames, *target);
    // Channel is read as 1 to 16 and stored as 0 to 15; a pitch bend must still carry a Number
    // from 0 to 127, though its stored Number is 0.
    const auto channel = number("Channel", 1, 16);
    const auto n = number("Number", 0, 127);
    if (!k || !t || !channel || !n) return std::nullopt;
    TMidiBinding b;
    b.Control = {TMidiKind(*k), *channel - 1, *k == mkPitchBend ? 0 : *n};
    b.Target.Kind = TMidiTargetKind(*t);
    if (HasIndex(b.Target.Kind)) {
        const auto index = number("Index", 1, MidiFaders);
        if (!index) return std::nullopt;
        b.Target.Index = *index - 1;
    }
    if (auto a = ANode->Attribute("Motor")) b.Motor = a->GetAsBool();
    if (auto a = ANode->Attribute("Pickup")) b.Pickup = a->GetAsBool();
    return b;
}

} // namespace

TMidiMap TMidiMap::Default() {
    TMidiMap map;
    // Pushes directly, without Bind's search; every control here is distinct, all on channel 0.
    auto bind = [&map](TMidiKind kind, int number, TMidiTarget target) {
        map.FBindings.push_back({{kind, 0, number}, target});
    };
    bind(mkController, 0, {mtMaster});
    for (int i = 0; i < MidiFaders; ++i)
        bind(mkController, i + 1, {mtFader, i});
    for (int i = 0; i < MidiFaders; ++i)
        bind(mkNote, i, {mtShow, i});
    // The buttons follow the show notes: Play gets 24, Go 25, and so on to PageUp at 31.
    int note = MidiFaders;
    for (TMidiTargetKind k : {mtPlay, mtGo, mtStop, mtPrev, mtNext, mtBlackOut, mtPageDown, mtPageUp})
        bind(mkNote, note++, {k});
    return map;
}

const TMidiBinding* TMidiMap::Find(const TMidiControl& AControl) const {
    auto at = std::ranges::find(FBindings, AControl, &TMidiBinding::Control);
    return at == FBindings.end() ? nullptr : &*at;
}

void TMidiMap::Bind(const TMidiBinding& ABinding) {
    // Replacing in place keeps the binding's position, so the list order, and the order saved,
    // stays as it was.
    auto at = std::ranges::find(FBindings, ABinding.Control, &TMidiBinding::Control);
    if (at != FBindings.end())
        *at = ABinding;
    else
        FBindings.push_back(ABinding);
}

void TMidiMap::SaveToFile(const std::string& AFileName) const {
    IPtr<IXMLNode> root = foundation::CreateXMLNode(nullptr);
    root->SetNodeName("MidiMap");
    root->AddAttribute("Version")->SetAsInt(1);
    // Children are named Binding0, Binding1, and so on; loading ignores the names and reads the
    // children in order.
    for (size_t i = 0; i < FBindings.size(); ++i) {
        const TMidiBinding& b = FBindings[i];
        IPtr<IXMLNode> n = root->AddChild("Binding" + std::to_string(i));
        n->AddAttribute("Message")->SetAsStr(std::string(KindNames[b.Control.Kind]));
        n->AddAttribute("Channel")->SetAsInt(b.Control.Channel + 1);
        n->AddAttribute("Number")->SetAsInt(b.Control.Number);
        n->AddAttribute("Target")->SetAsStr(std::string(TargetNames[b.Target.Kind]));
        if (HasIndex(b.Target.Kind)) n->AddAttribute("Index")->SetAsInt(b.Target.Index + 1);
        n->AddAttribute("Motor")->SetAsBool(b.Motor);
        n->AddAttribute("Pickup")->SetAsBool(b.Pickup);
    }
    root->SaveToFile(AFileName);
}

TMidiMap TMidiMap::LoadFromFile(const std::string& AFileName) {
    IPtr<IXMLNode> root = foundation::CreateXMLNode(nullptr);
    root->LoadFromFile(AFileName);
    TMidiMap map;
    // A rejected child, or one whose control an earlier child bound, is skipped silently; with no
    // valid child the map is empty, not the default.
    for (int32_t i = 0; i < root->ChildCount(); ++i)
        if (auto b = ReadBinding(root->Child(i).get()); b && !map.Find(b->Control))
            map.FBindings.push_back(*b);
    return map;
}

std::string MidiMapFileName() {
    const std::string folder = foundation::GetGenericConfigPath();
    // An unknown folder gives an empty name rather than a path relative to the working directory.
    return folder.empty() ? std::string() : folder + "Tarvex/Lumacue/midi-map.xml";
}

std::string MidiControlText(const TMidiControl& AControl) {
    // Channels are shown 1 to 16: {mkController, 0, 3} gives "Controller 3 (channel 1)"; a pitch
    // bend shows no number.
    const std::string channel = " (channel " + std::to_string(AControl.Channel + 1) + ")";
    switch (AControl.Kind) {
    case mkController:
        return "Controller " + std::to_string(AControl.Number) + channel;
    case mkNote:
        return "Note " + std::to_string(AControl.Number) + channel;
    case mkPitchBend:
        return "Pitch bend" + channel;
    }
    return "";
}

std::string MidiTargetText(const TMidiTarget& ATarget) {
    switch (ATarget.Kind) {
    case mtFader:
        return "Fader " + std::to_string(ATarget.Index + 1);
    case mtMaster:
        return "MASTER";
    case mtShow:
        return "Show " + std::to_string(ATarget.Index + 1);
    case mtPageDown:
        return "Page down";
    case mtPageUp:
        return "Page up";
    // The other buttons show their file name as it is: mtStop gives "STOP", mtBlackOut "BlackOut".
    default:
        return std::string(TargetNames[ATarget.Kind]);
    }
}

} // namespace ui
