#pragma once
// The two parameter editors of the window's left panel: the user grid (display units, pick
// lists and the three dialogs) and the factory grid (typed device numbers), their handlers,
// and the two pop-up menus that move values between the window's copies and the sensor
// (Read, Load, Write to FLASH, Restore default, the angle commands). The values themselves
// (User_Params, Factory_Params, the rows, the angle) stay the window's shared state.

#include "WindowShared.h"

#include <QObject>
#include <QPoint>
#include <vector>

class QAction;
class QMenu;
class QStringListModel;
class QTableWidget;
class QWidget;

namespace zq455 {

class TEditMarks;
class TForm_Exposure;
class TForm_Exposure_Delay;
class TForm_Ext_Sig;

class TParameterEditors : public QObject {
public:
    struct THost : TWindowHost {
        explicit THost(TWindowHost window) : TWindowHost(std::move(window)) {}
        std::function<void()> follow_link_settings; // the connect bar follows a loaded rate or address
        std::function<void(uint32_t bits)> set_angle;
        // The three dialogs of the user grid, made after the window.
        std::function<TForm_Exposure*()> exposure;
        std::function<TForm_Ext_Sig*()> ext_sig;
        std::function<TForm_Exposure_Delay*()> exposure_delay;
    };
    // Builds the grids into the two tab sheets and the menus; the host holds the values.
    TParameterEditors(THost host, QWidget* user_sheet, QWidget* factory_sheet);

    void Show_User_Parameters();
    void Show_Factory_Parameters();
    void Accept_User_Parameter();
    void Accept_Factory_Parameter();
    // The error monitor's reset: no editor left open, both grids back on row 0, no row marked.
    void ResetEditorRows();
    // The values both grids show are the sensor's (a connect): no row is marked as changed.
    void ValuesInSensor();

    void ValueListEditor_User_ParametersSelectCell(int row);
    void ValueListEditor_Factory_ParametersSelectCell(int row);
    void ValueListEditor_User_ParametersExit();
    void ValueListEditor_Factory_ParametersExit();
    void ValueListEditor_User_ParametersKeyPress();
    void ValueListEditor_Factory_ParametersKeyPress();
    void ValueListEditor_User_ParametersContextPopup(const QPoint& pos);
    void ValueListEditor_Factory_ParametersContextPopup(const QPoint& pos);
    void ValueListEditor_User_ParametersEditButtonClick();

    // Menu commands. Each call's code goes to the window's Sensor_Result; the first failure
    // ends the command and leaves the editor and the connect bar as they were.
    void Read_User_ParameterClick();
    void Load_User_ParameterClick();
    void Read_User_ParametersClick();
    void Load_User_ParametersClick();
    void Write_User_ParametersClick();
    void Restore_User_ParametersClick();
    void Rotate_SystemClick();
    void Write_AngleClick();
    void Restore_AngleClick();
    void Read_Factory_ParametersClick();
    void Load_Factory_ParametersClick();
    void Write_Factory_ParametersClick();
    void Reastore_Factory_ParametersClick();

    QTableWidget* ValueListEditor_User_Parameters = nullptr;
    QTableWidget* ValueListEditor_Factory_Parameters = nullptr;
    // The rows changed since the sensor's values were last read or loaded.
    TEditMarks* User_Marks = nullptr;
    TEditMarks* Factory_Marks = nullptr;

    QMenu* PopupMenu_User_Parameters = nullptr;
    QAction* Read_User_Parameter = nullptr;
    QAction* Load_User_Parameter = nullptr;
    QAction* Separator_User_Parameters_0 = nullptr;
    QAction* Read_User_Parameters = nullptr;
    QAction* Load_User_Parameters = nullptr;
    QAction* Separator_User_Parameters_1 = nullptr;
    QAction* Write_User_Parameters = nullptr;
    QAction* Restore_User_Parameters = nullptr;
    QAction* Separator_User_Parameters_2 = nullptr;
    QAction* Rotate_System = nullptr;
    QAction* Write_Angle = nullptr;
    QAction* Restore_Angle = nullptr;
    QMenu* PopupMenu_Factory_Parameters = nullptr;
    QAction* Read_Factory_Parameters = nullptr;
    QAction* Load_Factory_Parameters = nullptr;
    QAction* Separator_Factory_Parameters_0 = nullptr;
    QAction* Write_Factory_Parameters = nullptr;
    QAction* Reastore_Factory_Parameters = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void FlashUser(bool restore);
    void FlashAngle(bool restore);
    void FlashFactory(bool restore);
    // Opens the row's drop-down or edit button when a value cell becomes current.
    void OpenValueEditor(QTableWidget* grid, int row, int previous_row);

    THost Host;
    std::vector<QStringListModel*> Pick_Lists; // per user row; null for rows without a list
    bool Accepting = false;                    // an accept is showing its conversion message
};

} // namespace zq455
