/*
 * TPin holds one-way links to other pins as uncounted pointers in FConnections, while each linked
 * TPin records the reverse in FListedBy, so either side can unlink the other when it goes.
 * TInstBlock owns counted input and output pins, grows or shrinks them on request, and detaches
 * released pins from their instance. Pin renames and block moves are announced through the owning
 * instance's message server, when there is one.
 */
#include "instances/Rig.Instance.Block.h"

#include <algorithm>

namespace instances {

using foundation::HRESULT;
using foundation::Make;
using foundation::OfferInterface;
using foundation::S_OK;
using foundation::Supports;

// ---- TPin

TPin::TPin(int32_t ADirection, int32_t ANumber, const std::string& AName, IInstance* AInstance)
    : FDirection(ADirection), FName(AName), FInstance(AInstance), FNumber(ANumber) {}

TPin::~TPin() = default;

HRESULT TPin::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IPin>(this, IID, Obj) || OfferInterface<IInstOwned>(this, IID, Obj)) return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

IPtr<IPin> TPin::getconnections(int32_t Index) {
    // Any index outside 0..count-1 gives an empty pointer instead of raising.
    if (Index < 0 || size_t(Index) >= FConnections.size()) return {};
    return IPtr<IPin>(FConnections[size_t(Index)]);
}

std::string TPin::PinNameLong() {
    // With no owning instance the result still starts with the dot, e.g. ".Input 1".
    return (FInstance ? FInstance->NameLong() : std::string()) + "." + FName;
}

void TPin::SetPinName(const std::string& Value) {
    // Setting the same name is a no-op and sends no message.
    if (Value == FName) return;
    FName = Value;
    if (!FInstance) return;
    if (auto bus = FInstance->MsgServer()) {
        IPin* self = this;
        bus->NotifyMsg(Identity(), foundation::msgPinNameChanged, {&self});
    }
}

bool TPin::CanConnect(IPin* APin) {
    // Refuses null, a pin of the same direction, or a pin whose type differs.
    return APin && APin->Direction() != FDirection && APin->GetPinType() == FPinType;
}

bool TPin::AddConnection(IPin* APin) {
    // A pin already listed is refused, so each link appears at most once.
    if (!APin || std::find(FConnections.begin(), FConnections.end(), APin) != FConnections.end() ||
        !CanConnect(APin))
        return false;
    FConnections.push_back(APin);
    // Only a TPin target can record the back-link; other IPin kinds get no FListedBy entry.
    if (auto* other = dynamic_cast<TPin*>(APin)) other->FListedBy.push_back(this);
    return true;
}

void TPin::RemoveConnection(IPin* APin) {
    auto it = std::find(FConnections.begin(), FConnections.end(), APin);
    if (it == FConnections.end()) return;
    FConnections.erase(it);
    if (auto* other = dynamic_cast<TPin*>(APin)) {
        if (auto at = std::find(other->FListedBy.begin(), other->FListedBy.end(), this);
            at != other->FListedBy.end())
            other->FListedBy.erase(at);
    }
    // The other side is asked to drop us too. That call finds us gone from its back-list and from
    // our list, so it ends after at most one more level.
    APin->RemoveConnection(this);
}

void TPin::ClearConnections() {
    // Each call removes the last element, so the loop shrinks the list by one every pass and ends.
    while (!FConnections.empty())
        RemoveConnection(FConnections.back());
}

void TPin::BeforeDestruction() {
    ClearConnections();
    // Pins that list us and that we do not list: they drop us without calling back.
    for (TPin* other : std::exchange(FListedBy, {}))
        std::erase(other->FConnections, static_cast<IPin*>(this));
}

// ---- TInstBlock

TInstBlock::TInstBlock(IInterface* AController) : TIaAObject(AController) {}

HRESULT TInstBlock::QueryOwnInterface(const TGUID& IID, void** Obj) {
    if (OfferInterface<IInstBlock>(this, IID, Obj) || OfferInterface<foundation::IXMLPersist>(this, IID, Obj))
        return S_OK;
    return TIaAObject::QueryOwnInterface(IID, Obj);
}

IPtr<IPin> TInstBlock::At(const TPins& APins, int32_t Index) {
    // Out-of-range indices, including negatives, yield an empty pointer.
    if (Index < 0 || size_t(Index) >= APins.size()) return {};
    return APins[size_t(Index)];
}

IPtr<IPin> TInstBlock::getPins(int32_t ADirection, int32_t Index) {
    if (ADirection == PinInput) return At(FInputs, Index);
    if (ADirection == PinOutput) return At(FOutputs, Index);
    // Any direction other than input or output raises.
    throw EPinDirectionException();
}

// Pins that go may still be held elsewhere: they forget their instance, which goes with us.
void TInstBlock::Release(TPins& APins, size_t AKeep) {
    while (APins.size() > AKeep) {
        IPtr<IPin> pin = std::move(APins.back());
        APins.pop_back();
        // Only pins offering IInstOwned are detached; the pin itself may outlive this call if held
        // elsewhere.
        if (auto owned = Supports<IInstOwned>(pin)) owned->SetInstOwner(nullptr);
    }
}

void TInstBlock::Resize(TPins& APins, int32_t ADirection, int32_t ACount) {
    // A negative count is treated as zero, which releases every pin.
    const size_t count = size_t(std::max(ACount, 0));
    Release(APins, count);
    if (APins.size() >= count) return;
    // If the block is not part of an instance this is empty and new pins get no owner.
    auto instance = Supports<IInstance>(static_cast<IInstBlock*>(this));
    const std::string prefix = ADirection == PinInput ? "Input " : "Output ";
    while (APins.size() < count) {
        // New pins continue the numbering from the current size with 1-based names: growing from 2
        // to 4 inputs adds numbers 2 and 3 named "Input 3" and "Input 4".
        const int32_t number = int32_t(APins.size());
        APins.emplace_back(
            Make<TPin>(ADirection, number, prefix + std::to_string(int64_t(number) + 1), instance.get()));
    }
}

void TInstBlock::SetPosition(TPointF Value) {
    // An unchanged position sends no message.
    if (Value == FPosition) return;
    FPosition = Value;
    auto instance = Supports<IInstance>(static_cast<IInstBlock*>(this));
    auto bus = instance ? instance->MsgServer() : IPtr<IMsgServer>();
    if (!bus) return;
    IInstBlock* self = this;
    // The message carries pointers to the block and to its stored position.
    bus->NotifyMsg(Identity(), foundation::msgBlockPositionChanged, {&self, &FPosition});
}

void TInstBlock::BeforeDestruction() {
    Release(FInputs, 0);
    Release(FOutputs, 0);
}

} // namespace instances
