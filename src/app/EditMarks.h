#pragma once
// The marks of a parameter grid: a row whose value was changed in the window since it was last
// read from the sensor or loaded into it is drawn bold on a pale ground until Load sends it (or
// Read, Restore or the error reset leaves the window's value the one that counts).

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QTableWidget;

namespace zq455 {

class TEditMarks : public QObject {
public:
    // `differs` tells whether the text in a row's value cell stands for another value than the
    // one the sensor holds.
    using TDiffers = std::function<bool(int row, const QString& text, uint16_t in_sensor)>;
    TEditMarks(QTableWidget* grid, TDiffers differs);

    // The sensor holds these values (a Read, a Load, a read-back after FLASH, the error reset).
    void InSensor(const uint16_t* values, size_t count);
    void InSensor(int row, uint16_t value);
    bool Marked(int row) const;
    // Every row again, after the grid's rows were made.
    void MarkAll();

private:
    void MarkRow(int row);

    QTableWidget* Grid;
    TDiffers Differs;
    std::vector<uint16_t> In_Sensor;
    std::vector<bool> Marks;
    bool Marking = false; // the mark's own font and colour come back as a change of the item
};

} // namespace zq455
