// The device server: the one list of the devices the programs know, the listeners told when a
// device joins or leaves it, and the media asked to look for devices.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "devices/Intf.QV.h"

namespace devices {

using foundation::HRESULT;

// The discovery of the older controllers, which the start hook hands the server when discovery
// is switched on; it goes when discovery is switched off.
class TQVDeprecatedServer {
public:
    virtual ~TQVDeprecatedServer() = default;
    virtual void SendDiscover() = 0;
};

class TQV_Server : public foundation::TIaAObject, public virtual IQV_Server {
public:
    TQV_Server() = default;
    ~TQV_Server() override;

    HRESULT QueryOwnInterface(const TGUID& IID, void** Obj) override;

    // IQV_Server
    IPtr<IDevice> getDevices(int32_t Index) override;
    IPtr<IDevice> getDevicesSN(const std::string& SerialNumber) override;
    int32_t GetDevicesCount() override { return int32_t(FDevicesList.size()); }
    bool GetActive() override { return FActive; }
    void SetActive(bool Value) override;
    void AddDevice(IDevice* ADevice) override;
    void RemoveDevice(IDevice* ADevice) override;
    void SendDiscover() override;
    void RegisterDeviceNotification(IQV_DeviceNotifier* ANotification) override;
    void UnregisterDeviceNotification(IQV_DeviceNotifier* ANotification) override;

    TQVDeprecatedServer* DeprecatedServer() const { return FDeprecatedServer.get(); }

    // The media, class-wide, in registration order; each registers itself once it exists.
    static void RegisterMedia(IQV_Media* AMedia);
    static void UnregisterMedia(IQV_Media* AMedia);
    static std::vector<IPtr<IQV_Media>> Medias();

    // Run by SetActive(true) before the first discovery: the module that discovers the older
    // controllers sets it to start theirs. Empty until then.
    static inline std::function<std::unique_ptr<TQVDeprecatedServer>(TQV_Server& AServer)> StartHook;

protected:
    void BeforeDestruction() override;

private:
    void Notify(IDevice* ADevice, TDeviceNotification AAction);
    bool Listed(IDevice* ADevice) const;
    // Takes every device out of the list, reporting each removed.
    void ClearDevices();

    std::vector<IPtr<IDevice>> FDevicesList;
    std::vector<IQV_DeviceNotifier*> FDevNotifierList;
    bool FActive = false;
    std::unique_ptr<TQVDeprecatedServer> FDeprecatedServer;
};

// Creates the one server (inactive) and sets QVServer; Finalize switches it off, lets the media
// go and frees it.
void InstallQVServer();
void FinalizeQVServer();

} // namespace devices
