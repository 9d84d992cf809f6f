/*
 * Builds the modal "Restore table" chooser: the archive's place, a plot of the Z field error over
 * time, a table of the entries, and Send and Cancel buttons. ChooseArchiveEntry fills the plot and
 * the table from the same entries vector. It runs the dialog through the caller's show_modal and
 * maps the chosen row back to that entry's id. The table's rows run from the vector's last element
 * to its first.
 */
#include "RestoreDialog.h"

#include "WidgetMaking.h"
#include "calibration/VerificationReport.h"

#include <qcustomplot.h>

#include <QBoxLayout>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace zq455 {
namespace {

// The sensor's Z field error over time, one point per checked entry: how its calibration held.
QCustomPlot* FieldErrorHistory(const std::vector<TArchiveEntry>& entries, QWidget* parent) {
    auto* plot = Named(new QCustomPlot(parent), "Plot_Restore_History");
    plot->setMinimumHeight(120);
    QCPGraph* graph = plot->addGraph();
    graph->setLineStyle(QCPGraph::lsLine);
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 6));
    // Entries with a negative error were not checked and are left out, as the table shows "-" for
    // them. X is the creation time in seconds since the epoch, read in the format the entries are
    // stored with.
    for (const TArchiveEntry& e : entries)
        if (e.z_field_error_um >= 0)
            graph->addData(double(QDateTime::fromString(QString::fromStdString(e.created), "yyyy-MM-dd HH:mm:ss")
                                      .toSecsSinceEpoch()),
                           e.z_field_error_um);
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat("yyyy-MM-dd\nhh:mm");
    plot->xAxis->setTicker(ticker);
    plot->yAxis->setLabel("Z field error, um");
    plot->rescaleAxes();
    // Widens the X range by a tenth around its centre, so the first and last points keep off the
    // axis edges.
    plot->xAxis->scaleRange(1.1);
    plot->yAxis->setRangeLower(0);
    // The Y axis starts at zero and gets 20% headroom above the largest error: an upper bound of 4
    // becomes 4.8. It always spans at least 1 um, so tiny errors still get a readable scale.
    plot->yAxis->setRangeUpper(std::max(plot->yAxis->range().upper * 1.2, 1.0));
    return plot;
}

} // namespace

std::string ChooseArchiveEntry(QWidget* parent, const std::function<int(QDialog&)>& show_modal,
                               const QString& folder, const std::vector<TArchiveEntry>& entries) {
    QDialog chooser(parent);
    chooser.setObjectName("Form_Restore_Table");
    chooser.setWindowTitle("Restore table");
    auto* where = Named(new QLabel("Archive: " + folder, &chooser), "Label_Restore_Archive");
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* list = Named(new QTableWidget(int(entries.size()), 6, &chooser), "Table_Restore_Entries");
    list->setHorizontalHeaderLabels({"Date", "Check", "Z field error", "Sent", "Stored in FLASH", "Station"});
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->hide();
    for (size_t i = 0; i < entries.size(); ++i) {
        // Row i holds the i-th entry counted from the vector's end, so the vector's last entry
        // tops the table; the return below undoes this mapping.
        const TArchiveEntry& e = entries[entries.size() - 1 - i]; // newest first
        const QStringList cells = {
            QString::fromStdString(e.created),
            e.verdict.empty() ? "not checked" : QString::fromStdString(e.verdict),
            e.z_field_error_um < 0 ? "-" : QString::fromStdString(FixedText(e.z_field_error_um) + " um"),
            QString::fromStdString(DeliveryText(e)),
            e.stored_at.empty() ? "no" : QString::fromStdString(e.stored_at),
            QString::fromStdString(e.station.empty() ? "-" : e.station + (e.user.empty() ? "" : ", " + e.user))};
        for (int c = 0; c < cells.size(); ++c)
            list->setItem(int(i), c, new QTableWidgetItem(cells[c]));
    }
    list->resizeColumnsToContents();
    // Preselects the top row, so pressing "Send" without a click picks the last entry.
    list->selectRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &chooser);
    buttons->addButton("Send", QDialogButtonBox::AcceptRole)->setObjectName("Button_Restore_Send");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &chooser, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &chooser, &QDialog::reject);
    auto* column = new QVBoxLayout(&chooser);
    column->addWidget(where);
    column->addWidget(FieldErrorHistory(entries, &chooser));
    column->addWidget(list);
    column->addWidget(buttons);
    chooser.resize(std::max(list->horizontalHeader()->length() + 40, where->sizeHint().width() + 30), 460);
    // An empty id means Cancel was pressed, or no row was current, as with an empty archive.
    if (show_modal(chooser) != QDialog::Accepted || list->currentRow() < 0)
        return {};
    // With 5 entries, row 0 maps to entries[4] and row 4 maps to entries[0].
    return entries[entries.size() - 1 - size_t(list->currentRow())].id;
}

} // namespace zq455
