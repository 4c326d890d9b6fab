// Edit > "MIDI…": the MIDI box's ports (one input, one output), the last message received, Learn
// and "Reset to default". A small window that stays open beside the console while Learn runs.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace ui {
class TMidiSurface;
}

namespace console {

class TFormMidi : public QDialog {
    Q_OBJECT
public:
    // Shows and drives ASurface, which outlives the window.
    TFormMidi(ui::TMidiSurface& ASurface, QWidget* AParent);
    ~TFormMidi() override;

    // Lists the ports again and shows the surface's state.
    void RefreshPorts();
    // Shows the last message, the ports' state and Learn.
    void ShowState();

private:
    void InputComboChange();
    void OutputComboChange();
    void LearnButtonClick();
    void ResetButtonClick();

    ui::TMidiSurface& FSurface;
    bool FFilling = false; // the lists are being filled: their changes are not choices
    QComboBox* InputCombo = nullptr;
    QComboBox* OutputCombo = nullptr;
    QLabel* PortsLabel = nullptr;
    QLabel* LastMessageLabel = nullptr;
    QLabel* LearnLabel = nullptr;
    QPushButton* RefreshButton = nullptr;
    QPushButton* LearnButton = nullptr;
    QPushButton* ResetButton = nullptr;
};

} // namespace console
