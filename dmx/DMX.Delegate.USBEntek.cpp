/*
 * Drives a USB DMX adapter. TEntekServer holds the channel values, the master level and the
 * blackout flag, and rebuilds and writes a whole frame after each real change, unless a
 * BeginUpdate/EndUpdate bracket is open. The delegate passes the DMX interface's changes to the
 * server and writes them back into the interface inside a TDelegateUpdate scope. On activation it
 * copies the server's state into the interface.
 */
#include "dmx/DMX.Delegate.USBEntek.h"

#include "foundation/Exceptions.h"

namespace dmx {

using foundation::HRESULT;
using foundation::OfferInterface;
using foundation::S_OK;

uint8_t TEntekServer::getChannel(int32_t Index) const {
    // DMXChMaster is tested before the range check, so it reads the master level; any other
    // out-of-range index reads 0.
    if (Index == DMXChMaster) return FMaster;
    if (Index < 0 || Index >= DMXChannels) return 0;
    return FChannels[size_t(Index)];
}

void TEntekServer::setChannel(int32_t Index, uint8_t Value) {
    if (Index == DMXChMaster) return SetMaster(Value);
    // An unchanged value returns early, so no frame is written for it.
    if (Index < 0 || Index >= DMXChannels || FChannels[size_t(Index)] == Value) return;
    FChannels[size_t(Index)] = Value;
    WriteFrame();
}

void TEntekServer::SetMaster(uint8_t Value) {
    if (Value == FMaster) return;
    FMaster = Value;
    WriteFrame();
}

void TEntekServer::SetBlackOut(bool Value) {
    if (Value == FBlackOut) return;
    FBlackOut = Value;
    WriteFrame();
}

void TEntekServer::EndUpdate() {
    // Extra EndUpdate calls are ignored; only the outermost one writes the single pending frame.
    if (FUpdating <= 0) return;
    if (--FUpdating == 0) WriteFrame();
}

std::array<uint8_t, EntekFrameSize> TEntekServer::Frame() const {
    std::array<uint8_t, EntekFrameSize> f{};
    f[0] = 0x7E;
    f[1] = 6;
    // The length counts the channels plus the zero byte at f[4], little-endian; with 512 channels
    // it is 513, giving bytes 1 and 2.
    f[2] = (DMXChannels + 1) & 0xFF;
    f[3] = (DMXChannels + 1) >> 8;
    f[4] = 0;
    if (!FBlackOut)
        for (size_t i = 0; i < DMXChannels; ++i)
            f[5 + i] = uint8_t(unsigned(FChannels[i]) * FMaster / 255);
    f[EntekFrameSize - 1] = 0xE7;
    return f;
}

void TEntekServer::WriteFrame() {
    devices::TUSBDevice* device = FDevice.get();
    // Inside an update bracket nothing is sent; the closing EndUpdate writes the frame.
    if (FUpdating != 0 || !device) return;
    try {
        // Another user of the same adapter (a probe for a controller behind it) may have changed
        // the line speed since the last frame; DMX only works at its own.
        device->SetLineSpeed(EntekBaudRate);
        // The chip takes about 11 ms for a frame: the main thread only hands it over.
        auto f = Frame();
        device->WriteNewest(f.data(), int32_t(f.size()));
    } catch (const foundation::Exception&) {
        // A removed or unusable adapter drops frames silently.
    }
}

namespace {

class TDMXUSBEntekDelegate : public foundation::TIaAObject, public virtual IDMXInterfaceDelegate {
public:
    TDMXUSBEntekDelegate(IInterface* AController, devices::TUSBDevice* ADevice)
        : TIaAObject(AController), FServer(ADevice) {}

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override {
        if (OfferInterface<IDMXInterfaceDelegate>(this, IID, Obj)) return S_OK;
        return TIaAObject::QueryOwnInterface(IID, Obj);
    }

    void ChangedDMX(int32_t Index, int32_t Value) override {
        if (Index == DMXChUniverse || !FDMXInterface) return;
        if (Index == DMXChAllChannels) {
            // Any nonzero value sets every channel to full, and zero clears them all.
            uint8_t v = Value != 0 ? 255 : 0;
            FServer.BeginUpdate();
            // The guard runs EndUpdate even if setDMXCh throws, so the server never stays in
            // update mode, and one frame goes out at the end.
            struct EndGuard {
                TEntekServer& S;
                ~EndGuard() { S.EndUpdate(); }
            } guard{FServer};
            TDelegateUpdate updating(FDMXInterface);
            for (int32_t i = 0; i < DMXChannels; ++i) {
                FServer.setChannel(i, v);
                FDMXInterface->setDMXCh(i, v);
            }
            return;
        }
        // Value is truncated to a byte, so 300 becomes 44.
        FServer.setChannel(Index, uint8_t(Value));
        TDelegateUpdate updating(FDMXInterface);
        FDMXInterface->setDMXCh(Index, uint8_t(Value));
    }

    void ChangedActive() override {
        // Nothing is pulled while the interface is inactive.
        if (!FDMXInterface || !FDMXInterface->GetActive()) return;
        TDelegateUpdate updating(FDMXInterface);
        FDMXInterface->SetBlackOut(FServer.BlackOut());
        FDMXInterface->SetDMXMaster(FServer.Master());
        TBytes all(DMXChannels);
        for (int32_t i = 0; i < DMXChannels; ++i)
            all[size_t(i)] = FServer.getChannel(i);
        FDMXInterface->SetDMX(all);
    }

    void ChangedBlackOut() override {
        if (FDMXInterface) FServer.SetBlackOut(FDMXInterface->GetBlackOut());
    }

protected:
    void DoAfterControllerConstruction() override {
        AssignWeak(FDMXInterface, foundation::Supports<IDMXInterface>(GetRootIntf()));
    }
    // Cleared so that later changes stop reaching an interface that is going away.
    void DoBeforeControllerDestruction() override { FDMXInterface = nullptr; }

private:
    TEntekServer FServer;
    IDMXInterface* FDMXInterface = nullptr;
};

IPtr<IDMXInterfaceDelegate> MakeUSBEntekDelegate(IInterface* AController, devices::TUSBDevice* ADevice) {
    return IPtr<IDMXInterfaceDelegate>(foundation::Make<TDMXUSBEntekDelegate>(AController, ADevice));
}

} // namespace

foundation::TEntryPoint<IPtr<IDMXInterfaceDelegate>(IInterface*, devices::TUSBDevice*)>
    NewDMXUSBEntekDelegate{"NewDMXUSBEntekDelegate"};

void InstallDMXUSBEntekDelegate() {
    NewDMXUSBEntekDelegate = MakeUSBEntekDelegate;
}

} // namespace dmx
