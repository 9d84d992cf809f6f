/*
 * Draws a check's Z error map with QPainter. PaintErrorMap lays out a title, rows of coloured
 * cells, axes and a legend inside any rectangle. ErrorMapImage paints it into an image, and
 * WriteErrorMapPng encodes that image as PNG and writes it to a file. Each cell's colour is its
 * error divided by ErrorMapScaleUm, so the map and the legend share the same scale.
 */
#include "report/ErrorMapPicture.h"

#include "calibration/VerificationReport.h"
#include "view/ProfileFile.h"

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zq455 {
namespace {

const QColor EMPTY_COLOUR(225, 225, 225);
const QColor FRAME_COLOUR(90, 90, 90);
// The legend bar has this many bands, and each band takes the colour at its centre.
constexpr int LEGEND_STEPS = 64;

// Sized in pixels, so the text scales with the picture and not with the device's DPI. The font
// families are tried in the order given.
QFont PictureFont(int pixels) {
    QFont font;
    font.setFamilies({"DejaVu Sans", "Liberation Sans", "Arial", "Noto Sans"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

// Blue (-1) through white (0) to red (+1), the ends a little darker.
QColor Diverging(double t) {
    // Example: t=0.5 gives a=0.5, fade=lround(127.5)=128 and full=lround(236.25)=236, which is red
    // (236,128,128). At t=±1, fade is 0 and full is 180.
    t = std::clamp(t, -1.0, 1.0);
    const double a = std::abs(t);
    const int fade = int(std::lround(255 * (1.0 - a)));
    const int full = int(std::lround(255 - 75 * a * a));
    return t < 0 ? QColor(fade, fade, full) : QColor(full, fade, fade);
}

QString Number(double value) {
    return QString::fromStdString(FixedText(value));
}

} // namespace

// NaN marks an empty cell and is skipped. The result is never below 1, so dividing by it cannot
// divide by zero. With tolerance 20 and largest error 35 the result is 35; with largest 5 it is
// 20.
double ErrorMapScaleUm(const TVerifyResult& result, double tolerance_um) {
    double largest = 0;
    for (double e : result.map.error_um)
        if (!std::isnan(e))
            largest = std::max(largest, std::abs(e));
    return std::max({tolerance_um, largest, 1.0});
}

void PaintErrorMap(QPainter& painter, const QRectF& area, const TVerifyResult& result, double tolerance_um) {
    const TZErrorMap& map = result.map;
    const double scale = ErrorMapScaleUm(result, tolerance_um);
    // A 400 px high area gives 16 px text, and the text is never smaller than 9 px.
    const int text = std::max(9, int(area.height() / 24));
    painter.save();
    painter.setFont(PictureFont(text));
    const QFontMetricsF metrics(painter.font());
    const double line = metrics.height();
    const double legend_width = metrics.horizontalAdvance("-0000.00") + 18;
    // Leaves room on the left for the height labels, one title line above, two label lines below,
    // and the legend on the right.
    const QRectF plot(area.left() + metrics.horizontalAdvance("00.0") + 8, area.top() + line * 1.2,
                      area.width() - legend_width - metrics.horizontalAdvance("00.0") - 16,
                      area.height() - line * 3.4);
    painter.fillRect(area, Qt::white);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left(), area.top(), plot.right() - area.left(), line), Qt::AlignHCenter,
                     "Z error over the field");

    // The X extent of the cells over all rows.
    double x_min = 0, x_max = 0;
    bool any = false;
    for (size_t i = 0; i < map.x_mm.size(); ++i)
        if (!std::isnan(map.x_mm[i])) {
            x_min = any ? std::min(x_min, map.x_mm[i]) : map.x_mm[i];
            x_max = any ? std::max(x_max, map.x_mm[i]) : map.x_mm[i];
            any = true;
        }
    // The height axis runs from the first z_mm entry to the last. An empty list gives 0..1.
    const double z_min = map.z_mm.empty() ? 0 : map.z_mm.front();
    const double z_max = map.z_mm.empty() ? 1 : map.z_mm.back();
    // With no X values, or only one, px would divide by zero, so a span of -1..1 is used instead.
    if (!any || x_max <= x_min) {
        x_min = -1;
        x_max = 1;
    }
    auto px = [&](double x) { return plot.left() + (x - x_min) / (x_max - x_min) * plot.width(); };
    painter.fillRect(plot, EMPTY_COLOUR);
    // With no rows, row_height is the whole plot, and all five height labels land at the plot's
    // middle.
    const double row_height = map.rows ? plot.height() / map.rows : plot.height();
    for (unsigned r = 0; r < map.rows; ++r) {
        // The near end at the bottom.
        const double top = plot.bottom() - (r + 1) * row_height;
        // The cells with points, each drawn from half-way to the one on its left to half-way to
        // the one on its right: the dark gaps between the target's stripes carry no points.
        std::vector<unsigned> cells;
        for (unsigned b = 0; b < map.bins; ++b)
            if (!std::isnan(map.Error(r, b)))
                cells.push_back(b);
        for (size_t i = 0; i < cells.size(); ++i) {
            const double x = map.X(r, cells[i]);
            // Each cell's edges sit half-way to its neighbours. For cells at x=10, 12 and 16, the
            // middle cell spans 11..14. At either end of a row the outer edge is the cell's own x.
            const double before = i > 0 ? map.X(r, cells[i - 1]) : NAN;
            const double after = i + 1 < cells.size() ? map.X(r, cells[i + 1]) : NAN;
            const double left = std::isnan(before) ? x : (before + x) / 2;
            const double right = std::isnan(after) ? x : (x + after) / 2;
            // Each cell is at least 1 px wide, so even a lone cell shows. The extra half pixel of
            // height closes the seams between rows.
            painter.fillRect(QRectF(QPointF(px(left), top),
                                    QPointF(std::max(px(right), px(left) + 1.0), top + row_height + 0.5)),
                             Diverging(map.Error(r, cells[i]) / scale));
        }
    }
    painter.setPen(FRAME_COLOUR);
    painter.drawRect(plot);

    // Axes: X under the map, the height on its left.
    painter.setPen(Qt::black);
    for (int i = 0; i <= 4; ++i) {
        const double x = x_min + (x_max - x_min) * i / 4;
        const double at = px(x);
        painter.drawLine(QPointF(at, plot.bottom()), QPointF(at, plot.bottom() + 3));
        const Qt::Alignment align = i == 0 ? Qt::AlignLeft : i == 4 ? Qt::AlignRight : Qt::AlignHCenter;
        // Each label box is 80 px wide. The first label starts at its tick, the last ends at its
        // tick, and the others are centred on their tick, so no label leaves the plot's width.
        const double from = i == 0 ? at : i == 4 ? at - 80 : at - 40;
        painter.drawText(QRectF(from, plot.bottom() + 3, 80, line), align, QString::number(x, 'f', 1));
        const double z = z_min + (z_max - z_min) * i / 4;
        // Labels run from the middle of the bottom row to the middle of the top row, which puts
        // z_min and z_max on row centres.
        const double y = plot.bottom() - row_height / 2 - (plot.height() - row_height) * i / 4;
        painter.drawText(QRectF(area.left(), y - line / 2, plot.left() - area.left() - 4, line),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(z, 'f', 1));
    }
    painter.drawText(QRectF(plot.left(), plot.bottom() + line + 2, plot.width(), line), Qt::AlignHCenter,
                     "X, mm (height, mm, up)");

    // Legend: the scale from -S at the bottom to +S at the top.
    const QRectF bar(plot.right() + 10, plot.top(), 12, plot.height());
    for (int i = 0; i < LEGEND_STEPS; ++i) {
        // Band 0 at the top takes t=1-1/64, and band 63 at the bottom takes -1+1/64.
        const double t = 1.0 - 2.0 * (i + 0.5) / LEGEND_STEPS;
        painter.fillRect(QRectF(bar.left(), bar.top() + bar.height() * i / LEGEND_STEPS, bar.width(),
                                bar.height() / LEGEND_STEPS + 0.5),
                         Diverging(t));
    }
    painter.setPen(FRAME_COLOUR);
    painter.drawRect(bar);
    painter.setPen(Qt::black);
    // The end labels stand inside the bar's height, so the top one keeps clear of the "um" above.
    const double marks[] = {scale, 0.0, -scale};
    const double tops[] = {bar.top(), bar.center().y() - line / 2, bar.bottom() - line};
    for (int i = 0; i < 3; ++i)
        painter.drawText(QRectF(bar.right() + 3, tops[i], legend_width, line), Qt::AlignLeft | Qt::AlignVCenter,
                         Number(marks[i]));
    painter.drawText(QRectF(bar.left() - 2, plot.top() - line - 1, legend_width, line), Qt::AlignLeft, "um");
    painter.restore();
}

QImage ErrorMapImage(const TVerifyResult& result, double tolerance_um, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintErrorMap(painter, QRectF(0, 0, width, height), result, tolerance_um);
    painter.end();
    return image;
}

TCalibrResult WriteErrorMapPng(const std::string& path, const TVerifyResult& result, double tolerance_um) {
    // The fonts used in ErrorMapImage need a Gui application.
    EnsurePictureApplication();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The PNG is built in memory first. If encoding fails, no file is touched.
    if (!ErrorMapImage(result, tolerance_um).save(&buffer, "PNG"))
        return {TCalibrStatus::FileError, "The picture of the map could not be made for " + path + "."};
    const TFileResult written =
        WriteFileAtomically(path, std::string(bytes.constData(), size_t(bytes.size())));
    if (!written.ok)
        return {TCalibrStatus::FileError, written.message};
    return {};
}

void EnsurePictureApplication() {
    if (QCoreApplication::instance())
        return;
    // Fonts need a Gui application; without a display the offscreen platform serves.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Only what would be a fault reaches the tool's error output, not the platform's notes
    // (a missing runtime folder, fonts looked up).
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    // QGuiApplication needs argc and argv to stay valid for its whole life, so they are static.
    // The static local also makes the application only once, and it is never deleted.
    static int argc = 1;
    static char name[] = "zq455";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = new QGuiApplication(argc, argv);
    (void)application;
}

} // namespace zq455
