#pragma once
// The records of a whole calibration (home and the run, the tables, the archive entry, the
// transfer, the check and, only when the check passed, the store in FLASH) as
// TCalibrationSession runs it for the window's "Calibrate..." and `zq455 calibrate`.
//
// What reaches the sensor is written into the archive entry as it happens, so after a fault
// in any phase the entry says whether the sensor holds nothing new, part of the table or the
// whole of it, and nothing is marked stored that the sensor did not confirm.

#include "calibration/CalibrationRun.h"
#include "calibration/TableArchive.h"
#include "calibration/TableComputation.h"
#include "calibration/TableEdits.h"
#include "calibration/VerificationReport.h"
#include "calibration/VerificationRun.h"
#include "link/Pause.h"
#include "motor/Motorinterface.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace zq455 {

// What the tool knows of the sensor's working table since Connect. The sensor cannot be
// asked, so this is all there is to judge a "Save table" by.
struct TWorkingTable {
    TTableDelivery delivery = TTableDelivery::NotSent;
    uint32_t blocks_sent = 0;
    std::string verdict;    // the check since the last transfer: "", "pass" or "fail"
    bool whole_run = true;  // the table came from the data of a whole run
    std::string archive_id; // its archive entry, "" when it was not archived
};

// "" when "Save table" may store the working table without asking; otherwise why not, as
// one sentence for the question the window asks.
std::string SaveTableConcern(const TWorkingTable& table);

enum class TWorkflowPhase : uint8_t { Run, Compute, Archive, Send, Check, Save, Certificate, Done };

// "run", "compute", "archive", "send", "check", "save", "certificate", "done".
const char* WorkflowPhaseName(TWorkflowPhase phase);

struct TWorkflowSettings {
    int32_t begin_um = 22000;
    TTableEditTexts edits;
    TTableMethod method = TTableMethod::Fitted;
    bool send = true;
    bool check = true;
    bool save = true; // stores only after a passing check
    TVerifySettings verify;
};

struct TWorkflowDevices {
    TMotorInterface* motor = nullptr;
    TCalibrFrameReader read_frame;
    TProfileReader read_profile;
    std::function<uint32_t(const uint16_t* values, uint32_t count,
                           const std::function<void(uint32_t done, uint32_t total)>& progress)>
        transmit;
    // The 40 s store; `progress` hears of the time waited (ms of 40 000).
    std::function<uint32_t(const std::function<void(uint32_t done, uint32_t total)>& progress)> save_table;
    TSleepFunction sleep = SleepMilliseconds;
};

struct TWorkflowOutcome {
    TWorkflowPhase phase = TWorkflowPhase::Run; // where it ended (Done when all went through)
    uint32_t sensor_result = 0;
    uint32_t motor_result = 0;
    bool stage_stuck = false;
    bool cancelled = false;
    std::string message; // a file or an input refused, naming it
    bool no_data = false; // refused: the data hold no captured step
    bool archived = false;
    TArchiveEntry entry;
    TVerifyOutcome check;
    bool checked = false; // the check ran to its end and judged
    bool stored = false;
    bool Failed() const {
        return sensor_result != 0 || motor_result != 0 || stage_stuck || cancelled || !message.empty();
    }
};

} // namespace zq455
