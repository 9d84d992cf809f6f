// The CALIBRATION page's stage: the motor driver's Connect, Init and moves, the run's Start and
// Stop stepped by Timer_Motor through the calibration session, the buttons' lock while the
// stage moves, and the lines that say where the run and the stage are.

#include "CalibrationPage.h"

#include "DeviceList.h"
#include "WidgetMaking.h"
#include "calibration/CalibrationSession.h"
#include "link/ResultCodes.h"
#include "motor/Motorinterface.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <qcustomplot.h>

namespace zq455 {
namespace {

constexpr uint8_t MOTOR_HOME = 0x10;
constexpr uint8_t MOTOR_BUSY = 0x03;
constexpr double UM_PER_STEP = 12.5;

QString Clock() {
    return QTime::currentTime().toString("HH:mm:ss");
}

} // namespace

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
        uint8_t status = motor.status; // the last status any caller read
        if (poll && !Timer_Motor->isActive() && Session->Phase() == TSessionPhase::Idle) {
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
    // The run's settling pause lets the window's events in: a Stop clicked meanwhile ends it.
    const bool was_running = Session->Running();
    const TCalibrTick tick = Session->RunTick();
    if (tick.sensor_result != 0)
        host.sensor_failed(tick.sensor_result);
    if (tick.captured)
        ShowLiveStep();
    if (tick.rearm && (!was_running || Session->Running())) {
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
    const bool busy = Session->Phase() != TSessionPhase::Idle;
    const bool moving = busy || running;
    for (QWidget* w : std::initializer_list<QWidget*>{
             Button_Motor_Connect, Button_Motor_Init, Button_Motor_Forward, Button_Motor_Backward,
             Button_Calibr_Save_File, Button_Calibr_Load_File, Button_Calibr_Calculate, Button_Calibr_Rst_Pnt,
             Button_TABLE_Trans, Button_TABLE_Save, Button_Calibr_Workflow, Button_Calibr_Restore,
             Panel_Calibr_Check->Button_Calibr_Check})
        w->setEnabled(!moving);
    ComboBox_Motor_Device->setEnabled(!moving && !host.motor->IsOpen());
    // During a run the start button is its Stop.
    Button_Calibration->setEnabled(!busy);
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

} // namespace zq455
