// The CALIBRATION page's controls: the motor panel's column, the action row, the oscilloscope
// and the check on tabs, the status lines; each button wired to its handler, and what the
// check panel is given of the page.

#include "CalibrationPage.h"

#include "PointCloudPlottable.h"
#include "WaitCursor.h"
#include "WidgetMaking.h"
#include "calibration/DataFile.h"
#include "calibration/TableComputation.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <optional>
#include <qcustomplot.h>

namespace zq455 {

// Creates every widget of the page and lays them out. The motor panel uses fixed geometry driven
// by a running y, while the left side uses Qt layouts. ConnectControls connects to the pointers
// made here, so it must run after this method.
void TCalibrationPage::BuildControls() {
    Chart_Calibr_Oscilloscope = MakeChart(this, "Chart_Calibr_Oscilloscope");
    Chart_Calibr_Oscilloscope->xAxis->setRange(0, 640);
    Chart_Calibr_Oscilloscope->yAxis->setRange(0, 5200);
    Series_Calibr_Oscilloscope = AddPointSeries(Chart_Calibr_Oscilloscope, "Series_Calibr_Oscilloscope", 3);
    Series_Calibr_Oscilloscope1 = AddPointSeries(Chart_Calibr_Oscilloscope, "Series_Calibr_Oscilloscope1", 3);

    Panel_Motor = MakePanel(this, "Panel_Motor");
    // The column's controls are 139 px wide and start at x = 6. That ends them at 145, which
    // leaves 6 px on each side of the 151 px panel.
    Panel_Motor->setFixedWidth(151);

    // One column of controls, 23 pixels apart; a label sits left of its edit.
    QWidget* p = Panel_Motor;
    // This is the top of the next row. Each helper places a 22 px control at y and then advances y
    // by 24, leaving a 2 px gap.
    int y = 4;
    const int w = 139;
    // The lambdas capture y by reference, so every call moves the cursor down. The order of the
    // calls below is the order on screen.
    auto full = [&](const char* name, const char* caption) {
        QPushButton* button = MakeButton(p, name, caption, QRect(6, y, w, 22));
        y += 24;
        return button;
    };
    auto labelled_spin = [&](QLabel*& label, const char* label_name, const char* caption, const char* name,
                             int min, int max, int value) {
        // The label is 66 px wide and sits 3 px lower than the control beside it. The spin box
        // starts at 72 = 6 + 66 and is 139 − 66 = 73 px wide. Its right edge is therefore 145, the
        // same as the full-width buttons.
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
    // The device list is not made by a helper, so its row is placed and y is advanced by hand.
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
    // These extra 2 px make a 4 px gap that sets the file buttons apart from the group above.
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
    // These maxima replace the 1000 passed to labelled_spin above. QSpinBox clamps its current
    // value into the new range.
    CSpinEdit_Calibr_Ind_Step->setMaximum(CALIBR_MAX_STEP_INDEX);
    CSpinEdit_Calibr_Ind_Data->setMaximum(CALIBR_MAX_DATA_INDEX);

    // Left of the motor panel: the oscilloscope or the check's results on tabs, the check's
    // controls, then the status line and the stage's state, both wrapping.
    Panel_Calibr_Check = new TCalibrationCheck(CheckHost(), this);
    // The check panel was built just above because its results panel becomes this widget's second
    // tab.
    PageControl_Calibr_View = Named(new QTabWidget(this), "PageControl_Calibr_View");
    PageControl_Calibr_View->setDocumentMode(true);
    PageControl_Calibr_View->addTab(Chart_Calibr_Oscilloscope, "Oscilloscope");
    // The tab order fixes the indexes: Oscilloscope is index 0 and Check is index 1. CheckHost's
    // show_results selects index 1.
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
    // The 22 px height matches the controls in the motor column.
    for (QPushButton* b : {Button_Calibr_Workflow, Button_Calibr_Restore, Button_Calibr_Certificate}) {
        b->setFixedHeight(22);
        actions->addWidget(b);
    }
    // The stretch after the three buttons keeps them packed to the left of the row.
    actions->addStretch(1);
    // The check box is parented to the tab widget because it becomes that widget's corner widget
    // below.
    CheckBox_Calibr_Classic =
        Named(new QCheckBox("Classic computation", PageControl_Calibr_View), "CheckBox_Calibr_Classic");
    CheckBox_Calibr_Classic->setToolTip(
        "Calculate as the tables were always made: polylines between the segment centres and straight "
        "lines along Z. Unticked, the tables come from fits of every value of the run and hold the "
        "frame's edges.");
    PageControl_Calibr_View->setCornerWidget(CheckBox_Calibr_Classic, Qt::TopRightCorner);

    Label_Calibr_Progress = Named(new QLabel(this), "Label_Calibr_Progress");
    Label_Motor_State = Named(new QLabel(this), "Label_Motor_State");
    // Both status lines wrap and can be selected with the mouse, so long motor or run messages
    // stay readable and can be copied.
    for (QLabel* label : {Label_Calibr_Progress, Label_Motor_State}) {
        label->setWordWrap(true);
        label->setContentsMargins(6, 1, 6, 1);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto* status = new QHBoxLayout;
    // The stretch factors 3 and 2 give the progress line three fifths of the row's spare width and
    // the motor state two fifths.
    status->addWidget(Label_Calibr_Progress, 3);
    status->addWidget(Label_Motor_State, 2);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addLayout(actions);
    // Only the tabs take stretch, so extra height goes to the oscilloscope or the check results.
    // The action row, the check panel and the status row keep their own heights.
    left->addWidget(PageControl_Calibr_View, 1);
    left->addWidget(Panel_Calibr_Check);
    left->addLayout(status);
    // Passing this installs the layout on the page. The left column gets stretch 1, so the motor
    // panel keeps its fixed 151 px width.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(left, 1);
    layout->addWidget(Panel_Motor);
}

// Wires the buttons, the step-index spin box and both timers to their handlers. It needs the
// widgets from BuildControls, and it needs Timer_Motor and Timer_Motor_State to exist already.
void TCalibrationPage::ConnectControls() {
    // Each button's handler; all but the two file buttons (whose dialogs wait for the
    // engineer) hold the window in a device call or a computation, under the wait cursor.
    struct TButtonHandler {
        QPushButton* button;
        void (TCalibrationPage::*handler)();
        bool waits;
    };
    // There are fourteen entries. waits is true for eight of them and false for the other six.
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
            // The optional holds a TWaitCursor only when the entry waits. It is destroyed when the
            // lambda returns, which is after the handler has finished.
            std::optional<TWaitCursor> wait;
            if (entry.waits)
                wait.emplace();
            (this->*entry.handler)();
        });
    // The new value is ignored here; the handler reads it from the spin box itself.
    connect(CSpinEdit_Calibr_Ind_Step, &QSpinBox::valueChanged, this,
            [this] { CSpinEdit_Calibr_Ind_StepChange(); });
    connect(Timer_Motor, &QTimer::timeout, this, [this] { Timer_MotorTimer(); });
    // While the run, the check or a transfer has the drive, the line shows the status they read
    // last; at rest it asks the drive itself.
    connect(Timer_Motor_State, &QTimer::timeout, this, [this] {
        // ShowMotorState already skips its own poll while Timer_Motor runs or the session is not
        // Idle. The test this call adds is the sensor being busy.
        ShowMotorState(Session->Phase() == TSessionPhase::Idle && !host.sensor_busy() && !Timer_Motor->isActive());
    });
}

// Builds the callbacks through which the check panel reaches the page and its host. Each lambda
// captures this and reads members only when it is called. That is why it can be built before
// PageControl_Calibr_View and the other widgets created after it in BuildControls.
TCalibrationCheck::THost TCalibrationPage::CheckHost() {
    TCalibrationCheck::THost check;
    check.motor = host.motor;
    check.sensor_connected = [this] { return host.sensor_connected(); };
    // The check sees the page as busy only while Timer_Motor runs.
    check.busy = [this] { return Timer_Motor->isActive(); };
    check.identity = [this] { return Session->Identity(); };
    check.begin_um = [this] { return SpinEdit_Motor_Move_Start->value(); };
    // Hands the check the four table edits as key and text pairs, read from Edits() at call time.
    check.edits = [this] {
        const TTableEditTexts e = Edits();
        return std::vector<std::pair<std::string, std::string>>{
            {"x_left", e.x_left}, {"x_right", e.x_right}, {"zero_left", e.zero_left}, {"zero_right", e.zero_right}};
    };
    check.data_directory = [this] { return CalibrDataDirectory(host.start_dir()); };
    check.sensor_failed = [this](uint32_t code) { host.sensor_failed(code); };
    check.set_sensor_busy = [this](bool busy) { host.set_sensor_busy(busy); };
    check.show_progress = [this](QProgressDialog& dialog) { host.show_progress(dialog); };
    check.show_results = [this] { PageControl_Calibr_View->setCurrentIndex(1); };
    // For the length of Session->Check, this swaps the page's progress handler and pause for the
    // check's own. Afterwards it puts back a handler-less state and a pause that calls Sleep.
    check.run_check = [this](const TVerifySettings& settings, const TVerifyProgress& progress,
                             const TSleepFunction& pause) {
        // The handler holds progress by reference, and progress lives only during this call, so
        // the handler is cleared right after the check. The workflow phase argument is dropped.
        Progress_Handler = [&progress](TWorkflowPhase, unsigned done, unsigned total) { return progress(done, total); };
        Pause = pause;
        const TWorkflowOutcome outcome = Session->Check(settings, Edits());
        Progress_Handler = {};
        Pause = [this](uint32_t ms) { Sleep(ms); };
        // An empty message means there is nothing to show.
        if (!outcome.message.empty())
            ShowMessage(outcome.message);
        return outcome.check;
    };
    return check;
}

// Lists the three action buttons and the Classic check box first. They are followed by the
// tab-focusable controls of the motor panel and then of the check panel, in the order findChildren
// returns them.
std::vector<QWidget*> TCalibrationPage::TabOrder() const {
    std::vector<QWidget*> order = {Button_Calibr_Workflow, Button_Calibr_Restore, Button_Calibr_Certificate,
                                   CheckBox_Calibr_Classic};
    // Both casts are needed so the braced list has a single element type, QWidget*.
    for (QWidget* panel : {static_cast<QWidget*>(Panel_Motor), static_cast<QWidget*>(Panel_Calibr_Check)})
        for (QWidget* control : panel->findChildren<QWidget*>()) {
            // A spin box's own line edit is part of the spin box, not a control of its own.
            bool inner = false;
            // This walks up from the control to the panel. For example, a spin box's inner line
            // edit has the spin box as its parent, and the spin box takes tab focus, so inner
            // becomes true and the line edit is left out.
            for (QWidget* w = control->parentWidget(); w && w != panel; w = w->parentWidget())
                inner = inner || (w->focusPolicy() & Qt::TabFocus);
            // Qt::TabFocus is set in both TabFocus and StrongFocus. It is not set in ClickFocus or
            // NoFocus.
            if ((control->focusPolicy() & Qt::TabFocus) && !inner)
                order.push_back(control);
        }
    return order;
}

} // namespace zq455
