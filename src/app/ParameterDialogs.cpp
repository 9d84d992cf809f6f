/*
 * Builds the three parameter dialogs on a shared base whose OK and Cancel buttons set Accepted and
 * then end the dialog. TNumberDialog adds a digit-only field guarded twice: a key filter beeps at
 * refused keys, and a validator checks pasted text. Each text change refreshes a red note under
 * the field, growing the dialog when needed. Every close repairs the text against the range and
 * the value saved at show. The exposure and delay dialogs supply only caption, range and the
 * To_Step rounding. TForm_Ext_Sig lays out three radio groups, each sized to its choices.
 */
#include "ParameterDialogs.h"

#include "ParameterText.h"
#include "WindowShared.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

namespace zq455 {

constexpr int NUMBER_DIALOG_HEIGHT = 85; // without the note's line

TParameterDialog::TParameterDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setFont(WindowFont()); // before the controls are made: the layouts below measure with it
    Button1 = new QPushButton("OK", this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    Button2 = new QPushButton("Cancel", this);
    Button2->setObjectName("Button2");
    // The lambdas call the click handlers, so Accepted is set before done() ends the dialog.
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

// The caller clears Accepted before each show, so it reads true only after OK. For number dialogs,
// done() is TNumberDialog's override, so OK also repairs the field first.
void TParameterDialog::Button1Click() {
    Accepted = true;
    done(QDialog::Accepted);
}

void TParameterDialog::Button2Click() {
    Accepted = false;
    done(QDialog::Rejected);
}

// The flags ask for a fixed-size window whose title bar has no other customizable buttons. Beep
// can be replaced after construction.
TNumberDialog::TNumberDialog(QWidget* parent, const QString& caption, const QString& hint, uint32_t min,
                             uint32_t max)
    : TParameterDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                                   Qt::WindowTitleHint),
      Beep([] { QApplication::beep(); }), Minimum(min), Maximum(max) {
    setWindowTitle(caption);
    // The base height fits the field and buttons; ShowValueNote raises it while a note is visible.
    setFixedSize(224, NUMBER_DIALOG_HEIGHT);

    Label1 = new QLabel(hint, this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 32, 128, 16);

    Edit_Exposure_Value = new QLineEdit(this);
    Edit_Exposure_Value->setObjectName("Edit_Exposure_Value");
    // Six characters match the validator's {0,6} and are enough for the largest bound of either
    // dialog.
    Edit_Exposure_Value->setMaxLength(6);
    // Pasted text gets the same rule as typed keys: digits only.
    Edit_Exposure_Value->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), Edit_Exposure_Value));
    Edit_Exposure_Value->setGeometry(8, 52, 124, 24);
    // The filter sees each key before the line edit does, so a refused key never reaches the text.
    Edit_Exposure_Value->installEventFilter(this);

    Button1->setGeometry(142, 26, 74, 24);
    Button2->setGeometry(142, 54, 74, 24);

    Label_Value_Note = new QLabel(this);
    Label_Value_Note->setObjectName("Label_Value_Note");
    Label_Value_Note->setStyleSheet("color: #b00000");
    Label_Value_Note->hide();
    // Any text change counts, including the editor's preset and the repair in FormClose, so the
    // note always matches the shown text.
    connect(Edit_Exposure_Value, &QLineEdit::textChanged, this, [this] { ShowValueNote(); });
}

// A number the dialog would change when it closes is said where it is typed, not only after.
void TNumberDialog::ShowValueNote() {
    // An empty note means the text is in range and already on a step.
    const std::string note =
        NumberFieldNote(Edit_Exposure_Value->text().toStdString(), Minimum, Maximum, To_Step);
    Label_Value_Note->setText(QString::fromStdString(note));
    const QRect field = Edit_Exposure_Value->geometry();
    // The note sits 3 px under the field and spans the dialog between equal side margins. In the
    // exposure dialog the field is at y 52 with height 24, so its bottom is 75. The note then runs
    // from 78 to 93, and the height becomes max(85, 98) = 98. In the delay dialog the field is at
    // y 36, so the note's bottom is 77 and the height stays 85.
    Label_Value_Note->setGeometry(field.left(), field.bottom() + 3, width() - 2 * field.left(), 16);
    Label_Value_Note->setVisible(!note.empty());
    // The dialog grows by the note's line where the field leaves no room under it.
    setFixedHeight(note.empty() ? NUMBER_DIALOG_HEIGHT
                                : std::max(NUMBER_DIALOG_HEIGHT, Label_Value_Note->geometry().bottom() + 5));
}

void TNumberDialog::FormShow() {
    // The editor sets the text before showing the dialog, so this saves the preset value as the
    // repair's fallback.
    Saved_Value = Edit_Exposure_Value->text();
}

void TNumberDialog::FormClose() {
    // The repaired text is written back into the field, so a caller reading it after Accepted gets
    // a value in [Minimum, Maximum].
    const std::string repaired = RepairNumberText(Edit_Exposure_Value->text().toStdString(),
                                                  Saved_Value.toStdString(), Minimum, Maximum);
    Edit_Exposure_Value->setText(QString::fromStdString(repaired));
}

void TNumberDialog::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TNumberDialog::done(int result) {
    // OK, Cancel, Escape and the window's close all end in done(), so the repair runs however the
    // dialog closes.
    FormClose();
    QDialog::done(result);
}

bool TNumberDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit_Exposure_Value && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Keys without a character (arrows, Home, Delete, Tab, Enter) are not typed characters.
        const bool typed = !text.isEmpty() && (text[0].unicode() >= 0x20 || text[0].unicode() == 8) &&
                           text[0].unicode() != 0x7F;
        // Ctrl combinations such as copy and paste pass through; the validator checks pasted text
        // instead.
        if (typed && !(key->modifiers() & Qt::ControlModifier)) {
            if (!NumberFieldAcceptsKey(text[0].unicode())) {
                if (Beep)
                    Beep();
                // Returning true swallows the refused key.
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

TForm_Exposure::TForm_Exposure(QWidget* parent)
    : TNumberDialog(parent, "Exposure...", "Value [50:81960] us", EXPOSURE_MIN_US, EXPOSURE_MAX_US) {
    setObjectName("Form_Exposure");
    CheckBox_bit_Auto_Exposure = new QCheckBox("Autoexposure enabled", this);
    CheckBox_bit_Auto_Exposure->setObjectName("CheckBox_bit_Auto_Exposure");
    CheckBox_bit_Auto_Exposure->setGeometry(8, 4, 208, 20);
    // A typed number is encoded with autoexposure off and decoded again, which gives the exposure
    // the sensor would actually hold.
    To_Step = [](uint32_t us) { return ExposureUsFromValue(ExposureToValue(0, false, us)); };
}

TForm_Exposure_Delay::TForm_Exposure_Delay(QWidget* parent)
    : TNumberDialog(parent, "Measurement Delay...", "Value [0:81915] us", DELAY_MIN_US, DELAY_MAX_US) {
    setObjectName("Form_Exposure_Delay");
    // No check box above the field here: the field and the buttons move up.
    Label1->move(8, 16);
    Edit_Exposure_Value->move(8, 36);
    Button1->move(142, 14);
    Button2->move(142, 46);
    // Round trip through the delay's device encoding, the same way as the exposure dialog.
    To_Step = [](uint32_t us) { return DelayUsFromValue(DelayToValue(us)); };
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
    // Each button's id is its item index, so checkedId() is the item index.
    Buttons = new QButtonGroup(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 2, 4, 2);
    layout->setSpacing(0);
    for (int i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(items[i], this);
        // The object name is the caption and the index, for example "Sync Priority_0".
        radio->setObjectName(QString("%1_%2").arg(caption).arg(i));
        Buttons->addButton(radio, i);
        layout->addWidget(radio);
    }
    // The first choice starts checked, so ItemIndex is never -1 after construction.
    SetItemIndex(0);
}

int TRadioGroup::ItemIndex() const {
    return Buttons->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
    // An index without a button changes nothing; the previous choice stays checked.
    if (QAbstractButton* button = Buttons->button(index))
        button->setChecked(true);
}

TForm_Ext_Sig::TForm_Ext_Sig(QWidget* parent) : TParameterDialog(parent, Qt::Dialog) {
    setObjectName("Form_Ext_Sig");
    setWindowTitle("External Signals...");
    // 259 x 139 outside with the frame of a sizeable window.
    resize(251, 112);

    RadioGroupPriority = new TRadioGroup("Sync Priority", {"Internal", "External"}, this);
    RadioGroupPriority->setObjectName("RadioGroupPriority");
    RadioGroupPriority->setGeometry(4, 4, 80, 68);
    RadioGroupStrobeLevel = new TRadioGroup("Strobe level", {"Height", "Low"}, this);
    RadioGroupStrobeLevel->setObjectName("RadioGroupStrobeLevel");
    RadioGroupStrobeLevel->setGeometry(86, 4, 80, 68);
    RadioGroupExternalSync = new TRadioGroup("External Sync", {"Rising", "Falling"}, this);
    RadioGroupExternalSync->setObjectName("RadioGroupExternalSync");
    RadioGroupExternalSync->setGeometry(168, 4, 80, 68);
    // Each group as wide as its longest choice needs, so no caption touches the group's frame.
    int x = 4;
    // Groups are placed left to right, each at least 80 px wide with 2 px between them. When all
    // three are 80, x goes 4, 86, 168, 250, and the dialog stays max(251, 251) = 251 wide.
    for (TRadioGroup* group : {RadioGroupPriority, RadioGroupStrobeLevel, RadioGroupExternalSync}) {
        const int w = std::max(80, group->sizeHint().width() + 6);
        group->setGeometry(x, 4, w, 68);
        x += w + 2;
    }
    resize(std::max(251, x + 1), 112);
    // The two buttons are centred about the dialog's middle; at 251 px wide they start at 43 and
    // 131.
    Button1->setGeometry(width() / 2 - 82, 80, 75, 25);
    Button2->setGeometry(width() / 2 + 6, 80, 75, 25);
}

} // namespace zq455
