#pragma once
// The VIDEO page: one raw camera frame on request, shown with its 7-bit grey levels doubled
// into the black-to-red palette, the region of interest drawn on it with the left button (it
// rewrites the two ROI user parameters, nothing is sent), the frame rate that region allows,
// the camera aids under the frame, and the frame saved as an 8-bit bitmap with the right button.

#include "WindowShared.h"
#include "view/FrameProbe.h"
#include "view/FrameView.h"

#include <QWidget>
#include <memory>
#include <vector>

class QImage;
class QScrollArea;
class QTimer;

namespace zq455 {

class TCameraAids;

class TVideoPage : public QWidget {
public:
    struct THost : TWindowHost {
        explicit THost(TWindowHost window) : TWindowHost(std::move(window)) {}
        // The user grid's cell of `row` shows `value` (the ROI rows after a drag).
        std::function<void(unsigned row, uint16_t value)> set_user_cell;
        // The frame rate the region allows, shown under the user grid.
        std::function<void(uint16_t fps)> show_frame_rate;
    };
    explicit TVideoPage(THost host);
    ~TVideoPage() override;

    void Button_Get_VideoClick();
    void Timer_RepaintTimer();
    void PaintBox_BitMapPaint(QPainter& canvas);
    void PaintBox_BitMapMouseDown(Qt::MouseButton button, int x, int y);
    void PaintBox_BitMapMouseMove(int x, int y);
    void PaintBox_BitMapMouseUp(Qt::MouseButton button, int x, int y);
    // A connect: the region the user parameters hold, and the frame rate it allows.
    void SensorConnected();
    // The region and the frame rate from the ROI rows of the user parameters, as they are now.
    void FollowRoiRows();
    // Back to the blank frame of a new window.
    void Clear();

    THost Host;
    TRoi Video_ROI;
    uint16_t Video_Fps = 0;
    bool ROI_Dragging = false;
    TRoi Video_ROI_Prev;
    // Pixel bytes of the last frame reply, line after line, each line as long as the frame.
    std::vector<uint8_t> Video_Buffer;
    TFrameArea Video_Frame; // where the last frame shown lies on the camera; empty before one
    std::unique_ptr<QImage> Video_Bitmap;

    QScrollArea* ScrollBox_Video = nullptr; // scrolls only where the page is shorter than the frame
    TPaintBox* PaintBox_BitMap = nullptr;
    TCameraAids* Camera_Aids = nullptr; // the pixel under the mouse, "Show saturation"
    QTimer* Timer_Repaint = nullptr;
    QTimer* Timer_Video = nullptr;

private:
    void SaveVideoBitmap();
};

} // namespace zq455
