/*
 * Drives one calibration of the connected sensor and records it in the archive. The pipeline runs:
 * sequencer-stepped run or loaded data, then computed tables, then the assembled transmit table,
 * then an archive entry, then the send, the check and the store. Each operation returns a
 * TWorkflowOutcome whose message carries any refusal. The members `run`,
 * `computed`/`computed_sent` and `working` carry state between calls: Send refuses unless Compute
 * succeeded on the current data, and Store and Check act on whatever `working` says was last sent.
 * A TPhaseScope wraps each operation, so Phase() and the observer follow nested work.
 */
#include "calibration/CalibrationSession.h"

#include "calibration/DataFile.h"
#include "calibration/TableComputation.h"
#include "calibration/TransmitTable.h"
#include "link/ResultCodes.h"
#include "sensor/ParameterMap.h"
#include "sensor/Zq455interface.h"

#include <algorithm>

namespace zq455 {
namespace {

// The transmit table split into 4096-value blocks. With the 1024 x 640 size SendTable's message
// names, 655360 / 4096 = 160, the count WorkingTableText prints.
constexpr uint32_t TABLE_BLOCKS = size_t{CALIBR_TRANS_ROWS} * CALIBR_COLUMNS / 4096;
constexpr uint8_t HOME_BIT = 0x10;

// Starts the stage on its way home without waiting: the drive runs on its own link while the
// table goes to the sensor, and the check that follows finds it there. A fault here is left
// for the check to meet.
void StartHome(TMotorInterface* motor) {
    // StartHome reports no fault to its caller; every failure simply ends it.
    uint8_t status = 0;
    uint8_t status2 = 0;
    // Returns when there is no motor, its link is closed, the first status read fails, or HOME_BIT
    // is set in that status.
    if (!motor || !motor->IsOpen() || motor->GetStatus(status) || (status & HOME_BIT) != 0)
        return;
    // Init is called only when the second status read succeeds (returns 0); its own result is
    // dropped.
    if (motor->GetStatus2(status2) == 0)
        motor->Init();
}

// The order and keys here become the archive entry's edits and the check report's edits, so
// changing them changes what those records hold.
std::vector<std::pair<std::string, std::string>> EditPairs(const TTableEditTexts& edits) {
    return {{"x_left", edits.x_left},
            {"x_right", edits.x_right},
            {"zero_left", edits.zero_left},
            {"zero_right", edits.zero_right}};
}

// "the sensor: Packet error", the code's message without its full stop, to go inside a sentence.
std::string FaultText(uint32_t sensor_result, uint32_t motor_result) {
    // With both codes zero, the run ended without a device error, as EndRun does when the
    // sequencer stops short of a whole capture.
    if (!sensor_result && !motor_result)
        return "the stage: it did not reach its next step";
    // A sensor code takes precedence when both are set. Example: "Packet error." loses its final
    // '.' and becomes "the sensor: Packet error".
    std::string message = ResultMessage(sensor_result ? sensor_result : motor_result);
    if (!message.empty() && message.back() == '.')
        message.pop_back();
    return (sensor_result ? "the sensor: " : "the motor driver: ") + message;
}

} // namespace

// The phase while an operation runs, announced; the one before it again however it ends.
struct TCalibrationSession::TPhaseScope {
    // The session whose phase is changed. The scope must not outlive it.
    TCalibrationSession& session;
    // Captured at construction, so nested scopes unwind in order. For example, Calibrate sets
    // Calibrating, Run sets Running, and leaving Run restores Calibrating rather than Idle.
    const TSessionPhase before;
    TPhaseScope(TCalibrationSession& s, TSessionPhase p) : session(s), before(s.phase) { Set(p); }
    // Runs on every exit path, including early returns, so Phase() never stays stuck in an
    // operation's phase.
    ~TPhaseScope() { Set(before); }
    void Set(TSessionPhase p) {
        session.phase = p;
        // Every change, the restore included, is announced, so an observer sees two PhaseChanged
        // calls per scope.
        if (session.observer)
            session.observer->PhaseChanged();
    }
};

std::string RunStatusText(const TRunStatus& run) {
    const std::string of = " of " + std::to_string(CALIBR_STEPS);
    switch (run.end) {
    case TRunEnd::None:
        return "No run yet";
    case TRunEnd::Running:
        // `steps` counts completed steps, so the step under way is steps + 1. For example, 57 done
        // reads "Step 58 of 500".
        return "Step " + std::to_string(run.steps + 1) + of;
    case TRunEnd::Whole:
        return "Step " + std::to_string(CALIBR_STEPS) + of + ", done";
    case TRunEnd::Stopped:
        // Example with steps = 57: "Stopped at step 58 of 500; the 57 steps before are kept,
        // marked partial".
        return "Stopped at step " + std::to_string(run.steps + 1) + of + "; the " + std::to_string(run.steps) +
               " steps before are kept, marked partial";
    case TRunEnd::Fault:
        return "Stopped at step " + std::to_string(run.steps + 1) + of + ", cut by " +
               FaultText(run.sensor_result, run.motor_result) + "; the " + std::to_string(run.steps) +
               " steps before are kept, marked partial";
    case TRunEnd::File:
        // Whole() for a file needs steps >= CALIBR_STEPS. LoadData sets that only when the file
        // held the full data size.
        return "Data loaded from " + run.file + (run.Whole() ? "" : ": not a whole run");
    }
    return {};
}

TWorkflowDevices SensorDevices(TZQ455Interface& sensor, TMotorInterface* motor, TSleepFunction sleep) {
    TWorkflowDevices devices;
    // The lambdas capture this raw pointer, so the sensor object must outlive the returned devices
    // and any session holding them.
    TZQ455Interface* s = &sensor;
    devices.motor = motor;
    devices.read_frame = [s](uint16_t* values, uint32_t capacity, uint32_t& count) {
        return s->ReadCalibrData(values, capacity, count);
    };
    devices.read_profile = [s](uint16_t* values, uint32_t capacity, uint16_t& pairs) {
        // GetResult's status byte is read into a local and discarded; only the call's return code
        // and the pairs count reach the caller.
        uint8_t result_status = 0;
        return s->GetResult(result_status, pairs, values, capacity);
    };
    devices.transmit = [s](const uint16_t* values, uint32_t count, const TTransferProgress& progress) {
        return s->TransmitTable(values, count, progress);
    };
    devices.save_table = [s](const TTransferProgress& progress) { return s->SaveTable(progress); };
    devices.sleep = std::move(sleep);
    return devices;
}

TCalibrationSession::TCalibrationSession(TWorkflowDevices devices_value, std::string data_directory_value,
                                         std::string archive_url_value)
    : devices(std::move(devices_value)), data_directory(std::move(data_directory_value)),
      archive_url(std::move(archive_url_value)),
      state(std::make_unique<TCalibrationState>()) {
    // Dereferences devices.motor, so a session needs a motor at construction. The callbacks
    // capture `this` and read `devices` and `identity` on each call, so a later SensorConnected
    // reaches the sequencer. The class is non-copyable, which keeps `this` valid.
    sequencer = std::make_unique<TCalibrationSequencer>(
        *state, *devices.motor, [this](uint16_t* v, uint32_t c, uint32_t& n) { return devices.read_frame(v, c, n); },
        [this] { return identity[IDENTITY_RANGE_Z]; });
    // Routed through the session so the sequencer waits with the same sleep as Run's loop.
    sequencer->Sleep = [this](uint32_t ms) { devices.sleep(ms); };
}

TCalibrationSession::~TCalibrationSession() = default;

bool TCalibrationSession::Continue(TWorkflowPhase p, unsigned done, unsigned total) {
    // Without an observer nothing can ask to stop, so every operation runs to its end.
    return !observer || observer->Progress(p, done, total);
}

void TCalibrationSession::SetWorking(const TWorkingTable& table) {
    working = table;
    // Any change of the working table drops the kept check. Store then no longer rewrites a
    // certificate from a check of another table.
    working_check_valid = false;
    if (observer)
        observer->WorkingTableChanged();
}

void TCalibrationSession::SensorConnected(const std::array<uint16_t, 8>& id) {
    identity = id;
    // Resets to a default-constructed table, so earlier sends, verdicts and archive ids no longer
    // apply to this sensor.
    SetWorking({});
}

void TCalibrationSession::SensorLost(uint32_t sensor_result) {
    if (Running()) {
        run.end = TRunEnd::Fault;
        // Setting Fault makes Running() false, so later RunTick calls leave `run` alone.
        run.sensor_result = sensor_result;
    }
    // What the sensor holds after a fault is not known any more.
    if (working.delivery != TTableDelivery::NotSent && (!working.verdict.empty() || working_check_valid)) {
        TWorkingTable unknown = working;
        unknown.verdict.clear();
        SetWorking(unknown);
    }
}

// ---------------------------------------------------------------------------------------------
// The run

bool TCalibrationSession::StartRun(int32_t begin_um) {
    // A new run invalidates tables computed from earlier data, so Send will refuse until Compute
    // runs again.
    computed = false;
    run = {};
    if (!sequencer->StartCalibration(begin_um)) {
        // A start that fails in the motor leaves steps at 0 and no rearm, so Run's loop never
        // starts.
        run.end = TRunEnd::Fault;
        run.motor_result = sequencer->Motor_Result;
        return false;
    }
    run.end = TRunEnd::Running;
    return true;
}

void TCalibrationSession::EndRun() {
    // Read before judging, so the status reports how far the sequencer got even on a fault.
    run.steps = state->Calibr_Step_Index;
    if (sequencer->Motor_Result) {
        run.end = TRunEnd::Fault;
        run.motor_result = sequencer->Motor_Result;
    } else if (sequencer->Tag == CALIBR_TAG_CAPTURE && run.steps >= CALIBR_STEPS) {
        run.end = TRunEnd::Whole;
    } else {
        run.end = TRunEnd::Fault;
    }
}

TCalibrTick TCalibrationSession::RunTick() {
    const TCalibrTick tick = sequencer->Tick();
    // Ticks that are not part of a run, such as moves from the stage's buttons, are stepped here
    // but leave `run` untouched.
    if (!Running())
        return tick;
    run.steps = state->Calibr_Step_Index;
    // A sensor fault marks the run but does not call EndRun. The tick's rearm is still returned,
    // so Run keeps stepping until the sequencer stops.
    if (tick.sensor_result) {
        run.end = TRunEnd::Fault;
        run.sensor_result = tick.sensor_result;
    } else if (!tick.rearm) {
        EndRun();
    }
    return tick;
}

void TCalibrationSession::StopRun() {
    if (!Running())
        return;
    run.steps = state->Calibr_Step_Index;
    // No motor call is made here. The move under way finishes by itself, and since Running() is
    // now false, later ticks no longer update steps.
    run.end = TRunEnd::Stopped;
}

TWorkflowOutcome TCalibrationSession::Run(int32_t begin_um) {
    TPhaseScope scope(*this, TSessionPhase::Running);
    TWorkflowOutcome outcome;
    bool rearm = StartRun(begin_um);
    while (rearm) {
        // Checked before each tick, so a stop request takes effect between ticks with the count of
        // completed steps.
        if (!Continue(TWorkflowPhase::Run, state->Calibr_Step_Index, CALIBR_STEPS)) {
            StopRun(); // the move under way ends by itself
            outcome.cancelled = true;
            return outcome;
        }
        // One millisecond between ticks: the sequencer is polled, not waited on.
        devices.sleep(1);
        rearm = RunTick().rearm;
    }
    // A last report of the final count. Its answer is ignored because the run has already ended.
    Continue(TWorkflowPhase::Run, state->Calibr_Step_Index, CALIBR_STEPS);
    outcome.sensor_result = run.sensor_result;
    outcome.motor_result = run.motor_result;
    // Only an end without device codes and short of a whole run gets a message, e.g. "Stopped at
    // step 500 of 500, cut by the stage: it did not reach its next step; the 499 steps before are
    // kept, marked partial.". A cancelled run returned earlier with no message.
    if (!outcome.sensor_result && !outcome.motor_result && !run.Whole())
        outcome.message = RunStatusText(run) + ".";
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Data and tables

TCalibrResult TCalibrationSession::LoadData(const std::string& path) {
    size_t loaded = 0;
    const TCalibrResult r = LoadDataFile(*state, path, loaded);
    // A file error that loaded nothing leaves the previous data, tables and run status as they
    // were. A partial load replaces them and is reported as a File with its step count.
    if (r.status == TCalibrStatus::FileError && loaded == 0)
        return r;
    computed = false;
    run = {};
    run.end = TRunEnd::File;
    run.file = path;
    // Data from a file are a whole run only when the file held all 500 steps of every column.
    run.steps = loaded == CALIBR_DATA_BYTES ? CALIBR_STEPS : StepsWithValues(*state);
    return r;
}

TCalibrResult TCalibrationSession::SaveData(const std::string& path) const {
    return SaveDataFile(*state, path);
}

TCalibrResult TCalibrationSession::DataConcern() const {
    if (StepsWithValues(*state) == 0)
        return {TCalibrStatus::NoData,
                "The data hold no captured step: there is nothing to compute a table from. Run the "
                "calibration or load a .dtf file first."};
    return {};
}

std::string TCalibrationSession::PartialRunConcern() const {
    // No run and no load means no status to doubt, so no question is asked.
    if (run.end == TRunEnd::None || run.Whole())
        return {};
    return "The data hold only " + std::to_string(run.steps) +
           " of 500 steps of a run (a run that was stopped or failed, or a short file).";
}

TCalibrResult TCalibrationSession::Compute(const TTableEditTexts& edits, TTableMethod method) {
    TPhaseScope scope(*this, TSessionPhase::Computing);
    TTableParams params;
    // Edits are validated against the sensor's Z and XEMR ranges from `identity`, then the data
    // are checked for content, then the tables are calculated. The first failure stops the chain.
    TCalibrResult r = ValidateTableEdits(edits, identity[IDENTITY_RANGE_Z], identity[IDENTITY_RANGE_XEMR], params);
    if (r.Ok())
        r = DataConcern();
    if (r.Ok())
        r = Calculate(*state, params, method);
    // `computed` is true only when all three steps succeeded. computed_method is set even on
    // failure, but Send only reads it once `computed` is true.
    computed = r.Ok();
    // Freshly computed tables have not gone out yet, so StoreConcern warns until a send.
    computed_sent = false;
    computed_method = TableMethodName(method);
    return r;
}

TWorkflowOutcome TCalibrationSession::Send(const TTableEditTexts& edits, TTableMethod method) {
    TWorkflowOutcome outcome;
    outcome.phase = TWorkflowPhase::Archive;
    uint16_t xl = 0;
    uint16_t xr = 0;
    TCalibrResult r = ValidateXLimits(edits.x_left, edits.x_right, xl, xr);
    if (r.Ok())
        r = DataConcern();
    // Prevents sending a transmit table assembled from tables older than the current data, since
    // Compute's result is the only source Send trusts.
    if (r.Ok() && !computed)
        r = {TCalibrStatus::InvalidInput, "Calculate the tables from these data first: the tables in memory "
                                          "do not come from them."};
    if (!r.Ok()) {
        outcome.message = r.message;
        outcome.no_data = r.status == TCalibrStatus::NoData;
        return outcome;
    }
    // Assembled only after every refusal, so a refused Send leaves the transmit table as it was.
    AssembleTransmitTable(*state, xl, xr);
    TArchiveEntry entry;
    entry.method = computed_method.empty() ? TableMethodName(method) : computed_method;
    entry.edits = EditPairs(edits);
    // A status of None counts as a full run. Otherwise a partial run records its step count in the
    // entry.
    entry.steps = run.Whole() || run.end == TRunEnd::None ? CALIBR_STEPS : run.steps;
    return ArchiveAndSend(std::move(entry));
}

TWorkflowOutcome TCalibrationSession::SendTable(const std::vector<uint16_t>& values, const std::string& origin) {
    TWorkflowOutcome outcome;
    // The size is checked before anything is copied. A wrong size changes neither state nor
    // archive.
    if (values.size() != size_t{CALIBR_TRANS_ROWS} * CALIBR_COLUMNS) {
        outcome.message = origin + ": not a 1024 x 640 table.";
        outcome.no_data = true;
        return outcome;
    }
    // Copied row-major over the transmit table, replacing what Send or Restore assembled.
    std::copy(values.begin(), values.end(), &state->Calibr_Table_Trans[0][0]);
    // The tables in `state` no longer match what will be sent, so computed_sent stays false and
    // StoreConcern gives no computed-but-unsent warning.
    computed = false;
    TArchiveEntry entry;
    entry.method = "file " + origin;
    return ArchiveAndSend(std::move(entry));
}

// Keeps what happened in the archive; a failed write is reported, but the sensor side is what
// it is: the message says the entry may be behind.
void TCalibrationSession::Record(TTableArchive& archive, TWorkflowOutcome& outcome) {
    // Without an entry in the archive there is nothing to update.
    if (!outcome.archived)
        return;
    const TCalibrResult r = archive.Update(outcome.entry);
    // An earlier message is kept over the archive's, so the first failure of an operation is the
    // one reported.
    if (!r.Ok() && outcome.message.empty())
        outcome.message = r.message + " The archive entry " + outcome.entry.id + " may not say all that happened.";
}

TWorkflowOutcome TCalibrationSession::ArchiveAndSend(TArchiveEntry entry) {
    TWorkflowOutcome outcome;
    outcome.phase = TWorkflowPhase::Archive;
    outcome.entry = std::move(entry);
    // A fresh archive object per operation, built from the directory and the current identity.
    TTableArchive archive = Archive();
    {
        TPhaseScope scope(*this, TSessionPhase::Archiving);
        // The progress answer is ignored: archiving is one step and is not cancelled.
        Continue(TWorkflowPhase::Archive, 0, 1);
        if (TCalibrResult r = archive.Add(*state, Now(), outcome.entry); !r.Ok()) {
            // The archive entry must exist before the first block goes out. If writing it fails,
            // the sensor is left untouched.
            outcome.message = r.message + " Nothing was sent to the sensor.";
            return outcome;
        }
    }
    outcome.archived = true;
    SendPhase(archive, outcome);
    if (!outcome.Failed())
        outcome.phase = TWorkflowPhase::Done;
    return outcome;
}

void TCalibrationSession::SendPhase(TTableArchive& archive, TWorkflowOutcome& outcome) {
    TPhaseScope scope(*this, TSessionPhase::Sending);
    outcome.phase = TWorkflowPhase::Send;
    // Homing starts before the transfer so the stage moves while the table goes out.
    StartHome(devices.motor);
    uint32_t done = 0;
    Continue(TWorkflowPhase::Send, 0, TABLE_BLOCKS);
    const uint32_t code = devices.transmit(&state->Calibr_Table_Trans[0][0], TABLE_BLOCKS * 4096,
                                           [&](uint32_t blocks, uint32_t total) {
                                               // Remembers the last block count reported. After a
                                               // failure it is what the entry records as sent.
                                               done = blocks;
                                               // Continue's answer is not passed to the transfer,
                                               // so a stop request does not cut a send.
                                               Continue(TWorkflowPhase::Send, blocks, total);
                                           });
    // Blocks that went out before a failure stay in the sensor: it holds part of the new table.
    outcome.entry.delivery = code == 0 ? TTableDelivery::Whole : TTableDelivery::Partly;
    outcome.entry.blocks_sent = code == 0 ? TABLE_BLOCKS : done;
    outcome.sensor_result = code;
    // After SendTable, `computed` is false, so computed_sent is false too and StoreConcern stays
    // silent about computed tables.
    computed_sent = computed;
    // The sensor's working table now has no verdict and counts as a whole run only when the entry
    // holds at least CALIBR_STEPS steps. SetWorking also drops any kept check.
    SetWorking({outcome.entry.delivery, outcome.entry.blocks_sent, "", outcome.entry.steps >= CALIBR_STEPS,
                outcome.entry.id});
    Record(archive, outcome);
}

// ---------------------------------------------------------------------------------------------
// Store, check, restore

std::string TCalibrationSession::StoreConcern() const {
    std::string concern = SaveTableConcern(working);
    // Tables calculated after the last send are not what the sensor would store.
    if (computed && !computed_sent && working.delivery != TTableDelivery::NotSent)
        concern = "The tables calculated last were not sent: the sensor would store " + WorkingTableText() +
                  ". " + concern;
    return concern;
}

std::string TCalibrationSession::WorkingTableText() const {
    if (working.delivery == TTableDelivery::NotSent)
        return "the table it held at Connect (nothing sent since)";
    std::string text = "entry " + (working.archive_id.empty() ? std::string("(not archived)") : working.archive_id) +
                       " (sent " +
                       (working.delivery == TTableDelivery::Whole
                            ? std::string("whole")
                            : "partly, " + std::to_string(working.blocks_sent) + " of 160 blocks") +
                       ", ";
    // Example: "entry X (sent partly, 37 of 160 blocks, not checked)", where X is the archive id.
    text += working.verdict.empty() ? "not checked)" : "check: " + working.verdict + ")";
    return text;
}

void TCalibrationSession::StorePhase(TTableArchive& archive, TWorkflowOutcome& outcome) {
    TPhaseScope scope(*this, TSessionPhase::Storing);
    outcome.phase = TWorkflowPhase::Save;
    // 40000 is only the opening total; the device's progress callback supplies its own totals
    // afterwards.
    Continue(TWorkflowPhase::Save, 0, 40000);
    outcome.sensor_result =
        devices.save_table([this](uint32_t done, uint32_t total) { Continue(TWorkflowPhase::Save, done, total); });
    if (outcome.sensor_result != 0)
        return;
    outcome.stored = true;
    outcome.entry.stored_at = Now();
    Record(archive, outcome);
}

TWorkflowOutcome TCalibrationSession::Store() {
    TWorkflowOutcome outcome;
    TTableArchive archive = Archive();
    // If the id is no longer found, `archived` stays false and the store is not recorded in any
    // entry.
    if (!working.archive_id.empty())
        if (std::optional<TArchiveEntry> entry = archive.Find(working.archive_id)) {
            outcome.entry = *entry;
            outcome.archived = true;
        }
    StorePhase(archive, outcome);
    if (!outcome.stored)
        return outcome;
    // The certificate says whether the sensor stored the table: written again now that it did.
    if (!outcome.entry.certificate.empty() && working_check_valid)
        WriteDocuments(archive, working_check.result, outcome);
    if (outcome.message.empty())
        outcome.phase = TWorkflowPhase::Done;
    return outcome;
}

void TCalibrationSession::WriteDocuments(TTableArchive& archive, const TVerifyResult& result,
                                         TWorkflowOutcome& outcome) {
    // Without a writer, or without an entry, no documents are written and nothing is recorded.
    if (!write_documents || !outcome.archived)
        return;
    const std::string report = archive.EntryFile(outcome.entry.id, ARCHIVE_REPORT_FILE);
    if (TCalibrResult r = write_documents(archive, report, working_check_info, result, outcome.entry); !r.Ok())
        outcome.message = r.message;
    // Recorded even when the writer failed. The writer's message is already set, so Record adds
    // none of its own.
    Record(archive, outcome);
}

void TCalibrationSession::RecordCheck(const TVerifySettings& settings,
                                      const std::vector<std::pair<std::string, std::string>>& edits,
                                      TTableArchive& archive, TWorkflowOutcome& outcome) {
    TPhaseScope scope(*this, TSessionPhase::Checking);
    outcome.phase = TWorkflowPhase::Check;
    // Only a table this session sent has an entry to judge; what the sensor held at Connect has none.
    if (!outcome.archived && working.delivery != TTableDelivery::NotSent)
        if (std::optional<TArchiveEntry> entry = archive.Find(working.archive_id)) {
            outcome.entry = *entry;
            outcome.archived = true;
        }
    outcome.check = RunVerification(settings, identity[IDENTITY_RANGE_Z], identity[IDENTITY_RANGE_XEMR],
                                    *devices.motor, devices.read_profile, devices.sleep,
                                    [&](unsigned done, unsigned total) {
                                        return Continue(TWorkflowPhase::Check, done, total);
                                    });
    outcome.sensor_result = outcome.check.sensor_result;
    outcome.motor_result = outcome.check.motor_result;
    outcome.stage_stuck = outcome.check.stage_stuck;
    outcome.cancelled = outcome.check.cancelled;
    // A cancelled or faulted check stops here with `checked` false, and the working table is not
    // changed.
    if (!outcome.check.Finished())
        return;
    outcome.checked = true;
    const TVerifyResult& result = outcome.check.result;
    TVerifyReportInfo info;
    info.identity = identity;
    info.date_time = Now();
    info.settings = settings;
    info.edits = edits;
    if (working.delivery == TTableDelivery::NotSent)
        return;
    // Assigned directly rather than through SetWorking, so the check just kept stays valid and no
    // WorkingTableChanged is sent.
    working.verdict = result.passed ? "pass" : "fail";
    working_check = outcome.check;
    working_check_info = info;
    working_check_valid = true;
    if (!outcome.archived)
        return;
    outcome.entry.verdict = working.verdict;
    outcome.entry.z_field_error_um = result.figures.z_field_error_um;
    // CheckThenStore passes no edits; the entry's own edits then go into the report.
    if (info.edits.empty())
        info.edits = outcome.entry.edits;
    working_check_info = info;
    const std::string report = archive.EntryFile(outcome.entry.id, ARCHIVE_REPORT_FILE);
    if (TCalibrResult r = WriteVerifyReport(report, info, result); r.Ok())
        outcome.entry.report = ARCHIVE_REPORT_FILE;
    else
        outcome.message = r.message;
    // WriteDocuments records the entry itself. Otherwise Record runs here, so the verdict reaches
    // the archive either way.
    if (outcome.message.empty() && write_documents)
        WriteDocuments(archive, result, outcome);
    else
        Record(archive, outcome);
}

TWorkflowOutcome TCalibrationSession::Check(const TVerifySettings& settings, const TTableEditTexts& edits) {
    TWorkflowOutcome outcome;
    TTableArchive archive = Archive();
    RecordCheck(settings, EditPairs(edits), archive, outcome);
    if (!outcome.Failed())
        outcome.phase = TWorkflowPhase::Done;
    return outcome;
}

TWorkflowOutcome TCalibrationSession::CheckThenStore(const TVerifySettings& settings, bool save) {
    TWorkflowOutcome outcome;
    TTableArchive archive = Archive();
    // The store needs the sensor only: the stage comes home during it.
    TVerifySettings checking = settings;
    // With save, the check does not wait for the stage to come home, because the store that
    // follows needs only the sensor.
    checking.wait_for_home = !save;
    RecordCheck(checking, {}, archive, outcome);
    // An unfinished check or any message, such as a failed report, stops before the store.
    if (!outcome.checked || !outcome.message.empty())
        return outcome;
    // Only a passing check is stored. A failing check ends Done with nothing stored.
    if (save && outcome.check.result.passed) {
        StorePhase(archive, outcome);
        if (outcome.sensor_result != 0)
            return outcome;
        // The certificate says the table was stored.
        outcome.phase = TWorkflowPhase::Certificate;
        Continue(TWorkflowPhase::Certificate, 0, 1);
        WriteDocuments(archive, outcome.check.result, outcome);
    }
    if (outcome.message.empty())
        outcome.phase = TWorkflowPhase::Done;
    return outcome;
}

TWorkflowOutcome TCalibrationSession::Restore(const std::string& id) {
    TWorkflowOutcome outcome;
    outcome.phase = TWorkflowPhase::Archive;
    TTableArchive archive = Archive();
    const std::optional<TArchiveEntry> old = archive.Find(id);
    // An unknown id is refused before state is touched.
    if (!old) {
        outcome.message = archive.Folder() + ": no entry " + id + ".";
        return outcome;
    }
    // If loading fails, nothing is sent. How much of `state` the load changed depends on
    // LoadTable.
    if (TCalibrResult r = archive.LoadTable(id, *state); !r.Ok()) {
        outcome.message = r.message + " Nothing was sent to the sensor.";
        return outcome;
    }
    // The loaded table does not come from Compute, so Send from the current data stays refused
    // until Compute runs again.
    computed = false;
    run = {};
    run.end = TRunEnd::File;
    run.file = "archive entry " + id;
    run.steps = old->steps;
    TArchiveEntry entry;
    entry.method = old->method;
    entry.edits = old->edits;
    entry.steps = old->steps;
    // The new entry names its source, and the old entry is left as it was.
    entry.restored_from = id;
    return ArchiveAndSend(std::move(entry));
}

TWorkflowOutcome TCalibrationSession::Calibrate(const TWorkflowSettings& settings) {
    // Wraps the whole chain, so every inner scope returns to Calibrating and finally to the
    // previous phase.
    TPhaseScope scope(*this, TSessionPhase::Calibrating);
    TWorkflowOutcome outcome = Run(settings.begin_um);
    // A cancelled run, a device fault, or a partial run ending with a message stops the chain
    // before any table is computed.
    if (outcome.Failed())
        return outcome;
    outcome.phase = TWorkflowPhase::Compute;
    Continue(TWorkflowPhase::Compute, 0, 1);
    if (TCalibrResult r = Compute(settings.edits, settings.method); !r.Ok()) {
        outcome.message = r.message;
        outcome.no_data = r.status == TCalibrStatus::NoData;
        return outcome;
    }
    TArchiveEntry entry;
    entry.method = TableMethodName(settings.method);
    entry.edits = EditPairs(settings.edits);
    entry.steps = run.steps;
    if (!settings.send) {
        uint16_t xl = 0;
        uint16_t xr = 0;
        // The return is ignored because Compute already validated these edits. The x limits are
        // needed only to assemble the transmit table.
        ValidateXLimits(settings.edits.x_left, settings.edits.x_right, xl, xr); // Compute took them
        AssembleTransmitTable(*state, xl, xr);
        outcome.phase = TWorkflowPhase::Archive;
        outcome.entry = entry;
        // Without a send, the table is archived only. No working table changes and no check
        // follows.
        if (TCalibrResult r = Archive().Add(*state, Now(), outcome.entry); !r.Ok()) {
            outcome.message = r.message + " Nothing was sent to the sensor.";
            return outcome;
        }
        outcome.archived = true;
        outcome.phase = TWorkflowPhase::Done;
        return outcome;
    }
    // Send repeats its own checks and archives before sending. On any failure the check is
    // skipped.
    outcome = Send(settings.edits, settings.method);
    if (outcome.Failed() || !settings.check)
        return outcome;
    TVerifySettings verify = settings.verify;
    // The check starts from the same position as the run.
    verify.begin_um = settings.begin_um;
    return CheckThenStore(verify, settings.save);
}

std::string TCalibrationSession::NewestCertificate() const {
    const TTableArchive archive = Archive();
    std::vector<TArchiveEntry> entries;
    archive.List(entries);
    // Walks List's entries from the end and returns the file of the first that has a certificate.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (!it->certificate.empty())
            return archive.EntryFile(it->id, it->certificate);
    return {};
}

} // namespace zq455
