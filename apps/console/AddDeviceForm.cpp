/*
 * Builds and checks the dialog that adds an output by hand. The kind box picks one of three
 * stacked pages. The page order matches the kind indices: 0 OSC controller, 1 Art-Net node, 2 sACN
 * universe. The address edit sits above the pages and all three kinds share it. OK trims every
 * edit and hands the texts to ReadAddDeviceSpec. It then either shows the error and leaves the
 * dialog open, or stores the checked spec and accepts, so Spec() holds a value only after a valid
 * entry.
 */
#include "apps/console/AddDeviceForm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "apps/common/OSCStartup.h"
#include "foundation/IPv4.h"
#include "foundation/Text.h"
#include "platform/ErrorBoundary.h"
#include "platform/ShowMessage.h"

namespace console {

using foundation::SplitText;
using foundation::WholeNumber;

namespace {

// Creates a line edit with an object name so tests can find it; the text is optional and defaults
// to empty.
QLineEdit* NewEdit(QWidget* parent, const char* name, const QString& text = {}) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
    return e;
}

} // namespace

// Fills spec one kind at a time and returns at the first wrong field, so AError describes only
// that field. Fields the kind does not use keep their defaults from TAddDeviceSpec.
std::optional<TAddDeviceSpec> ReadAddDeviceSpec(TAddDeviceSpec::TKind AKind, int ADevType,
                                                const std::string& AAddress, const std::string& APort,
                                                const std::string& ASubnet, const std::string& AUniverse,
                                                std::string& AError, const std::string& APriority,
                                                const std::string& ATTL) {
    TAddDeviceSpec spec;
    spec.Kind = AKind;
    spec.Address = AAddress;
    // sACN is checked apart from the others because its address may be left empty. Universe 1 to
    // 63999, priority 0 to 200 and TTL 1 to 255 are each bounded at both ends.
    if (AKind == TAddDeviceSpec::sACNUniverse) {
        // No address: the universe's multicast group.
        if (!AAddress.empty() && !foundation::ParseIPv4(AAddress)) {
            AError = "The address must be empty (multicast) or an IPv4 address such as 192.168.1.30.";
            return std::nullopt;
        }
        if (!WholeNumber(AUniverse, spec.Universe) || spec.Universe < 1 || spec.Universe > 63999) {
            AError = "The universe must be a number from 1 to 63999.";
            return std::nullopt;
        }
        if (!WholeNumber(APriority, spec.Priority) || spec.Priority < 0 || spec.Priority > 200) {
            AError = "The priority must be a number from 0 to 200.";
            return std::nullopt;
        }
        if (!WholeNumber(ATTL, spec.TTL) || spec.TTL < 1 || spec.TTL > 255) {
            AError = "The TTL must be a number from 1 to 255.";
            return std::nullopt;
        }
        return spec;
    }
    // Art-Net nodes and OSC controllers both need a parsed IPv4 address; an empty one fails here.
    if (!foundation::ParseIPv4(AAddress)) {
        AError = "The address must be an IPv4 address such as 192.168.1.30.";
        return std::nullopt;
    }
    // The type arrives as the combo box's item data. An empty type box gives -1, which lands in
    // the "Choose the type" error. A port of 0 is refused even when it parses.
    if (AKind == TAddDeviceSpec::OSCController) {
        if (ADevType < 0 || ADevType > 255) {
            AError = "Choose the type of the controller.";
            return std::nullopt;
        }
        spec.DevType = devices::TQVDeviceType(ADevType);
        if (!WholeNumber(APort, spec.Port) || spec.Port == 0) {
            AError = "The port must be a number from 1 to 65535.";
            return std::nullopt;
        }
        return spec;
    }
    // The node takes bits 0 to 3 of the universe, and of the subnet bits 0 to 3 as the subnet and
    // 4 to 11 as the net.
    if (!WholeNumber(ASubnet, spec.Subnet) || spec.Subnet < 0 || spec.Subnet > 4095 ||
        !WholeNumber(AUniverse, spec.Universe) || spec.Universe < 0 || spec.Universe > 15) {
        // Subnet and universe are checked together, so one message covers both. 4095 is the
        // largest 12-bit value and 15 the largest 4-bit one, matching the bit split described
        // above.
        AError = "The subnet must be a number from 0 to 4095 and the universe one from 0 to 15.";
        return std::nullopt;
    }
    return spec;
}

// Widgets are parented to this dialog or to its pages, so Qt deletes them with it. The kind box's
// item order must stay aligned with the page order added below and with the index tests in
// KindChanged and OkButtonClick.
TFormAddDevice::TFormAddDevice(QWidget* Parent) : QDialog(Parent) {
    setObjectName("FormAddDevice");
    setWindowTitle("Add Device by Address");
    // Takes the parent's style sheet so the dialog looks like the window that opened it.
    if (Parent) setStyleSheet(Parent->styleSheet());
    auto* layout = new QVBoxLayout(this);

    KindBox = new QComboBox(this);
    KindBox->setObjectName("KindBox");
    KindBox->addItem("OSC controller");
    KindBox->addItem("Art-Net node");
    KindBox->addItem("sACN universe");
    layout->addWidget(KindBox);

    FPages = new QStackedWidget(this);
    auto* controller = new QWidget(FPages);
    auto* cform = new QFormLayout(controller);
    TypeBox = new QComboBox(controller);
    TypeBox->setObjectName("TypeBox");
    // Every registered light-device type becomes an item, with its name as text and its code as
    // data. DefaultType is preselected when it is among them. Otherwise the first item added stays
    // current.
    for (const auto& [type, name] : LightDeviceTypes()) {
        TypeBox->addItem(QString::fromStdString(name), int(type));
        if (type == DefaultType) TypeBox->setCurrentIndex(TypeBox->count() - 1);
    }
    // The address edit is parented to the dialog rather than to a page, because it is shown above
    // the stack for all three kinds.
    AddressEdit = NewEdit(this, "AddressEdit");
    PortEdit = NewEdit(controller, "PortEdit", "9000");
    cform->addRow("Type", TypeBox);
    cform->addRow("Port", PortEdit);
    auto* node = new QWidget(FPages);
    auto* nform = new QFormLayout(node);
    SubnetEdit = NewEdit(node, "SubnetEdit", "0");
    UniverseEdit = NewEdit(node, "UniverseEdit", "0");
    nform->addRow("SubNet", SubnetEdit);
    nform->addRow("Universe", UniverseEdit);
    auto* sacn = new QWidget(FPages);
    auto* sform = new QFormLayout(sacn);
    sACNUniverseEdit = NewEdit(sacn, "sACNUniverseEdit", "1");
    PriorityEdit = NewEdit(sacn, "PriorityEdit", "100");
    TTLEdit = NewEdit(sacn, "TTLEdit", "1");
    sform->addRow("Universe", sACNUniverseEdit);
    sform->addRow("Priority", PriorityEdit);
    sform->addRow("TTL", TTLEdit);
    FPages->addWidget(controller);
    FPages->addWidget(node);
    FPages->addWidget(sacn);
    auto* address = new QFormLayout();
    address->addRow("Address", AddressEdit);
    layout->addLayout(address);
    layout->addWidget(FPages);

    auto* buttons = new QHBoxLayout();
    OkButton = new QPushButton("Ok", this);
    OkButton->setObjectName("OkButton");
    OkButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);

    // Switching kind flips the page and the address placeholder. OK runs under the error boundary
    // so an exception in it is shown instead of escaping the click.
    connect(KindBox, &QComboBox::currentIndexChanged, this, [this] { KindChanged(); });
    connect(OkButton, &QPushButton::clicked, this,
            [this] { platform::Guarded([this] { OkButtonClick(); }); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Syncs the page and placeholder with the initial kind, OSC controller at index 0, before the
    // dialog is shown.
    KindChanged();
}

// The combo index doubles as the page index, which holds only while both lists are added in the
// same order.
void TFormAddDevice::KindChanged() {
    FPages->setCurrentIndex(KindBox->currentIndex());
    // For sACN the address is the unicast destination, and none means multicast.
    AddressEdit->setPlaceholderText(KindBox->currentIndex() == 2 ? "multicast" : "");
}

void TFormAddDevice::OkButtonClick() {
    const auto kind = KindBox->currentIndex() == 2   ? TAddDeviceSpec::sACNUniverse
                      : KindBox->currentIndex() == 1 ? TAddDeviceSpec::ArtNetNode
                                                     : TAddDeviceSpec::OSCController;
    // No current type, as with no registered types, becomes -1, which the controller check
    // refuses.
    const int type = TypeBox->currentIndex() >= 0 ? TypeBox->currentData().toInt() : -1;
    auto text = [](QLineEdit* e) { return e->text().trimmed().toStdString(); };
    std::string error;
    auto spec =
        ReadAddDeviceSpec(kind, type, text(AddressEdit), text(PortEdit), text(SubnetEdit),
                          text(kind == TAddDeviceSpec::sACNUniverse ? sACNUniverseEdit : UniverseEdit), error,
                          text(PriorityEdit), text(TTLEdit));
    // On a wrong entry the dialog stays open with the user's text kept, so it can be corrected.
    if (!spec) {
        platform::ShowMessage(error);
        return;
    }
    // The spec is stored before accept() so a caller checking Spec() after exec() returns sees it.
    FSpec = spec;
    accept();
}

} // namespace console
