/*
 * Draws the last check's error map over the whole widget. ShowMap keeps the result and tolerance
 * and asks for a repaint, and Clear drops the result. paintEvent hands the painter and the full
 * rectangle to PaintErrorMap while a result is held, and otherwise fills the widget with the
 * window colour.
 */
#include "ErrorMapView.h"

#include "report/ErrorMapPicture.h"

#include <QPainter>

namespace zq455 {

TErrorMapView::TErrorMapView(QWidget* parent) : QWidget(parent) {
    setObjectName("Image_Check_Map");
    setMinimumSize(180, 120);
    setToolTip("The Z error of the last check over the whole field: the profiles averaged at each stage "
               "position, in bins across X, against the expected height");
}

void TErrorMapView::ShowMap(const TVerifyResult& value, double tolerance) {
    result = value;
    tolerance_um = tolerance;
    update();
}

void TErrorMapView::Clear() {
    // With no result, the next paint shows the bare window background.
    result.reset();
    update();
}

void TErrorMapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (result)
        PaintErrorMap(painter, QRectF(rect()), *result, tolerance_um);
    else
        painter.fillRect(rect(), palette().window());
}

} // namespace zq455
