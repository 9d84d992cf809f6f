/*
 * Allocates the calibration arrays on the heap, zero-filled, and counts how many stage steps of
 * the raw data hold any captured value.
 */
#include "calibration/CalibrationState.h"

namespace zq455 {

// make_unique value-initialises: the arrays start at 0 like the window's other state.
TCalibrationState::TCalibrationState()
    : Calibr_Data(std::make_unique<uint16_t[][CALIBR_STEPS]>(CALIBR_COLUMNS)),
      Calibr_Hits(std::make_unique<uint8_t[]>(CALIBR_COLUMNS)),
      Calibr_Centres(std::make_unique<uint16_t[][CALIBR_STEPS]>(CALIBR_COLUMNS)),
      Calibr_Table_Z(std::make_unique<int16_t[][CALIBR_ZSLOTS]>(CALIBR_COLUMNS)),
      Calibr_Table_X(std::make_unique<int16_t[][CALIBR_ZSLOTS]>(CALIBR_COLUMNS)),
      Calibr_Table_Trans(std::make_unique<uint16_t[][CALIBR_COLUMNS]>(CALIBR_TRANS_ROWS)) {}

// A step counts once, however many columns hold a value there, because the inner loop stops at its
// first non-zero column. The walk goes step by step across columns, although the data are stored
// column by column.
unsigned StepsWithValues(const TCalibrationState& state) {
    unsigned steps = 0;
    for (unsigned step = 0; step < CALIBR_STEPS; ++step)
        for (unsigned column = 0; column < CALIBR_COLUMNS; ++column)
            if (state.Calibr_Data[column][step] != 0) {
                ++steps;
                break;
            }
    return steps;
}

} // namespace zq455
