#include "ResultPage.h"

#include "DensityPlottable.h"
#include "PointCloudPlottable.h"
#include "ProfileRecordingPanel.h"
#include "WidgetMaking.h"
#include "sensor/ParameterMap.h"
#include "sensor/Zq455interface.h"
#include "view/ProfileFile.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <qcustomplot.h>

namespace zq455 {
namespace {

constexpr QRgb PROFILE_RED = 0xFFFF0000;   // over level
constexpr QRgb PROFILE_GREEN = 0xFF008000; // below level
const QColor MARKER_YELLOW(255, 255, 0);
constexpr int MARKER_WIDTH = 3;

} // namespace

QString SpanText(const TProfileTick& tick, int level_um) {
    // No point between the markers: nothing was judged.
    if (tick.points.empty() || tick.max_z < tick.min_z)
        return "Span: none";
    // Judged as the tick judges, against the level as it stands now.
    const long double span = SpanUm(tick);
    const long double gap = std::fabs(span - level_um);
    const QString verdict = span < level_um ? QString("%1 um below the level").arg(double(gap), 0, 'f', 1)
                            : gap == 0      ? QString("at the level")
                                            : QString("%1 um above the level").arg(double(gap), 0, 'f', 1);
    return QString("Span: %1 um\n%2").arg(double(span), 0, 'f', 1).arg(verdict);
}

TResultPage::TResultPage(TWindowHost host, QWidget* panel_parent) : Host(std::move(host)) {
    setObjectName("TabSheet_Result");
    BuildMeasurePanel(panel_parent);
    BuildChart();
    Timer_Result = Named(new QTimer(this), "Timer_Result");
    Timer_Result->setInterval(10);
    connect(Timer_Result, &QTimer::timeout, this, [this] { Timer_ResultTimer(); });
    Recording_Panel = new TProfileRecordingPanel(*this);
    layout()->addWidget(Recording_Panel);
}

void TResultPage::BuildMeasurePanel(QWidget* parent) {
    Panel1 = MakePanel(parent, "Panel1");
    CheckBoxReverse = Named(new QCheckBox("Axis Reverse", Panel1), "CheckBoxReverse");
    CheckBoxReverse->setGeometry(12, 22, 100, 20);
    Label_Level = MakeLabel(Panel1, "Label_Level", "Level, um.", 122, 5);
    CSpinEditLevel = MakeSpin(Panel1, "CSpinEditLevel", 0, 100000, 0, QRect(122, 22, 90, 22));
    // The colour alone says below or above; this says by how much, beside the level it is held to.
    Label_Span = MakeLabel(Panel1, "Label_Span", SpanText(Profile_Tick, 0), 220, 20, 155, 28);
    Label_dX = MakeLabel(Panel1, "Label_dX", "dX, mm.", 386, 5);
    CSpinEdit1 = MakeSpin(Panel1, "CSpinEdit1", 1, 30, 1, QRect(386, 22, 70, 22));
    CheckBoxAuto = Named(new QCheckBox("Auto", Panel1), "CheckBoxAuto");
    CheckBoxAuto->setGeometry(474, 22, 60, 20);
    Label_X0 = MakeLabel(Panel1, "Label_X0", "X0, mm.", 546, 5);
    CSpinEditX = MakeSpin(Panel1, "CSpinEditX", -100, 100, 0, QRect(546, 22, 70, 22));
    Label_Span->setToolTip("The Z span of the profile between the two markers, against \"Level, um.\"");
    connect(CSpinEditLevel, &QSpinBox::valueChanged, this, [this] { ShowSpan(); });
    connect(CheckBoxReverse, &QCheckBox::toggled, this, [this] { CheckBoxReverseClick(); });
    connect(CheckBoxAuto, &QCheckBox::toggled, this, [this] { CheckBoxAutoClick(); });
}

std::vector<QWidget*> TResultPage::TabOrder() const {
    return {CheckBoxReverse, CSpinEditLevel, CSpinEdit1, CheckBoxAuto, CSpinEditX};
}

void TResultPage::BuildChart() {
    Chart_Result_Oscilloscope = MakeChart(this, "Chart_Result_Oscilloscope");
    QCustomPlot* chart = Chart_Result_Oscilloscope;
    chart->xAxis->setRange(-40, 40);
    chart->yAxis->setRange(0, 110);
    chart->xAxis->setLabel("X, mm");
    chart->yAxis->setLabel("Z, mm");
    // Made first, so the collected density lies under the current profile and its markers.
    Density_Result_Oscilloscope = new TDensityPlottable(chart->xAxis, chart->yAxis);
    Density_Result_Oscilloscope->setObjectName("Density_Result_Oscilloscope");
    Series_Result_Oscilloscope = AddPointSeries(chart, "Series_Result_Oscilloscope", 2);
    Series1 = AddLineSeries(chart, "Series1", QColor(255, 0, 0), 3);
    Series2 = AddLineSeries(chart, "Series2", QColor(255, 255, 255), 3);
    Series_Filtr_Noise_Up = AddLineSeries(chart, "Series_Filtr_Noise_Up", QColor(255, 255, 0), 1);
    Series_Filtr_Noise_Down = AddLineSeries(chart, "Series_Filtr_Noise_Down", QColor(0, 0, 255), 1);
    // A dark plot area, as on a scope: the yellow edge markers would vanish on white, and the
    // red and green profiles read well on black.
    chart->axisRect()->setBackground(QBrush(QColor(16, 16, 16)));
    for (QCPAxis* axis : {chart->xAxis, chart->yAxis}) {
        axis->grid()->setPen(QPen(QColor(80, 80, 80), 0, Qt::DotLine));
        axis->grid()->setZeroLinePen(QPen(QColor(110, 110, 110), 0, Qt::SolidLine));
    }

    chart->setFocusPolicy(Qt::StrongFocus); // for the menu key
    chart->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chart, 1);

    PopupMenu_Save_Data = Named(new QMenu(this), "PopupMenu_Save_Data");
    QMenu* m = PopupMenu_Save_Data;
    MenuItem4 = MakeItem(m, "MenuItem4", "Save to file");
    MenuItem5 = MakeItem(m, "MenuItem5", "Clear");
    N1 = MakeItem(m, "N1", "-");
    Collect1 = MakeItem(m, "Collect1", "Collect");
    Collect1->setCheckable(true);
    connect(chart, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu_Save_Data->popup(Chart_Result_Oscilloscope->mapToGlobal(pos));
    });
    connect(MenuItem4, &QAction::triggered, this, [this] { MenuItem4Click(); });
    connect(MenuItem5, &QAction::triggered, this, [this] { MenuItem5Click(); });
}

void TResultPage::SetMeasuring(bool on) {
    if (on) {
        Timer_Result->start();
    } else {
        Timer_Result->stop();
        Recording_Panel->StopRecording();
        // The last profile stays on the chart (to be saved, say); its span is no reading now.
        Label_Span->setText("Span: not measuring");
    }
}

void TResultPage::SensorConnected() {
    MenuItem5Click();
    Profile_Tick = {};
    ShowSpan();
}

void TResultPage::ShowSpan() {
    Label_Span->setText(SpanText(Profile_Tick, CSpinEditLevel->value()));
}

void TResultPage::ScaleResultChart(uint16_t range_z, uint16_t range_xemr) {
    const double z = range_z;
    const double x = range_xemr;
    Chart_Result_Oscilloscope->yAxis->setRange(0, z + z * 0.05);
    Chart_Result_Oscilloscope->xAxis->setRange(-(x + x * 0.05) * 0.5, (x + x * 0.05) * 0.5);
    Chart_Result_Oscilloscope->replot();
}

void TResultPage::Timer_ResultTimer() {
    uint8_t status = 0;
    uint16_t count = 0;
    // A failed request changes nothing: the chart and the kept profile stay as they were.
    if ((*Host.sensor_result = Host.sensor()->GetResult(status, count, Result_Values.data(),
                                                        Result_Values.size())) != 0)
        return;
    ShowProfile(count);
    Recording_Panel->OnProfile(Profile_Tick);
}

void TResultPage::ShowProfile(uint16_t pair_count) {
    ShowProfile(pair_count, Host.identity[IDENTITY_RANGE_Z], Host.identity[IDENTITY_RANGE_XEMR]);
}

void TResultPage::ShowProfile(uint16_t pair_count, uint16_t range_z, uint16_t range_xemr) {
    // The point series holds the current profile; what "Collect" keeps is the density under it.
    Series_Result_Oscilloscope->Clear();

    TProfileControls controls;
    controls.auto_centre = Result_Auto;
    controls.x0_mm = CSpinEditX->value();
    controls.dx_mm = CSpinEdit1->value();
    controls.level_um = CSpinEditLevel->value();
    controls.range_z = range_z;
    controls.range_xemr = range_xemr;
    const uint32_t available =
        std::min<uint32_t>(2u * pair_count, static_cast<uint32_t>(Result_Values.size()));
    AnalyseProfile(Result_Values.data(), available, pair_count, controls, Profile_Tick);
    Result_Pair_Count = Profile_Tick.pair_count;
    Result_Profile = Profile_Tick.profile;

    // The markers show the current profile only, also while "Collect" keeps the points. A
    // line series draws in the colour of its points, and the marker points are yellow.
    for (QCPGraph* marker : {Series1, Series2})
        marker->data()->clear();
    const std::pair<QCPGraph*, const std::vector<TProfilePoint>*> markers[] = {
        {Series1, &Profile_Tick.left_marker}, {Series2, &Profile_Tick.right_marker}};
    for (const auto& [series, ends] : markers) {
        series->setPen(QPen(MARKER_YELLOW, MARKER_WIDTH));
        for (const TProfilePoint& p : *ends)
            series->addData(p.x, p.z);
    }

    const QRgb colour = Profile_Tick.over_level ? PROFILE_RED : PROFILE_GREEN;
    std::vector<TPointCloudPlottable::TPoint> points;
    points.reserve(Profile_Tick.points.size());
    for (const TProfilePoint& p : Profile_Tick.points)
        points.push_back({p.x, p.z, colour});
    Series_Result_Oscilloscope->AddPoints(points);
    if (Collect1->isChecked())
        Density_Result_Oscilloscope->AddProfile(Profile_Tick.points.data(), Profile_Tick.points.size());
    else if (!Density_Result_Oscilloscope->Raster().Empty())
        Density_Result_Oscilloscope->Clear();
    ShowSpan();
    Chart_Result_Oscilloscope->replot();
}

void TResultPage::CheckBoxReverseClick() {
    Chart_Result_Oscilloscope->yAxis->setRangeReversed(CheckBoxReverse->isChecked());
    // Redrawn now, so the points already on the chart flip also while measuring is stopped.
    Chart_Result_Oscilloscope->replot();
}

void TResultPage::CheckBoxAutoClick() {
    Result_Auto = CheckBoxAuto->isChecked();
}

void TResultPage::MenuItem4Click() {
    TFileDialog& dialog = *Host.save_dialog;
    dialog.Filter = "All files(*.*)|*.*|Text files(*.txt)|*.txt";
    dialog.FilterIndex = 2;
    dialog.DefaultExt = "txt";
    dialog.InitialDir = Host.data_folder();
    if (!dialog.Execute())
        return;

    // The profile current when the dialog closed; ticks that ran while it was open count.
    const std::string bytes = FormatProfileText(Result_Profile, Result_Pair_Count);
    const TFileResult written = WriteFileAtomically(QFile::encodeName(dialog.FileName).toStdString(), bytes);
    if (!written.ok) {
        QMessageBox box(QMessageBox::Critical, APPLICATION_TITLE, QString::fromStdString(written.message),
                        QMessageBox::Ok, this);
        Host.show_modal(box);
    }
}

void TResultPage::MenuItem5Click() {
    // The edge markers stay for the next tick to clear; the pair count keeps its value.
    Series_Result_Oscilloscope->Clear();
    Density_Result_Oscilloscope->Clear();
    Result_Profile.fill(TProfilePoint{});
    Chart_Result_Oscilloscope->replot();
}

} // namespace zq455
