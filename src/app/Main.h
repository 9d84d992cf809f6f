#pragma once
// TForm_Main: the setup program's one window. It owns the sensor and motor objects and the
// shared window state, and its handlers carry the application logic: connection and
// identity, the parameter editors and their menus, the window's animated height and page
// rules, and the error monitor that turns a failed sensor call into one message box.

#include "DisplayText.h"
#include "WindowShared.h"
#include "app/CalibrationPage.h"
#include "motor/Motorinterface.h"
#include "sensor/ParameterMap.h"
#include "sensor/Zq455interface.h"
#include "view/FrameProbe.h"
#include "view/FrameView.h"
#include "view/ProfileAnalysis.h"

#include <QFont>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QCPGraph;
class TPointCloudPlottable;
namespace zq455 {
class TDensityPlottable;
}
class QCustomPlot;
class QDialog;
class QFrame;
class QImage;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressDialog;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStringListModel;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace zq455 {

class TCalibrationPage;
class TConnectBar;
class TIdentityBar;
class TCameraAids;
class TParameterEditors;
class TSettingsFiles;
class TResultPage;
class TVideoPage;
class TForm_Exposure;
class TForm_Exposure_Delay;
class TForm_Ext_Sig;

struct TMainOptions {
    bool service = false; // show the FACTORY and CALIBRATION tabs
    std::string data_dir; // --data: where the calibration archive lives; "" for the user's data folder
};

constexpr int WINDOW_WIDTH = 880;
// Expanded, the VIDEO page shows the camera's whole 512-line frame under its tab row with the
// camera aids' line below, without a scroll bar; the window still fits a 1280 x 1024 screen.
// On a screen with less room (150 % on 1920 x 1080) it expands less, never below 684, and the
// frame scrolls.
constexpr int MAX_HEIGHT = 730;
constexpr int LEAST_EXPANDED_HEIGHT = 684;
constexpr int RESIZE_STEP = 50;

class TForm_Main : public QWidget {
public:
    explicit TForm_Main(const TMainOptions& options = {}, QWidget* parent = nullptr);
    ~TForm_Main() override;

    // The three parameter dialogs, created after the window and living as long as it.
    void CreateDialogs();

    // Every modal dialog and message box of the window goes through here; the default runs
    // it modally. Tests answer them by installing their own function.
    std::function<int(QDialog&)> ShowModal;
    // The progress dialogs of the long calibration operations (table transfer, table save)
    // are modal while the operation drives them; this shows one. Tests look at it instead.
    std::function<void(QProgressDialog&)> ShowProgress;

    // ---- Handlers ----
    void FormCreate();
    void FormResize();
    void FormClose();
    void Timer_ResizeTimer();
    void TabSheet_ResultShow();
    void TabSheet_VideoShow();
    void TabSheet_CalibrationShow();

    void Button_ConnectClick();
    void Button_Get_ResultClick();
    void Timer_ErrorsTimer();

    // Select the connect bar's address and bit rate from the user parameters just sent.
    void FollowLinkSettings();
    // The angle from the bit pattern of its float, shown in Panel_Angle.
    void SetAngle(uint32_t bits);

    // ---- Shared window state ----
    std::unique_ptr<TZQ455Interface> Sensor;
    std::unique_ptr<TMotorInterface> Motor;
    TSensorResult Sensor_Result;
    uint16_t Device_Identity[IDENTITY_COUNT] = {};
    uint16_t User_Params[USER_COUNT] = {};
    uint16_t Factory_Params[FACTORY_COUNT] = {};
    uint8_t User_Row = 0; // both rows are the editors' (TParameterEditors), kept here as shared state
    uint8_t Factory_Row = 0;
    float System_Angle = 0;
    QString Start_Dir;
    uint16_t Collapsed_Height = 0;

    bool IsConnected() const;
    // Start_Dir + "/DataFiles", made one level deep when missing: where the data dialogs open.
    QString DataFolder() const;
    // True while measuring keeps the other pages' tabs locked.
    bool PagesLocked() const;
    // The window's height constraint; FormResize keeps the height equal to it.
    int MinHeight() const;
    // The height the window expands to on its screen.
    int ExpandedHeight() const;
    void SetMinHeight(int height);

    // ---- Controls ----
    // The connect bar (ConnectBar.h); the pointers below are its controls.
    TConnectBar* Connect_Bar = nullptr;
    QFrame* Panel_Connect = nullptr;
    QComboBox* ComboBox_Connect_Baud = nullptr;
    QComboBox* ComboBox_Connect_NetAddress = nullptr;
    QPushButton* Button_Connect = nullptr;
    QPushButton* Button_Get_Result = nullptr;
    QPushButton* Button_Get_Video = nullptr;

    TIdentityBar* Panel_Ranges = nullptr; // model, serial number, base distance, ranges

    QWidget* Panel_Middle = nullptr; // the area between the two bars; clips when collapsed
    QFrame* Panel_Parameters = nullptr;
    QTabWidget* PageControl_Parameters = nullptr;
    QWidget* TabSheet_User_Parameters = nullptr;
    TParameterEditors* Parameter_Editors = nullptr; // the two grids and their menus
    TSettingsFiles* Settings_Files = nullptr;       // save, compare, apply a settings file
    QFrame* Panel_Angle_Freq = nullptr;
    QLabel* Panel_Angle = nullptr;
    QLabel* Panel_Freq = nullptr;
    QWidget* TabSheet_Factory_Parameters = nullptr;

    QTabWidget* PageControl_Interface = nullptr;
    // The RESULT page with the measuring panel above it (ResultPage.h), the VIDEO page
    // (VideoPage.h); the tab sheets are the same widgets.
    TResultPage* Page_Result = nullptr;
    QWidget* TabSheet_Result = nullptr;
    QWidget* TabSheet_Video = nullptr;
    TVideoPage* Page_Video = nullptr;
    // The CALIBRATION page (CalibrationPage.h); TabSheet_Calibration is the same widget.
    TCalibrationPage* Page_Calibration = nullptr;
    std::string Data_Dir; // the archive's data folder, as the options gave it
    QWidget* TabSheet_Calibration = nullptr;

    std::unique_ptr<TFileDialog> OpenDialogData;
    std::unique_ptr<TFileDialog> SaveDialogData;

    QTimer* Timer_Resize = nullptr;
    QTimer* Timer_Errors = nullptr;

    TForm_Exposure* Form_Exposure = nullptr;
    TForm_Ext_Sig* Form_Ext_Sig = nullptr;
    TForm_Exposure_Delay* Form_Exposure_Delay = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void BuildConnectBar();
    void BuildParameterPanel();
    void BuildInterfacePages();
    bool Sensor_Busy = false; // a table transfer, table save or frame drives a progress dialog
    TWindowHost WindowHost();
    void BuildTimers();
    void AlignPanels();
    std::vector<QWidget*> TabOrder() const;

    void FillNetAddressList();
    void LockOtherPages(bool lock);
    void ShowAngle();
    void CollapseNow();
    int DefaultShowModal(QDialog& dialog);

    bool Closed = false;
    int Reconnect_Page = 0;           // the page a reconnect after an unplug goes back to
    bool Reconnect_Measuring = false; // and whether it measured
};

} // namespace zq455
