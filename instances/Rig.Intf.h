// The shape every functional role of a device carries: an instance (a named node of a tree on the
// device's bus), a form holder (the window class that shows the role) and a block with pins. No
// window code here: windows are reached through TFormObject and TFreeComponent, which window code
// implements.
#pragma once

#include "foundation/EntryPoint.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Intf.Messages.h"
#include "foundation/IntfClasses.h"
#include "foundation/XML.Intf.h"

namespace instances {

using foundation::IInterface;
using foundation::IMsgServer;
using foundation::IPtr;
using foundation::TGUID;
using namespace foundation::literals;

struct IInstance;
struct IPin;

// A point of the block's canvas.
struct TPointF {
    float X = 0, Y = 0;
    bool operator==(const TPointF&) const = default;
};

// Whatever belongs to one instance: a window a form holder made, a pin. The owner is not counted.
struct IInstOwned : virtual IInterface {
    static constexpr TGUID IID = "{565FA09D-E8F6-4B56-9651-1AABAEE953D0}"_guid;
    virtual IInstance* GetInstOwner() = 0;
    virtual void SetInstOwner(IInstance* Value) = 0;
};

// The parameters of the messages an instance publishes on its bus ("ptr" is the address of a value
// the instance owns for the duration of the call):
//   msgNameChanged          ptr to IInterface* (the instance), ptr to std::string (the new name):
//                           the same shape the device publishes, so that each takes the other's name
//   msgInstChanged,
//   msgInstLockChanged,
//   msgInstEndUpdate,
//   msgInstDestroying       ptr to IInstance*
//   msgInstChildAdded,
//   msgInstChildDeleted     ptr to IInstance* (the parent), ptr to IInstance* (the child)
//   msgInstParentChanged    ptr to IInstance* (old parent), ptr to IInstance* (the instance),
//                           ptr to IInstance* (new parent, may be none)
//   msgBlockPositionChanged ptr to IInstBlock*, ptr to TPointF (the new position)
//   msgPinNameChanged       ptr to IPin*
struct IInstance : virtual foundation::IXMLPersist {
    static constexpr TGUID IID = "{14CB7AD1-9CC7-4805-A6FC-9DC8FC218F6A}"_guid;
    virtual std::string GetName() = 0;
    virtual void SetName(const std::string& Value) = 0;
    virtual IPtr<IMsgServer> MsgServer() = 0;
    virtual std::string NameHalf() = 0;
    virtual std::string NameLong() = 0;
    virtual int32_t GetInstanceNumber() = 0;
    virtual void SetInstanceNumber(int32_t Value) = 0;
    virtual int32_t ChildsCount() = 0;
    // None for an index outside the list.
    virtual IPtr<IInstance> getChilds(int32_t Index) = 0;
    virtual IInstance* GetParent() = 0;
    virtual void SetParent(IInstance* Value) = 0;
    virtual std::string GetInstanceTypeName() = 0;
    virtual std::string GetInstanceDescription() = 0;
    virtual void SetInstanceTypeName(const std::string& Value) = 0;
    virtual void SetInstanceDescription(const std::string& Value) = 0;
    virtual bool GetModified() = 0;
    virtual void SetModified(bool Value) = 0;
    virtual bool GetIsLocked() = 0;
    virtual void SetIsLocked(bool Value) = 0;
    virtual bool GetCanDelete() = 0;
    virtual void SetCanDelete(bool Value) = 0;
    virtual bool GetIsStored() = 0;
    virtual void SetIsStored(bool Value) = 0;
    virtual bool GetAllowLoadName() = 0;
    virtual void SetAllowLoadName(bool Value) = 0;
    // Refuses (does nothing for) none, the instance itself and its ancestors.
    virtual void AddChild(IInstance* AChild) = 0;
    virtual bool DeleteChild(IInstance* AChild) = 0;
    virtual void Clear() = 0;
    virtual void RenumberChilds() = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
};

// ---- windows

// A window a form class made, as model code sees it. Window code derives its instance windows from
// it; model code only compares, hands out and frees them.
class TFormObject {
public:
    virtual std::string FormClassName() const = 0;
    // The window's IInstOwned, or none.
    virtual IInstOwned* InstOwned() = 0;
    // Frees the window now; the program's TFreeComponent reports it to its listeners.
    virtual void FreeForm() = 0;

protected:
    ~TFormObject() = default;
};

// A window class as a value: its name and the factory that makes a window of it (none: the class
// cannot make windows, as in a program without a display).
struct TFormClass {
    std::string Name;
    std::function<TFormObject*()> Create;
};

struct INotifyFormFree : virtual IInterface {
    static constexpr TGUID IID = "{969CA3F7-0572-427D-BD9B-74A33162D930}"_guid;
    virtual void FormFree(TFormObject* AForm) = 0;
};

// The program's watcher of windows, created at start-up and freed at shut-down: when a watched
// window is freed it tells every listener, in list order, which window went. The window code
// supplies the watching (Qt: QObject::destroyed); tests a fake.
class TFreeComponent {
public:
    // The newest component is the program's.
    TFreeComponent();
    virtual ~TFreeComponent();
    TFreeComponent(const TFreeComponent&) = delete;
    TFreeComponent& operator=(const TFreeComponent&) = delete;

    void AddListener(INotifyFormFree* AListener);
    void RemoveListener(INotifyFormFree* AListener);
    size_t ListenerCount() const { return FNotificationListeners.size(); }
    // Starts watching AForm: its freeing will reach FormFreed.
    virtual void Watch(TFormObject* AForm) = 0;

protected:
    // Tells the listeners; one removed by an earlier listener is not called.
    void FormFreed(TFormObject* AForm);

private:
    std::vector<INotifyFormFree*> FNotificationListeners; // not counted: each removes itself
};

// The program's component, or none (before start-up, after shut-down).
TFreeComponent* FreeComponent();

struct IInstForm : virtual foundation::IXMLPersist {
    static constexpr TGUID IID = "{7D740013-C5E5-42C6-AFF0-9203A11BDDE9}"_guid;
    virtual const TFormClass& FormClass() = 0;
    // The first window of the holder's list; when the list is empty a new one (none when the class
    // cannot make windows).
    virtual TFormObject* Form() = 0;
    virtual TFormObject* CreateNewForm(bool AShareForm) = 0;
    virtual bool CanReuseForm(TFormObject* AForm) = 0;
};

// ---- block and pins

class EPinDirectionException : public foundation::Exception {
public:
    EPinDirectionException() : foundation::Exception("Pin direction not found") {}
};

inline constexpr int32_t PinInput = 0, PinOutput = 1;

struct IInstBlock : virtual foundation::IXMLPersist {
    static constexpr TGUID IID = "{7359BC10-60DE-4139-9B27-683698675C83}"_guid;
    virtual int32_t GetNInputs() = 0;
    // Below 0 acts as 0.
    virtual void SetNInputs(int32_t Value) = 0;
    virtual int32_t GetNOutputs() = 0;
    virtual void SetNOutputs(int32_t Value) = 0;
    // None for an index outside the list.
    virtual IPtr<IPin> getInputs(int32_t Index) = 0;
    virtual IPtr<IPin> getOutputs(int32_t Index) = 0;
    // Raises EPinDirectionException for a direction other than PinInput and PinOutput.
    virtual IPtr<IPin> getPins(int32_t ADirection, int32_t Index) = 0;
    virtual void SetPosition(TPointF Value) = 0;
    virtual TPointF GetPosition() = 0;
};

struct IPin : virtual IInterface {
    static constexpr TGUID IID = "{1F64AE24-FFD1-4F8A-AC0C-40DF5DEC1F51}"_guid;
    virtual int32_t NConnections() = 0;
    // None for an index outside the list.
    virtual IPtr<IPin> getconnections(int32_t Index) = 0;
    virtual int32_t GetNumber() = 0;
    virtual void SetNumber(int32_t Value) = 0;
    virtual int32_t GetPinType() = 0;
    virtual void SetPinType(int32_t Value) = 0;
    virtual int32_t Direction() = 0;
    virtual std::string GetPinName() = 0;
    virtual std::string PinNameLong() = 0;
    virtual void SetPinName(const std::string& Value) = 0;
    virtual bool CanConnect(IPin* APin) = 0;
    // Connects one way: APin does not list this pin.
    virtual bool AddConnection(IPin* APin) = 0;
    virtual void RemoveConnection(IPin* APin) = 0;
    virtual void ClearConnections() = 0;
};

// ---- entry points, set by InstallInstances()

// A new instance, a part of AController, on bus AMsgServer.
extern foundation::TEntryPoint<IPtr<IInstance>(IInterface* AController, IPtr<IMsgServer> AMsgServer)>
    CreateInstance;
extern foundation::TEntryPoint<IPtr<IInstForm>(IInterface* AController, const TFormClass& AFormClass)>
    CreateInstForm;
extern foundation::TEntryPoint<IPtr<IInstBlock>(IInterface* AController)> CreateInstBlock;

void InstallInstances();

} // namespace instances
