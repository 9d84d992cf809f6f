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

const QRgb RESULT_COLOUR = qRgb(255, 0, 0);
const QRgb STEP_VIEW_COLOUR = qRgb(0, 128, 0);
constexpr const char* DATA_FILTER = "All files(*.*)|*.*|Data files(*.dtf)|*.dtf";
constexpr uint32_t PAUSE_TICK_MS = 20;
constexpr uint8_t MOTOR_HOME = 0x10;
constexpr uint8_t MOTOR_BUSY = 0x03;
constexpr double UM_PER_STEP = 12.5;
constexpr unsigned TABLE_BLOCKS = CALIBR_TRANS_VALUES / TABLE_BLOCK_VALUES;

std::vector<TPointCloudPlottable::TPoint> Cloud(const std::vector<TCalibrPoint>& points, QRgb colour) {
    std::vector<TPointCloudPlottable::TPoint> cloud;
    cloud.reserve(points.size());
    for (const TCalibrPoint& p : points)
        cloud.push_back({double(p.column), double(p.value), colour});
    return cloud;
}

QString SaveCountdownText(unsigned done_ms, unsigned total_ms) {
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
    dialog.FilterIndex = 2;
    dialog.DefaultExt = "dtf";
    return dialog.Execute();
}

// What each phase of "Calibrate..." takes on the paced devices, for the dialog to say.
QString PhaseText(TWorkflowPhase phase, unsigned done, unsigned total) {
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
    host.sensor_failed = [result = window.sensor_result](uint32_t code) {
        if (code != 0)
            *result = code;
    };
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
        for (uint32_t slept = 0; slept < ms; slept += PAUSE_TICK_MS) {
            Pause(std::min(PAUSE_TICK_MS, ms - slept));
            QApplication::processEvents();
        }
    });
    Session = std::make_unique<TCalibrationSession>(std::move(devices), host.data_dir);
    Session->SetObserver(this);
    Session->SetDocumentWriter(WriteEntryDocuments);
    Calibration = &Session->State();
    Calibr_Run = &Session->Stage();
    Timer_Motor = Named(new QTimer(this), "Timer_Motor");
    Timer_Motor->setInterval(1);
    Timer_Motor_State = Named(new QTimer(this), "Timer_Motor_State");
    Timer_Motor_State->setInterval(500);
    OpenFile = host.open_file;
    BuildControls();
    ConnectControls();
    ShowMotorState();
}

TCalibrationPage::~TCalibrationPage() = default;

void TCalibrationPage::BuildControls() {
    Chart_Calibr_Oscilloscope = MakeChart(this, "Chart_Calibr_Oscilloscope");
    Chart_Calibr_Oscilloscope->xAxis->setRange(0, 640);
    Chart_Calibr_Oscilloscope->yAxis->setRange(0, 5200);
    Series_Calibr_Oscilloscope = AddPointSeries(Chart_Calibr_Oscilloscope, "Series_Calibr_Oscilloscope", 3);
    Series_Calibr_Oscilloscope1 = AddPointSeries(Chart_Calibr_Oscilloscope, "Series_Calibr_Oscilloscope1", 3);

    Panel_Motor = MakePanel(this, "Panel_Motor");
    Panel_Motor->setFixedWidth(151);

    // One column of controls, 23 pixels apart; a label sits left of its edit.
    QWidget* p = Panel_Motor;
    int y = 4;
    const int w = 139;
    auto full = [&](const char* name, const char* caption) {
        QPushButton* button = MakeButton(p, name, caption, QRect(6, y, w, 22));
        y += 24;
        return button;
    };
    auto labelled_spin = [&](QLabel*& label, const char* label_name, const char* caption, const char* name,
                             int min, int max, int value) {
        label = MakeLabel(p, label_name, caption, 6, y + 3, 66);
        QSpinBox* spin = MakeSpin(p, name, min, max, value, QRect(72, y, w - 66, 22));
        y += 24;
        return spin;
    };
    auto labelled_edit = [&](QLabel*& label, const char* label_name, const char* caption, const char* name,
                             const char* text) {
        label = MakeLabel(p, label_name, caption, 6, y + 3, 66);
        auto* edit = Named(new QLineEdit(text, p), name);
        edit->setGeometry(72, y, w - 66, 22);
        y += 24;
        return edit;
    };
    // Which motor driver: the first by its USB description, one by its tty and serial number,
    // or a path typed in.
    ComboBox_Motor_Device =
        Named(new TDeviceList(p, MOTOR_USB_DESCRIPTION, "First driver on USB"), "ComboBox_Motor_Device");
    ComboBox_Motor_Device->setGeometry(6, y, w, 22);
    ComboBox_Motor_Device->setToolTip("The motor driver to connect");
    y += 24;
    Button_Motor_Connect = full("Button_Motor_Connect", "Connect");
    Button_Motor_Init = full("Button_Motor_Init", "Motor Init");
    SpinEdit_Motor_Move_Steps = labelled_spin(Label_Motor_Move, "Label_Motor_Move",
                                              "Move, step:", "SpinEdit_Motor_Move_Steps", 1, 60000, 3200);
    Button_Motor_Forward = full("Button_Motor_Forward", "Motor Forward");
    Button_Motor_Backward = full("Button_Motor_Backward", "Motor Backward");
    SpinEdit_Motor_Move_Start = labelled_spin(Label_Motor_Start, "Label_Motor_Start",
                                              "Begin, um:", "SpinEdit_Motor_Move_Start", 10, 360000, 22000);
    Button_Calibration = full("Button_Calibration", "Start Calibration");
    y += 2;
    Button_Calibr_Save_File = full("Button_Calibr_Save_File", "Save to file");
    Button_Calibr_Load_File = full("Button_Calibr_Load_File", "Load from file");
    y += 2;
    Edit_X_Left = labelled_edit(Label_X_Left, "Label_X_Left", "X left:", "Edit_X_Left", "0");
    Edit_X_Right = labelled_edit(Label_X_Right, "Label_X_Right", "X right:", "Edit_X_Right", "0");
    Edit_ZERO_Left = labelled_edit(Label_ZERO_Left, "Label_ZERO_Left", "Zero left:", "Edit_ZERO_Left", "310");
    Edit_ZERO_Right =
        labelled_edit(Label_ZERO_Right, "Label_ZERO_Right", "Zero right:", "Edit_ZERO_Right", "340");
    Button_Calibr_Calculate = full("Button_Calibr_Calculate", "Calculate");
    CSpinEdit_Calibr_Ind_Step = labelled_spin(Label_Calibr_Ind_Step, "Label_Calibr_Ind_Step",
                                              "Step index:", "CSpinEdit_Calibr_Ind_Step", 0, 1000, 0);
    CSpinEdit_Calibr_Ind_Data = labelled_spin(Label_Calibr_Ind_Data, "Label_Calibr_Ind_Data",
                                              "Data index:", "CSpinEdit_Calibr_Ind_Data", 0, 1000, 0);
    Button_Calibr_Rst_Pnt = full("Button_Calibr_Rst_Pnt", "Reset Point");
    y += 2;
    Button_TABLE_Trans = full("Button_TABLE_Trans", "Transmitt table");
    Button_TABLE_Save = full("Button_TABLE_Save", "Save table");
    CSpinEdit_Calibr_Ind_Step->setMaximum(CALIBR_MAX_STEP_INDEX);
    CSpinEdit_Calibr_Ind_Data->setMaximum(CALIBR_MAX_DATA_INDEX);

    // Left of the motor panel: the oscilloscope or the check's results on tabs, the check's
    // controls, then the status line and the stage's state, both wrapping.
    Panel_Calibr_Check = new TCalibrationCheck(CheckHost(), this);
    PageControl_Calibr_View = Named(new QTabWidget(this), "PageControl_Calibr_View");
    PageControl_Calibr_View->setDocumentMode(true);
    PageControl_Calibr_View->addTab(Chart_Calibr_Oscilloscope, "Oscilloscope");
    PageControl_Calibr_View->addTab(Panel_Calibr_Check->Panel_Check_Results, "Check");
    // The whole calibration, the archive and the certificate in a row above the tabs; the
    // computation's choice in the tabs' corner.
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(4, 2, 4, 2);
    actions->setSpacing(4);
    Button_Calibr_Workflow = Named(new QPushButton("Calibrate...", this), "Button_Calibr_Workflow");
    Button_Calibr_Workflow->setToolTip(
        "Home, run, tables, archive, transfer, check and, on a pass, the store "
        "in FLASH with a certificate");
    Button_Calibr_Restore = Named(new QPushButton("Restore table...", this), "Button_Calibr_Restore");
    Button_Calibr_Restore->setToolTip("Send a table kept in the archive for this sensor again");
    Button_Calibr_Certificate = Named(new QPushButton("Certificate...", this), "Button_Calibr_Certificate");
    Button_Calibr_Certificate->setToolTip("Open the newest certificate of this sensor");
    for (QPushButton* b : {Button_Calibr_Workflow, Button_Calibr_Restore, Button_Calibr_Certificate}) {
        b->setFixedHeight(22);
        actions->addWidget(b);
    }
    actions->addStretch(1);
    CheckBox_Calibr_Classic =
        Named(new QCheckBox("Classic computation", PageControl_Calibr_View), "CheckBox_Calibr_Classic");
    CheckBox_Calibr_Classic->setToolTip(
        "Calculate as the tables were always made: polylines between the segment centres and straight "
        "lines along Z. Unticked, the tables come from fits of every value of the run and hold the "
        "frame's edges.");
    PageControl_Calibr_View->setCornerWidget(CheckBox_Calibr_Classic, Qt::TopRightCorner);

    Label_Calibr_Progress = Named(new QLabel(this), "Label_Calibr_Progress");
    Label_Motor_State = Named(new QLabel(this), "Label_Motor_State");
    for (QLabel* label : {Label_Calibr_Progress, Label_Motor_State}) {
        label->setWordWrap(true);
        label->setContentsMargins(6, 1, 6, 1);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto* status = new QHBoxLayout;
    status->addWidget(Label_Calibr_Progress, 3);
    status->addWidget(Label_Motor_State, 2);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addLayout(actions);
    left->addWidget(PageControl_Calibr_View, 1);
    left->addWidget(Panel_Calibr_Check);
    left->addLayout(status);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(left, 1);
    layout->addWidget(Panel_Motor);
}

void TCalibrationPage::ConnectControls() {
    // Each button's handler; all but the two file buttons (whose dialogs wait for the
    // engineer) hold the window in a device call or a computation, under the wait cursor.
    struct TButtonHandler {
        QPushButton* button;
        void (TCalibrationPage::*handler)();
        bool waits;
    };
    const TButtonHandler buttons[] = {
        {Button_Motor_Connect, &TCalibrationPage::Button_Motor_ConnectClick, true},
        {Button_Motor_Init, &TCalibrationPage::Button_Motor_InitClick, true},
        {Button_Motor_Forward, &TCalibrationPage::Button_Motor_ForwardClick, true},
        {Button_Motor_Backward, &TCalibrationPage::Button_Motor_BackwardClick, true},
        {Button_Calibration, &TCalibrationPage::Button_CalibrationClick, true},
        {Button_Calibr_Save_File, &TCalibrationPage::Button_Calibr_Save_FileClick, false},
        {Button_Calibr_Load_File, &TCalibrationPage::Button_Calibr_Load_FileClick, false},
        {Button_Calibr_Calculate, &TCalibrationPage::Button_Calibr_CalculateClick, true},
        {Button_Calibr_Rst_Pnt, &TCalibrationPage::Button_Calibr_Rst_PntClick, false},
        {Button_TABLE_Trans, &TCalibrationPage::Button_TABLE_TransClick, true},
        {Button_TABLE_Save, &TCalibrationPage::Button_TABLE_SaveClick, true},
        {Button_Calibr_Workflow, &TCalibrationPage::Button_Calibr_WorkflowClick, false},
        {Button_Calibr_Restore, &TCalibrationPage::Button_Calibr_RestoreClick, false},
        {Button_Calibr_Certificate, &TCalibrationPage::Button_Calibr_CertificateClick, false},
    };
    for (const TButtonHandler& entry : buttons)
        connect(entry.button, &QPushButton::clicked, this, [this, entry] {
            std::optional<TWaitCursor> wait;
            if (entry.waits)
                wait.emplace();
            (this->*entry.handler)();
        });
    connect(CSpinEdit_Calibr_Ind_Step, &QSpinBox::valueChanged, this,
            [this] { CSpinEdit_Calibr_Ind_StepChange(); });
    connect(Timer_Motor, &QTimer::timeout, this, [this] { Timer_MotorTimer(); });
    // While the stage moves the line follows the status the run reads; at rest it asks itself.
    connect(Timer_Motor_State, &QTimer::timeout, this, [this] {
        if (!Check_Running && !host.sensor_busy())
            ShowMotorState(!Timer_Motor->isActive());
    });
}

TCalibrationCheck::THost TCalibrationPage::CheckHost() {
    TCalibrationCheck::THost check;
    check.motor = host.motor;
    check.sensor_connected = [this] { return host.sensor_connected(); };
    check.busy = [this] { return Timer_Motor->isActive(); };
    check.identity = [this] { return Session->Identity(); };
    check.begin_um = [this] { return SpinEdit_Motor_Move_Start->value(); };
    check.edits = [this] {
        const TTableEditTexts e = Edits();
        return std::vector<std::pair<std::string, std::string>>{
            {"x_left", e.x_left}, {"x_right", e.x_right}, {"zero_left", e.zero_left}, {"zero_right", e.zero_right}};
    };
    check.data_directory = [this] { return CalibrDataDirectory(host.start_dir()); };
    check.sensor_failed = [this](uint32_t code) { host.sensor_failed(code); };
    check.set_sensor_busy = [this](bool busy) { host.set_sensor_busy(busy); };
    check.show_progress = [this](QProgressDialog& dialog) { host.show_progress(dialog); };
    check.set_check_running = [this](bool running) {
        Check_Running = running;
        UpdateCalibrationButtons();
        if (!running)
            ShowMotorState();
    };
    check.show_results = [this] { PageControl_Calibr_View->setCurrentIndex(1); };
    check.run_check = [this](const TVerifySettings& settings, const TVerifyProgress& progress,
                             const TSleepFunction& pause) {
        Progress_Handler = [&progress](TWorkflowPhase, unsigned done, unsigned total) { return progress(done, total); };
        Pause = pause;
        const TWorkflowOutcome outcome = Session->Check(settings, Edits());
        Progress_Handler = {};
        Pause = [this](uint32_t ms) { Sleep(ms); };
        if (!outcome.message.empty())
            ShowMessage(outcome.message);
        return outcome.check;
    };
    return check;
}

TTableEditTexts TCalibrationPage::Edits() const {
    return {Edit_X_Left->text().toStdString(), Edit_X_Right->text().toStdString(),
            Edit_ZERO_Left->text().toStdString(), Edit_ZERO_Right->text().toStdString()};
}

TTableMethod TCalibrationPage::Method() const {
    return CheckBox_Calibr_Classic->isChecked() ? TTableMethod::Classic : TTableMethod::Fitted;
}

void TCalibrationPage::ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, ERROR_BOX_CAPTION, Text(text), QMessageBox::Ok, this);
    host.show_modal(box);
}

bool TCalibrationPage::Ask(const QString& question) {
    QMessageBox box(QMessageBox::Question, APPLICATION_TITLE, question, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return host.show_modal(box) == QMessageBox::Yes;
}

// True when there is no concern, or the engineer answered Yes to it.
bool TCalibrationPage::AskAbout(const std::string& concern, const QString& question) {
    return concern.empty() || Ask(Text(concern) + " " + question);
}

void TCalibrationPage::SetStatus(const QString& text) {
    Label_Calibr_Progress->setText(text);
}

bool TCalibrationPage::Progress(TWorkflowPhase phase, unsigned done, unsigned total) {
    return !Progress_Handler || Progress_Handler(phase, done, total);
}

void TCalibrationPage::WorkingTableChanged() {
    Panel_Calibr_Check->ShowNotChecked("the sensor holds " + Text(Session->WorkingTableText()) + ".");
}

void TCalibrationPage::SensorConnected() {
    Session->SensorConnected(host.identity());
}

void TCalibrationPage::SensorLost(uint32_t code) {
    Timer_Motor->stop();
    Session->SensorLost(code);
    ShowRunProgress();
}

std::vector<QWidget*> TCalibrationPage::TabOrder() const {
    std::vector<QWidget*> order = {Button_Calibr_Workflow, Button_Calibr_Restore, Button_Calibr_Certificate,
                                   CheckBox_Calibr_Classic};
    for (QWidget* panel : {static_cast<QWidget*>(Panel_Motor), static_cast<QWidget*>(Panel_Calibr_Check)})
        for (QWidget* control : panel->findChildren<QWidget*>()) {
            // A spin box's own line edit is part of the spin box, not a control of its own.
            bool inner = false;
            for (QWidget* w = control->parentWidget(); w && w != panel; w = w->parentWidget())
                inner = inner || (w->focusPolicy() & Qt::TabFocus);
            if ((control->focusPolicy() & Qt::TabFocus) && !inner)
                order.push_back(control);
        }
    return order;
}

// ---------------------------------------------------------------------------------------------
// Motor panel and run

void TCalibrationPage::MotorFailed(const char* what, uint32_t code) {
    const char* message = ResultMessage(code);
    const std::string& reason = host.motor->port.Reason();
    Motor_Problem = std::string(what) + ": " + (*message ? message : "result " + std::to_string(code)) +
                    (reason.empty() ? "" : " " + reason);
}

// `poll`: ask the driver; otherwise show the status the run or the move read last.
void TCalibrationPage::ShowMotorState(bool poll) {
    TMotorInterface& motor = *host.motor;
    QString text = "Motor driver: not connected";
    if (motor.IsOpen()) {
        uint8_t status = Calibr_Run->Motor_Status;
        if (poll && !Timer_Motor->isActive() && !Check_Running) {
            if (const uint32_t code = motor.GetStatus(status))
                MotorFailed("status", code);
        }
        const int64_t steps = motor.CommandedSteps();
        const QString where = steps < 0 ? QString("position not known (no Init yet)")
                                        : QString("%1 um from home").arg(double(steps) * UM_PER_STEP, 0, 'f', 1);
        text = QString("Motor driver: connected, %1, %2")
                   .arg((status & MOTOR_BUSY) ? "moving" : (status & MOTOR_HOME) ? "at home" : "at rest", where);
    }
    if (!Motor_Problem.empty())
        text += "\nMotor error: " + Text(Motor_Problem);
    Label_Motor_State->setText(text);
}

void TCalibrationPage::Button_Motor_ConnectClick() {
    Motor_Problem.clear();
    if (Button_Motor_Connect->text() == "Connect") {
        TMotorOpenSettings open;
        const TDeviceList::TChoice choice = ComboBox_Motor_Device->Choice();
        open.port_kind = choice.mode;
        open.device_name = choice.name;
        open.baud = MOTOR_BAUD;
        if ((Calibr_Run->Motor_Result = host.motor->Open(open))) {
            MotorFailed("Connect", Calibr_Run->Motor_Result);
            ShowMotorState();
            ShowMessage("The motor driver could not be opened: " + Motor_Problem.substr(9));
            return;
        }
        Button_Motor_Connect->setText("Disconnect");
        Timer_Motor_State->start();
    } else {
        Timer_Motor->stop();
        Session->StopRun();
        Calibr_Run->Motor_Result = host.motor->Close();
        Button_Motor_Connect->setText("Connect");
        Timer_Motor_State->stop();
    }
    ShowMotorState();
    UpdateCalibrationButtons();
}

void TCalibrationPage::AfterMotorButton(bool start_timer) {
    if (start_timer)
        Timer_Motor->start();
    else if (Calibr_Run->Motor_Result)
        MotorFailed("command", Calibr_Run->Motor_Result);
    ShowMotorState(false);
    ShowRunProgress();
}

void TCalibrationPage::Button_Motor_InitClick() {
    AfterMotorButton(Calibr_Run->MotorInit());
}

void TCalibrationPage::Button_Motor_ForwardClick() {
    AfterMotorButton(Calibr_Run->MotorForward(SpinEdit_Motor_Move_Steps->value()));
}

void TCalibrationPage::Button_Motor_BackwardClick() {
    AfterMotorButton(Calibr_Run->MotorBackward(SpinEdit_Motor_Move_Steps->value()));
}

void TCalibrationPage::Button_CalibrationClick() {
    if (Session->Running()) {
        // Stop: no further move is sent; the one under way ends on the drive by itself.
        Timer_Motor->stop();
        Session->StopRun();
        ShowRunProgress();
        return;
    }
    Motor_Problem.clear();
    PageControl_Calibr_View->setCurrentWidget(Chart_Calibr_Oscilloscope);
    AfterMotorButton(Session->StartRun(SpinEdit_Motor_Move_Start->value()));
}

void TCalibrationPage::Timer_MotorTimer() {
    Timer_Motor->stop();
    // A table transfer or save lets the timers tick while it paints its progress; the
    // sensor is in the middle of an exchange then, so the tick waits for the next round.
    if (host.sensor_busy()) {
        Timer_Motor->start();
        return;
    }
    const TCalibrTick tick = Session->RunTick();
    host.sensor_failed(tick.sensor_result);
    if (tick.captured) {
        Series_Calibr_Oscilloscope->Clear();
        Series_Calibr_Oscilloscope->AddPoints(Cloud(Calibr_Run->StepView(), RESULT_COLOUR));
        Chart_Calibr_Oscilloscope->replot(QCustomPlot::rpQueuedReplot);
    }
    if (tick.rearm) {
        Timer_Motor->start();
    } else {
        if (Calibr_Run->Motor_Result)
            MotorFailed("the run", Calibr_Run->Motor_Result);
        ShowMotorState();
    }
    ShowRunProgress();
}

void TCalibrationPage::UpdateCalibrationButtons() {
    const bool running = Session->Running() || (Timer_Motor->isActive() && Calibr_Run->Capturing());
    const bool moving = Check_Running || running;
    for (QWidget* w : std::initializer_list<QWidget*>{
             Button_Motor_Connect, Button_Motor_Init, Button_Motor_Forward, Button_Motor_Backward,
             Button_Calibr_Save_File, Button_Calibr_Load_File, Button_Calibr_Calculate, Button_Calibr_Rst_Pnt,
             Button_TABLE_Trans, Button_TABLE_Save, Button_Calibr_Workflow, Button_Calibr_Restore,
             Panel_Calibr_Check->Button_Calibr_Check})
        w->setEnabled(!moving);
    ComboBox_Motor_Device->setEnabled(!moving && !host.motor->IsOpen());
    // During a run the start button is its Stop.
    Button_Calibration->setEnabled(!Check_Running);
    Button_Calibration->setText(running ? "Stop" : "Start Calibration");
}

void TCalibrationPage::ShowRunProgress() {
    UpdateCalibrationButtons();
    const bool active = Timer_Motor->isActive();
    const TRunStatus& run = Session->RunStatus();
    QString text = Label_Calibr_Progress->text();
    if (Calibr_Run->Tag == CALIBR_TAG_MOVE)
        text = active ? "Moving" : text == "Moving" ? QString("Move ended at %1").arg(Clock()) : text;
    else if (run.end == TRunEnd::Running && Calibr_Run->Tag == CALIBR_TAG_HOME)
        text = "Going home first";
    else if (run.end == TRunEnd::Running && Calibr_Run->Tag == CALIBR_TAG_APPROACH)
        text = "Moving to the start";
    else if (run.end != TRunEnd::File && run.end != TRunEnd::None)
        text = Text(RunStatusText(run)) +
               (run.end == TRunEnd::Stopped || run.end == TRunEnd::Fault ? " at " + Clock() : QString());
    SetStatus(text);
}

// ---------------------------------------------------------------------------------------------
// Data file, Calculate, step viewer, Reset Point

void TCalibrationPage::Button_Calibr_Save_FileClick() {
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
    if (r.status == TCalibrStatus::FileError)
        ShowMessage(r.message);
    else
        SetStatus(Text(RunStatusText(Session->RunStatus())) + " at " + Clock());
    if (r.status == TCalibrStatus::PartialLoad)
        ShowMessage(r.message);
}

void TCalibrationPage::ShowCentres() {
    Series_Calibr_Oscilloscope->Clear();
    Series_Calibr_Oscilloscope->AddPoints(Cloud(CentrePoints(*Calibration), RESULT_COLOUR));
    Chart_Calibr_Oscilloscope->replot();
}

void TCalibrationPage::ShowStepView(const std::vector<TCalibrPoint>& points) {
    Series_Calibr_Oscilloscope1->Clear();
    Series_Calibr_Oscilloscope1->AddPoints(Cloud(points, STEP_VIEW_COLOUR));
    Chart_Calibr_Oscilloscope->replot();
}

void TCalibrationPage::Button_Calibr_CalculateClick() {
    if (!AskAbout(Session->PartialRunConcern(), "Calculate the tables from them?"))
        return;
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
    bool shown = false;
    Progress_Handler = [&](TWorkflowPhase p, unsigned done, unsigned total) {
        if (!shown) {
            shown = true;
            host.show_progress(dialog);
        }
        if (phase == TWorkflowPhase::Done || p == phase)
            show(p, done, total);
        if (p == TWorkflowPhase::Run)
            SetStatus(QString("Calibrate: step %1 of %2").arg(done).arg(total));
        QApplication::processEvents();
        return !dialog.wasCanceled();
    };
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
    QProgressDialog dialog(QString("Transmitting the table: block 0 of %1").arg(TABLE_BLOCKS), QString(), 0,
                           int(TABLE_BLOCKS), this);
    PrepareProgressDialog(dialog, "ProgressDialog_Table_Trans");
    QElapsedTimer clock;
    clock.start();
    const TTableEditTexts edits = Edits();
    const TWorkflowOutcome outcome = WithDialog(
        dialog,
        [&dialog](TWorkflowPhase, unsigned done, unsigned total) {
            if (done == 0)
                return;
            dialog.setLabelText(QString("Transmitting the table: block %1 of %2").arg(done).arg(total));
            dialog.setValue(int(done));
        },
        TWorkflowPhase::Send, [&] { return Session->Send(edits, Method()); });
    if (!outcome.archived) {
        ShowMessage(outcome.message);
        if (outcome.message.ends_with("Nothing was sent to the sensor."))
            SetStatus("Table not sent: the archive could not keep it");
        return;
    }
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
    host.sensor_failed(outcome.sensor_result);
    if (outcome.sensor_result != 0)
        SetStatus(QString("Not stored: the sensor did not confirm the store (%1)").arg(Clock()));
    else
        SetStatus(QString("Stored in FLASH at %1: %2").arg(Clock(), table));
    if (!outcome.message.empty())
        ShowMessage(outcome.message);
}

void TCalibrationPage::ShowWorkflowOutcome(const TWorkflowOutcome& outcome) {
    const QString entry = outcome.archived
                              ? Text(" The archive entry " + outcome.entry.id + ": " + DeliveryText(outcome.entry) +
                                     ", " + (outcome.stored ? "stored in FLASH." : "not stored."))
                              : QString(" Nothing was sent to the sensor.");
    if (outcome.checked) {
        Panel_Calibr_Check->ShowOutcome(outcome.check, Session->Identity());
        PageControl_Calibr_View->setCurrentIndex(1);
    }
    if (outcome.Failed()) {
        const QString why = outcome.sensor_result  ? ResultMessage(outcome.sensor_result)
                            : outcome.motor_result ? QString("motor driver: ") + ResultMessage(outcome.motor_result)
                            : outcome.stage_stuck  ? QString("the stage did not come to rest.")
                            : outcome.cancelled    ? QString("cancelled.")
                                                   : Text(outcome.message);
        SetStatus(QString("Calibrate stopped in the %1 phase at %2: %3").arg(WorkflowPhaseName(outcome.phase), Clock(), why) +
                  entry);
        if (outcome.motor_result)
            MotorFailed(WorkflowPhaseName(outcome.phase), outcome.motor_result);
        if (!outcome.cancelled && !outcome.sensor_result)
            ShowMessage(Label_Calibr_Progress->text().toStdString());
        host.sensor_failed(outcome.sensor_result);
        return;
    }
    if (outcome.checked && !outcome.check.result.passed)
        SetStatus(QString("Calibrate done at %1: the check failed, the table was not stored.").arg(Clock()) + entry);
    else
        SetStatus(QString("Calibrate done at %1: %2")
                      .arg(Clock(), outcome.stored ? "stored in FLASH with a certificate." : "the table was not stored.") +
                  entry);
}

void TCalibrationPage::Button_Calibr_WorkflowClick() {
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
    Check_Running = true;
    UpdateCalibrationButtons();
    const TWorkflowOutcome outcome = WithDialog(
        dialog,
        [&dialog](TWorkflowPhase phase, unsigned done, unsigned total) {
            dialog.setLabelText("Calibrate\n" + PhaseText(phase, done, total));
            dialog.setMaximum(int(std::max(total, 1u)));
            dialog.setValue(int(std::min(done, total)));
        },
        TWorkflowPhase::Done, [&] { return Session->Calibrate(settings); });
    Check_Running = false;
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
    if (count == 0 || old_data == Session->DataDirectory() ||
        !Ask(QString("%1 archive entries lie in %2/archive, where an earlier version kept them. Move them "
                     "into the archive in %3?")
                 .arg(count)
                 .arg(Text(old_data), Text(Session->DataDirectory()))))
        return;
    unsigned moved = 0;
    if (const TCalibrResult r = MoveFolderArchive(old_data, Session->DataDirectory(), moved); !r.Ok())
        ShowMessage(r.message + " " + std::to_string(moved) + " entries were moved; the others stay where they were.");
}

void TCalibrationPage::Button_Calibr_RestoreClick() {
    if (!host.sensor_connected()) {
        ShowMessage("Connect the sensor first: the archive lists the tables of the connected sensor.");
        return;
    }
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
    const std::string id = ChooseArchiveEntry(this, host.show_modal, Text(archive.Folder()), entries);
    if (id.empty())
        return;
    QProgressDialog dialog("Restore", QString(), 0, int(TABLE_BLOCKS), this);
    PrepareProgressDialog(dialog, "ProgressDialog_Table_Trans");
    const TWorkflowOutcome outcome = WithDialog(
        dialog,
        [&dialog, &id](TWorkflowPhase phase, unsigned done, unsigned total) {
            dialog.setLabelText("Restore " + Text(id) + "\n" + PhaseText(phase, done, total));
            dialog.setValue(int(std::min(done, total)));
        },
        TWorkflowPhase::Send, [&] { return Session->Restore(id); });
    if (outcome.Failed()) {
        ShowWorkflowOutcome(outcome);
        return;
    }
    SetStatus(QString("Table of %1 sent again at %2 (kept as %3)").arg(Text(id), Clock(), Text(outcome.entry.id)));
    // The same guarded save as the button's: a restored table has not been checked on the sensor.
    Button_TABLE_SaveClick();
}

void TCalibrationPage::Button_Calibr_CertificateClick() {
    OfferOldArchive();
    const std::string path = Session->NewestCertificate();
    if (path.empty())
        ShowMessage("No certificate of this sensor yet: a check after a transfer writes one.");
    else if (!OpenFile(path))
        ShowMessage("No program on this desktop opened the certificate. It is at " + path);
}

} // namespace zq455
