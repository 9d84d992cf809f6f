/*
 * Builds the bottom bar's six caption and value label pairs from one table and fills the value
 * labels from an identity word array or with "none" texts. ShowIdentity reads fixed indices of
 * that array and joins two 16-bit words into the serial number. ShowIdentityNone puts back the
 * same texts the constructor first gave the value labels, so a disconnected bar looks like a new
 * one.
 */
#include "IdentityBar.h"

#include "WidgetMaking.h"
#include "sensor/ParameterMap.h"

#include <QLabel>

namespace zq455 {

TIdentityBar::TIdentityBar(QWidget* parent) : QFrame(parent) {
    setObjectName("Panel_Ranges");
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    // Each entry ties a caption field and a value field to their object names, the caption text
    // and the value's text for no sensor; the loop writes each made label back through these
    // pointers.
    struct TCaption {
        QLabel** caption;
        const char* caption_name;
        const char* text;
        QLabel** value;
        const char* value_name;
        const char* none;
    };
    const TCaption captions[] = {
        {&Label_Ranges_Model, "Label_Ranges_Model", "Model:", &Label_Ranges_Model_Value,
         "Label_Ranges_Model_Value", "none"},
        {&Label_Ranges_Serial, "Label_Ranges_Serial", "Serial number:", &Label_Ranges_Serial_Value,
         "Label_Ranges_Serial_Value", "none"},
        {&Label_Ranges_Base, "Label_Ranges_Base", "Base distance:", &Label_Ranges_Base_Value,
         "Label_Ranges_Base_Value", "none mm"},
        {&Label_Ranges_RangeZ, "Label_Ranges_RangeZ", "Measuring range Z:", &Label_Ranges_RangeZ_Value,
         "Label_Ranges_RangeZ_Value", "none mm"},
        {&Label_Ranges_RangeXs, "Label_Ranges_RangeXs", "Measuring range Xsmr:", &Label_Ranges_RangeXs_Value,
         "Label_Ranges_RangeXs_Value", "none mm"},
        {&Label_Ranges_RangeXe, "Label_Ranges_RangeXe", "Measuring range Xemr:", &Label_Ranges_RangeXe_Value,
         "Label_Ranges_RangeXe_Value", "none mm"},
    };
    // Three columns of two: model and serial, base and Z range, the two X ranges.
    for (int k = 0; k < 6; ++k) {
        // Even entries go on the top row and odd ones below, two to a column: k = 3 (Z range)
        // gives x = 10 + 290 = 300 and y = 8 + 19 = 27, under the base distance. Its value label
        // starts at 442, two pixels past the 140-wide caption.
        const int x = 10 + (k / 2) * 290;
        const int y = 8 + (k % 2) * 19;
        *captions[k].caption = MakeLabel(this, captions[k].caption_name, captions[k].text, x, y, 140);
        *captions[k].value = MakeLabel(this, captions[k].value_name, captions[k].none, x + 142, y, 130);
    }
}

void TIdentityBar::ShowIdentityNone() {
    Label_Ranges_Model_Value->setText("none");
    Label_Ranges_Serial_Value->setText("none");
    // The four distance labels keep their unit even when empty, matching the "none mm" the
    // constructor set.
    for (QLabel* label : {Label_Ranges_Base_Value, Label_Ranges_RangeZ_Value, Label_Ranges_RangeXs_Value,
                          Label_Ranges_RangeXe_Value})
        label->setText("none mm");
}

void TIdentityBar::ShowIdentity(const uint16_t* id) {
    Label_Ranges_Model_Value->setText(QString::number(id[IDENTITY_DEVICE_TYPE]));
    Label_Ranges_Serial_Value->setText(
        QString::number(static_cast<uint32_t>(id[IDENTITY_SERIAL_HI]) * 65536u + id[IDENTITY_SERIAL_LO]));
    Label_Ranges_Base_Value->setText(QString::number(id[IDENTITY_BASE_DISTANCE]) + " mm");
    Label_Ranges_RangeZ_Value->setText(QString::number(id[IDENTITY_RANGE_Z]) + " mm");
    Label_Ranges_RangeXs_Value->setText(QString::number(id[IDENTITY_RANGE_XSMR]) + " mm");
    Label_Ranges_RangeXe_Value->setText(QString::number(id[IDENTITY_RANGE_XEMR]) + " mm");
}

} // namespace zq455
