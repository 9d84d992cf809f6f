/*
 * Factory helpers that create a child widget, give it an object name through Named, set its common
 * properties and return it. Further helpers add point and line series to a QCustomPlot chart, set
 * up a modal progress dialog, and move focus along a given list of controls.
 */
#include "WidgetMaking.h"

#include "PointCloudPlottable.h"
#include "WindowShared.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <qcustomplot.h>

namespace zq455 {

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h) {
    auto* label = Named(new QLabel(caption, parent), name);
    // A negative width means the label's own size hint width; the height is always taken as given.
    if (w < 0)
        w = label->sizeHint().width();
    label->setGeometry(x, y, w, h);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry) {
    auto* button = Named(new QPushButton(caption, parent), name);
    button->setGeometry(geometry);
    return button;
}

QSpinBox* MakeSpin(QWidget* parent, const char* name, int min, int max, int value, const QRect& geometry) {
    auto* spin = Named(new QSpinBox(parent), name);
    spin->setRange(min, max);
    spin->setValue(value);
    spin->setGeometry(geometry);
    return spin;
}

QFrame* MakePanel(QWidget* parent, const char* name) {
    auto* panel = Named(new QFrame(parent), name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    return panel;
}

QCustomPlot* MakeChart(QWidget* parent, const char* name) {
    auto* chart = Named(new QCustomPlot(parent), name);
    // A new row 0 is inserted above the plot area to hold the title.
    chart->plotLayout()->insertRow(0);
    auto* title = new QCPTextElement(chart, "Oscilloscope", QFont(WindowFont().family(), 9, QFont::Bold));
    chart->plotLayout()->addElement(0, 0, title);
    chart->legend->setVisible(false);
    QFont tick = WindowFont();
    chart->xAxis->setTickLabelFont(tick);
    chart->yAxis->setTickLabelFont(tick);
    return chart;
}

// Point series carry a colour per point and may grow large (an accumulating profile, the
// calibration centres), so they stamp their points into an image.
TPointCloudPlottable* AddPointSeries(QCustomPlot* chart, const char* name, int diameter) {
    auto* series = new TPointCloudPlottable(chart->xAxis, chart->yAxis, diameter);
    series->setObjectName(name);
    series->setName(name);
    return series;
}

QCPGraph* AddLineSeries(QCustomPlot* chart, const char* name, const QColor& colour, int width) {
    QCPGraph* graph = chart->addGraph();
    graph->setObjectName(name);
    graph->setName(name);
    graph->setPen(QPen(colour, width));
    return graph;
}

// Modal over the window and kept open at its maximum until the operation closes it (the
// sensor finishes what it started).
void PrepareProgressDialog(QProgressDialog& dialog, const char* name) {
    dialog.setObjectName(name);
    dialog.setWindowTitle(APPLICATION_TITLE);
    dialog.setWindowModality(Qt::WindowModal);
    // A minimum duration of 0 shows the dialog at once; with auto close and auto reset off,
    // reaching the maximum neither hides nor resets it.
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setValue(0);
}

bool FocusNextInOrder(const std::vector<QWidget*>& order, bool next) {
    const int n = static_cast<int>(order.size());
    int at = -1;
    // Walks up from the focused widget to its nearest ancestor that is in the list; at stays -1
    // when none is.
    for (QWidget* w = QApplication::focusWidget(); w && at < 0; w = w->parentWidget())
        if (auto it = std::find(order.begin(), order.end(), w); it != order.end())
            at = static_cast<int>(it - order.begin());
    for (int step = 1; step <= n; ++step) {
        // Wraps in both directions, e.g. n = 4, at = 0 going back: ((0 - 1) % 4 + 4) % 4 = 3.
        // Without a match, forward starts at index 0 and backward at n - 1.
        const int k = at < 0 ? (next ? step - 1 : n - step) : ((at + (next ? step : -step)) % n + n) % n;
        QWidget* control = order[static_cast<size_t>(k)];
        // Shown, usable, and not clipped away by the collapsed window.
        if (control->isVisible() && control->isEnabled() && !control->visibleRegion().isEmpty()) {
            control->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // False when no control qualifies, which includes an empty list.
    return false;
}

} // namespace zq455
