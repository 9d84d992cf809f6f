#pragma once
// The RESULT page: the measuring panel above it ("Axis Reverse", the level and its span
// readout, "dX, mm.", "Auto", "X0, mm."), the profile chart with its flatness check, the
// measuring tick, the chart's menu ("Save to file", "Clear", "Collect": a density of every
// profile collected, drawn under the current one) and the recording panel under the chart.
// The tick's arithmetic is AnalyseProfile and the file's layout FormatProfileText
// (src/view/); the handlers here read the controls, call them and draw what comes back.

#include "WindowShared.h"
#include "view/ProfileAnalysis.h"

#include <QWidget>
#include <array>

class QAction;
class QCheckBox;
class QCPGraph;
class QCustomPlot;
class QFrame;
class QLabel;
class QMenu;
class QSpinBox;
class QTimer;
class TPointCloudPlottable;

namespace zq455 {

class TDensityPlottable;
class TProfileRecordingPanel;

class TResultPage : public QWidget {
public:
    // The measuring panel goes into `panel_parent` (the window places it above the pages).
    TResultPage(TWindowHost host, QWidget* panel_parent);

    void Timer_ResultTimer();
    // The part of a measurement tick after a successful GetResult: analyses the `pair_count`
    // pairs in Result_Values, keeps the profile and redraws the chart.
    void ShowProfile(uint16_t pair_count);
    // The same with the ranges given (a replay has its recording's, not the sensor's).
    void ShowProfile(uint16_t pair_count, uint16_t range_z, uint16_t range_xemr);
    // The chart's axes for a sensor's measuring ranges.
    void ScaleResultChart(uint16_t range_z, uint16_t range_xemr);
    void CheckBoxReverseClick();
    void CheckBoxAutoClick();
    void MenuItem4Click(); // "Save to file"
    void MenuItem5Click(); // "Clear"
    // Measuring on or off: the tick's timer, and a recording ends with it.
    void SetMeasuring(bool on);
    // A connect: no profile of the sensor yet, so none is shown.
    void SensorConnected();
    // The measuring panel's controls, left to right, for the window's tab order.
    std::vector<QWidget*> TabOrder() const;

    TWindowHost Host;
    std::array<TProfilePoint, PROFILE_CAPACITY> Result_Profile{};
    uint16_t Result_Pair_Count = 0;
    // Reply store of the measurement tick: up to 2048 pairs.
    std::array<uint16_t, 4096> Result_Values{};
    bool Result_Auto = false; // "Auto" as last clicked
    // The last tick's analysis: the valid points, the edges and markers, the verdict.
    TProfileTick Profile_Tick;

    QFrame* Panel1 = nullptr;
    QCheckBox* CheckBoxReverse = nullptr;
    QLabel* Label_Level = nullptr;
    QSpinBox* CSpinEditLevel = nullptr;
    QLabel* Label_Span = nullptr; // the window's Z span in um, and how far below or above the level
    QLabel* Label_dX = nullptr;
    QSpinBox* CSpinEdit1 = nullptr;
    QCheckBox* CheckBoxAuto = nullptr;
    QLabel* Label_X0 = nullptr;
    QSpinBox* CSpinEditX = nullptr;

    QCustomPlot* Chart_Result_Oscilloscope = nullptr;
    TDensityPlottable* Density_Result_Oscilloscope = nullptr; // what "Collect" has gathered
    TPointCloudPlottable* Series_Result_Oscilloscope = nullptr;
    QCPGraph* Series1 = nullptr;
    QCPGraph* Series2 = nullptr;
    QCPGraph* Series_Filtr_Noise_Up = nullptr;
    QCPGraph* Series_Filtr_Noise_Down = nullptr;
    QMenu* PopupMenu_Save_Data = nullptr;
    QAction* MenuItem4 = nullptr;
    QAction* MenuItem5 = nullptr;
    QAction* N1 = nullptr;
    QAction* Collect1 = nullptr;
    QTimer* Timer_Result = nullptr;
    TProfileRecordingPanel* Recording_Panel = nullptr; // Record / Replay under the chart

private:
    void BuildMeasurePanel(QWidget* parent);
    void BuildChart();
    void ShowSpan();
};

// The span readout's text: the Z span between the markers in um, and its distance to the level.
QString SpanText(const TProfileTick& tick, int level_um);

} // namespace zq455
