/*
 * Connects objects to XML. Saving writes a Class attribute, and every IXMLPersist that the object
 * or its parts expose then writes into the same node; loading makes the same calls between
 * BeginLoad and EndLoad. A registry of constructors by class name lets CreateObjectFromXML rebuild
 * an object from a node's Class attribute and then load it. InstallXMLPersist sets the four entry
 * points, and FinalizeXMLPersist empties the registry.
 */
#include "foundation/XML.Persist.h"

#include <map>

namespace foundation {

namespace {

std::map<std::string, TXMLConstructor>& Registry() {
    // A function-local static is built on first use, so registrations made by other static
    // initialisers find it ready.
    static std::map<std::string, TXMLConstructor> registry;
    return registry;
}

// The parts of the object that store themselves through an IXMLPersist of their own (not the one
// the object answers with, which may come from a part).
template <class Fn> void ForEachPersist(IInterface* AObject, Fn&& fn) {
    auto own = Supports<IXMLPersist>(AObject);
    if (own) fn(own.get());
    auto obj = Supports<IIaAObject>(AObject);
    if (!obj) return;
    for (int32_t i = 0; i < obj->GetIntfCount(); ++i) {
        auto* part = dynamic_cast<IIaAObject*>(obj->GetIntf(i));
        void* out = nullptr;
        if (!part || part->QueryOwnInterface(IXMLPersist::IID, &out) != S_OK) continue;
        // Adopt takes over the pointer that QueryOwnInterface returned; skipping the one equal to
        // own stops the object's own persist from running twice.
        auto persist = IPtr<IXMLPersist>::Adopt(static_cast<IXMLPersist*>(out));
        if (persist.get() != own.get()) fn(persist.get());
    }
}

void DoSaveObjectToXML(IXMLNode* ANode, IInterface* AObject) {
    ANode->AddAttribute("Class")->SetAsStr(ClassName(AObject));
    ForEachPersist(AObject, [&](IXMLPersist* p) { p->SaveToXML(ANode); });
}

void DoLoadObjectFromXML(IXMLNode* ANode, IInterface* AObject, const TFormatVersion& AVersion) {
    auto obj = Supports<IIaAObject>(AObject);
    if (obj) obj->BeginLoad();
    try {
        ForEachPersist(AObject, [&](IXMLPersist* p) { p->LoadFromXML(ANode, AVersion); });
    } catch (...) {
        if (obj) obj->EndLoad();
        throw;
    }
    if (obj) obj->EndLoad();
}

void DoRegisterXMLConstructor(const std::string& AClassName, TXMLConstructor AConstructor) {
    // Registering a class name a second time replaces the earlier constructor.
    Registry()[AClassName] = std::move(AConstructor);
}

IPtr<IInterface> DoCreateObjectFromXML(IXMLNode* ANode, const TFormatVersion& AVersion) {
    auto cls = ANode->Attribute("Class");
    if (!cls) return {};
    auto it = Registry().find(cls->GetAsStr());
    // A missing Class attribute, an unknown class or an empty constructor gives an empty pointer,
    // not an exception.
    if (it == Registry().end() || !it->second) return {};
    IPtr<IInterface> obj = it->second(ANode);
    // Only objects answering IIaAObject are loaded here; others get no more than the constructor's
    // work.
    if (obj && Supports<IIaAObject>(obj)) LoadObjectFromXML(ANode, obj.get(), AVersion);
    return obj;
}

} // namespace

foundation::TEntryPoint<void(IXMLNode*, IInterface*)> SaveObjectToXML{"SaveObjectToXML"};
foundation::TEntryPoint<void(IXMLNode*, IInterface*, const TFormatVersion&)> LoadObjectFromXML{
    "LoadObjectFromXML"};
foundation::TEntryPoint<void(const std::string&, TXMLConstructor)> RegisterXMLConstructor{
    "RegisterXMLConstructor"};
foundation::TEntryPoint<IPtr<IInterface>(IXMLNode*, const TFormatVersion&)> CreateObjectFromXML{
    "CreateObjectFromXML"};

void InstallXMLPersist() {
    SaveObjectToXML = DoSaveObjectToXML;
    LoadObjectFromXML = DoLoadObjectFromXML;
    RegisterXMLConstructor = DoRegisterXMLConstructor;
    CreateObjectFromXML = DoCreateObjectFromXML;
}

void FinalizeXMLPersist() {
    Registry().clear();
}

} // namespace foundation
