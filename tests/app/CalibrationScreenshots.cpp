// Pictures of the CALIBRATION page during a whole run against the paced virtual devices:
//   xvfb-run -s '-screen 0 1280x1024x24' build/tests/app/app_calibration_screenshots OUT_DIR
// The table save's 40 s pause runs ten times faster here.

#include "app/CalibrationPage.h"
#include "app/DemoDevices.h"
#include "app/Main.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace zq455;

namespace {

// Spins the event loop for ms milliseconds instead of sleeping, so the window's timers and the
// devices' replies keep going while the program waits.
void Wait(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Lets 300 ms of events pass for the window to repaint, grabs the whole screen, then keeps the
// window's frame widened 200 px to the right and 60 px down, cut to the screen's rectangle so the
// crop never reaches past it.
void Shot(const QString& dir, const char* name, QWidget* window) {
    Wait(300);
    QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    screen.copy(window->frameGeometry().adjusted(0, 0, 200, 60).intersected(screen.rect()))
        .save(dir + "/" + name + ".png");
    std::printf("%s/%s.png\n", qPrintable(dir), name);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(APPLICATION_TITLE);
    QApplication::setFont(WindowFont());
    // Pictures go to the first argument, or to the working folder when none is given.
    const QString dir = argc > 1 ? argv[1] : ".";
    TDemoDevices demo(true);
    QTemporaryDir data(QDir::tempPath() + "/zq455-pictures-XXXXXX"); // their archive, not the user's
    TForm_Main window(TMainOptions{true, data.path().toStdString()});
    window.CreateDialogs();
    // The window sits at the screen's origin so that its frame geometry is also where Shot crops
    // the screen grab.
    window.move(0, 0);
    window.show();
    window.Button_Connect->click();
    // A second of events lets the connection settle before the page is used.
    Wait(1000);
    window.PageControl_Interface->setCurrentWidget(window.TabSheet_Calibration);
    window.Page_Calibration->Button_Motor_Connect->click();
    // The clock starts before the run so the printed time covers the whole run.
    QElapsedTimer clock;
    clock.start();
    window.Page_Calibration->Button_Calibration->click();
    // The first picture is taken mid-run, once step 120 is reached.
    while (window.Page_Calibration->Calibration->Calibr_Step_Index < 120)
        Wait(20);
    Shot(dir, "calibration_run", &window);
    // The motor timer going off marks the end of the run, whether it finished or stopped.
    while (window.Page_Calibration->Timer_Motor->isActive())
        Wait(50);
    std::printf("run of 500 steps against the paced devices: %lld ms, step %d, motor result %u, sensor "
                "result %u\n",
                static_cast<long long>(clock.elapsed()),
                window.Page_Calibration->Calibration->Calibr_Step_Index,
                window.Page_Calibration->Calibr_Run->Motor_Result, uint32_t(window.Sensor_Result));
    Shot(dir, "calibration_done", &window);
    // The program's own edits fit the virtual sensor: nothing to change before Calculate.
    window.Page_Calibration->Button_Calibr_Calculate->click();
    Shot(dir, "calibration_centres", &window);
    // Choosing step 250 redraws the step view for the next picture.
    window.Page_Calibration->CSpinEdit_Calibr_Ind_Step->setValue(250);
    Shot(dir, "calibration_step_view", &window);

    // Each progress dialog the window opens passes through here: it is shown, and one picture is
    // taken when its bar reaches half its maximum (160 blocks gives 80). A dialog named neither
    // for the transfer nor for the check is pictured as the save.
    window.ShowProgress = [&](QProgressDialog& dialog) {
        dialog.show();
        auto* bar = dialog.findChild<QProgressBar*>();
        const int shot_at = dialog.maximum() / 2;
        const char* name = dialog.objectName() == "ProgressDialog_Table_Trans" ? "calibration_transfer"
                           : dialog.objectName() == "ProgressDialog_Check"     ? "calibration_checking"
                                                                               : "calibration_save";
        // The window and the folder are captured by reference; both live in main until it returns.
        QObject::connect(bar, &QProgressBar::valueChanged, [&window, &dir, shot_at, name](int value) {
            if (value == shot_at)
                Shot(dir, name, &window);
        });
    };
    clock.restart();
    window.Page_Calibration->Button_TABLE_Trans->click();
    std::printf("table transfer at 921600 bit/s: %lld ms, result %u\n",
                static_cast<long long>(clock.elapsed()), uint32_t(window.Sensor_Result));
    // The check judges the table just sent; a pass lets the save store it without asking.
    clock.restart();
    window.Page_Calibration->Panel_Calibr_Check->Button_Calibr_Check->click();
    std::printf("calibration check of %d positions: %lld ms, %s\n",
                window.Page_Calibration->Panel_Calibr_Check->SpinEdit_Check_Positions->value(),
                static_cast<long long>(clock.elapsed()),
                qPrintable(window.Page_Calibration->Panel_Calibr_Check->Label_Check_Verdict->text()));
    Shot(dir, "calibration_check", &window);
    // The original sleep is copied first, so the new one calls that copy with a tenth of each
    // pause rather than calling itself: the 40 s pause becomes 4 s.
    const TSleepFunction pause = window.Sensor->Sleep;
    window.Sensor->Sleep = [pause](uint32_t ms) { pause(ms / 10); };
    window.Page_Calibration->Button_TABLE_Save->click();
    std::printf("table save: result %u, %s\n", uint32_t(window.Sensor_Result),
                qPrintable(window.Page_Calibration->Label_Calibr_Progress->text()));
    Shot(dir, "calibration_saved", &window);

    // The archive's list, and No to its guarded save.
    window.ShowModal = [&](QDialog& dialog) {
        dialog.show();
        // Only the restore list is pictured; grab renders the dialog itself rather than the
        // screen.
        if (dialog.objectName() == "Form_Restore_Table") {
            Wait(300);
            dialog.grab().save(dir + "/calibration_restore.png");
            std::printf("%s/calibration_restore.png\n", qPrintable(dir));
        }
        // Each modal dialog is closed as rejected once shown, so the program never waits on one.
        dialog.reject();
        return int(QDialog::Rejected);
    };
    window.Page_Calibration->Button_Calibr_Restore->click();
    // Closing the window before returning ends the program without ever entering the event loop.
    window.close();
    return 0;
}
