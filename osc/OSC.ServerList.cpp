/*
 * Keeps one process-wide server list, created by InstallOSCServerList and dropped by
 * FinalizeOSCServerList, and hands it out through the OSCServerList entry point, which yields null
 * before installation and after finalization. The list holds servers and method receivers, each at
 * most once, plus a bounded history of sent methods with the newest first. OSCSentMethod feeds
 * that history and reports each kept send to FOnMethodSent. Indexed getters and removal by index
 * throw EListError outside the list.
 */
#include "osc/OSC.ServerList.h"

#include <algorithm>

#include "osc/OSC.Utils.h"

namespace osc {

using foundation::HRESULT;

namespace {

IPtr<IOSCServerList> gServerList;

IOSCServerList* TheServerList() {
    return gServerList.get();
}

// Ignores null and pointers already present, so adding the same item twice keeps a single entry.
template <class T> void AddOnce(std::vector<T*>& v, T* x) {
    if (x && std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
}

// Removes the first match only; an absent item is ignored.
template <class T> void RemoveItem(std::vector<T*>& v, T* x) {
    auto it = std::find(v.begin(), v.end(), x);
    if (it != v.end()) v.erase(it);
}

} // namespace

foundation::TEntryPoint<IOSCServerList*()> OSCServerList{"OSCServerList", TheServerList};
foundation::TEntryPoint<IPtr<IOSCServer>(TGetServerList AGetter)> CreateOSCServer{"CreateOSCServer"};
foundation::TEntryPoint<IPtr<IOSCServer>(TGetServerList AGetter)> CreateOSCServer_UDP{"CreateOSCServer_UDP"};
foundation::TEntryPoint<IPtr<IOSCServer>(TGetServerList AGetter)> CreateOSCServer_MCast{
    "CreateOSCServer_MCast"};
foundation::TEntryPoint<IPtr<IOSCServer>(TGetServerList AGetter)> CreateOSCServer_USB{"CreateOSCServer_USB"};

HRESULT TOSCServerList::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (foundation::OfferInterface<IOSCServerList>(this, IID, Obj)) return foundation::S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

IOSCServer* TOSCServerList::getOSCServer(int32_t Index) {
    if (Index < 0 || size_t(Index) >= FOSCServers.size()) throw EListError(Index);
    return FOSCServers[size_t(Index)];
}

IPtr<IOSCMethod> TOSCServerList::getOSCLastMethodsSent(int32_t Index) {
    if (Index < 0 || size_t(Index) >= FOSCLastMethodsSent.size()) throw EListError(Index);
    return FOSCLastMethodsSent[size_t(Index)];
}

void TOSCServerList::OSCSentMethod(IOSCMethod* Msg, IOSCServer* Server) {
    // Null messages and messages without a method name are neither kept nor reported.
    if (!Msg || Msg->GetOSCMethodName().empty()) return;
    // Once LastMethodsKept entries are held, the oldest one at the back is dropped before the new
    // one goes in front, so the count stays at that limit.
    if (FOSCLastMethodsSent.size() >= LastMethodsKept) FOSCLastMethodsSent.pop_back();
    FOSCLastMethodsSent.emplace_front(Msg);
    if (FOnMethodSent) FOnMethodSent(Server, Msg);
}

IOSCMethodReceiver* TOSCServerList::getOSCReceiver(int32_t Index) {
    if (Index < 0 || size_t(Index) >= FOSCReceivers.size()) throw EListError(Index);
    return FOSCReceivers[size_t(Index)];
}

void TOSCServerList::AddServer(IOSCServer* AServer) {
    AddOnce(FOSCServers, AServer);
}
void TOSCServerList::RemoveServer(IOSCServer* AServer) {
    RemoveItem(FOSCServers, AServer);
}

void TOSCServerList::RemoveServer(int32_t Index) {
    // Called only for its range check: an invalid index throws EListError before erase could run
    // out of bounds.
    getOSCServer(Index);
    FOSCServers.erase(FOSCServers.begin() + Index);
}

void TOSCServerList::AddReceiver(IOSCMethodReceiver* AReceiver) {
    AddOnce(FOSCReceivers, AReceiver);
}
void TOSCServerList::RemoveReceiver(IOSCMethodReceiver* AReceiver) {
    RemoveItem(FOSCReceivers, AReceiver);
}

void InstallOSCServerList() {
    // Only the first call creates the list; later calls keep the existing one and its contents.
    if (!gServerList) gServerList = IPtr<IOSCServerList>(foundation::Make<TOSCServerList>());
}

void FinalizeOSCServerList() {
    // From here TheServerList returns null until InstallOSCServerList runs again.
    gServerList.reset();
}

} // namespace osc
