#pragma once
// What the window's panels share without knowing the window: its captions and font, the paint
// box and the file dialog they are built with, and TWindowHost, the small record through which
// a panel reaches the sensor, the state the window keeps for all panels, and the window's ways
// of showing dialogs.

#include <QFont>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

class QDialog;
class QProgressDialog;

namespace zq455 {

class TZQ455Interface;

// Title of the program's message boxes other than the error monitor's.
constexpr const char* APPLICATION_TITLE = "ZQ455 SP...";
constexpr const char* ERROR_BOX_CAPTION = "ZQ455-SP.";

// The window's font: an 8-point sans serif at 11 pixels, from the faces a Linux desktop has.
QFont WindowFont();

// A window's height: `most` where its screen has room for it and its title bar, else as much as
// there is, but never less than `least`.
int HeightWithRoom(const QWidget& window, int least, int most);

// The frame view's paint box: a plain area whose painting and mouse input the frame view
// hands in as function objects.
class TPaintBox : public QWidget {
public:
    explicit TPaintBox(QWidget* parent);
    std::function<void(QPainter&)> OnPaint;
    // x, y in paint-box pixels; button as Qt reports it.
    std::function<void(Qt::MouseButton button, int x, int y)> OnMouseDown;
    std::function<void(int x, int y)> OnMouseMove;
    std::function<void(Qt::MouseButton button, int x, int y)> OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A file dialog set up before each use: filter in the form "All files(*.*)|*.*|Data
// files(*.dtf)|*.dtf", 1-based filter index, default extension and initial directory.
class TFileDialog {
public:
    TFileDialog(QWidget* owner, bool save) : Owner(owner), Save(save) {}
    QString Filter;
    int FilterIndex = 1;
    QString DefaultExt;
    QString InitialDir;
    QString FileName;
    // Asks for a file name; false when the engineer cancels.
    bool Execute();
    // Tests put their own answer here; the default opens the toolkit's file dialog.
    std::function<bool(TFileDialog&)> Run;

    QWidget* const Owner;
    const bool Save;
};

// The error monitor's box: the message and, under it, the link's reason when it has one.
constexpr int ERROR_BOX_WIDTH = 480;
int ShowErrorBox(QWidget* parent, const QString& message, const std::string& reason,
                 const std::function<int(QDialog&)>& show_modal);

// What the error monitor reports: the first failure since it last looked. The measuring tick
// writes every 10 ms and the monitor looks once a second, so a later success must not erase a
// failure it has not seen. Assigning a code keeps it only when none is pending and gives the
// code back, so `if ((result = call()) != 0)` still tests the call.
class TSensorResult {
public:
    uint32_t operator=(uint32_t code) {
        if (code != 0 && first == 0)
            first = code;
        return code;
    }
    operator uint32_t() const { return first; }
    // The monitor's look: the pending failure, none pending afterwards.
    uint32_t Take() {
        const uint32_t code = first;
        first = 0;
        return code;
    }

private:
    uint32_t first = 0;
};

// The window as its panels see it. The pointers are the window's own state and live as long
// as it; the sensor is asked for each time, since the window lets it go when it closes.
struct TWindowHost {
    QWidget* window = nullptr; // the parent of the panels' menus and message boxes
    std::function<TZQ455Interface*()> sensor;
    TSensorResult* sensor_result = nullptr; // the error monitor reports what a panel puts here
    const uint16_t* identity = nullptr; // the connected sensor's identity, IDENTITY_COUNT words
    uint16_t* user_params = nullptr;    // USER_COUNT words, as last read or loaded
    uint16_t* factory_params = nullptr; // FACTORY_COUNT words
    uint8_t* user_row = nullptr;        // the rows the editors' menus act on
    uint8_t* factory_row = nullptr;
    bool* sensor_busy = nullptr; // a long transfer holds the link; timers keep off it
    std::function<bool()> connected;
    // The user parameters in the editor changed (read, restored, loaded, applied, edited): what
    // follows from them (the frame rate, the region's outline) follows.
    std::function<void()> user_parameters_changed;
    std::function<int(QDialog&)> show_modal;
    std::function<void(QProgressDialog&)> show_progress;
    std::function<QString()> start_dir;   // where the program started; its data folders lie below
    std::function<QString()> data_folder; // start_dir + "/DataFiles", made when missing
    TFileDialog* open_dialog = nullptr;   // the window's shared file dialogs
    TFileDialog* save_dialog = nullptr;
};

} // namespace zq455
