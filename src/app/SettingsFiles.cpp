/*
 * Saves the sensor's settings to a file, and compares or applies a file picked from either
 * parameter editor's popup menu. Compare and Apply both go through Differences, which calls Load
 * (file dialog, file read, sensor read, device-type check) and then CompareSettings. Compare shows
 * the result in a TSettingsCompareDialog with Close only. Apply shows it with Load and Cancel,
 * then writes, reads the parameters back into the host's arrays and refreshes the editors. A
 * sensor failure leaves its code in Host.sensor_result and returns without a box; a file failure
 * or a refusal is reported in a message box.
 */
#include "SettingsFiles.h"

#include "EditMarks.h"

#include "ParameterEditors.h"
#include "ParameterText.h"
#include "WaitCursor.h"
#include "WidgetMaking.h"
#include "WindowShared.h"
#include "sensor/AngleText.h"
#include "sensor/ParameterMap.h"
#include "sensor/Zq455interface.h"
#include "settings/SettingsSync.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zq455 {

namespace {

// Pairs of caption and pattern separated by "|", given to both the save and the open dialog.
constexpr const char* SETTINGS_FILTER = "Settings files(*.json)|*.json|All files(*.*)|*.*";

QString AngleDegrees(float radians) {
    // Only the value text is kept, without the "Angle = " prefix, so the compare table shows the
    // two angles side by side.
    return Text(AngleText(radians)).remove("Angle = ");
}

// An empty list gives an empty string.
QString Joined(const std::vector<TSettingDifference>& differences) {
    QStringList names;
    for (const TSettingDifference& d : differences)
        names << Text(d.name);
    return names.join(", ");
}

} // namespace

// The user kind shows both values through UserValueText at the same parameter index, the factory
// kind shows both as plain decimals, and the angle kind shows both through AngleDegrees; any other
// kind value gives an empty string.
QString EditorTextOfDifference(const TSettingDifference& d) {
    switch (d.kind) {
    case TSettingKind::USER:
        return Text(UserValueText(d.index, d.sensor)) + " → " + Text(UserValueText(d.index, d.file));
    case TSettingKind::FACTORY:
        return QString("%1 → %2").arg(d.sensor).arg(d.file);
    case TSettingKind::ANGLE:
        return AngleDegrees(d.sensor_angle) + " → " + AngleDegrees(d.file_angle);
    }
    return {};
}

TSettingsCompareDialog::TSettingsCompareDialog(QWidget* parent, const QString& title, const QString& heading,
                                               const std::vector<TSettingDifference>& differences,
                                               bool can_load)
    : QDialog(parent) {
    // The object name tells the apply form from the compare form.
    setObjectName(can_load ? "Form_Settings_Apply" : "Form_Settings_Compare");
    setWindowTitle(title);
    Label_Heading = Named(new QLabel(heading, this), "Label_Heading");
    Label_Heading->setWordWrap(true);
    // One row per difference and four columns; an empty list gives a table with no rows.
    Table_Differences =
        Named(new QTableWidget(static_cast<int>(differences.size()), 4, this), "Table_Differences");
    Table_Differences->setHorizontalHeaderLabels({"Parameter", "Sensor", "File", "Shown in the editor"});
    Table_Differences->verticalHeader()->hide();
    // The same row height is used in the dialog's height at the end of the constructor.
    Table_Differences->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT + 2);
    Table_Differences->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table_Differences->setSelectionMode(QAbstractItemView::NoSelection);
    for (int row = 0; row < static_cast<int>(differences.size()); ++row) {
        const TSettingDifference& d = differences[static_cast<size_t>(row)];
        const bool angle = d.kind == TSettingKind::ANGLE;
        // Angle rows show the float angles with up to 7 significant digits; every other row shows
        // the integer sensor and file values.
        const QStringList cells = {
            Text(d.name), angle ? QString::number(d.sensor_angle, 'g', 7) : QString::number(d.sensor),
            angle ? QString::number(d.file_angle, 'g', 7) : QString::number(d.file),
            EditorTextOfDifference(d)};
        for (int column = 0; column < 4; ++column)
            Table_Differences->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    Table_Differences->resizeColumnsToContents();
    // Columns are first fitted to their contents, then the last one takes whatever width is left.
    Table_Differences->horizontalHeader()->setStretchLastSection(true);
    auto* buttons = new QDialogButtonBox(this);
    if (can_load) {
        // The Load button has the accept role, so it ends the dialog with QDialog::Accepted, which
        // ApplyClick checks.
        Named(buttons->addButton("Load", QDialogButtonBox::AcceptRole), "Button_Load");
        Named(buttons->addButton(QDialogButtonBox::Cancel), "Button_Cancel");
    } else {
        Named(buttons->addButton(QDialogButtonBox::Close), "Button_Close");
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label_Heading);
    layout->addWidget(Table_Differences, 1);
    layout->addWidget(buttons);
    // Height grows with the rows and is capped at 520; with no rows it is 120.
    resize(560, std::min(520, 120 + (ROW_HEIGHT + 2) * static_cast<int>(differences.size())));
}

// host.window is read for the QObject parent before Host is moved from host, since the base class
// is built first.
TSettingsFiles::TSettingsFiles(THost host, TParameterEditors& editors)
    : QObject(host.window), Host(std::move(host)), Editors(editors) {
    SaveDialogSettings = std::make_unique<TFileDialog>(Host.window, true);
    OpenDialogSettings = std::make_unique<TFileDialog>(Host.window, false);
    for (TFileDialog* dialog : {SaveDialogSettings.get(), OpenDialogSettings.get()}) {
        dialog->Filter = SETTINGS_FILTER;
        dialog->DefaultExt = "json";
    }
    // Each action list gets the user menu's action first and the factory menu's second.
    AddItems(Editors.PopupMenu_User_Parameters, "User");
    AddItems(Editors.PopupMenu_Factory_Parameters, "Factory");
}

TSettingsFiles::~TSettingsFiles() = default;

void TSettingsFiles::AddItems(QMenu* menu, const char* suffix) {
    // The suffix keeps the two menus' object names apart, e.g. "Save_Settings_User" and
    // "Save_Settings_Factory".
    const std::string separator = std::string("Separator_Settings_") + suffix;
    MakeItem(menu, separator.c_str(), "-");
    const struct {
        std::vector<QAction*>& list;
        const char* name;
        const char* caption;
        void (TSettingsFiles::*handler)();
    } items[] = {
        {Save_Settings, "Save_Settings_", "Save settings to file...", &TSettingsFiles::SaveClick},
        {Compare_Settings, "Compare_Settings_", "Compare with file...", &TSettingsFiles::CompareClick},
        {Apply_Settings, "Apply_Settings_", "Apply settings from file...", &TSettingsFiles::ApplyClick},
    };
    for (const auto& item : items) {
        const std::string name = item.name + std::string(suffix);
        QAction* action = MakeItem(menu, name.c_str(), item.caption);
        // The handler is copied into the lambda because items is a local array that is gone once
        // AddItems returns.
        connect(action, &QAction::triggered, this, [this, handler = item.handler] { (this->*handler)(); });
        item.list.push_back(action);
    }
}

bool TSettingsFiles::Factory() const {
    return Host.factory_shown();
}

// Callers pass QMessageBox::Icon values as int.
void TSettingsFiles::Message(int icon, const QString& text) {
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), APPLICATION_TITLE, text, QMessageBox::Ok,
                    Host.window);
    Host.show_modal(box);
}

void TSettingsFiles::SaveClick() {
    // What the sensor holds, not an edit the engineer has not loaded: the file is the sensor's.
    TSensorSettings settings;
    {
        const TWaitCursor wait;
        // A nonzero code is stored and stops the save before any dialog opens; the wait cursor
        // covers only the sensor read.
        if ((*Host.sensor_result = ReadSensorSettings(*Host.sensor(), Factory(), settings)))
            return;
    }
    TFileDialog& dialog = *SaveDialogSettings;
    dialog.InitialDir = Host.data_folder();
    if (!dialog.Execute())
        return;
    // The chosen name is converted to the local file-system encoding for the plain C++ writer.
    const TSettingsResult written =
        WriteSettingsFile(QFile::encodeName(dialog.FileName).toStdString(), settings);
    if (!written.ok)
        Message(QMessageBox::Critical, Text(written.message));
}

// The steps run in this order: dialog, file, sensor, device-type check, factory flag; any failing
// step returns false and skips the rest.
bool TSettingsFiles::Load(QString& path, TSensorSettings& file, TSensorSettings& sensor) {
    TFileDialog& dialog = *OpenDialogSettings;
    dialog.InitialDir = Host.data_folder();
    if (!dialog.Execute())
        return false;
    path = dialog.FileName;
    const TSettingsResult read = ReadSettingsFile(QFile::encodeName(path).toStdString(), file);
    if (!read.ok) {
        Message(QMessageBox::Critical, Text(read.message));
        return false;
    }
    {
        const TWaitCursor wait;
        // The factory values are read from the sensor only when the file has them and the factory
        // editor is shown.
        if ((*Host.sensor_result = ReadSensorSettings(*Host.sensor(), file.has_factory && Factory(), sensor)))
            return false;
    }
    if (file.device_type != sensor.device_type) {
        QMessageBox ask(
            QMessageBox::Question, APPLICATION_TITLE,
            QString(
                "%1 holds the settings of another device type:\nfile: %2\nsensor: %3\nUse it all the same?")
                .arg(path, Text(IdentityText(file)), Text(IdentityText(sensor))),
            QMessageBox::Yes | QMessageBox::No, Host.window);
        // No is the default, so pressing Enter refuses the other device's file.
        ask.setDefaultButton(QMessageBox::No);
        if (Host.show_modal(ask) != QMessageBox::Yes)
            return false;
    }
    // From here on has_factory is true only when both the file and service mode allow it;
    // ApplyClick relies on this to decide whether to read the factory parameters back.
    if (!file.has_factory || !Factory())
        file.has_factory = false; // the factory values are compared and loaded in service mode only
    return true;
}

bool TSettingsFiles::Differences(QString& path, TSensorSettings& file, TSensorSettings& sensor,
                                 std::vector<TSettingDifference>& differences, const QString& when_none) {
    if (!Load(path, file, sensor))
        return false;
    differences = CompareSettings(sensor, file);
    if (differences.empty()) {
        // The text is the path followed by when_none, e.g. with "." the sentence simply ends after
        // the path.
        Message(QMessageBox::Information,
                QString("The sensor holds the settings of %1%2").arg(path, when_none));
        return false;
    }
    return true;
}

void TSettingsFiles::CompareClick() {
    QString path;
    TSensorSettings file, sensor;
    std::vector<TSettingDifference> differences;
    if (!Differences(path, file, sensor, differences, "."))
        return;
    TSettingsCompareDialog dialog(
        Host.window, "Compare with file",
        QString("%1 value(s) differ between the sensor and %2:").arg(differences.size()).arg(path),
        differences, false);
    // Nothing is sent in Compare; the dialog's result is ignored.
    Host.show_modal(dialog);
}

void TSettingsFiles::ApplyClick() {
    QString path;
    TSensorSettings file, sensor;
    std::vector<TSettingDifference> differences;
    if (!Differences(path, file, sensor, differences, ": nothing to load."))
        return;
    TSettingsCompareDialog dialog(Host.window, "Apply settings from file",
                                  QString("Load these values of %1 into the sensor?").arg(path), differences,
                                  true);
    // Cancel or closing the dialog leaves the sensor untouched.
    if (Host.show_modal(dialog) != QDialog::Accepted)
        return;

    TApplyOutcome outcome;
    {
        const TWaitCursor wait;
        outcome = ApplySettings(*Host.sensor(), sensor, file, false);
        // Each failing step stops before the editors are touched, so they keep showing the values
        // from before the apply.
        if ((*Host.sensor_result = outcome.result))
            return;
        // What the sensor holds now goes into the editors, as a Read All would.
        if ((*Host.sensor_result = Host.sensor()->ReadUserParameters(Host.user_params)))
            return;
        if (file.has_factory &&
            (*Host.sensor_result = Host.sensor()->ReadFactoryParameters(Host.factory_params)))
            return;
    }
    // The marks are updated before the editors are redrawn, so the redraw shows the new in-sensor
    // state.
    Editors.User_Marks->InSensor(Host.user_params, USER_COUNT);
    if (file.has_factory)
        Editors.Factory_Marks->InSensor(Host.factory_params, FACTORY_COUNT);
    Editors.Show_User_Parameters();
    // Both editors are redrawn even when only the user values were read back.
    Editors.Show_Factory_Parameters();
    Host.follow_link_settings();
    QString text =
        QString("Loaded %1 value(s): %2. They are kept after a restart once written with \"Write to FLASH\".")
            .arg(outcome.loaded.size())
            .arg(Joined(outcome.loaded));
    if (!outcome.not_loaded.empty())
        text += QString("\nNot loaded: %1 (set by \"Rotate system\").").arg(Joined(outcome.not_loaded));
    if (!outcome.still.empty())
        text += QString("\nStill different after the read-back: %1.").arg(Joined(outcome.still));
    // The box is a warning only when some value still differs after the read-back.
    Message(outcome.still.empty() ? QMessageBox::Information : QMessageBox::Warning, text);
}

} // namespace zq455
