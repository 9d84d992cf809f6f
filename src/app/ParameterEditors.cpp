/*
 * Builds the user and factory grids, their delegates, change marks and context menus, and keeps
 * the host's shared arrays and row numbers in step with them. A change of row, leaving a grid, a
 * typed key or a right click first accepts the current row's cell text into its array slot. Only
 * then does the row number change or a menu act. Each menu action calls the sensor through the
 * host and stores the result in *Host.sensor_result. A nonzero result returns at once and leaves
 * the arrays as they were. Otherwise the action updates the marks and redraws the grid.
 */
#include "ParameterEditors.h"

#include "EditMarks.h"
#include "ParameterDelegates.h"
#include "ParameterDialogs.h"
#include "ParameterText.h"
#include "WaitCursor.h"
#include "WidgetMaking.h"
#include "WindowShared.h"
#include "sensor/ParameterMap.h"
#include "sensor/Zq455interface.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QStringListModel>
#include <QTableWidget>

namespace zq455 {

namespace {

// Two columns with no row header and fixed-height rows that select single cells. A custom context
// menu policy lets the editors' own menu open on a right click.
QTableWidget* MakeGrid(QWidget* parent, const char* name, int name_width, int value_width) {
    auto* grid = Named(new QTableWidget(0, 2, parent), name);
    grid->setHorizontalHeaderLabels({"Parameter", "Value"});
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    grid->horizontalHeader()->setFixedHeight(ROW_HEIGHT + 2);
    grid->horizontalHeader()->setSectionsClickable(false);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setColumnWidth(0, name_width);
    grid->setColumnWidth(1, value_width);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    grid->setWordWrap(false);
    // Tab leaves the grid for the next control; the arrow keys move between the rows.
    grid->setTabKeyNavigation(false);
    return grid;
}

// A widget counts as inside its own container too. An editor widget inside a grid therefore counts
// as part of that grid.
bool IsInside(QWidget* widget, QWidget* container) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (w == container)
            return true;
    return false;
}

} // namespace

TParameterEditors::TParameterEditors(THost host, QWidget* user_sheet, QWidget* factory_sheet)
    : QObject(host.window), Host(std::move(host)) {
    ValueListEditor_User_Parameters = MakeGrid(user_sheet, "ValueListEditor_User_Parameters", 120, 93);
    // The user grid opens no editor by itself; OpenValueEditor keeps a persistent editor on the
    // current row instead.
    ValueListEditor_User_Parameters->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The vector has one slot per row, null for rows without a pick list, so the delegate can
    // index any row.
    Pick_Lists.assign(USER_COUNT, nullptr);
    for (unsigned i = 0; i < USER_COUNT; ++i) {
        if (UserRow(i).style != TEditStyle::PICK_LIST)
            continue;
        QStringList items;
        for (const std::string& item : PickListItems(i))
            items << Text(item);
        Pick_Lists[i] = new QStringListModel(items, this);
    }
    ValueListEditor_User_Parameters->setItemDelegateForColumn(1, new TUserValueDelegate(this, Pick_Lists));

    ValueListEditor_Factory_Parameters =
        MakeGrid(factory_sheet, "ValueListEditor_Factory_Parameters", 135, 78);
    // The factory grid is typed into: a double click, a click on the selected cell, the edit key
    // or any typed key starts an edit.
    ValueListEditor_Factory_Parameters->setEditTriggers(
        QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
        QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    ValueListEditor_Factory_Parameters->setItemDelegateForColumn(1, new TFactoryValueDelegate(this));
    User_Marks =
        new TEditMarks(ValueListEditor_User_Parameters, [](int row, const QString& text, uint16_t v) {
            return text != Text(UserValueText(static_cast<unsigned>(row), v));
        });
    Factory_Marks =
        new TEditMarks(ValueListEditor_Factory_Parameters, [](int, const QString& text, uint16_t v) {
            bool out_of_range = false;
            return FactoryValueFromText(text.toStdString(), out_of_range) != std::optional<uint16_t>(v);
        });

    for (QTableWidget* grid : {ValueListEditor_User_Parameters, ValueListEditor_Factory_Parameters}) {
        // Keys reach the grid and mouse presses reach its viewport, so both are filtered.
        grid->installEventFilter(this);
        grid->viewport()->installEventFilter(this);
    }
    connect(ValueListEditor_User_Parameters, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previous_row, int) {
                if (row >= 0 && row != previous_row)
                    ValueListEditor_User_ParametersSelectCell(row);
                OpenValueEditor(ValueListEditor_User_Parameters, row, previous_row);
            });
    connect(ValueListEditor_Factory_Parameters, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previous_row, int) {
                if (row >= 0 && row != previous_row)
                    ValueListEditor_Factory_ParametersSelectCell(row);
            });
    connect(ValueListEditor_User_Parameters, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ValueListEditor_User_ParametersContextPopup(pos); });
    connect(ValueListEditor_Factory_Parameters, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ValueListEditor_Factory_ParametersContextPopup(pos); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Leaving an editor for another control of this window; not another window taking
        // the focus (a message box must not accept the row once more).
        if (!old || !now || now->window() != Host.window)
            return;
        // Leaving a grid for a control outside it accepts that grid's current row.
        if (IsInside(old, ValueListEditor_User_Parameters) && !IsInside(now, ValueListEditor_User_Parameters))
            ValueListEditor_User_ParametersExit();
        if (IsInside(old, ValueListEditor_Factory_Parameters) &&
            !IsInside(now, ValueListEditor_Factory_Parameters))
            ValueListEditor_Factory_ParametersExit();
    });
    BuildMenus();
}

void TParameterEditors::BuildMenus() {
    PopupMenu_User_Parameters = Named(new QMenu(Host.window), "PopupMenu_User_Parameters");
    QMenu* m = PopupMenu_User_Parameters;
    Read_User_Parameter = MakeItem(m, "Read_User_Parameter", "Read");
    Load_User_Parameter = MakeItem(m, "Load_User_Parameter", "Load");
    Separator_User_Parameters_0 = MakeItem(m, "Separator_User_Parameters_0", "-");
    Read_User_Parameters = MakeItem(m, "Read_User_Parameters", "Read All");
    Load_User_Parameters = MakeItem(m, "Load_User_Parameters", "Load All");
    Separator_User_Parameters_1 = MakeItem(m, "Separator_User_Parameters_1", "-");
    Write_User_Parameters = MakeItem(m, "Write_User_Parameters", "Write to FLASH");
    Restore_User_Parameters = MakeItem(m, "Restore_User_Parameters", "Restore default");
    Separator_User_Parameters_2 = MakeItem(m, "Separator_User_Parameters_2", "-");
    Rotate_System = MakeItem(m, "Rotate_System", "Rotate system");
    Write_Angle = MakeItem(m, "Write_Angle", "Write angle to FLASH");
    Restore_Angle = MakeItem(m, "Restore_Angle", "Restore angle default");

    PopupMenu_Factory_Parameters = Named(new QMenu(Host.window), "PopupMenu_Factory_Parameters");
    m = PopupMenu_Factory_Parameters;
    Read_Factory_Parameters = MakeItem(m, "Read_Factory_Parameters", "Read");
    Load_Factory_Parameters = MakeItem(m, "Load_Factory_Parameters", "Load");
    Separator_Factory_Parameters_0 = MakeItem(m, "Separator_Factory_Parameters_0", "-");
    Write_Factory_Parameters = MakeItem(m, "Write_Factory_Parameters", "Write to FLASH");
    Reastore_Factory_Parameters = MakeItem(m, "Reastore_Factory_Parameters", "Restore default");

    // Each menu action paired with its handler.
    const std::pair<QAction*, void (TParameterEditors::*)()> handlers[] = {
        {Read_User_Parameter, &TParameterEditors::Read_User_ParameterClick},
        {Load_User_Parameter, &TParameterEditors::Load_User_ParameterClick},
        {Read_User_Parameters, &TParameterEditors::Read_User_ParametersClick},
        {Load_User_Parameters, &TParameterEditors::Load_User_ParametersClick},
        {Write_User_Parameters, &TParameterEditors::Write_User_ParametersClick},
        {Restore_User_Parameters, &TParameterEditors::Restore_User_ParametersClick},
        {Rotate_System, &TParameterEditors::Rotate_SystemClick},
        {Write_Angle, &TParameterEditors::Write_AngleClick},
        {Restore_Angle, &TParameterEditors::Restore_AngleClick},
        {Read_Factory_Parameters, &TParameterEditors::Read_Factory_ParametersClick},
        {Load_Factory_Parameters, &TParameterEditors::Load_Factory_ParametersClick},
        {Write_Factory_Parameters, &TParameterEditors::Write_Factory_ParametersClick},
        {Reastore_Factory_Parameters, &TParameterEditors::Reastore_Factory_ParametersClick},
    };
    for (const auto& [action, handler] : handlers)
        connect(action, &QAction::triggered, this, [this, handler = handler] {
            const TWaitCursor wait;
            (this->*handler)();
        });
}

// The host is told first. When the grid already has every row, only the texts change, so items,
// selection and the open editor survive.
void TParameterEditors::Show_User_Parameters() {
    QTableWidget* grid = ValueListEditor_User_Parameters;
    if (Host.user_parameters_changed)
        Host.user_parameters_changed();
    if (grid->rowCount() == static_cast<int>(USER_COUNT)) {
        for (unsigned i = 0; i < USER_COUNT; ++i)
            grid->item(static_cast<int>(i), 1)->setText(Text(UserValueText(i, Host.user_params[i])));
        return;
    }
    // The first call, or a mismatched row count, rebuilds every row.
    grid->setRowCount(0);
    for (unsigned i = 0; i < USER_COUNT; ++i) {
        const int row = grid->rowCount();
        grid->insertRow(row);
        auto* name = new QTableWidgetItem(UserName(i));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        auto* value = new QTableWidgetItem(Text(UserValueText(i, Host.user_params[i])));
        // Never typed into: a value changes by a pick from the list or through a dialog.
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Rows whose style is NONE stay read-only.
        if (UserRow(i).style != TEditStyle::NONE)
            flags |= Qt::ItemIsEditable;
        value->setFlags(flags);
        grid->setItem(row, 0, name);
        grid->setItem(row, 1, value);
    }
}

// The same as Show_User_Parameters, with each value shown as a plain decimal number.
void TParameterEditors::Show_Factory_Parameters() {
    QTableWidget* grid = ValueListEditor_Factory_Parameters;
    if (grid->rowCount() == static_cast<int>(FACTORY_COUNT)) {
        for (unsigned i = 0; i < FACTORY_COUNT; ++i)
            grid->item(static_cast<int>(i), 1)->setText(QString::number(Host.factory_params[i]));
        return;
    }
    grid->setRowCount(0);
    for (unsigned i = 0; i < FACTORY_COUNT; ++i) {
        const int row = grid->rowCount();
        grid->insertRow(row);
        auto* name = new QTableWidgetItem(FactoryName(i));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        auto* value = new QTableWidgetItem(QString::number(Host.factory_params[i]));
        value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        grid->setItem(row, 0, name);
        grid->setItem(row, 1, value);
    }
}

void TParameterEditors::Accept_User_Parameter() {
    // QTableWidget::item gives null for a row without an item, so the range check after it still
    // covers a bad row.
    QTableWidgetItem* item = ValueListEditor_User_Parameters->item(*Host.user_row, 1);
    if (*Host.user_row >= USER_COUNT || !item)
        return;
    uint16_t& v = Host.user_params[*Host.user_row];
    // For these rows the cell is rewritten with the raw stored number, and the array is left
    // alone.
    if (UserRowRewritesCell(*Host.user_row)) {
        item->setText(QString::number(v));
        return;
    }
    // The current value is the fallback the text conversion is given.
    v = UserValueFromText(*Host.user_row, item->text().toStdString(), v);
}

void TParameterEditors::Accept_Factory_Parameter() {
    QTableWidgetItem* item = ValueListEditor_Factory_Parameters->item(*Host.factory_row, 1);
    // Accepting blocks re-entry: focus changes while the message box is open would otherwise raise
    // it again.
    if (*Host.factory_row >= FACTORY_COUNT || !item || Accepting)
        return;
    const std::string text = item->text().toStdString();
    bool out_of_range = false;
    // A parsed value is stored. Otherwise the box reports either a range or a conversion error, as
    // FactoryValueFromText signalled.
    if (const std::optional<uint16_t> value = FactoryValueFromText(text, out_of_range)) {
        Host.factory_params[*Host.factory_row] = *value;
        return;
    }
    // The old value stays; the engineer corrects the text.
    Accepting = true;
    QMessageBox box(QMessageBox::Critical, APPLICATION_TITLE,
                    Text(out_of_range ? RangeMessage(text) : ConversionMessage(text)), QMessageBox::Ok,
                    Host.window);
    Host.show_modal(box);
    Accepting = false;
}

// Back to the first row in both editors, with no editor left open: a pick in a list the
// reset left open would be lost, and the menus act on the row the grid highlights.
void TParameterEditors::ResetEditorRows() {
    QTableWidget* user = ValueListEditor_User_Parameters;
    const bool was_first = user->currentRow() == 0;
    // Every persistent editor is closed first, so none stays open on another row.
    for (int row = 0; row < user->rowCount(); ++row)
        user->closePersistentEditor(user->item(row, 1));
    if (user->rowCount() > 0) {
        // The move selects row 0 as a click would, and opens its drop-down.
        user->setCurrentCell(0, 1);
        // When row 0 was already current, the move changes no row. The connected handler then
        // reaches OpenValueEditor with row equal to previous_row, which opens nothing, so the
        // editor is opened here.
        if (was_first)
            OpenValueEditor(user, 0, -1);
    }
    // A typed factory value is committed and its editor closed by the move; the row is not
    // taken into the array (a half-typed number would raise a second box).
    QTableWidget* factory = ValueListEditor_Factory_Parameters;
    if (factory->rowCount() > 0) {
        // The blocker stops the currentCellChanged handler, so no Accept_Factory_Parameter runs;
        // signals return at the end of the scope.
        const QSignalBlocker quiet(factory);
        factory->setCurrentCell(0, 1);
    }
    *Host.user_row = 0;
    *Host.factory_row = 0;
    // The sensor is gone: what the window holds is all there is to compare with.
    ValuesInSensor();
}

// Both marks take the window's arrays as the sensor's current values.
void TParameterEditors::ValuesInSensor() {
    User_Marks->InSensor(Host.user_params, USER_COUNT);
    Factory_Marks->InSensor(Host.factory_params, FACTORY_COUNT);
}

void TParameterEditors::OpenValueEditor(QTableWidget* grid, int row, int previous_row) {
    // The previous row's editor closes before the new row's opens, so at most one stays open.
    if (previous_row >= 0 && previous_row != row)
        grid->closePersistentEditor(grid->item(previous_row, 1));
    if (row < 0 || row >= grid->rowCount() || row == previous_row)
        return;
    if (UserRow(static_cast<unsigned>(row)).style != TEditStyle::NONE)
        grid->openPersistentEditor(grid->item(row, 1));
}

void TParameterEditors::ValueListEditor_User_ParametersSelectCell(int row) {
    // The old row is accepted before the row number changes.
    Accept_User_Parameter();
    *Host.user_row = static_cast<uint8_t>(row);
}

void TParameterEditors::ValueListEditor_Factory_ParametersSelectCell(int row) {
    Accept_Factory_Parameter();
    *Host.factory_row = static_cast<uint8_t>(row);
}

void TParameterEditors::ValueListEditor_User_ParametersExit() {
    Accept_User_Parameter();
}
void TParameterEditors::ValueListEditor_Factory_ParametersExit() {
    Accept_Factory_Parameter();
}
void TParameterEditors::ValueListEditor_User_ParametersKeyPress() {
    Accept_User_Parameter();
}
void TParameterEditors::ValueListEditor_Factory_ParametersKeyPress() {
    Accept_Factory_Parameter();
}

void TParameterEditors::ValueListEditor_User_ParametersContextPopup(const QPoint& pos) {
    // Accepting first makes a menu action such as Load send the value the cell shows.
    Accept_User_Parameter();
    PopupMenu_User_Parameters->popup(ValueListEditor_User_Parameters->viewport()->mapToGlobal(pos));
}

void TParameterEditors::ValueListEditor_Factory_ParametersContextPopup(const QPoint& pos) {
    Accept_Factory_Parameter();
    PopupMenu_Factory_Parameters->popup(ValueListEditor_Factory_Parameters->viewport()->mapToGlobal(pos));
}

bool TParameterEditors::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return QObject::eventFilter(watched, event);
    const bool user = IsInside(widget, ValueListEditor_User_Parameters);
    const bool factory = IsInside(widget, ValueListEditor_Factory_Parameters);
    // Space, F4 or Alt+Down on the user grid open the current row's list or dialog: the
    // keyboard's way to a deliberate pick.
    if (event->type() == QEvent::KeyPress && widget == ValueListEditor_User_Parameters) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool opens = key->key() == Qt::Key_Space || key->key() == Qt::Key_F4 ||
                           (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier));
        QTableWidget* grid = ValueListEditor_User_Parameters;
        // The row is accepted before its list or dialog opens. The key is consumed only when
        // OpenValueCell opens the row's editor widget; otherwise it falls through.
        if (opens && grid->currentRow() >= 0) {
            ValueListEditor_User_ParametersKeyPress();
            if (OpenValueCell(grid->indexWidget(grid->model()->index(grid->currentRow(), 1))))
                return true;
        }
    }
    if (event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->text().isEmpty()) {
        // Every typed key first accepts the row as it stands.
        if (user && widget == ValueListEditor_User_Parameters)
            ValueListEditor_User_ParametersKeyPress();
        // Factory keys count on the grid or on a widget named FactoryEdit inside it.
        if (factory &&
            (widget == ValueListEditor_Factory_Parameters || widget->objectName() == "FactoryEdit"))
            ValueListEditor_Factory_ParametersKeyPress();
    }
    // A right click opens the menu without moving the selection: the menu acts on the row
    // selected last.
    if ((user || factory) &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
        (widget == ValueListEditor_User_Parameters->viewport() ||
         widget == ValueListEditor_Factory_Parameters->viewport()))
        return true;
    return QObject::eventFilter(watched, event);
}

void TParameterEditors::ValueListEditor_User_ParametersEditButtonClick() {
    // The modulo keeps the reference inside the array, while the switch uses the raw row. Rows
    // other than the three cases only redraw. A dialog pointer that is still null skips its case.
    uint16_t& v = Host.user_params[*Host.user_row % USER_COUNT];
    switch (*Host.user_row) {
    case USER_EXTERNAL_SIGNALS:
        if (Host.ext_sig()) {
            // Each dialog is preset from v with Accepted cleared, shown through show_modal, and
            // only OK writes v back.
            const TExtSignals preset = ExtSignalsFromValue(v);
            Host.ext_sig()->RadioGroupPriority->SetItemIndex(preset.priority);
            Host.ext_sig()->RadioGroupStrobeLevel->SetItemIndex(preset.strobe_level);
            Host.ext_sig()->RadioGroupExternalSync->SetItemIndex(preset.external_sync);
            Host.ext_sig()->Accepted = false;
            Host.show_modal(*Host.ext_sig());
            if (Host.ext_sig()->Accepted)
                v = ExtSignalsToValue(v, {Host.ext_sig()->RadioGroupPriority->ItemIndex(),
                                          Host.ext_sig()->RadioGroupStrobeLevel->ItemIndex(),
                                          Host.ext_sig()->RadioGroupExternalSync->ItemIndex()});
        }
        break;
    case USER_EXPOSURE:
        if (Host.exposure()) {
            Host.exposure()->Accepted = false;
            Host.exposure()->CheckBox_bit_Auto_Exposure->setChecked(ExposureAutoFromValue(v));
            Host.exposure()->Edit_Exposure_Value->setText(QString::number(ExposureUsFromValue(v)));
            Host.show_modal(*Host.exposure());
            if (Host.exposure()->Accepted)
                v = ExposureToValue(v, Host.exposure()->CheckBox_bit_Auto_Exposure->isChecked(),
                                    Host.exposure()->Edit_Exposure_Value->text().toUInt());
        }
        break;
    case USER_EXTERNAL_DELAY:
        if (Host.exposure_delay()) {
            Host.exposure_delay()->Accepted = false;
            Host.exposure_delay()->Edit_Exposure_Value->setText(QString::number(DelayUsFromValue(v)));
            Host.show_modal(*Host.exposure_delay());
            if (Host.exposure_delay()->Accepted)
                v = DelayToValue(Host.exposure_delay()->Edit_Exposure_Value->text().toUInt());
        }
        break;
    default:
        break;
    }
    // Redraws in every case, which also calls the host's change hook.
    Show_User_Parameters();
}

void TParameterEditors::Read_User_ParameterClick() {
    uint16_t value = 0;
    // A nonzero result stays in the shared sensor result, and the array is left untouched.
    if ((*Host.sensor_result = Host.sensor()->ReadUserParameter(*Host.user_row, value)))
        return;
    // Only a row inside the array is stored; the marks still get the value read.
    if (*Host.user_row < USER_COUNT)
        Host.user_params[*Host.user_row] = value;
    User_Marks->InSensor(*Host.user_row, value);
    Show_User_Parameters();
}

void TParameterEditors::Load_User_ParameterClick() {
    // The one value at the current row is sent; the modulo keeps the index inside the array.
    if ((*Host.sensor_result =
             Host.sensor()->LoadUserParameter(*Host.user_row, Host.user_params[*Host.user_row % USER_COUNT])))
        return;
    User_Marks->InSensor(*Host.user_row, Host.user_params[*Host.user_row % USER_COUNT]);
    Show_User_Parameters();
    // A sent value may change the link, so the connect bar follows the parameters just sent.
    Host.follow_link_settings();
}

void TParameterEditors::Read_User_ParametersClick() {
    // All user values are read into the shared array in one call.
    if ((*Host.sensor_result = Host.sensor()->ReadUserParameters(Host.user_params)))
        return;
    User_Marks->InSensor(Host.user_params, USER_COUNT);
    Show_User_Parameters();
}

void TParameterEditors::Load_User_ParametersClick() {
    // All user values are sent, then the connect bar follows the new link settings.
    if ((*Host.sensor_result = Host.sensor()->LoadUserParameters(Host.user_params)))
        return;
    User_Marks->InSensor(Host.user_params, USER_COUNT);
    Show_User_Parameters();
    Host.follow_link_settings();
}

// Write to FLASH and Restore default: the sensor confirms, then the values are read back.
void TParameterEditors::FlashUser(bool restore) {
    // The readback runs only after the flash call succeeds, and it refreshes the array to what the
    // sensor now holds.
    if ((*Host.sensor_result = Host.sensor()->FlashUserParameters(restore)))
        return;
    if ((*Host.sensor_result = Host.sensor()->ReadUserParameters(Host.user_params)))
        return;
    User_Marks->InSensor(Host.user_params, USER_COUNT);
    Show_User_Parameters();
    Host.follow_link_settings();
}

void TParameterEditors::FlashAngle(bool restore) {
    // After a successful flash the angle is read back as raw float bits and shown through
    // set_angle.
    if ((*Host.sensor_result = Host.sensor()->FlashAngle(restore)))
        return;
    uint32_t bits = 0;
    if ((*Host.sensor_result = Host.sensor()->ReadAngle(bits)))
        return;
    Host.set_angle(bits);
}

void TParameterEditors::FlashFactory(bool restore) {
    // As FlashUser, for the factory values; no link settings depend on them.
    if ((*Host.sensor_result = Host.sensor()->FlashFactoryParameters(restore)))
        return;
    if ((*Host.sensor_result = Host.sensor()->ReadFactoryParameters(Host.factory_params)))
        return;
    Factory_Marks->InSensor(Host.factory_params, FACTORY_COUNT);
    Show_Factory_Parameters();
}

void TParameterEditors::Write_User_ParametersClick() {
    FlashUser(false);
}
void TParameterEditors::Restore_User_ParametersClick() {
    FlashUser(true);
}

void TParameterEditors::Rotate_SystemClick() {
    uint32_t bits = 0;
    // The sensor returns the new angle's bits, which are shown directly.
    if ((*Host.sensor_result = Host.sensor()->RotateSystem(bits)))
        return;
    Host.set_angle(bits);
}

void TParameterEditors::Write_AngleClick() {
    FlashAngle(false);
}
void TParameterEditors::Restore_AngleClick() {
    FlashAngle(true);
}

void TParameterEditors::Read_Factory_ParametersClick() {
    // All factory values are read into the shared array.
    if ((*Host.sensor_result = Host.sensor()->ReadFactoryParameters(Host.factory_params)))
        return;
    Factory_Marks->InSensor(Host.factory_params, FACTORY_COUNT);
    Show_Factory_Parameters();
}

void TParameterEditors::Load_Factory_ParametersClick() {
    // All factory values are sent from the shared array.
    if ((*Host.sensor_result = Host.sensor()->LoadFactoryParameters(Host.factory_params)))
        return;
    Factory_Marks->InSensor(Host.factory_params, FACTORY_COUNT);
    Show_Factory_Parameters();
}

void TParameterEditors::Write_Factory_ParametersClick() {
    FlashFactory(false);
}
void TParameterEditors::Reastore_Factory_ParametersClick() {
    FlashFactory(true);
}

} // namespace zq455
