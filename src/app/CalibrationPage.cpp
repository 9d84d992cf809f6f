/*
 * Runs the CALIBRATION page's handlers: each one reads its controls, calls the calibration
 * session, and reports the result in the status label, in message boxes or on the oscilloscope
 * chart. The constructor builds the session on devices whose pauses are cut into 20 ms slices that
 * keep the window's events flowing. It also registers the page as the session's observer, so
 * progress, phase changes and working-table changes come back here. Long operations (send, store,
 * calibrate, restore) go through WithDialog, which installs Progress_Handler, marks the sensor
 * busy, runs the operation to its end and then clears both. Nonzero sensor codes from any outcome
 * go to the host's sensor_failed.
 */
#include "CalibrationPage.h"

#include "PointCloudPlottable.h"
#include "RestoreDialog.h"
#include "WaitCursor.h"
#include "WidgetMaking.h"
#include "WindowShared.h"
#include "calibration/DataFile.h"
#include "calibration/TableComputation.h"
#include "calibration/TransmitTable.h"
#include "link/ResultCodes.h"
#include "motor/Motorinterface.h"
#include "report/EntryDocuments.h"
#include "sensor/ParameterMap.h"
#include "sensor/Zq455interface.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <optional>
#include <qcustomplot.h>

namespace zq455 {

namespace {

// Red marks the run's capture and the centres on the first series; green marks the step viewer on
// the second series, so both can be seen together.
const QRgb RESULT_COLOUR = qRgb(255, 0, 0);
const QRgb STEP_VIEW_COLOUR = qRgb(0, 128, 0);
constexpr const char* DATA_FILTER = "All files(*.*)|*.*|Data files(*.dtf)|*.dtf";
// The longest slice of a device pause before the window's events are processed: a 50 ms pause runs
// as 20, 20 and 10 ms.
constexpr uint32_t PAUSE_TICK_MS = 20;
// Integer division: the number of blocks the transfer dialog and its status line count up to.
constexpr unsigned TABLE_BLOCKS = CALIBR_TRANS_VALUES / TABLE_BLOCK_VALUES;

// Column becomes x and value becomes y, and every point gets the same colour; reserving first
// avoids regrowing the vector for large captures.
std::vector<TPointCloudPlottable::TPoint> Cloud(const std::vector<TCalibrPoint>& points, QRgb colour) {
    std::vector<TPointCloudPlottable::TPoint> cloud;
    cloud.reserve(points.size());
    for (const TCalibrPoint& p : points)
        cloud.push_back({double(p.column), double(p.value), colour});
    return cloud;
}

QString SaveCountdownText(unsigned done_ms, unsigned total_ms) {
    // Remaining time is rounded up to whole seconds. min clamps done so the unsigned subtraction
    // cannot wrap: with total 40000, done 38500 gives (1500+999)/1000 = 2 s, and done 40000 or
    // more gives 0 s.
    return QString("Storing the table in FLASH: %1 s left").arg((total_ms - std::min(done_ms, total_ms) + 999) / 1000);
}

QString Clock() {
    return QTime::currentTime().toString("HH:mm:ss");
}

// Both file buttons: the data folder is made first (even when the dialog is then
// cancelled), and the dialog opens there on the .dtf filter. False when cancelled.
bool RunDataDialog(TFileDialog& dialog, const std::string& start_dir) {
    dialog.InitialDir = Text(CalibrDataDirectory(start_dir));
    dialog.Filter = DATA_FILTER;
    // FilterIndex counts the description|pattern pairs of DATA_FILTER from 1, so 2 selects the
    // .dtf pair.
    dialog.FilterIndex = 2;
    dialog.DefaultExt = "dtf";
    return dialog.Execute();
}

// What each phase of "Calibrate..." takes on the paced devices, for the dialog to say.
QString PhaseText(TWorkflowPhase phase, unsigned done, unsigned total) {
    // For Save, done and total are milliseconds of the store countdown; for Run, Send and Check
    // they are counts. The durations in the texts are fixed wording, not measurements.
    switch (phase) {
    case TWorkflowPhase::Run:
        return QString("Run: step %1 of %2 (about 30 s)").arg(done).arg(total);
    case TWorkflowPhase::Compute:
        return "Computing the tables (under a second)";
    case TWorkflowPhase::Archive:
        return "Keeping the table in the archive";
    case TWorkflowPhase::Send:
        return QString("Sending the table: block %1 of %2 (about 15 s)").arg(done).arg(total);
    case TWorkflowPhase::Check:
        return QString("Checking: position %1 of %2 (about 60 s)").arg(done).arg(total);
    case TWorkflowPhase::Save:
        return SaveCountdownText(done, total);
    case TWorkflowPhase::Certificate:
        return "Writing the certificate";
    default:
        return "Done";
    }
}

} // namespace

// Turns the window's shared values into closures. identity copies the window's array at each call,
// so a later Connect's identity is seen. The sensor flags and result are read and written through
// the window's pointers. An empty data_dir falls back to DefaultDataDirectory.
TCalibrationPage::THost TCalibrationPage::THost::FromWindow(const TWindowHost& window, TMotorInterface* motor,
                                                            const std::string& data_dir) {
    THost host;
    host.sensor = window.sensor();
    host.motor = motor;
    host.sensor_connected = window.connected;
    host.identity = [identity = window.identity] {
        std::array<uint16_t, IDENTITY_COUNT> copy{};
        std::copy(identity, identity + IDENTITY_COUNT, copy.begin());
        return copy;
    };
    host.start_dir = [start_dir = window.start_dir] { return start_dir().toStdString(); };
    host.data_dir = data_dir.empty() ? DefaultDataDirectory() : data_dir;
    host.sensor_failed = [result = window.sensor_result](uint32_t code) { *result = code; };
    host.sensor_busy = [busy = window.sensor_busy] { return *busy; };
    host.set_sensor_busy = [busy = window.sensor_busy](bool on) { *busy = on; };
    host.show_progress = window.show_progress;
    host.show_modal = window.show_modal;
    host.open_dialog = window.open_dialog;
    host.save_dialog = window.save_dialog;
    host.open_file = [](const std::string& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(Text(path)));
    };
    return host;
}

TCalibrationPage::TCalibrationPage(THost host_value, QWidget* parent)
    : QWidget(parent), host(std::move(host_value)) {
    setObjectName("TabSheet_Calibration");
    // The session's pauses take the window's events in ticks, so dialogs stay alive.
    Pause = [this](uint32_t ms) { Sleep(ms); };
    TWorkflowDevices devices = SensorDevices(*host.sensor, host.motor, [this](uint32_t ms) {
        // Pauses in slices with processEvents after each, so a Cancel click in a progress dialog
        // is seen during long waits; a 0 ms pause neither sleeps nor processes events.
        for (uint32_t slept = 0; slept < ms; slept += PAUSE_TICK_MS) {
            Pause(std::min(PAUSE_TICK_MS, ms - slept));
            QApplication::processEvents();
        }
    });
    Session = std::make_unique<TCalibrationSession>(std::move(devices), host.data_dir);
    // The session reports back through Progress, PhaseChanged and WorkingTableChanged from here
    // on.
    Session->SetObserver(this);
    Session->SetDocumentWriter(WriteEntryDocuments);
    // Calibration and Calibr_Run point into the session and stay valid only while Session holds
    // it.
    Calibration = &Session->State();
    Calibr_Run = &Session->Stage();
    Timer_Motor = Named(new QTimer(this), "Timer_Motor");
    Timer_Motor->setInterval(1);
    Timer_Motor_State = Named(new QTimer(this), "Timer_Motor_State");
    Timer_Motor_State->setInterval(500);
    // A copy of the host's opener; "Certificate..." calls OpenFile, so a test can replace it
    // without touching the host.
    OpenFile = host.open_file;
    BuildControls();
    ConnectControls();
    // Called last, once BuildControls has made the labels it writes to.
    ShowMotorState();
}

TCalibrationPage::~TCalibrationPage() = default;

TTableEditTexts TCalibrationPage::Edits() const {
    // The four edits go in the order X left, X right, ZERO left, ZERO right, as raw text; the
    // session parses them.
    return {Edit_X_Left->text().toStdString(), Edit_X_Right->text().toStdString(),
            Edit_ZERO_Left->text().toStdString(), Edit_ZERO_Right->text().toStdString()};
}

TTableMethod TCalibrationPage::Method() const {
    return CheckBox_Calibr_Classic->isChecked() ? TTableMethod::Classic : TTableMethod::Fitted;
}

// Shown through host.show_modal so the window decides how modal dialogs are run.
void TCalibrationPage::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, ERROR_BOX_CAPTION, Text(text), QMessageBox::Ok, this);
    host.show_modal(box);
}

bool TCalibrationPage::Ask(const QString& question) {
    QMessageBox box(QMessageBox::Question, APPLICATION_TITLE, question, QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so Enter declines; Ask returns true only on an explicit Yes.
    box.setDefaultButton(QMessageBox::No);
    return host.show_modal(box) == QMessageBox::Yes;
}

// True when there is no concern, or the engineer answered Yes to it.
bool TCalibrationPage::AskAbout(const std::string& concern, const QString& question) {
    // The concern text comes before the question, joined by a space; an empty concern skips the
    // question entirely.
    return concern.empty() || Ask(Text(concern) + " " + question);
}

void TCalibrationPage::SetStatus(const QString& text) {
    Label_Calibr_Progress->setText(text);
}

bool TCalibrationPage::Progress(TWorkflowPhase phase, unsigned done, unsigned total) {
    // With no handler installed, meaning no dialog is running, every report is accepted; false
    // tells the session to stop.
    return !Progress_Handler || Progress_Handler(phase, done, total);
}

// The stage's buttons are locked while any operation of the session runs.
void TCalibrationPage::PhaseChanged() {
    UpdateCalibrationButtons();
    // Once the session is idle again, the motor label is refreshed from the driver.
    if (Session->Phase() == TSessionPhase::Idle)
        ShowMotorState();
}

void TCalibrationPage::WorkingTableChanged() {
    // Any change to the working table marks the check figures on display as no longer judging it,
    // using the session's own description of the table.
    Panel_Calibr_Check->ShowNotChecked("the sensor holds " + Text(Session->WorkingTableText()) + ".");
}

void TCalibrationPage::SensorConnected() {
    Session->SensorConnected(host.identity());
}

void TCalibrationPage::SensorLost(uint32_t code) {
    // The motor timer stops before the session records the loss, so no timer tick drives a run
    // against a lost sensor.
    Timer_Motor->stop();
    Session->SensorLost(code);
    ShowRunProgress();
}

// ---------------------------------------------------------------------------------------------
// Data file, Calculate, step viewer, Reset Point

void TCalibrationPage::Button_Calibr_Save_FileClick() {
    // A cancelled dialog changes nothing; the chosen name is read back from the shared dialog.
    if (!RunDataDialog(*host.save_dialog, host.start_dir()))
        return;
    const TCalibrResult r = Session->SaveData(host.save_dialog->FileName.toStdString());
    if (!r.Ok())
        ShowMessage(r.message);
    else
        SetStatus(QString("Data saved to %1 at %2").arg(host.save_dialog->FileName, Clock()));
}

void TCalibrationPage::Button_Calibr_Load_FileClick() {
    if (!RunDataDialog(*host.open_dialog, host.start_dir()))
        return;
    const TCalibrResult r = Session->LoadData(host.open_dialog->FileName.toStdString());
    // Only FileError shows a message alone; any other status updates the status line, and
    // PartialLoad also shows its message.
    if (r.status == TCalibrStatus::FileError)
        ShowMessage(r.message);
    else
        SetStatus(Text(RunStatusText(Session->RunStatus())) + " at " + Clock());
    if (r.status == TCalibrStatus::PartialLoad)
        ShowMessage(r.message);
}

void TCalibrationPage::ShowLiveStep() {
    Series_Calibr_Oscilloscope->Clear();
    Series_Calibr_Oscilloscope->AddPoints(Cloud(Calibr_Run->StepView(), RESULT_COLOUR));
    // A queued replot merges the many calls of a running capture into one redraw.
    Chart_Calibr_Oscilloscope->replot(QCustomPlot::rpQueuedReplot);
}

void TCalibrationPage::ShowCentres() {
    Series_Calibr_Oscilloscope->Clear();
    Series_Calibr_Oscilloscope->AddPoints(Cloud(CentrePoints(*Calibration), RESULT_COLOUR));
    Chart_Calibr_Oscilloscope->replot();
}

void TCalibrationPage::ShowStepView(const std::vector<TCalibrPoint>& points) {
    // Drawn on the second series, so the centres on the first stay visible.
    Series_Calibr_Oscilloscope1->Clear();
    Series_Calibr_Oscilloscope1->AddPoints(Cloud(points, STEP_VIEW_COLOUR));
    Chart_Calibr_Oscilloscope->replot();
}

void TCalibrationPage::Button_Calibr_CalculateClick() {
    if (!AskAbout(Session->PartialRunConcern(), "Calculate the tables from them?"))
        return;
    // On failure the view and status are left as they were; only a success switches to the
    // oscilloscope and shows the new centres.
    if (const TCalibrResult r = Session->Compute(Edits(), Method()); !r.Ok()) {
        ShowMessage(r.message);
        return;
    }
    PageControl_Calibr_View->setCurrentWidget(Chart_Calibr_Oscilloscope);
    ShowCentres();
    SetStatus(QString("Tables calculated (%1 computation) at %2").arg(TableMethodName(Method()), Clock()));
}

void TCalibrationPage::CSpinEdit_Calibr_Ind_StepChange() {
    ShowStepView(StepViewPoints(*Calibration, CSpinEdit_Calibr_Ind_Step->value()));
}

void TCalibrationPage::Button_Calibr_Rst_PntClick() {
    std::vector<TCalibrPoint> view;
    // The chart is redrawn only when ResetPoint reports success and has filled view.
    if (ResetPoint(*Calibration, CSpinEdit_Calibr_Ind_Data->value(), CSpinEdit_Calibr_Ind_Step->value(), view))
        ShowStepView(view);
}

// ---------------------------------------------------------------------------------------------
// Table transfer and save, the whole calibration, the archive, the certificate

// Runs one of the session's operations under a modal progress dialog, shown once the operation
// reports its first progress (a refusal before it shows none); `show` paints the dialog for
// the progress of `phase` (of every phase when Done).
TWorkflowOutcome TCalibrationPage::WithDialog(QProgressDialog& dialog, const TPhaseShow& show, TWorkflowPhase phase,
                                              const std::function<TWorkflowOutcome()>& operation) {
    // shown lets the dialog appear on the first report, so an operation refused before any
    // progress never flashes a dialog.
    bool shown = false;
    // The handler captures locals by reference, which is why it is cleared before WithDialog
    // returns.
    Progress_Handler = [&](TWorkflowPhase p, unsigned done, unsigned total) {
        if (!shown) {
            shown = true;
            host.show_progress(dialog);
        }
        // With Done every phase paints the dialog; otherwise only reports of the given phase do.
        if (phase == TWorkflowPhase::Done || p == phase)
            show(p, done, total);
        if (p == TWorkflowPhase::Run)
            SetStatus(QString("Calibrate: step %1 of %2").arg(done).arg(total));
        // Lets the dialog repaint and take Cancel; a cancelled dialog makes the next report return
        // false.
        QApplication::processEvents();
        return !dialog.wasCanceled();
    };
    // The busy flag brackets the operation so the motor timer waits while the dialog drives the
    // sensor.
    host.set_sensor_busy(true);
    const TWorkflowOutcome outcome = operation();
    host.set_sensor_busy(false);
    Progress_Handler = {};
    dialog.close();
    return outcome;
}

void TCalibrationPage::Button_TABLE_TransClick() {
    if (!AskAbout(Session->PartialRunConcern(), "Send the tables to the sensor?"))
        return;
    // The empty cancel text gives no Cancel button, so a transfer runs to its end or to a fault.
    QProgressDialog dialog(QString("Transmitting the table: block 0 of %1").arg(TABLE_BLOCKS), QString(), 0,
                           int(TABLE_BLOCKS), this);
    PrepareProgressDialog(dialog, "ProgressDialog_Table_Trans");
    QElapsedTimer clock;
    clock.start();
    const TTableEditTexts edits = Edits();
    const TWorkflowOutcome outcome = WithDialog(
        dialog,
        [&dialog](TWorkflowPhase, unsigned done, unsigned total) {
            // A report of block 0 leaves the opening label as it is.
            if (done == 0)
                return;
            dialog.setLabelText(QString("Transmitting the table: block %1 of %2").arg(done).arg(total));
            dialog.setValue(int(done));
        },
        TWorkflowPhase::Send, [&] { return Session->Send(edits, Method()); });
    // Not archived means the session refused the transfer; the status line changes only when the
    // message says nothing was sent.
    if (!outcome.archived) {
        ShowMessage(outcome.message);
        if (outcome.message.ends_with("Nothing was sent to the sensor."))
            SetStatus("Table not sent: the archive could not keep it");
        return;
    }
    // A sensor fault still counts as archived: the status reports how many blocks went before it.
    if (outcome.sensor_result != 0)
        host.sensor_failed(outcome.sensor_result);
    const QString id = Text(outcome.entry.id);
    SetStatus(outcome.sensor_result == 0
                  ? QString("Table sent: %1 blocks in %2 s at %3; kept as %4")
                        .arg(TABLE_BLOCKS)
                        .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                        .arg(Clock(), id)
                  : QString("Table sent partly: %1 of %2 blocks before the fault at %3; kept as %4")
                        .arg(outcome.entry.blocks_sent)
                        .arg(TABLE_BLOCKS)
                        .arg(Clock(), id));
}

void TCalibrationPage::Button_TABLE_SaveClick() {
    if (!AskAbout(Session->StoreConcern(), "\n\nThe sensor keeps what it stores and cannot give the table it "
                                           "replaces back. Store it in FLASH?"))
        return;
    const QString table = Text(Session->WorkingTableText());
    // The range is the 40000 ms store countdown, so the label starts at 40 s left.
    QProgressDialog dialog(SaveCountdownText(0, 40000), QString(), 0, 40000, this);
    PrepareProgressDialog(dialog, "ProgressDialog_Table_Save");
    const TWorkflowOutcome outcome = WithDialog(
        dialog,
        [&dialog](TWorkflowPhase, unsigned done, unsigned total) {
            dialog.setLabelText(SaveCountdownText(done, total));
            if (done > 0)
                dialog.setValue(int(done));
        },
        TWorkflowPhase::Save, [this] { return Session->Store(); });
    // The code goes to the monitor before the status line is written; any message is shown
    // afterwards, whether or not the store succeeded.
    if (outcome.sensor_result != 0)
        host.sensor_failed(outcome.sensor_result);
    if (outcome.sensor_result != 0)
        SetStatus(QString("Not stored: the sensor did not confirm the store (%1)").arg(Clock()));
    else
        SetStatus(QString("Stored in FLASH at %1: %2").arg(Clock(), table));
    if (!outcome.message.empty())
        ShowMessage(outcome.message);
}

void TCalibrationPage::ShowWorkflowOutcome(const TWorkflowOutcome& outcome) {
    // The archive suffix is added to every status line this method writes.
    const QString entry = outcome.archived
                              ? Text(" The archive entry " + outcome.entry.id + ": " + DeliveryText(outcome.entry) +
                                     ", " + (outcome.stored ? "stored in FLASH." : "not stored."))
                              : QString(" Nothing was sent to the sensor.");
    // The check results are shown, on tab 1, whenever a check ran, even if a later phase failed.
    if (outcome.checked) {
        Panel_Calibr_Check->ShowOutcome(outcome.check, Session->Identity());
        PageControl_Calibr_View->setCurrentIndex(1);
    }
    if (outcome.Failed()) {
        // Reasons in order of precedence: the sensor code, the motor code, a stuck stage,
        // cancellation, and only then the session's message.
        const QString why = outcome.sensor_result  ? ResultMessage(outcome.sensor_result)
                            : outcome.motor_result ? QString("motor driver: ") + ResultMessage(outcome.motor_result)
                            : outcome.stage_stuck  ? QString("the stage did not come to rest.")
                            : outcome.cancelled    ? QString("cancelled.")
                                                   : Text(outcome.message);
        SetStatus(QString("Calibrate stopped in the %1 phase at %2: %3").arg(WorkflowPhaseName(outcome.phase), Clock(), why) +
                  entry);
        if (outcome.motor_result)
            MotorFailed(WorkflowPhaseName(outcome.phase), outcome.motor_result);
        // The message box repeats the status line; it is skipped when the user cancelled and when
        // a sensor code is handed to the monitor below.
        if (!outcome.cancelled && !outcome.sensor_result)
            ShowMessage(Label_Calibr_Progress->text().toStdString());
        if (outcome.sensor_result != 0)
            host.sensor_failed(outcome.sensor_result);
        return;
    }
    // A failed check is reported on its own, since a failed check leaves the table unstored.
    if (outcome.checked && !outcome.check.result.passed)
        SetStatus(QString("Calibrate done at %1: the check failed, the table was not stored.").arg(Clock()) + entry);
    else
        SetStatus(QString("Calibrate done at %1: %2")
                      .arg(Clock(), outcome.stored ? "stored in FLASH with a certificate." : "the table was not stored.") +
                  entry);
}

void TCalibrationPage::Button_Calibr_WorkflowClick() {
    // Both devices must be open before any settings are read.
    if (!host.sensor_connected() || !host.motor->IsOpen()) {
        ShowMessage("Connect the sensor and the motor driver first.");
        return;
    }
    TWorkflowSettings settings;
    settings.begin_um = SpinEdit_Motor_Move_Start->value();
    settings.edits = Edits();
    settings.method = Method();
    settings.verify = Panel_Calibr_Check->ReadSettings();
    QProgressDialog dialog("Calibrate", "Cancel", 0, int(CALIBR_STEPS), this);
    PrepareProgressDialog(dialog, "ProgressDialog_Calibrate");
    dialog.setMinimumWidth(420);
    const TWorkflowOutcome outcome = WithDialog(
        dialog,
        [&dialog](TWorkflowPhase phase, unsigned done, unsigned total) {
            dialog.setLabelText("Calibrate\n" + PhaseText(phase, done, total));
            // max(total, 1) keeps the range from becoming 0 to 0 when a phase reports a total of
            // zero; min keeps the value inside the range.
            dialog.setMaximum(int(std::max(total, 1u)));
            dialog.setValue(int(std::min(done, total)));
        },
        TWorkflowPhase::Done, [&] { return Session->Calibrate(settings); });
    // The chart, motor label and buttons are refreshed whatever the outcome, then the outcome is
    // reported.
    ShowCentres();
    ShowMotorState();
    UpdateCalibrationButtons();
    ShowWorkflowOutcome(outcome);
}

// A window of an earlier version kept its archive below the folder it was started from; its
// entries are offered to move into the one archive every program of the tool uses.
void TCalibrationPage::OfferOldArchive() {
    const std::string old_data = CalibrDataDirectory(host.start_dir());
    const unsigned count = CountArchiveEntries(old_data);
    // No question is asked when there are no old entries, when the old folder is the session's
    // own, or when the user answers No.
    if (count == 0 || old_data == Session->DataDirectory() ||
        !Ask(QString("%1 archive entries lie in %2/archive, where an earlier version kept them. Move them "
                     "into the archive in %3?")
                 .arg(count)
                 .arg(Text(old_data), Text(Session->DataDirectory()))))
        return;
    unsigned moved = 0;
    // On failure the message gives how many entries moved before it.
    if (const TCalibrResult r = MoveFolderArchive(old_data, Session->DataDirectory(), moved); !r.Ok())
        ShowMessage(r.message + " " + std::to_string(moved) + " entries were moved; the others stay where they were.");
}

void TCalibrationPage::Button_Calibr_RestoreClick() {
    if (!host.sensor_connected()) {
        ShowMessage("Connect the sensor first: the archive lists the tables of the connected sensor.");
        return;
    }
    // Run before listing, so entries just moved appear in the chooser.
    OfferOldArchive();
    const TTableArchive archive = Session->Archive();
    std::vector<TArchiveEntry> entries;
    if (const TCalibrResult r = archive.List(entries); !r.Ok()) {
        ShowMessage(r.message);
        return;
    }
    if (entries.empty()) {
        ShowMessage("The archive holds no table of this sensor yet (" + archive.Folder() + ").");
        return;
    }
    const std::string id = ChooseArchiveEntry(this, host.show_modal, Text(archive.Url()), entries);
    // An empty id means the chooser was closed without a choice.
    if (id.empty())
        return;
    // No Cancel button: a restore runs to its end or to a fault.
    QProgressDialog dialog("Restore", QString(), 0, int(TABLE_BLOCKS), this);
    PrepareProgressDialog(dialog, "ProgressDialog_Table_Trans");
    const TWorkflowOutcome outcome = WithDialog(
        dialog,
        [&dialog, &id](TWorkflowPhase phase, unsigned done, unsigned total) {
            dialog.setLabelText("Restore " + Text(id) + "\n" + PhaseText(phase, done, total));
            dialog.setValue(int(std::min(done, total)));
        },
        TWorkflowPhase::Send, [&] { return Session->Restore(id); });
    // A failed restore is reported the same way "Calibrate..." reports its failures, and no store
    // is offered.
    if (outcome.Failed()) {
        ShowWorkflowOutcome(outcome);
        return;
    }
    SetStatus(QString("Table of %1 sent again at %2 (kept as %3)").arg(Text(id), Clock(), Text(outcome.entry.id)));
    // The same guarded save as the button's: a restored table has not been checked on the sensor.
    Button_TABLE_SaveClick();
}

void TCalibrationPage::Button_Calibr_CertificateClick() {
    // Run first, so certificates of entries still in the old folder can be found.
    OfferOldArchive();
    const std::string path = Session->NewestCertificate();
    // An empty path means the session found no certificate; if OpenFile fails, the path is shown
    // so the file can be opened by hand.
    if (path.empty())
        ShowMessage("No certificate of this sensor yet: a check after a transfer writes one.");
    else if (!OpenFile(path))
        ShowMessage("No program on this desktop opened the certificate. It is at " + path);
}

} // namespace zq455
