#include "EditMarks.h"

#include <QTableWidget>

namespace zq455 {
namespace {

const QColor EDITED_GROUND(255, 236, 160);
constexpr const char* EDITED_TIP = "Changed here, not yet in the sensor: Load sends it";

} // namespace

TEditMarks::TEditMarks(QTableWidget* grid, TDiffers differs)
    : QObject(grid), Grid(grid), Differs(std::move(differs)) {
    connect(Grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == 1 && !Marking)
            MarkRow(item->row());
    });
}

void TEditMarks::InSensor(const uint16_t* values, size_t count) {
    In_Sensor.assign(values, values + count);
    MarkAll();
}

void TEditMarks::InSensor(int row, uint16_t value) {
    if (row < 0 || static_cast<size_t>(row) >= In_Sensor.size())
        return;
    In_Sensor[static_cast<size_t>(row)] = value;
    MarkRow(row);
}

bool TEditMarks::Marked(int row) const {
    return row >= 0 && static_cast<size_t>(row) < Marks.size() && Marks[static_cast<size_t>(row)];
}

void TEditMarks::MarkAll() {
    for (int row = 0; row < Grid->rowCount(); ++row)
        MarkRow(row);
}

void TEditMarks::MarkRow(int row) {
    QTableWidgetItem* value = Grid->item(row, 1);
    // Before the first read nothing is known of the sensor, so nothing is marked.
    if (!value || static_cast<size_t>(row) >= In_Sensor.size())
        return;
    const bool marked = Differs(row, value->text(), In_Sensor[static_cast<size_t>(row)]);
    if (Marks.size() < In_Sensor.size())
        Marks.resize(In_Sensor.size(), false);
    Marks[static_cast<size_t>(row)] = marked;
    // Both cells: the value cell of the current row lies under its open drop-down.
    Marking = true;
    for (QTableWidgetItem* item : {Grid->item(row, 0), value}) {
        if (!item)
            continue;
        // An unmarked row has no font or colour of its own: it draws as the grid does.
        QFont bold = Grid->font();
        bold.setBold(true);
        item->setData(Qt::FontRole, marked ? QVariant(bold) : QVariant());
        item->setData(Qt::BackgroundRole, marked ? QVariant(QBrush(EDITED_GROUND)) : QVariant());
        item->setData(Qt::ToolTipRole, marked ? QVariant(QString(EDITED_TIP)) : QVariant());
    }
    Marking = false;
}

} // namespace zq455
