#include "WindowShared.h"

#include <QFileDialog>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace zq455 {

QFont WindowFont() {
    QFont font;
    font.setFamilies({"DejaVu Sans", "Liberation Sans", "Arial", "Noto Sans"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// ---------------------------------------------------------------------------------------------
// Paint box and file dialog

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (OnPaint)
        OnPaint(painter);
    else
        painter.fillRect(rect(), Qt::black);
}

void TPaintBox::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown)
        OnMouseDown(event->button(), event->position().toPoint().x(), event->position().toPoint().y());
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove)
        OnMouseMove(event->position().toPoint().x(), event->position().toPoint().y());
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp)
        OnMouseUp(event->button(), event->position().toPoint().x(), event->position().toPoint().y());
}

bool TFileDialog::Execute() {
    if (Run)
        return Run(*this);
    // "All files(*.*)|*.*|Data files(*.dtf)|*.dtf" -> "All files(*.*)", "Data files(*.dtf)";
    // a caption that already ends in its patterns is not given them twice.
    const QStringList parts = Filter.split('|');
    QStringList filters;
    for (int k = 0; k + 1 < parts.size(); k += 2) {
        const QString patterns = QString(parts[k + 1]).replace(';', ' ');
        filters << (parts[k].endsWith("(" + patterns + ")") ? parts[k]
                                                            : QString("%1 (%2)").arg(parts[k], patterns));
    }
    QFileDialog dialog(Owner, QString(), InitialDir);
    dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[FilterIndex - 1]);
    dialog.setDefaultSuffix(DefaultExt);
    // Wide enough that the detail view's name, size, type and date columns read in full (at its
    // own size the size column said "957...tes").
    dialog.resize(std::max(dialog.sizeHint().width(), 820), std::max(dialog.sizeHint().height(), 480));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = dialog.selectedFiles().first();
    return true;
}

} // namespace zq455
