#include "VideoPage.h"

#include "CameraAids.h"
#include "DisplayText.h"
#include "WaitCursor.h"
#include "WidgetMaking.h"
#include "link/ResultCodes.h"
#include "sensor/ParameterMap.h"
#include "sensor/Zq455interface.h"
#include "view/BitmapFile.h"
#include "view/ProfileFile.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace zq455 {
namespace {

constexpr const char* BITMAP_FILTER = "All files(*.*)|*.*|BitMap files(*.bmp)|*.bmp";
constexpr int BITMAP_FILTER_INDEX = 2;

constexpr int MIN_BAR_WIDTH = 8;
constexpr qint64 PROGRESS_REDRAW_MS = 100;

// The frame area's vertical bar takes only the room the page leaves beside the frame's 640
// columns, so the frame never has to scroll sideways.
class TFrameScrollBar : public QScrollBar {
public:
    explicit TFrameScrollBar(QScrollArea* area) : QScrollBar(Qt::Vertical), Area(area) {}
    QSize sizeHint() const override {
        QSize size = QScrollBar::sizeHint();
        const int room = Area->width() - 2 * Area->frameWidth() - FRAME_WIDTH;
        if (room >= MIN_BAR_WIDTH && room < size.width())
            size.setWidth(room);
        return size;
    }

private:
    QScrollArea* Area;
};

// The drag's state lives in the page; TRoiDrag works on a copy of it.
template <typename TStep> bool StepRoiDrag(TVideoPage& form, TStep step) {
    TRoiDrag drag;
    drag.roi = form.Video_ROI;
    drag.previous = form.Video_ROI_Prev;
    drag.dragging = form.ROI_Dragging;
    drag.fps = form.Video_Fps;
    const bool changed = step(drag);
    form.Video_ROI = drag.roi;
    form.Video_ROI_Prev = drag.previous;
    form.ROI_Dragging = drag.dragging;
    form.Video_Fps = drag.fps;
    return changed;
}

} // namespace

TVideoPage::TVideoPage(THost host) : Host(std::move(host)) {
    setObjectName("TabSheet_Video");
    Video_Buffer.assign(VIDEO_FRAME_CAPACITY, 0);
    Timer_Repaint = Named(new QTimer(this), "Timer_Repaint");
    Timer_Repaint->setInterval(100);
    connect(Timer_Repaint, &QTimer::timeout, this, [this] { Timer_RepaintTimer(); });
    Timer_Video = Named(new QTimer(this), "Timer_Video");
    Timer_Video->setInterval(1000);
    // The frame's area scrolls where the page is shorter than the frame's 512 lines; inside it
    // the paint box sits at the frame's own offsets, as on the camera.
    ScrollBox_Video = new QScrollArea(this);
    ScrollBox_Video->setObjectName("ScrollBox_Video");
    ScrollBox_Video->setFrameShape(QFrame::NoFrame);
    ScrollBox_Video->setWidgetResizable(false);
    ScrollBox_Video->setVerticalScrollBar(new TFrameScrollBar(ScrollBox_Video));
    auto* frame_area = new QWidget;
    frame_area->setObjectName("Panel_Video_Frame");
    frame_area->setFixedSize(FRAME_WIDTH, FRAME_HEIGHT);
    ScrollBox_Video->setWidget(frame_area);
    Camera_Aids = new TCameraAids(this);
    connect(Camera_Aids->CheckBox_Video_Saturation, &QCheckBox::toggled, this, [this](bool on) {
        TCameraAids::MarkSaturation(*Video_Bitmap, on);
        PaintBox_BitMap->update();
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ScrollBox_Video, 1);
    layout->addWidget(Camera_Aids);

    PaintBox_BitMap = new TPaintBox(frame_area);
    PaintBox_BitMap->setObjectName("PaintBox_BitMap");
    // Moves reach the handler with or without a button, as a paint box's do.
    PaintBox_BitMap->setMouseTracking(true);
    PaintBox_BitMap->OnPaint = [this](QPainter& canvas) { PaintBox_BitMapPaint(canvas); };
    PaintBox_BitMap->OnMouseDown = [this](Qt::MouseButton button, int x, int y) {
        PaintBox_BitMapMouseDown(button, x, y);
    };
    PaintBox_BitMap->OnMouseMove = [this](int x, int y) { PaintBox_BitMapMouseMove(x, y); };
    PaintBox_BitMap->OnMouseUp = [this](Qt::MouseButton button, int x, int y) {
        PaintBox_BitMapMouseUp(button, x, y);
    };
    Clear();
}

TVideoPage::~TVideoPage() = default;

void TVideoPage::Clear() {
    PaintBox_BitMap->setGeometry(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    Video_Bitmap = std::make_unique<QImage>(FRAME_WIDTH, FRAME_HEIGHT, QImage::Format_Indexed8);
    QList<QRgb> palette;
    for (int i = 0; i < 256; ++i)
        palette << qRgb(i, 0, 0);
    Video_Bitmap->setColorTable(palette);
    Video_Bitmap->fill(0);
}

void TVideoPage::SensorConnected() {
    ROI_Dragging = false;
    FollowRoiRows();
}

void TVideoPage::FollowRoiRows() {
    if (ROI_Dragging)
        return; // the drag's rectangle is the one shown until it ends
    Video_ROI =
        RoiFromParameters(Host.user_params[USER_ROI_LEFT_WIDTH], Host.user_params[USER_ROI_TOP_HEIGHT]);
    Video_Fps =
        ComputeFrameRate(Video_ROI.right - Video_ROI.left, Video_ROI.bottom - Video_ROI.top, Video_Fps);
    Host.show_frame_rate(Video_Fps);
    PaintBox_BitMap->update();
}

namespace {

QString FrameProgressText(uint32_t done, uint32_t rows, uint32_t width, uint32_t baud) {
    return QString("Receiving the frame: line %1 of %2\n%3 x %2 pixels, about %4 s at %5 bit/s")
        .arg(done)
        .arg(rows)
        .arg(width)
        .arg(FrameReplySeconds(rows, width, baud), 0, 'f', 1)
        .arg(baud);
}

} // namespace

void TVideoPage::Button_Get_VideoClick() {
    // A whole frame takes seconds on the wire (3.6 s at 921600 bit/s, half a minute at 115200):
    // the lines are counted as they arrive, under the wait cursor.
    const TWaitCursor wait;
    TZQ455Interface& sensor = *Host.sensor();
    const uint32_t baud = sensor.connection.baud;
    const TRoi expected =
        RoiFromParameters(Host.user_params[USER_ROI_LEFT_WIDTH], Host.user_params[USER_ROI_TOP_HEIGHT]);
    const uint32_t expected_rows =
        static_cast<uint32_t>(std::clamp(expected.bottom - expected.top, 0, FRAME_HEIGHT));
    const uint32_t expected_width =
        static_cast<uint32_t>(std::clamp(expected.right - expected.left, 0, FRAME_WIDTH));
    QProgressDialog dialog(FrameProgressText(0, expected_rows, expected_width, baud), QString(), 0,
                           int(std::max<uint32_t>(expected_rows, 1)), Host.window);
    PrepareProgressDialog(dialog, "ProgressDialog_Frame");
    Host.show_progress(dialog);
    QApplication::processEvents();

    uint16_t rows = 0, width = 0, top = 0, left = 0;
    // The dialog is redrawn a few times a second, not for every line: a line comes every 7 ms
    // at 921600 bit/s, and painting each would hold the reads back behind the wire.
    QElapsedTimer since_shown;
    since_shown.start();
    auto progress = [&](uint32_t done, uint32_t lines, uint32_t pixels) {
        if (done < lines && since_shown.elapsed() < PROGRESS_REDRAW_MS)
            return;
        since_shown.restart();
        dialog.setMaximum(int(lines));
        dialog.setLabelText(FrameProgressText(done, lines, pixels, baud));
        dialog.setValue(int(done));
        QApplication::processEvents();
    };
    *Host.sensor_busy = true; // the calibration's timer keeps off the link meanwhile
    const uint32_t code = sensor.GetVideo(Video_Buffer.data(), static_cast<uint32_t>(Video_Buffer.size()), rows,
                                          width, top, left, progress);
    *Host.sensor_busy = false;
    dialog.close();
    if ((*Host.sensor_result = code) != 0)
        return;
    // A well-formed reply whose frame does not lie on the camera is not shown: nothing could
    // place it, and the bitmap is never larger than the camera's frame.
    if (!FrameFitsCamera(rows, width, top, left)) {
        *Host.sensor_result = RESULT_UNKNOWN_ERROR;
        return;
    }
    Video_Frame = {Video_Buffer.data(), width, rows, left, top};
    PaintBox_BitMap->setGeometry(left, top, width, rows);
    QImage bitmap(width, rows, QImage::Format_Indexed8);
    bitmap.setColorTable(Video_Bitmap->colorTable());
    FrameToPaletteIndexes(Video_Buffer.data(), width, rows, bitmap.bits(),
                          static_cast<size_t>(bitmap.bytesPerLine()));
    *Video_Bitmap = std::move(bitmap);
    PaintBox_BitMap->update();
}

void TVideoPage::Timer_RepaintTimer() {
    Timer_Repaint->stop();
    PaintBox_BitMap->repaint();
    Timer_Repaint->start();
}

void TVideoPage::PaintBox_BitMapPaint(QPainter& canvas) {
    if (Video_Bitmap)
        canvas.drawImage(0, 0, *Video_Bitmap);
    // The region is in frame pixels; the paint box starts at the frame's offsets.
    canvas.translate(-PaintBox_BitMap->x(), -PaintBox_BitMap->y());
    QPen pen(Qt::white, 1, Qt::DotLine);
    pen.setCosmetic(true);
    canvas.setPen(pen);
    canvas.setBrush(Qt::NoBrush);
    // The region covers columns left .. right - 1 and lines top .. bottom - 1; while a drag
    // runs up or left of its start the corners swap.
    const int x0 = std::min(Video_ROI.left, Video_ROI.right), x1 = std::max(Video_ROI.left, Video_ROI.right);
    const int y0 = std::min(Video_ROI.top, Video_ROI.bottom), y1 = std::max(Video_ROI.top, Video_ROI.bottom);
    canvas.drawRect(QRect(x0, y0, std::max(0, x1 - x0 - 1), std::max(0, y1 - y0 - 1)));
}

// The mouse handlers get paint-box pixels; the paint box sits at the frame's offsets on the
// camera, so the point under the mouse is that far into the frame.
void TVideoPage::PaintBox_BitMapMouseDown(Qt::MouseButton button, int x, int y) {
    x += PaintBox_BitMap->x();
    y += PaintBox_BitMap->y();
    if (button == Qt::LeftButton) {
        StepRoiDrag(*this, [&](TRoiDrag& drag) {
            drag.Press(x, y);
            return true;
        });
    } else if (button == Qt::RightButton) {
        SaveVideoBitmap();
    }
}

void TVideoPage::PaintBox_BitMapMouseMove(int x, int y) {
    x += PaintBox_BitMap->x();
    y += PaintBox_BitMap->y();
    Camera_Aids->Probe(Video_Frame, x, y);
    if (StepRoiDrag(*this, [&](TRoiDrag& drag) { return drag.Move(x, y); }))
        Host.show_frame_rate(Video_Fps);
}

void TVideoPage::PaintBox_BitMapMouseUp(Qt::MouseButton button, int x, int y) {
    if (button != Qt::LeftButton)
        return;
    x += PaintBox_BitMap->x();
    y += PaintBox_BitMap->y();
    uint16_t left_width_cell = 0, top_height_cell = 0;
    const bool ended = StepRoiDrag(*this, [&](TRoiDrag& drag) {
        return drag.Release(x, y, Host.user_params[USER_ROI_LEFT_WIDTH],
                            Host.user_params[USER_ROI_TOP_HEIGHT], left_width_cell, top_height_cell);
    });
    if (!ended)
        return;
    Host.set_user_cell(USER_ROI_LEFT_WIDTH, left_width_cell);
    Host.set_user_cell(USER_ROI_TOP_HEIGHT, top_height_cell);
    Host.show_frame_rate(Video_Fps);
}

void TVideoPage::SaveVideoBitmap() {
    Host.save_dialog->Filter = BITMAP_FILTER;
    Host.save_dialog->FilterIndex = BITMAP_FILTER_INDEX;
    Host.save_dialog->DefaultExt = "bmp";
    const QString folder = Host.start_dir() + "/BMPFiles";
    // One level; a folder that cannot be made is not reported, the dialog opens all the same.
    if (!QDir(folder).exists())
        QDir().mkdir(folder);
    Host.save_dialog->InitialDir = folder;
    if (!Host.save_dialog->Execute())
        return;
    const QImage& bitmap = *Video_Bitmap;
    const std::string bytes =
        EncodeRedRampBitmap(static_cast<uint32_t>(bitmap.width()), static_cast<uint32_t>(bitmap.height()),
                            bitmap.constBits(), static_cast<size_t>(bitmap.bytesPerLine()));
    const TFileResult saved =
        WriteFileAtomically(QFile::encodeName(Host.save_dialog->FileName).toStdString(), bytes);
    // Without a word a file that was not written would look saved.
    if (!saved.ok) {
        QMessageBox box(QMessageBox::Critical, APPLICATION_TITLE, QString::fromStdString(saved.message),
                        QMessageBox::Ok, Host.window);
        Host.show_modal(box);
    }
}

} // namespace zq455
