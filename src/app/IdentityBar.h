#pragma once
// The identity bar at the bottom of the window: model, serial number, base distance and the
// three measuring ranges of the connected sensor, "none" while there is none.

#include <QFrame>
#include <cstdint>

class QLabel;

namespace zq455 {

class TIdentityBar : public QFrame {
public:
    explicit TIdentityBar(QWidget* parent);

    // The identity as ReadIdentity gives it, IDENTITY_COUNT words.
    void ShowIdentity(const uint16_t* identity);
    void ShowIdentityNone();

    QLabel* Label_Ranges_Model = nullptr;
    QLabel* Label_Ranges_Model_Value = nullptr;
    QLabel* Label_Ranges_Serial = nullptr;
    QLabel* Label_Ranges_Serial_Value = nullptr;
    QLabel* Label_Ranges_Base = nullptr;
    QLabel* Label_Ranges_Base_Value = nullptr;
    QLabel* Label_Ranges_RangeZ = nullptr;
    QLabel* Label_Ranges_RangeZ_Value = nullptr;
    QLabel* Label_Ranges_RangeXs = nullptr;
    QLabel* Label_Ranges_RangeXs_Value = nullptr;
    QLabel* Label_Ranges_RangeXe = nullptr;
    QLabel* Label_Ranges_RangeXe_Value = nullptr;
};

} // namespace zq455
