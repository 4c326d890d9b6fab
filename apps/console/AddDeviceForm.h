// "Add Device by Address…": an output that discovery cannot find (multicast does not pass between
// the networks), given by hand: an OSC controller of one of the known types, an Art-Net node, or an
// sACN universe (multicast, or unicast to one address).
#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>

#include "devices/Intf.QV.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace console {

struct TAddDeviceSpec {
    enum TKind { OSCController, ArtNetNode, sACNUniverse };
    TKind Kind = OSCController;
    devices::TQVDeviceType DevType = 18; // controllers: the model's type code
    std::string Address;                 // sACN: empty for multicast
    uint16_t Port = 0;                   // controllers
    int32_t Subnet = 0;                  // nodes
    int32_t Universe = 0;                // nodes and sACN
    int32_t Priority = 100;              // sACN
    int32_t TTL = 1;                     // sACN multicast
};

class TFormAddDevice : public QDialog {
    Q_OBJECT
public:
    // The type offered first when it is registered.
    static constexpr devices::TQVDeviceType DefaultType = 18;

    explicit TFormAddDevice(QWidget* Parent = nullptr);

    // The accepted entry; none until OK accepted a valid one.
    const std::optional<TAddDeviceSpec>& Spec() const { return FSpec; }

    QComboBox* KindBox;
    QComboBox* TypeBox; // the registered light-device types, by name; the type code as item data
    QLineEdit* AddressEdit;
    QLineEdit* PortEdit;
    QLineEdit* SubnetEdit;
    QLineEdit* UniverseEdit;
    QLineEdit* sACNUniverseEdit;
    QLineEdit* PriorityEdit;
    QLineEdit* TTLEdit;
    QPushButton* OkButton;
    QPushButton* CancelButton;

    void OkButtonClick();

private:
    void KindChanged();
    QStackedWidget* FPages;
    std::optional<TAddDeviceSpec> FSpec;
};

// Checks the entries: the output they describe, or none and an error text for the first wrong one.
std::optional<TAddDeviceSpec> ReadAddDeviceSpec(TAddDeviceSpec::TKind AKind, int ADevType,
                                                const std::string& AAddress, const std::string& APort,
                                                const std::string& ASubnet, const std::string& AUniverse,
                                                std::string& AError, const std::string& APriority = "100",
                                                const std::string& ATTL = "1");

} // namespace console
