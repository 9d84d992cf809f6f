/*
 * Runs the offline compute chain on the given state. It parses RZ and XE, validates the edits,
 * loads the .dtf, computes the Z and X tables, assembles the transmit table and writes it, then
 * optionally writes the two lookup tables into one more file. Each stage sets the caller's stage
 * marker before it can fail, so a refusal tells where it stopped. No file is written before the
 * inputs and the data are accepted.
 */
#include "calibration/OfflineCompute.h"

#include "calibration/DataFile.h"
#include "calibration/TableComputation.h"
#include "calibration/TransmitTable.h"

#include <charconv>

namespace zq455 {

// Accepts only a complete decimal text in 0..65535. An empty text, a sign, trailing characters as
// in "12mm", or a value such as 70000 returns false and leaves `value` untouched.
static bool ParseRange(const std::string& text, uint16_t& value) {
    unsigned parsed = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || parsed > 65535)
        return false;
    value = static_cast<uint16_t>(parsed);
    return true;
}

TCalibrResult ComputeOffline(const TOfflineCompute& request, TCalibrationState& state, TComputeStage* stage) {
    TComputeStage ignored = TComputeStage::Inputs;
    // Without a caller's pointer the stage goes to a local, so the rest of the function never has
    // to test for null.
    TComputeStage& at = stage ? *stage : ignored;
    at = TComputeStage::Inputs;
    uint16_t rz = 0;
    uint16_t xe = 0;
    if (!ParseRange(request.rz, rz))
        return {TCalibrStatus::InvalidInput,
                "--rz: \"" + request.rz + "\" is not a whole number of mm (0..65535)."};
    if (!ParseRange(request.xe, xe))
        return {TCalibrStatus::InvalidInput,
                "--xe: \"" + request.xe + "\" is not a whole number of mm (0..65535)."};
    TTableParams params;
    TCalibrResult r = ValidateTableEdits(request.edits, rz, xe, params);
    if (!r.Ok())
        return r;

    size_t loaded = 0;
    at = TComputeStage::Reading;
    r = LoadDataFile(state, request.dtf_path, loaded);
    // A short file or a file without a captured step is a fault of the contents and is marked
    // Data. Any other read failure stays at Reading.
    if (r.status == TCalibrStatus::PartialLoad || (r.Ok() && StepsWithValues(state) == 0))
        at = TComputeStage::Data;
    if (r.status == TCalibrStatus::PartialLoad)
        return {TCalibrStatus::FileError, r.message + " A calibration data file has " +
                                              std::to_string(CALIBR_DATA_BYTES) +
                                              " bytes; nothing was computed."};
    if (!r.Ok())
        return r;
    // The same test as above, now deciding the result: a file that loaded whole but holds only
    // zeros is refused with NoData.
    if (StepsWithValues(state) == 0)
        return {TCalibrStatus::NoData, request.dtf_path + ": the data hold no captured step; no table was written."};

    at = TComputeStage::Data;
    r = Calculate(state, params, request.method);
    if (!r.Ok())
        return r;
    // The transmit table is assembled from the freshly computed Z and X tables, using the XL and
    // XR the edits gave.
    AssembleTransmitTable(state, params.xl, params.xr);
    at = TComputeStage::Writing;

    r = WriteLe16File(request.out_path, {std::span<const uint16_t>(&state.Calibr_Table_Trans[0][0],
                                                                   CALIBR_TRANS_ROWS * CALIBR_COLUMNS)});
    if (!r.Ok() || request.tables_path.empty())
        return r;
    // int16_t and uint16_t may alias; the files carry the two's complement bits.
    const size_t cells = size_t{CALIBR_COLUMNS} * CALIBR_ZSLOTS;
    // Two spans go into one file, Z then X, each 640 x 5120 cells. The out file has already been
    // written when this one is attempted.
    return WriteLe16File(
        request.tables_path,
        {std::span<const uint16_t>(reinterpret_cast<const uint16_t*>(&state.Calibr_Table_Z[0][0]), cells),
         std::span<const uint16_t>(reinterpret_cast<const uint16_t*>(&state.Calibr_Table_X[0][0]), cells)});
}

} // namespace zq455
