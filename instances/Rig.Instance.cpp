#include "instances/Rig.Instance.h"

#include <algorithm>

#include "platform/ErrorBoundary.h"

namespace instances {

using foundation::HRESULT;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::Supports;
using foundation::TMsgParams;

TInstance::TInstance(IInterface* AController, IPtr<IMsgServer> AMsgServer)
    : TIaAObject(AController), FMsgServer(std::move(AMsgServer)) {
    if (!FMsgServer) return;
    FMsgServer->RegisterMsgHandler(
        foundation::msgNameChanged,
        [this](IMsgServer*, const TGUID&, void*, const TMsgParams& AParams) {
            if (AParams.size() > 1 && AParams[1]) SetName(*static_cast<const std::string*>(AParams[1]));
        },
        Identity(), nullptr);
    // Everything the owner publishes while it builds itself is lost, not half-delivered.
    FMsgServer->BeginUpdate();
    FHoldingBus = true;
}

TInstance::~TInstance() = default;

HRESULT TInstance::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IInstance>(this, IID, Obj) ||
        OfferInterface<foundation::IXMLPersist>(this, IID, Obj) ||
        OfferInterface<foundation::IIaAFullUpdate>(this, IID, Obj))
        return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

void TInstance::AfterConstructionSafe() {
    TIaAObject::AfterConstructionSafe();
    FSelfAsInstance = static_cast<IInstance*>(this);
    // Without a controller that tells us when it is complete, or made under one that is complete
    // already, we are complete now.
    if (!Supports<foundation::IIaAObject>(Controller()) || !GetObjectStatus().Has(foundation::ioCreating))
        DoAfterControllerConstruction();
}

void TInstance::DoAfterControllerConstruction() {
    SetModified(false);
    ReleaseBus();
}

void TInstance::ReleaseBus() {
    if (!FHoldingBus) return;
    FHoldingBus = false;
    if (FMsgServer) FMsgServer->EndUpdate();
}

void TInstance::DoBeforeControllerDestruction() {
    DetachChilds();
}

// The children are let go whatever their CanDelete says: they cannot stay with a parent that goes.
void TInstance::DetachChilds() {
    while (!FChilds.empty()) {
        IPtr<IInstance> child = std::move(FChilds.back());
        FChilds.pop_back();
        child->SetParent(nullptr);
    }
}

void TInstance::BeforeDestruction() {
    DetachChilds();
    if (FParent) {
        FCanDelete = true; // going anyway: the parent must not keep a reference to us
        FParent->DeleteChild(FSelfAsInstance);
        FParent = nullptr;
    }
    IInstance* self = FSelfAsInstance;
    platform::Guarded([&] { Notify(foundation::msgInstDestroying, {&self}); });
    ReleaseBus();
    if (FMsgServer) FMsgServer->UnregisterMsgOwner(Identity());
    FSelfAsInstance = nullptr;
    // The last reference to the bus may go here, and its check may raise. We are inside a release
    // (often an IPtr's destructor): the error is reported, never raised.
    try {
        FMsgServer.reset();
    } catch (const std::exception& e) {
        platform::HandleException(std::make_exception_ptr(
            foundation::Exception(std::string(e.what()) + ". MsgServer Owner=" + FInstanceTypeName)));
    } catch (...) {
        platform::HandleException(std::current_exception());
    }
}

void TInstance::Notify(const TGUID& AType, const TMsgParams& AParams) {
    if (FMsgServer) FMsgServer->NotifyMsg(Identity(), AType, AParams);
}

// ---- names

std::string TInstance::GetName() {
    if (!FName.empty()) return FName;
    if (FInstanceTypeName != UnknownInstanceType) return FInstanceTypeName;
    return {};
}

std::string TInstance::NameHalf() {
    return GetName() + " #" + std::to_string(int64_t(FInstanceNumber) + 1);
}

std::string TInstance::NameLong() {
    return FParent ? FParent->NameLong() + "." + NameHalf() : NameHalf();
}

void TInstance::SetName(const std::string& Value) {
    if (Value == FName) return;
    FName = Value;
    NameChanged();
    IInterface* self = FSelfAsInstance;
    Notify(foundation::msgNameChanged, {&self, &FName});
    SetModified(true);
}

void TInstance::SetModified(bool Value) {
    if (Value == FModified) return;
    FModified = Value;
    if (!Value) {
        for (const auto& child : std::vector(FChilds))
            child->SetModified(false);
    } else if (FParent) {
        FParent->SetModified(true);
    }
    Changed();
}

void TInstance::Changed() {
    IInstance* self = FSelfAsInstance;
    Notify(foundation::msgInstChanged, {&self});
}

void TInstance::SetIsLocked(bool Value) {
    if (Value == FIsLocked) return;
    FIsLocked = Value;
    IInstance* self = FSelfAsInstance;
    Notify(foundation::msgInstLockChanged, {&self});
}

// ---- children

IPtr<IInstance> TInstance::getChilds(int32_t Index) {
    if (Index < 0 || size_t(Index) >= FChilds.size()) return {};
    return FChilds[size_t(Index)];
}

bool TInstance::IsChild(IInstance* AInstance) const {
    return std::any_of(FChilds.begin(), FChilds.end(),
                       [&](const IPtr<IInstance>& c) { return c.get() == AInstance; });
}

bool TInstance::IsSelfOrAncestor(IInstance* AInstance) {
    // The tree never holds a cycle (AddChild and SetParent refuse one), so the walk ends.
    for (IInstance* i = FSelfAsInstance; i; i = i->GetParent())
        if (i == AInstance) return true;
    return false;
}

void TInstance::AddChild(IInstance* AChild) {
    // An instance under itself would make NameLong and SetModified recurse without end.
    if (!AChild || IsChild(AChild) || IsSelfOrAncestor(AChild)) return;
    IPtr<IInstance> child(AChild);
    // A child is in one list only: its old parent lets it go first, or it stays there.
    if (IInstance* old = AChild->GetParent(); old && old != FSelfAsInstance)
        if (!old->DeleteChild(AChild)) return;
    FChilds.push_back(child);
    AChild->SetParent(FSelfAsInstance);
    AChild->SetInstanceNumber(FInstanceCount++);
    IInstance* self = FSelfAsInstance;
    Notify(foundation::msgInstChildAdded, {&self, &AChild});
    SetModified(true);
}

bool TInstance::DeleteChild(IInstance* AChild) {
    if (!AChild || !AChild->GetCanDelete()) return false;
    auto it = std::find_if(FChilds.begin(), FChilds.end(),
                           [&](const IPtr<IInstance>& c) { return c.get() == AChild; });
    if (it == FChilds.end()) return false;
    IPtr<IInstance> child = std::move(*it); // alive until we are done with it
    FChilds.erase(it);
    AChild->SetParent(nullptr);
    IInstance* self = FSelfAsInstance;
    Notify(foundation::msgInstChildDeleted, {&self, &AChild});
    SetModified(true);
    return true;
}

void TInstance::Clear() {
    for (size_t i = FChilds.size(); i-- > 0;)
        if (i < FChilds.size()) DeleteChild(IPtr<IInstance>(FChilds[i]).get());
}

void TInstance::RenumberChilds() {
    for (size_t i = 0; i < FChilds.size(); ++i) {
        FChilds[i]->SetInstanceNumber(int32_t(i));
        FChilds[i]->RenumberChilds();
    }
    FInstanceCount = int32_t(FChilds.size());
}

void TInstance::SetParent(IInstance* Value) {
    if (Value == FParent || FSettingParent) return;
    // Under itself or under one of its descendants: refused, as AddChild refuses it.
    if (Value) {
        for (IInstance* i = Value; i; i = i->GetParent())
            if (i == FSelfAsInstance) return;
    }
    IInstance* old = FParent;
    // A parent that will not let us go keeps us; we are never in two lists.
    if (old && !FCanDelete) {
        bool listed = false;
        for (int32_t i = 0, n = old->ChildsCount(); i < n && !listed; ++i)
            listed = old->getChilds(i).get() == FSelfAsInstance;
        if (listed) return;
    }
    FSettingParent = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FSettingParent};
    IPtr<IInstance> keep(FSelfAsInstance); // the old parent may hold the last reference
    if (old) {
        IInstance* self = FSelfAsInstance;
        Notify(foundation::msgInstParentChanged, {&old, &self, &Value});
    }
    FParent = Value;
    if (old) old->DeleteChild(FSelfAsInstance);
    if (Value) Value->AddChild(FSelfAsInstance);
}

// ---- update nesting

void TInstance::BeginUpdate() {
    if (FUpdate == 0)
        for (const auto& child : std::vector(FChilds))
            child->BeginUpdate();
    ++FUpdate;
    if (FMsgServer) FMsgServer->BeginUpdate();
}

void TInstance::EndUpdate() {
    if (FUpdate == 0) return; // an unmatched end: nothing is open
    --FUpdate;
    if (FMsgServer) FMsgServer->EndUpdate();
    if (FUpdate != 0) return;
    for (const auto& child : std::vector(FChilds))
        child->EndUpdate();
    IInstance* self = FSelfAsInstance;
    Notify(foundation::msgInstEndUpdate, {&self});
}

} // namespace instances
