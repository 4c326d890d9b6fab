/*
 * Keeps, for each message type, a list of registrations and calls them when a message of that type
 * is sent, while letting handlers register, unregister and release the bus during a delivery. A
 * registration withdrawn mid-delivery is only marked, or moved to Retired, and freed when the
 * outermost delivery of its type ends, so the snapshot a delivery walks never holds a freed
 * pointer. Owners are matched by complete object. The group manager is a list of reserved group
 * numbers.
 */
#include "foundation/IoC.MsgServer.h"

#include <algorithm>
#include <cstdio>

#include "foundation/ClassName.h"
#include "platform/ErrorBoundary.h"

namespace foundation {

namespace {

// The most derived object behind AObject, whichever of its interfaces was passed; null stays null.
const void* ObjectOf(IInterface* AObject) {
    return AObject ? dynamic_cast<const void*>(AObject) : nullptr;
}

} // namespace

// ---- TMsgServer

TMsgServer::~TMsgServer() {
    // Registrations still here were reported by the check below; records of types whose last
    // registration went during a delivery may be here too.
    for (PHandler h : FHandlers) {
        for (POwnedMethod m : h->Handlers)
            delete m;
        for (POwnedMethod m : h->Retired)
            delete m;
        delete h;
    }
}

HRESULT TMsgServer::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IMsgServer>(this, IID, Obj) || OfferInterface<IIaAFullUpdate>(this, IID, Obj))
        return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TMsgServer::BeforeDestruction() {
    if (FHandlers.empty()) return;
    const PHandler first = FHandlers.front();
    const std::string owner = first->Handlers.empty() ? std::string() : first->Handlers.front()->OwnerName;
    char count[16];
    // The number reported is FHandlers.size(), the count of message types still holding a record,
    // not of registrations; the owner named is the first registration of the first type, empty
    // when that record holds none.
    std::snprintf(count, sizeof count, "%d", int(FHandlers.size()));
    // Reported, never raised: the last release usually comes from a destructor (an IPtr going out
    // of scope), where an exception would end the program. The bus goes all the same.
    platform::HandleException(std::make_exception_ptr(EMsgServer(
        std::string("Not all handlers have been removed. Number of remaining handlers=") + count +
        ".\n\rClass Name of the first handler: " + owner + "\r\nGUID: " + first->HndType.ToString())));
}

PHandler TMsgServer::Find(const TGUID& AType) {
    for (PHandler h : FHandlers)
        if (h->HndType == AType) return h;
    return nullptr;
}

void TMsgServer::RegisterMsgHandler(const TGUID& AType, TMsgHandler AHandler, IInterface* AOwner,
                                    void* ACustomData) {
    // Checked first, so a failing call creates no record. The same owner may register for a type
    // more than once, and each registration is called.
    if (!AOwner) throw EMsgServer("A message handler needs an owner.");
    PHandler h = Find(AType);
    if (!h) {
        h = new THandler{AType, 0, {}, {}};
        FHandlers.push_back(h);
    }
    h->Handlers.push_back(new TOwnedMethod{AOwner, ClassName(AOwner), std::move(AHandler), ACustomData, 0,
                                           false, ObjectOf(AOwner)});
}

void TMsgServer::RegisterMsgHandlers(const std::vector<TGUID>& ATypes,
                                     const std::vector<TMsgHandler>& AHandlers, IInterface* AOwner,
                                     const std::vector<void*>& ACustomDatas) {
    // Lengths are checked before anything is registered.
    if (ATypes.size() != AHandlers.size() || ATypes.size() != ACustomDatas.size())
        throw Exception("Length of parameters for register handlers is invalid.");
    for (size_t i = 0; i < ATypes.size(); ++i)
        RegisterMsgHandler(ATypes[i], AHandlers[i], AOwner, ACustomDatas[i]);
}

// Out of the list at once; freed at once unless a delivery of the type may still hold it.
void TMsgServer::Remove(PHandler H, POwnedMethod M) {
    // M must be in H->Handlers. While a delivery of the type runs, its snapshot may still point at
    // M, so M waits in Retired.
    H->Handlers.erase(std::find(H->Handlers.begin(), H->Handlers.end(), M));
    if (H->HandlerNotifying == 0)
        delete M;
    else
        H->Retired.push_back(M);
}

void TMsgServer::Withdraw(PHandler H, POwnedMethod M) {
    // During a delivery M stays listed but marked, so walks skip it until the delivery ends.
    M->MarkForDeletion = true;
    if (H->HandlerNotifying == 0) Remove(H, M);
}

void TMsgServer::DropIfEmpty(PHandler H) {
    if (H->HandlerNotifying != 0 || !H->Handlers.empty()) return;
    for (POwnedMethod m : H->Retired)
        delete m;
    FHandlers.erase(std::find(FHandlers.begin(), FHandlers.end(), H));
    delete H;
}

void TMsgServer::UnregisterMsgOwner(IInterface* AOwner) {
    const void* owner = ObjectOf(AOwner);
    // Both loops run backwards, so erasing the current entry (by Withdraw or DropIfEmpty) leaves
    // the indices still to visit valid.
    for (size_t t = FHandlers.size(); t-- > 0;) {
        PHandler h = FHandlers[t];
        for (size_t i = h->Handlers.size(); i-- > 0;) {
            POwnedMethod m = h->Handlers[i];
            // Compared as complete objects, so an owner registered through one interface is found
            // through another.
            if (m->OwnerObject == owner && !m->MarkForDeletion) Withdraw(h, m);
        }
        DropIfEmpty(h);
    }
}

void TMsgServer::NotifyMsg(IInterface* ASender, const TGUID& AType, const TMsgParams& AParams) {
    // Between BeginUpdate and EndUpdate messages are dropped, not queued.
    if (FUpdating != 0) return;
    PHandler h = Find(AType);
    if (!h) return;
    const void* sender = ObjectOf(ASender);
    // A handler may drop the last reference to the bus; it must outlive this walk.
    AddRef();
    ++h->HandlerNotifying;
    const std::vector<POwnedMethod> walk = h->Handlers; // registrations added meanwhile are not called
    auto finish = [&] {
        // Only the outermost delivery cleans up: marked registrations are removed, retired ones
        // freed, and the record dropped when empty; h may be gone after this.
        if (--h->HandlerNotifying == 0) {
            for (size_t i = h->Handlers.size(); i-- > 0;)
                if (h->Handlers[i]->MarkForDeletion) Remove(h, h->Handlers[i]);
            for (POwnedMethod m : h->Retired)
                delete m;
            h->Retired.clear();
            DropIfEmpty(h);
        }
    };
    try {
        // Latest registration first. Skipped: the sender's own, one whose handler is already
        // running (a nested delivery does not reenter it), and withdrawn ones.
        for (size_t i = walk.size(); i-- > 0;) {
            POwnedMethod m = walk[i];
            if ((sender && m->OwnerObject == sender) || m->InsideHandler != 0 || m->MarkForDeletion) continue;
            ++m->InsideHandler;
            try {
                m->Method(this, AType, m->CustomData, AParams);
            } catch (...) {
                --m->InsideHandler;
                throw;
            }
            --m->InsideHandler;
            // Withdrawn during its own call; as this delivery still counts, Remove retires it
            // rather than freeing it.
            if (m->MarkForDeletion &&
                std::find(h->Handlers.begin(), h->Handlers.end(), m) != h->Handlers.end())
                Remove(h, m);
        }
    } catch (...) {
        // Remaining handlers are not called; Release comes last because it may destroy the bus.
        finish();
        Release();
        throw;
    }
    finish();
    Release();
}

// ---- TMsgGroupManager

HRESULT TMsgGroupManager::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IMsgGroupManager>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

// Reserving a group twice raises EMsgGroup, as does releasing one never reserved.
void TMsgGroupManager::RegisterGroup(int32_t AGroup) {
    if (std::find(FGroups.begin(), FGroups.end(), AGroup) != FGroups.end())
        throw EMsgGroup("The messages group " + std::to_string(AGroup) + " is already reserved.");
    FGroups.push_back(AGroup);
}

void TMsgGroupManager::UnregisterGroup(int32_t AGroup) {
    auto it = std::find(FGroups.begin(), FGroups.end(), AGroup);
    if (it == FGroups.end())
        throw EMsgGroup("The messages group " + std::to_string(AGroup) + " is not reserved!");
    FGroups.erase(it);
}

// ---- entry points

namespace {

IPtr<IMsgServer> DoNewMsgServer() {
    // Make returns a root with a count of 0; this IPtr takes the first reference.
    return IPtr<IMsgServer>(Make<TMsgServer>());
}

IMsgGroupManager* DoMsgGroupManager() {
    // One manager for the program, created on the first call and held until static destruction.
    static IPtr<IMsgGroupManager> manager(Make<TMsgGroupManager>());
    return manager.get();
}

} // namespace

foundation::TEntryPoint<IPtr<IMsgServer>()> NewMsgServer{"NewMsgServer"};
foundation::TEntryPoint<IMsgGroupManager*()> MsgGroupManager{"MsgGroupManager"};

void InstallMsgServer() {
    NewMsgServer = DoNewMsgServer;
    MsgGroupManager = DoMsgGroupManager;
}

} // namespace foundation
