#include "WindowShared.h"

#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTreeView>
#include <algorithm>

namespace zq455 {

QFont WindowFont() {
    QFont font;
    font.setFamilies({"DejaVu Sans", "Liberation Sans", "Arial", "Noto Sans"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

int HeightWithRoom(const QWidget& window, int least, int most) {
    const QScreen* screen = window.screen();
    if (!screen)
        return most;
    // Before the window is shown its frame is not known: a title bar's worth is kept free.
    constexpr int TITLE_BAR = 32;
    const int frame = window.frameGeometry().height() - window.height();
    const int room = screen->availableGeometry().height() - (frame > 0 ? frame : TITLE_BAR);
    return std::clamp(room, least, most);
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

namespace {

// The file dialog's detail view comes with its columns sized for "128.88 GB" and a short American
// date, which cut "957 bytes", the desktop's "plain text document" and a local date short: each
// gets room for the widest text it shows, the name what is left. Gives the columns' width.
int FitDetailColumns(QFileDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>("treeView");
    if (!view)
        return 0;
    const QFontMetrics metrics(view->font());
    const QLocale locale = QLocale::system();
    const QStringList widest[] = {
        {QString(28, QLatin1Char('w'))},
        {locale.formattedDataSize(1023), locale.formattedDataSize(999 * 1024 * 1024 + 1023)},
        {"plain text document", "Windows BMP image", "CSV document"},
        {locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat)}};
    int columns = 0;
    for (int k = 0; k < 4; ++k) {
        int width = 0;
        for (const QString& text : widest[k])
            width = std::max(width, metrics.horizontalAdvance(text) + 3 * metrics.averageCharWidth());
        view->header()->resizeSection(k, width);
        columns += width;
    }
    view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    return columns;
}

} // namespace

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
    const int columns = FitDetailColumns(dialog);
    dialog.resize(std::max({dialog.sizeHint().width(), 820, columns + 220}),
                  std::max(dialog.sizeHint().height(), 480));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = dialog.selectedFiles().first();
    return true;
}

int ShowErrorBox(QWidget* parent, const QString& message, const std::string& reason,
                 const std::function<int(QDialog&)>& show_modal) {
    QMessageBox box(QMessageBox::Critical, ERROR_BOX_CAPTION, message, QMessageBox::Ok, parent);
    // Why the link failed, when it knows, under the message, on a line or two: the box's own
    // width would wrap a port's path and its reason onto four.
    if (!reason.empty()) {
        box.setInformativeText(QString::fromStdString(reason));
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
            grid->addItem(new QSpacerItem(ERROR_BOX_WIDTH, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                          grid->rowCount(), 0, 1, grid->columnCount());
    }
    return show_modal(box);
}

} // namespace zq455
