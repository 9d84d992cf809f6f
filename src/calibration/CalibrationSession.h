#pragma once
// One calibration of the connected sensor, whichever front end drives it: the CALIBRATION page
// and every `zq455` calibration command hold a TCalibrationSession and call it; neither keeps a
// rule or a flag of its own. It owns
//   - the run's data and how they came to be (a whole run, stopped by the user, cut by a fault,
//     or a file), and the moves of the stage's buttons;
//   - the tables, how they were computed (method, edits) and from which data;
//   - the sensor's working table since Connect: what was sent (whole or partly), its archive
//     entry and its check;
//   - the archive: every table is kept there before its first block is sent, because the sensor
//     cannot give its table back.
// Its phase is explicit (Phase()); progress goes to one observer, every refusal comes back as
// an outcome with its message. Plain C++: the devices come as calls, the pictures as a hook.

#include "calibration/CalibrationSequencer.h"
#include "calibration/CalibrationState.h"
#include "calibration/CalibrationWorkflow.h"
#include "calibration/TableArchive.h"
#include "calibration/VerificationReport.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zq455 {

class TZQ455Interface;

// What the session is doing; Idle between operations. Calibrating spans the whole calibration,
// the other phases stand inside it while they run.
enum class TSessionPhase : uint8_t { Idle, Calibrating, Running, Computing, Archiving, Sending, Checking, Storing };

// How the data in Calibr_Data came to be.
enum class TRunEnd : uint8_t { None, Running, Whole, Stopped, Fault, File };

struct TRunStatus {
    TRunEnd end = TRunEnd::None;
    unsigned steps = 0;         // steps captured (of a run) or holding values (of a file)
    uint32_t sensor_result = 0; // the fault that cut the run
    uint32_t motor_result = 0;
    std::string file; // the .dtf the data came from
    bool Whole() const { return (end == TRunEnd::Whole || end == TRunEnd::File) && steps >= CALIBR_STEPS; }
};

// One line on how the data came to be: "Step 500 of 500, done", "Cut at step 58 of 500 by the
// sensor: Read timeout.", ...
std::string RunStatusText(const TRunStatus& run);

// The session's devices as calls on the sensor's protocol object and the stage.
TWorkflowDevices SensorDevices(TZQ455Interface& sensor, TMotorInterface* motor,
                               TSleepFunction sleep = SleepMilliseconds);

// Hears of the session's progress. Every call may run the caller's event loop.
class TSessionObserver {
public:
    virtual ~TSessionObserver() = default;
    // Often in every phase; false asks to stop (a move, a transfer or a store under way ends first).
    virtual bool Progress(TWorkflowPhase phase, unsigned done, unsigned total) {
        (void)phase, (void)done, (void)total;
        return true;
    }
    // The sensor's working table changed (a send, a restore, a fault): a check shown is stale.
    virtual void WorkingTableChanged() {}
    // Phase() changed: an operation began or ended.
    virtual void PhaseChanged() {}
};

// Writes the map picture and the certificate of a check whose report is at `report_path`
// into the entry's folder and sets entry.certificate (src/report has the one the programs use).
using TDocumentWriter = std::function<TCalibrResult(const TTableArchive& archive, const std::string& report_path,
                                                    const TVerifyReportInfo& info, const TVerifyResult& result,
                                                    TArchiveEntry& entry)>;

class TCalibrationSession {
public:
    // `data_directory`: where the archive lives (DefaultDataDirectory() unless told otherwise).
    // `archive_url`: the archive's database (DefaultArchiveUrl(data_directory) when "").
    TCalibrationSession(TWorkflowDevices devices, std::string data_directory, std::string archive_url = "");
    ~TCalibrationSession();
    TCalibrationSession(const TCalibrationSession&) = delete;
    TCalibrationSession& operator=(const TCalibrationSession&) = delete;

    void SetObserver(TSessionObserver* observer) { this->observer = observer; }
    void SetDocumentWriter(TDocumentWriter writer) { write_documents = std::move(writer); }
    const std::string& DataDirectory() const { return data_directory; }

    // Connect: nothing is known of the sensor's working table. A fault: what it holds is not
    // known any more, and a run under way is cut by it.
    void SensorConnected(const std::array<uint16_t, 8>& identity);
    void SensorLost(uint32_t sensor_result);

    // The run, stepped by the caller (the window's timer) through RunTick, or whole by Run.
    // StartRun is false when nothing is to be stepped (a motor call failed: Motor_Result).
    bool StartRun(int32_t begin_um);
    TCalibrTick RunTick();
    void StopRun(); // the user's Stop: no further move; the steps so far are kept
    bool Running() const { return run.end == TRunEnd::Running; }
    TWorkflowOutcome Run(int32_t begin_um);
    // The stage's own buttons and its last status; their moves are stepped by RunTick too.
    TCalibrationSequencer& Stage() { return *sequencer; }

    TCalibrResult LoadData(const std::string& path);
    TCalibrResult SaveData(const std::string& path) const;

    // "" when the data make a whole run; else the question to ask before computing or sending.
    std::string PartialRunConcern() const;
    // Tables from the data; refused when no step holds a value.
    TCalibrResult Compute(const TTableEditTexts& edits, TTableMethod method);
    // The tables to the sensor: the edits checked, the transmit table assembled, kept in the
    // archive, then sent. Refused before anything is written when no step holds a value.
    TWorkflowOutcome Send(const TTableEditTexts& edits, TTableMethod method);
    // A 1024 x 640 table made elsewhere (a file), kept in the archive as `origin` and sent.
    TWorkflowOutcome SendTable(const std::vector<uint16_t>& values, const std::string& origin);
    // "" when "Save table" may store without asking; else why not, as one sentence.
    std::string StoreConcern() const;
    // The 40 s store of the working table; its entry says so, its certificate is written again.
    TWorkflowOutcome Store();
    // The check of the working table (or of whatever the sensor holds, when nothing was sent);
    // its report and certificate go into the table's entry.
    TWorkflowOutcome Check(const TVerifySettings& settings, const TTableEditTexts& edits);
    // The check and, when it passed and `save` asks for it, the store with a certificate that
    // says so: what "Calibrate..." and `zq455 archive restore --save` end with.
    TWorkflowOutcome CheckThenStore(const TVerifySettings& settings, bool save);
    // An archived table sent again as a new entry that names it.
    TWorkflowOutcome Restore(const std::string& id);
    // Run, tables, archive, send, check and, on a pass when asked, the store.
    TWorkflowOutcome Calibrate(const TWorkflowSettings& settings);

    TSessionPhase Phase() const { return phase; }
    const TRunStatus& RunStatus() const { return run; }
    const TWorkingTable& Working() const { return working; }
    // "not checked: the sensor holds 20261210-141535 (sent whole)", "nothing sent since Connect", ...
    std::string WorkingTableText() const;
    const std::array<uint16_t, 8>& Identity() const { return identity; }
    TTableArchive Archive() const { return TTableArchive(data_directory, identity, archive_url); }
    // The newest certificate of the sensor in the archive, "" when there is none.
    std::string NewestCertificate() const;

    TCalibrationState& State() { return *state; }
    // The archive entries' times ("YYYY-MM-DD HH:MM:SS"); tests pin it.
    std::function<std::string()> Now = NowText;

private:
    struct TPhaseScope;
    bool Continue(TWorkflowPhase phase, unsigned done, unsigned total);
    TCalibrResult DataConcern() const;
    TWorkflowOutcome ArchiveAndSend(TArchiveEntry entry);
    void SendPhase(TTableArchive& archive, TWorkflowOutcome& outcome);
    void RecordCheck(const TVerifySettings& settings, const std::vector<std::pair<std::string, std::string>>& edits,
                     TTableArchive& archive, TWorkflowOutcome& outcome);
    void StorePhase(TTableArchive& archive, TWorkflowOutcome& outcome);
    void WriteDocuments(TTableArchive& archive, const TVerifyResult& result, TWorkflowOutcome& outcome);
    void Record(TTableArchive& archive, TWorkflowOutcome& outcome);
    void EndRun();
    void SetWorking(const TWorkingTable& table);

    TWorkflowDevices devices;
    std::string data_directory;
    std::string archive_url;
    std::array<uint16_t, 8> identity{};
    std::unique_ptr<TCalibrationState> state;
    std::unique_ptr<TCalibrationSequencer> sequencer;
    TSessionObserver* observer = nullptr;
    TDocumentWriter write_documents;
    TSessionPhase phase = TSessionPhase::Idle;
    TRunStatus run;
    // The tables in `state` and what they came from; `sent` once they went to the sensor.
    bool computed = false;
    bool computed_sent = false;
    std::string computed_method;
    TWorkingTable working;
    TVerifyOutcome working_check;
    TVerifyReportInfo working_check_info;
    bool working_check_valid = false;
};

} // namespace zq455
