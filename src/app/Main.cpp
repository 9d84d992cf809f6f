/*
 * Builds the main window: the connect bar, the identity bar, the parameter grids and the RESULT,
 * VIDEO and CALIBRATION pages. It links them through host structs whose callbacks and pointers
 * lead back to the window's own state. The sensor, its identity and parameter arrays, the pending
 * result and the selected rows live here and are shared with the pages through WindowHost. Connect
 * reads the identity and parameters in order. A one-second error tick reports failures and, for
 * link errors, resets the whole window to disconnected and can start the reconnect wait. Whether a
 * sensor is connected, and whether it is measuring, is read from the text of the two buttons.
 */
#include "Main.h"

#include "CalibrationPage.h"
#include "CameraAids.h"
#include "ConnectBar.h"
#include "IdentityBar.h"
#include "ParameterDialogs.h"
#include "ParameterEditors.h"
#include "ParameterText.h"
#include "ProfileRecordingPanel.h"
#include "ResultPage.h"
#include "SettingsFiles.h"
#include "VideoPage.h"
#include "WaitCursor.h"
#include "WidgetMaking.h"
#include "link/ResultCodes.h"
#include "sensor/AngleText.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <qcustomplot.h>

namespace zq455 {

namespace {

// Pixel sizes for AlignPanels. A 600-pixel window leaves 600 - 57 - 52 = 491 for the middle area.
constexpr int CONNECT_BAR_HEIGHT = 57;
constexpr int RANGES_BAR_HEIGHT = 52;
constexpr int PARAMETERS_WIDTH = 225;

constexpr int DEFAULT_BAUD_INDEX = 7; // "921600"

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TForm_Main::TForm_Main(const TMainOptions& options, QWidget* parent) : QWidget(parent) {
    setObjectName("Form_Main");
    setWindowTitle("ZQ455 Setup program.");
    Data_Dir = options.data_dir;
    setFont(WindowFont());
    setFixedWidth(WINDOW_WIDTH);
    setMaximumHeight(MAX_HEIGHT);
    resize(WINDOW_WIDTH, MAX_HEIGHT);
    // The window and its pages raise every modal box and progress box through these two members.
    // The hosts made below call them through a captured this, so a later change to either member
    // reaches all of them.
    ShowModal = [this](QDialog& dialog) { return DefaultShowModal(dialog); };
    ShowProgress = [](QProgressDialog& dialog) { dialog.show(); };

    // The pages hold the devices' objects from the start.
    Sensor = std::make_unique<TZQ455Interface>();
    Motor = std::make_unique<TMotorInterface>();
    OpenDialogData = std::make_unique<TFileDialog>(this, false);
    SaveDialogData = std::make_unique<TFileDialog>(this, true);
    SaveDialogData->Filter = "All files(*.*)|*.*|Data files(*.dtf)|*.dtf";
    // The order matters. Panel_Middle must exist before the parameter panel and the pages are
    // parented to it. BuildInterfacePages connects Button_Get_Video, which BuildConnectBar makes.
    // AlignPanels touches every panel, so it runs last.
    BuildConnectBar();
    Panel_Ranges = new TIdentityBar(this);
    Panel_Middle = Named(new QWidget(this), "Panel_Middle");
    BuildParameterPanel();
    BuildInterfacePages();
    BuildTimers();
    AlignPanels();

    FormCreate();
    // FormCreate hides the factory and calibration tabs, so service mode must show them again
    // after it.
    if (options.service) {
        PageControl_Parameters->setTabVisible(PageControl_Parameters->indexOf(TabSheet_Factory_Parameters),
                                              true);
        PageControl_Interface->setTabVisible(PageControl_Interface->indexOf(TabSheet_Calibration), true);
    }
}

// FormClose guards itself with Closed, so running it here after closeEvent has already run does
// nothing.
TForm_Main::~TForm_Main() {
    FormClose();
}

void TForm_Main::CreateDialogs() {
    Form_Exposure = new TForm_Exposure(this);
    Form_Ext_Sig = new TForm_Ext_Sig(this);
    Form_Exposure_Delay = new TForm_Exposure_Delay(this);
}

int TForm_Main::DefaultShowModal(QDialog& dialog) {
    // A box raised under a wait cursor (a refused edit, a failed file) waits for the engineer.
    const bool busy = QApplication::overrideCursor() != nullptr;
    // Qt keeps override cursors on a stack: the arrow is pushed only for the modal run and popped
    // afterwards, so the wait cursor comes back.
    if (busy)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int result = dialog.exec();
    if (busy)
        QApplication::restoreOverrideCursor();
    return result;
}

void TForm_Main::BuildConnectBar() {
    TConnectBar::THost host;
    host.sensor_connected = [this] { return IsConnected(); };
    host.show_progress = [this](QProgressDialog& dialog) { ShowProgress(dialog); };
    host.show_modal = [this](QDialog& dialog) { return ShowModal(dialog); };
    // The sensor is back after an unplug: connect, the page it was on, measuring if it was.
    host.reconnect = [this](const std::string&) {
        // The error tick set the button back to Connect before the wait began, so this click opens
        // rather than closes. If the open fails, IsConnected stays false and the saved page and
        // measuring are not restored.
        Button_ConnectClick();
        if (!IsConnected())
            return;
        PageControl_Interface->setCurrentIndex(Reconnect_Page);
        if (Reconnect_Measuring)
            Button_Get_ResultClick();
    };
    Connect_Bar = new TConnectBar(host, this);
    // The bar's controls are kept as window fields too, so the rest of the window reaches them
    // without going through Connect_Bar.
    Panel_Connect = Connect_Bar;
    ComboBox_Connect_Baud = Connect_Bar->ComboBox_Connect_Baud;
    ComboBox_Connect_NetAddress = Connect_Bar->ComboBox_Connect_NetAddress;
    Button_Connect = Connect_Bar->Button_Connect;
    // Both measuring buttons are children of the connect bar but are made and wired by the window.
    Button_Get_Result =
        MakeButton(Panel_Connect, "Button_Get_Result", "Start Measure", QRect(382, 16, 105, 28));
    Button_Get_Video = MakeButton(Panel_Connect, "Button_Get_Video", "Get BITMAP", QRect(502, 16, 105, 28));
    // The bar makes Button_Connect, but its click handler is the window's.
    connect(Button_Connect, &QPushButton::clicked, this, [this] { Button_ConnectClick(); });
    connect(Button_Get_Result, &QPushButton::clicked, this, [this] { Button_Get_ResultClick(); });
}

void TForm_Main::BuildParameterPanel() {
    Panel_Parameters = Named(new QFrame(Panel_Middle), "Panel_Parameters");
    PageControl_Parameters = Named(new QTabWidget(Panel_Parameters), "PageControl_Parameters");

    TabSheet_User_Parameters = Named(new QWidget, "TabSheet_User_Parameters");
    TabSheet_Factory_Parameters = Named(new QWidget, "TabSheet_Factory_Parameters");
    // The three form getters read the window's fields when called, not now, so they return
    // whatever forms are set at that time.
    TParameterEditors::THost editors(WindowHost());
    editors.follow_link_settings = [this] { FollowLinkSettings(); };
    editors.set_angle = [this](uint32_t bits) { SetAngle(bits); };
    editors.exposure = [this] { return Form_Exposure; };
    editors.ext_sig = [this] { return Form_Ext_Sig; };
    editors.exposure_delay = [this] { return Form_Exposure_Delay; };
    Parameter_Editors = new TParameterEditors(editors, TabSheet_User_Parameters, TabSheet_Factory_Parameters);
    TSettingsFiles::THost files(WindowHost());
    // A loaded settings file moves the connect bar's rate and address the same way an edited grid
    // value does.
    files.follow_link_settings = editors.follow_link_settings;
    // Tells the settings files whether the factory grid is shown, which after FormCreate is only
    // in service mode.
    files.factory_shown = [this] {
        return PageControl_Parameters->isTabVisible(
            PageControl_Parameters->indexOf(TabSheet_Factory_Parameters));
    };
    Settings_Files = new TSettingsFiles(files, *Parameter_Editors);
    Panel_Angle_Freq = MakePanel(TabSheet_User_Parameters, "Panel_Angle_Freq");
    Panel_Angle = Named(new QLabel(Panel_Angle_Freq), "Panel_Angle");
    Panel_Angle->setAlignment(Qt::AlignCenter);
    Panel_Freq = Named(new QLabel("Freq.:", Panel_Angle_Freq), "Panel_Freq");
    Panel_Freq->setAlignment(Qt::AlignCenter);
    // The angle and frequency panel has a fixed height; the user grid is added with stretch 1, so
    // it takes the rest of the tab.
    Panel_Angle_Freq->setFixedHeight(55);
    auto* angle_layout = new QVBoxLayout(Panel_Angle_Freq);
    angle_layout->setContentsMargins(2, 4, 2, 4);
    angle_layout->addWidget(Panel_Angle);
    angle_layout->addWidget(Panel_Freq);
    auto* user_layout = new QVBoxLayout(TabSheet_User_Parameters);
    user_layout->setContentsMargins(0, 0, 0, 0);
    user_layout->setSpacing(0);
    user_layout->addWidget(Parameter_Editors->ValueListEditor_User_Parameters, 1);
    user_layout->addWidget(Panel_Angle_Freq);
    PageControl_Parameters->addTab(TabSheet_User_Parameters, "USER");

    auto* factory_layout = new QVBoxLayout(TabSheet_Factory_Parameters);
    factory_layout->setContentsMargins(0, 0, 0, 0);
    factory_layout->addWidget(Parameter_Editors->ValueListEditor_Factory_Parameters);
    PageControl_Parameters->addTab(TabSheet_Factory_Parameters, "FACTORY");
}

void TForm_Main::BuildInterfacePages() {
    PageControl_Interface = Named(new QTabWidget(Panel_Middle), "PageControl_Interface");

    Page_Result = new TResultPage(WindowHost(), Panel_Middle);
    TabSheet_Result = Page_Result;
    PageControl_Interface->addTab(TabSheet_Result, "RESULT");

    TVideoPage::THost video(WindowHost());
    video.set_user_cell = [this](unsigned row, uint16_t value) {
        // The editor's rows exist once a connect has filled it.
        if (QTableWidgetItem* cell = Parameter_Editors->ValueListEditor_User_Parameters->item(int(row), 1))
            cell->setText(QString::number(value));
    };
    // The VIDEO page reports the frame rate into the same label that shows "Freq.:" under the user
    // grid.
    video.show_frame_rate = [this](uint16_t fps) { Panel_Freq->setText(Text(FrameRateText(fps))); };
    Page_Video = new TVideoPage(video);
    TabSheet_Video = Page_Video;
    PageControl_Interface->addTab(TabSheet_Video, "VIDEO");
    connect(Button_Get_Video, &QPushButton::clicked, this, [this] { Page_Video->Button_Get_VideoClick(); });

    Page_Calibration = new TCalibrationPage(TCalibrationPage::THost::FromWindow(WindowHost(), Motor.get(), Data_Dir));
    TabSheet_Calibration = Page_Calibration;
    PageControl_Interface->addTab(TabSheet_Calibration, "CALIBRATION");

    // Each page's Show handler decides which of the two measuring buttons is enabled.
    connect(PageControl_Interface, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* page = PageControl_Interface->widget(index);
        if (page == TabSheet_Result)
            TabSheet_ResultShow();
        else if (page == TabSheet_Video)
            TabSheet_VideoShow();
        else if (page == TabSheet_Calibration)
            TabSheet_CalibrationShow();
    });
}

TWindowHost TForm_Main::WindowHost() {
    TWindowHost host;
    host.window = this;
    // sensor is a getter rather than a stored pointer, so the pages see null after FormClose
    // resets Sensor.
    host.sensor = [this] { return Sensor.get(); };
    // Pages get pointers to the window's own result, rows and busy flag, so what one page writes
    // the window and the other pages read.
    host.sensor_result = &Sensor_Result;
    host.identity = Device_Identity;
    host.user_params = User_Params;
    host.factory_params = Factory_Params;
    host.user_row = &User_Row;
    host.factory_row = &Factory_Row;
    host.sensor_busy = &Sensor_Busy;
    host.connected = [this] { return IsConnected(); };
    // The check covers calls that come before BuildInterfacePages sets Page_Video.
    host.user_parameters_changed = [this] { Page_Video ? Page_Video->FollowRoiRows() : void(); };
    host.show_modal = [this](QDialog& dialog) { return ShowModal(dialog); };
    host.show_progress = [this](QProgressDialog& dialog) { ShowProgress(dialog); };
    host.start_dir = [this] { return Start_Dir; };
    host.data_folder = [this] { return DataFolder(); };
    host.open_dialog = OpenDialogData.get();
    host.save_dialog = SaveDialogData.get();
    return host;
}

void TForm_Main::BuildTimers() {
    Timer_Resize = Named(new QTimer(this), "Timer_Resize");
    // Neither timer runs yet. Timer_Resize steps the height every millisecond once started, and
    // FormCreate starts the one-second Timer_Errors.
    Timer_Resize->setInterval(1);
    Timer_Errors = Named(new QTimer(this), "Timer_Errors");
    Timer_Errors->setInterval(1000);
    connect(Timer_Resize, &QTimer::timeout, this, [this] { Timer_ResizeTimer(); });
    connect(Timer_Errors, &QTimer::timeout, this, [this] { Timer_ErrorsTimer(); });
}

// Tab walks the window as it reads: the connect bar, the parameter tabs and grids, the
// measuring panel, the page tabs and what the shown page holds (the chart takes the keyboard's
// menu key for its menu). The controls were made panel by panel, not in this order, so the
// window keeps its own list instead of the toolkit's chain of creation.
std::vector<QWidget*> TForm_Main::TabOrder() const {
    std::vector<QWidget*> order = {ComboBox_Connect_Baud,
                                   ComboBox_Connect_NetAddress,
                                   Button_Connect,
                                   Button_Get_Result,
                                   Button_Get_Video,
                                   Connect_Bar->ComboBox_Connect_Device,
                                   Connect_Bar->Button_Connect_Find,
                                   PageControl_Parameters->tabBar(),
                                   Parameter_Editors->ValueListEditor_User_Parameters,
                                   Parameter_Editors->ValueListEditor_Factory_Parameters};
    const std::vector<QWidget*> measuring = Page_Result->TabOrder();
    order.insert(order.end(), measuring.begin(), measuring.end());
    order.insert(order.end(), {PageControl_Interface->tabBar(), Page_Result->Chart_Result_Oscilloscope,
                               Page_Video->Camera_Aids->CheckBox_Video_Saturation});
    // The calibration page's panels: their controls top to bottom, as they were made.
    const std::vector<QWidget*> calibration = Page_Calibration->TabOrder();
    order.insert(order.end(), calibration.begin(), calibration.end());
    return order;
}

bool TForm_Main::focusNextPrevChild(bool next) {
    // When FocusNextInOrder reports that it did not move the focus, the toolkit's own chain is
    // used.
    return FocusNextInOrder(TabOrder(), next) || QWidget::focusNextPrevChild(next);
}

// The panels follow the window's height as aligned panels do: the connect bar at the top,
// the identity bar at the bottom, the parameter panel between them as high as the room left.
void TForm_Main::AlignPanels() {
    const int h = height();
    Panel_Connect->setGeometry(0, 0, WINDOW_WIDTH, CONNECT_BAR_HEIGHT);
    // The clamp keeps a window shorter than both bars (under 109) from getting a negative middle.
    // A 300-pixel window gets 191, and the identity bar starts at y = 248.
    const int middle = std::max(0, h - CONNECT_BAR_HEIGHT - RANGES_BAR_HEIGHT);
    Panel_Ranges->setGeometry(0, CONNECT_BAR_HEIGHT + middle, WINDOW_WIDTH, RANGES_BAR_HEIGHT);
    Panel_Middle->setGeometry(0, CONNECT_BAR_HEIGHT, WINDOW_WIDTH, middle);
    Panel_Parameters->setGeometry(0, 0, PARAMETERS_WIDTH, middle);
    // The pages keep their full-height size; while the window is short the middle area clips them.
    const int full = ExpandedHeight() - CONNECT_BAR_HEIGHT - RANGES_BAR_HEIGHT;
    const int right = WINDOW_WIDTH - PARAMETERS_WIDTH;
    PageControl_Parameters->setGeometry(0, 0, PARAMETERS_WIDTH, full);
    // The measuring panel sits at the top of the right side, one connect bar high, and the page
    // tabs fill the rest below it, 225 pixels in from the left.
    Page_Result->Panel1->setGeometry(PARAMETERS_WIDTH, 0, right, CONNECT_BAR_HEIGHT);
    PageControl_Interface->setGeometry(PARAMETERS_WIDTH, CONNECT_BAR_HEIGHT, right,
                                       full - CONNECT_BAR_HEIGHT);
}

void TForm_Main::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    AlignPanels();
    // FormResize forces the height back to the minimum height, so the window's height is set only
    // through SetMinHeight.
    FormResize();
}

void TForm_Main::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

// ---------------------------------------------------------------------------------------------
// Frame: creation, height, pages, close

int TForm_Main::ExpandedHeight() const {
    return HeightWithRoom(*this, LEAST_EXPANDED_HEIGHT, MAX_HEIGHT);
}

int TForm_Main::MinHeight() const {
    return minimumHeight();
}

void TForm_Main::SetMinHeight(int height) {
    setMinimumHeight(height);
    FormResize();
}

void TForm_Main::FormResize() {
    if (height() != minimumHeight())
        resize(WINDOW_WIDTH, minimumHeight());
    AlignPanels();
}

QString TForm_Main::DataFolder() const {
    // One level only; a folder that cannot be made is not reported, the dialog opens anyway.
    const QString folder = Start_Dir + "/DataFiles";
    if (!QDir(folder).exists())
        QDir().mkdir(folder);
    return folder;
}

void TForm_Main::FillNetAddressList() {
    Connect_Bar->FillNetAddressList();
}

void TForm_Main::ShowAngle() {
    Panel_Angle->setText(Text(AngleText(System_Angle)));
}

void TForm_Main::CollapseNow() {
    // AlignPanels makes the parameter panel exactly the middle area, so this comes to the two
    // bars' 57 + 52 = 109 while the window is at least that high.
    Collapsed_Height = static_cast<uint16_t>(height() - Panel_Parameters->height());
    SetMinHeight(Collapsed_Height);
}

void TForm_Main::FormCreate() {
    FillNetAddressList();
    ComboBox_Connect_Baud->setCurrentIndex(DEFAULT_BAUD_INDEX);
    // The window starts collapsed to its two bars; Timer_Resize is stopped so that nothing
    // animates before a connect.
    CollapseNow();
    Timer_Resize->stop();
    Page_Result->Timer_Result->stop();
    Page_Calibration->Timer_Motor->stop();
    User_Row = 0;
    Factory_Row = 0;
    Start_Dir = QDir::currentPath();
    System_Angle = 0;
    ShowAngle();
    // Take empties any pending result, so the first error tick has nothing to report.
    Sensor_Result.Take();
    Button_Get_Result->setEnabled(false);
    Button_Get_Video->setEnabled(false);
    Page_Video->Timer_Repaint->stop();
    Timer_Errors->start();
    // Both service tabs start hidden; the constructor shows them again only in service mode.
    PageControl_Interface->setTabVisible(PageControl_Interface->indexOf(TabSheet_Calibration), false);
    PageControl_Parameters->setTabVisible(PageControl_Parameters->indexOf(TabSheet_Factory_Parameters),
                                          false);
}

void TForm_Main::Timer_ResizeTimer() {
    const int min = MinHeight();
    if (IsConnected()) {
        // Each tick moves one RESIZE_STEP toward the target, and the step that would overshoot
        // lands on the target and stops the timer. With a step of 20, going from 590 toward 600
        // lands on 600.
        if (min + RESIZE_STEP <= ExpandedHeight()) {
            SetMinHeight(min + RESIZE_STEP);
        } else {
            SetMinHeight(ExpandedHeight());
            Timer_Resize->stop();
        }
    } else {
        if (min - RESIZE_STEP >= Collapsed_Height) {
            SetMinHeight(min - RESIZE_STEP);
        } else {
            SetMinHeight(Collapsed_Height);
            Timer_Resize->stop();
        }
    }
}

bool TForm_Main::IsConnected() const {
    // Connection state exists only as the button's text: any text but "Connect" counts as
    // connected.
    return Button_Connect->text() != "Connect";
}

void TForm_Main::TabSheet_ResultShow() {
    if (!IsConnected())
        return;
    Button_Get_Result->setEnabled(true);
    Button_Get_Video->setEnabled(false);
    Page_Video->Timer_Repaint->stop();
}

void TForm_Main::TabSheet_VideoShow() {
    if (!IsConnected())
        return;
    Button_Get_Result->setEnabled(false);
    Button_Get_Video->setEnabled(true);
    // Only the VIDEO page repaints from the sensor; leaving it for RESULT stops the repaint timer.
    Page_Video->Timer_Repaint->start();
}

void TForm_Main::TabSheet_CalibrationShow() {
    // Unlike the other two, this runs whether or not a sensor is connected and leaves both
    // measuring buttons off.
    Button_Get_Result->setEnabled(false);
    Button_Get_Video->setEnabled(false);
}

void TForm_Main::FormClose() {
    // Runs once, whether from closeEvent or the destructor.
    if (Closed)
        return;
    Closed = true;
    // Nothing may reach the devices once they are gone.
    for (QTimer* timer :
         {Timer_Resize, Page_Result->Timer_Result, Page_Video->Timer_Repaint, Page_Calibration->Timer_Motor,
          Page_Calibration->Timer_Motor_State, Timer_Errors, Page_Video->Timer_Video})
        timer->stop();
    // The devices are closed before they are released; after the resets, every host's sensor
    // getter gives null.
    Sensor->Close();
    Motor->Close();
    Page_Video->Video_Bitmap.reset();
    Motor.reset();
    Sensor.reset();
}

// ---------------------------------------------------------------------------------------------
// Connection and identity

void TForm_Main::Button_ConnectClick() {
    // Any click, connect or disconnect, ends a reconnect wait and a running replay first.
    Connect_Bar->StopWaiting();
    Page_Result->Recording_Panel->EndReplay();
    if (Button_Connect->text() != "Connect") {
        Page_Result->Recording_Panel->StopRecording();
        // Close's result goes to Sensor_Result, so the error tick reports a failed close within a
        // second.
        Sensor_Result = Sensor->Close();
        Panel_Ranges->ShowIdentityNone();
        Button_Connect->setText("Connect");
        ComboBox_Connect_Baud->setEnabled(true);
        ComboBox_Connect_NetAddress->setEnabled(true);
        Connect_Bar->SetDeviceChoiceEnabled(true);
        // The button now says Connect, so Timer_Resize shrinks the window toward Collapsed_Height.
        Timer_Resize->start();
        Button_Get_Result->setEnabled(false);
        Button_Get_Video->setEnabled(false);
        return;
    }

    // An address list left without a selection (a loaded address above 31) has no number.
    if (ComboBox_Connect_NetAddress->currentIndex() < 0) {
        QMessageBox box(QMessageBox::Critical, APPLICATION_TITLE, Text(ConversionMessage("")),
                        QMessageBox::Ok, this);
        ShowModal(box);
        return;
    }
    const TSensorConnection record = Connect_Bar->Selection();

    const QRect bounds = Page_Video->PaintBox_BitMap->geometry();
    // The region of interest is reset to the whole bitmap box as left, top, right, bottom: a box
    // at (10, 20) of 320 by 240 gives {10, 20, 330, 260}.
    Page_Video->Video_ROI = {bounds.left(), bounds.top(), bounds.left() + bounds.width(),
                             bounds.top() + bounds.height()};
    Page_Video->ROI_Dragging = false;

    const TWaitCursor wait; // a silent sensor holds the window for a second
    // Each step stores its result. The first nonzero one ends the connect with the button still
    // saying Connect, and the error tick then reports it and, for a link error, resets the window.
    if ((Sensor_Result = Sensor->Open(record)))
        return;
    if ((Sensor_Result = Sensor->ReadIdentity(Device_Identity)))
        return;
    if ((Sensor_Result = Sensor->ReadFactoryParameters(Factory_Params)))
        return;
    if ((Sensor_Result = Sensor->ReadUserParameters(User_Params)))
        return;
    uint32_t angle_bits = 0;
    if ((Sensor_Result = Sensor->ReadAngle(angle_bits)))
        return;
    // The angle is shown before the grids are filled, and only after every read has succeeded.
    SetAngle(angle_bits);

    Parameter_Editors->Show_Factory_Parameters();
    Parameter_Editors->Show_User_Parameters();

    Parameter_Editors->ValuesInSensor();
    Panel_Ranges->ShowIdentity(Device_Identity);
    // The chart is scaled to the sensor's Z range and the end-of-range X from the identity just
    // read.
    Page_Result->ScaleResultChart(Device_Identity[IDENTITY_RANGE_Z], Device_Identity[IDENTITY_RANGE_XEMR]);

    // From here IsConnected is true, so Timer_Resize, started below, grows the window toward
    // ExpandedHeight.
    Button_Connect->setText("Disconnect");
    Page_Calibration->SensorConnected();
    ComboBox_Connect_Baud->setEnabled(false);
    ComboBox_Connect_NetAddress->setEnabled(false);
    Connect_Bar->SetDeviceChoiceEnabled(false);
    Button_Get_Result->setEnabled(true);
    Timer_Resize->start();
    PageControl_Interface->setEnabled(true);
    // Unlocks every tab before moving to RESULT; if the page changes, currentChanged runs
    // TabSheet_ResultShow.
    LockOtherPages(false);
    PageControl_Interface->setCurrentWidget(TabSheet_Result);

    // The pages learn of the connection last, when the bar already says Disconnect and the grids
    // are filled.
    Page_Video->SensorConnected();
    Page_Result->SensorConnected();
}

// ---------------------------------------------------------------------------------------------
// Measuring: the button. The tick, the chart and the profile file are the RESULT page's.

void TForm_Main::Button_Get_ResultClick() {
    // The measuring state is the button's text; RESULT's SetMeasuring and the tab lock follow it.
    if (Button_Get_Result->text() == "Start Measure") {
        Page_Result->Recording_Panel->EndReplay();
        Button_Get_Result->setText("Stop Measure");
        Page_Result->SetMeasuring(true);
        LockOtherPages(true);
    } else {
        Button_Get_Result->setText("Start Measure");
        Page_Result->SetMeasuring(false);
        LockOtherPages(false);
    }
}

// While measuring the page must not change, but the chart inside it keeps its menu ("Save to
// file", "Collect"): only the other pages' tabs are locked, not the whole page control.
void TForm_Main::LockOtherPages(bool lock) {
    // With three tabs and the first one current, locking leaves tab 0 enabled and disables 1 and
    // 2; unlocking enables all three. Tab visibility is a separate setting.
    for (int k = 0; k < PageControl_Interface->count(); ++k)
        PageControl_Interface->setTabEnabled(k, !lock || k == PageControl_Interface->currentIndex());
}

bool TForm_Main::PagesLocked() const {
    // Any disabled tab counts as locked.
    for (int k = 0; k < PageControl_Interface->count(); ++k)
        if (!PageControl_Interface->isTabEnabled(k))
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Error monitor

void TForm_Main::Timer_ErrorsTimer() {
    // The timer is stopped while the box may be open, so ticks do not stack up behind it; it
    // restarts at the end.
    Timer_Errors->stop();
    const uint32_t code = Sensor_Result.Take();
    // Only codes from 1 through RESULT_LAST_CODE reset the window; any other nonzero code is only
    // reported.
    const bool reset = code >= 1 && code <= RESULT_LAST_CODE;
    // What a reconnect after an unplug goes back to, taken before the reset clears it.
    const bool unplugged = reset && IsConnected() && Sensor->link.Unplugged();
    const uint32_t serial =
        Device_Identity[IDENTITY_SERIAL_LO] + (uint32_t(Device_Identity[IDENTITY_SERIAL_HI]) << 16);
    const uint32_t baud = ComboBox_Connect_Baud->currentText().toUInt();
    // The rate comes from the list's text and the address from its index, clamped to 0 when
    // nothing is selected.
    const uint8_t address = uint8_t(std::max(0, ComboBox_Connect_NetAddress->currentIndex()));
    if (unplugged) {
        Reconnect_Page = PageControl_Interface->currentIndex();
        // Saved for host.reconnect: the page that was shown and whether it was measuring.
        Reconnect_Measuring = Button_Get_Result->text() == "Stop Measure";
    }
    if (reset) {
        FillNetAddressList();
        CollapseNow();
        // The window collapses at once rather than step by step.
        Timer_Resize->stop();
        Page_Result->SetMeasuring(false);
        Page_Calibration->SensorLost(code);
        // The grids are emptied and the angle is zeroed, so nothing from the lost sensor remains
        // on screen.
        Parameter_Editors->ResetEditorRows();
        System_Angle = 0;
        ShowAngle();
        Panel_Ranges->ShowIdentityNone();
        ComboBox_Connect_Baud->setEnabled(true);
        ComboBox_Connect_NetAddress->setEnabled(true);
        Connect_Bar->SetDeviceChoiceEnabled(true);
        Button_Get_Result->setText("Start Measure");
        Button_Get_Result->setEnabled(false);
        Button_Get_Video->setEnabled(false);
        Button_Connect->setText("Connect");
        Page_Video->Timer_Repaint->stop();
        Button_Get_Video->setText("Get BITMAP");
    }
    if (code != 0) {
        // The box is parented to whatever window is active, such as an open dialog, or else to
        // this window.
        ShowErrorBox(QApplication::activeWindow() ? QApplication::activeWindow() : this, ResultMessage(code),
                     Sensor->link.Reason(), ShowModal);
        if (reset) // what the dead link gave while the box was open is the same failure
            Sensor_Result.Take();
    }
    // The bar says Connect again: the port goes too, so an unplugged adapter's dead tty is
    // not held until the next Connect (which opens anew in any case).
    if (reset && Sensor)
        Sensor->Close();
    // The wait starts only for an unplug with Reconnect ticked, using the serial, rate and address
    // taken before the reset.
    if (unplugged && Connect_Bar->CheckBox_Connect_Reconnect->isChecked())
        Connect_Bar->WaitForSensor(serial, baud, address);
    // The tick is restarted only if FormClose has not run in the meantime, for example while the
    // box was open.
    if (Timer_Errors && !Closed)
        Timer_Errors->start();
}

// ---------------------------------------------------------------------------------------------
// The connect bar follows a loaded address or bit rate.

void TForm_Main::FollowLinkSettings() {
    const uint16_t address = User_Params[USER_NETWORK_ADDRESS];
    // An address beyond the list's entries clears the selection: 40 against 32 entries gives -1,
    // which Connect refuses with a message.
    ComboBox_Connect_NetAddress->setCurrentIndex(address < ComboBox_Connect_NetAddress->count() ? address
                                                                                                : -1);
    // All eight codes are compared, and the last one that matches sets the rate. If none matches,
    // the rate list keeps its selection.
    for (int k = 0; k < 8; ++k)
        if (BAUD_CODES[k].code == User_Params[USER_UART_BAUDRATE])
            ComboBox_Connect_Baud->setCurrentIndex(k);
}

// The angle travels as the bit pattern of a float, in radians.
void TForm_Main::SetAngle(uint32_t bits) {
    // The 32 bits are copied into the float unchanged, not converted as a number.
    std::memcpy(&System_Angle, &bits, sizeof System_Angle);
    ShowAngle();
}

} // namespace zq455
