// The calibration session against the virtual sensor and stage, unpaced: the whole calibration
// with a device killed in each phase (where it stops, what the archive entry says reached the
// sensor, nothing marked stored that the sensor did not confirm), an archive that cannot be
// written, and the rules of the data and the sensor's working table.

#include "calibration/CalibrationSession.h"
#include "calibration/TableArchive.h"
#include "support/ClosedLoopRig.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zq455;
using namespace zq455::test;

namespace {

enum class TKill : uint8_t { None, Sensor, Motor };

struct TPhaseFault {
    const char* name;
    TKill kill;
    TWorkflowPhase at; // the device dies when this phase reports its first progress
    TWorkflowPhase ends;
    bool archived;
    TTableDelivery delivery;
    const char* verdict;
    bool stored;
};

// The session's progress as a test drives it.
struct TObserver : TSessionObserver {
    std::function<bool(TWorkflowPhase, unsigned)> progress = [](TWorkflowPhase, unsigned) { return true; };
    unsigned changes = 0;
    bool Progress(TWorkflowPhase phase, unsigned done, unsigned) override { return progress(phase, done); }
    void WorkingTableChanged() override { ++changes; }
};

// A session on the rig, connected, its archive in `folder`, its clock at one second.
std::unique_ptr<TCalibrationSession> MakeSession(TClosedLoopRig& rig, const std::string& data, TObserver& observer) {
    auto session = std::make_unique<TCalibrationSession>(rig.Devices(), data);
    session->Now = [] { return std::string("2026-12-10 10:42:07"); };
    session->SetObserver(&observer);
    session->SetDocumentWriter([](const TTableArchive&, const std::string&, const TVerifyReportInfo&,
                                  const TVerifyResult&, TArchiveEntry& entry) {
        entry.certificate = ARCHIVE_CERTIFICATE_FILE;
        return TCalibrResult{};
    });
    session->SensorConnected(TSensorSimulator::DEFAULT_IDENTITY);
    return session;
}

class Workflow : public ::testing::TestWithParam<TPhaseFault> {};

TEST_P(Workflow, EndsInThePhaseAndTheEntrySaysWhatReachedTheSensor) {
    const TPhaseFault& f = GetParam();
    TClosedLoopRig rig;
    TTempFolder folder("workflow");
    std::array<uint16_t, 8> identity = TSensorSimulator::DEFAULT_IDENTITY;
    TTableArchive archive(folder.Path() + "data", identity);
    const std::vector<uint16_t> table_before = rig.sim.TableMemory();

    TWorkflowSettings settings;
    settings.verify.positions = 5;
    settings.verify.profiles = 2;
    settings.verify.settle_ms = 0;
    TObserver observer;
    bool killed = false;
    observer.progress = [&](TWorkflowPhase phase, unsigned done) {
        // Mid-phase: the run after some steps, the transfer after some blocks.
        const bool midway = phase == TWorkflowPhase::Run    ? done >= 120
                            : phase == TWorkflowPhase::Send ? done >= 40
                                                            : true;
        if (!killed && f.kill != TKill::None && phase == f.at && midway) {
            killed = true;
            if (f.kill == TKill::Sensor)
                rig.sim.InjectFault(TSensorFault::NO_REPLY, TFaultMode::EVERY_REPLY);
            else
                rig.stage.SetFault(TStageFault::NO_REPLY);
        }
        return true;
    };
    auto session = MakeSession(rig, folder.Path() + "data", observer);
    const TWorkflowOutcome outcome = session->Calibrate(settings);
    const TCalibrationState& state = session->State();
    const unsigned documents = outcome.entry.certificate.empty() ? 0 : 1;

    EXPECT_EQ(outcome.phase, f.ends) << WorkflowPhaseName(outcome.phase);
    EXPECT_EQ(outcome.Failed(), f.kill != TKill::None);
    EXPECT_EQ(outcome.sensor_result != 0, f.kill == TKill::Sensor);
    EXPECT_EQ(outcome.motor_result != 0, f.kill == TKill::Motor);
    EXPECT_EQ(outcome.stored, f.stored);
    std::vector<TArchiveEntry> entries;
    ASSERT_TRUE(archive.List(entries).Ok());
    ASSERT_EQ(entries.size(), f.archived ? 1u : 0u);
    if (f.archived) {
        const TArchiveEntry& e = entries[0];
        EXPECT_EQ(e.id, "20261210-104207");
        EXPECT_EQ(e.delivery, f.delivery);
        EXPECT_EQ(e.verdict, f.verdict);
        EXPECT_EQ(e.stored_at.empty(), !f.stored);
        EXPECT_EQ(e.certificate.empty(), documents == 0);
        if (f.delivery == TTableDelivery::Partly) {
            EXPECT_GE(e.blocks_sent, 40u);
        }
        // The entry holds what went out: loading it gives the table sent.
        TCalibrationState kept;
        ASSERT_TRUE(archive.LoadTable(e.id, kept).Ok());
        EXPECT_EQ(std::memcmp(&kept.Calibr_Table_Trans[0][0], &state.Calibr_Table_Trans[0][0],
                              size_t{CALIBR_TRANS_VALUES} * 2),
                  0);
    }
    // A sensor that stops answering during the store may have stored: its confirmation is
    // what marks the entry, and it did not come.
    EXPECT_EQ(rig.sim.Counters().table_saves, f.stored || f.at == TWorkflowPhase::Save ? 1u : 0u);
    // The window's "Save table" would store without asking only a whole table that passed.
    EXPECT_EQ(session->StoreConcern().empty(), std::string(f.verdict) == "pass");
    // A fault in the run names itself in the run's line; the user's Stop would not.
    if (f.at == TWorkflowPhase::Run) {
        EXPECT_NE(RunStatusText(session->RunStatus()).find(f.kill == TKill::Sensor ? "the sensor" : "the motor"),
                  std::string::npos)
            << RunStatusText(session->RunStatus());
    }
    if (f.delivery == TTableDelivery::NotSent) {
        EXPECT_EQ(rig.sim.TableMemory(), table_before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, Workflow,
    ::testing::Values(TPhaseFault{"AllThrough", TKill::None, TWorkflowPhase::Done, TWorkflowPhase::Done, true,
                                  TTableDelivery::Whole, "pass", true},
                      TPhaseFault{"SensorInRun", TKill::Sensor, TWorkflowPhase::Run, TWorkflowPhase::Run,
                                  false, TTableDelivery::NotSent, "", false},
                      TPhaseFault{"MotorInRun", TKill::Motor, TWorkflowPhase::Run, TWorkflowPhase::Run, false,
                                  TTableDelivery::NotSent, "", false},
                      TPhaseFault{"SensorInSend", TKill::Sensor, TWorkflowPhase::Send, TWorkflowPhase::Send,
                                  true, TTableDelivery::Partly, "", false},
                      TPhaseFault{"SensorInCheck", TKill::Sensor, TWorkflowPhase::Check,
                                  TWorkflowPhase::Check, true, TTableDelivery::Whole, "", false},
                      TPhaseFault{"MotorInCheck", TKill::Motor, TWorkflowPhase::Check, TWorkflowPhase::Check,
                                  true, TTableDelivery::Whole, "", false},
                      TPhaseFault{"SensorInSave", TKill::Sensor, TWorkflowPhase::Save, TWorkflowPhase::Save,
                                  true, TTableDelivery::Whole, "pass", false}),
    [](const ::testing::TestParamInfo<TPhaseFault>& info) { return std::string(info.param.name); });

// An archive that cannot be written stops the calibration before anything reaches the sensor.
TEST(WorkflowArchive, AFolderThatCannotBeWrittenSendsNothingAndNamesIt) {
    TClosedLoopRig rig;
    const std::vector<uint16_t> before = rig.sim.TableMemory();
    TObserver observer;
    auto session = MakeSession(rig, "/dev/null/data", observer);
    const TWorkflowOutcome outcome = session->Calibrate({});
    EXPECT_EQ(outcome.phase, TWorkflowPhase::Archive);
    EXPECT_NE(outcome.message.find("/dev/null"), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("Nothing was sent"), std::string::npos);
    EXPECT_EQ(rig.sim.TableMemory(), before);
    EXPECT_EQ(session->Working().delivery, TTableDelivery::NotSent);
}

// The data and the working table, step by step as an engineer goes: nothing computed or sent
// from empty data; a run stopped at 120 steps asked about and its table marked; tables
// calculated but not sent named by the store's question; a restore and a partial send make
// the last check stale.
TEST(CalibrationSession, DataAndWorkingTableRules) {
    TClosedLoopRig rig;
    TTempFolder folder("session");
    TObserver observer;
    auto session = MakeSession(rig, folder.Path() + "data", observer);
    const std::vector<uint16_t> before = rig.sim.TableMemory();
    const TTableEditTexts edits;

    EXPECT_EQ(session->Compute(edits, TTableMethod::Fitted).status, TCalibrStatus::NoData);
    TWorkflowOutcome sent = session->Send(edits, TTableMethod::Fitted);
    EXPECT_TRUE(sent.no_data && !sent.archived) << sent.message;
    EXPECT_EQ(rig.sim.TableMemory(), before);

    observer.progress = [](TWorkflowPhase phase, unsigned done) { return phase != TWorkflowPhase::Run || done < 120; };
    EXPECT_TRUE(session->Run(22000).cancelled);
    EXPECT_EQ(session->RunStatus().end, TRunEnd::Stopped);
    EXPECT_NE(session->PartialRunConcern().find("120 of 500"), std::string::npos) << session->PartialRunConcern();
    ASSERT_TRUE(session->Compute(edits, TTableMethod::Fitted).Ok());
    sent = session->Send(edits, TTableMethod::Fitted);
    ASSERT_FALSE(sent.Failed()) << sent.message;
    EXPECT_EQ(sent.entry.steps, 120u);
    EXPECT_EQ(session->Working().archive_id, sent.entry.id);
    EXPECT_NE(session->StoreConcern().find("500th step"), std::string::npos) << session->StoreConcern();

    ASSERT_TRUE(session->Compute(edits, TTableMethod::Classic).Ok());
    EXPECT_TRUE(session->StoreConcern().starts_with("The tables calculated last were not sent: the sensor would "
                                                    "store entry " + sent.entry.id))
        << session->StoreConcern();

    const unsigned changes = observer.changes;
    const TWorkflowOutcome restored = session->Restore(sent.entry.id);
    ASSERT_FALSE(restored.Failed()) << restored.message;
    EXPECT_EQ(restored.entry.restored_from, sent.entry.id);
    EXPECT_GT(observer.changes, changes);
    EXPECT_NE(session->WorkingTableText().find("not checked"), std::string::npos);

    observer.progress = [&](TWorkflowPhase phase, unsigned done) {
        if (phase == TWorkflowPhase::Send && done == 40)
            rig.sim.InjectFault(TSensorFault::NO_REPLY, TFaultMode::EVERY_REPLY);
        return true;
    };
    ASSERT_TRUE(session->Compute(edits, TTableMethod::Fitted).Ok());
    sent = session->Send(edits, TTableMethod::Fitted);
    EXPECT_NE(sent.sensor_result, 0u);
    EXPECT_EQ(session->Working().delivery, TTableDelivery::Partly);
    EXPECT_NE(session->StoreConcern().find("part of the new table"), std::string::npos);
}

// A folder archive an earlier window kept below its start folder moves into the one archive
// entry for entry, an id already there for another table renamed; a target that cannot be
// written leaves it whole; a second import of the same archive adds nothing.
TEST(CalibrationSession, AnOldFolderArchiveMovesWithoutLosingAnEntry) {
    TTempFolder folder("move-archive");
    const std::array<uint16_t, 8> identity = TSensorSimulator::DEFAULT_IDENTITY;
    TCalibrationState state;
    state.Calibr_Table_Trans[3][4] = 77;
    const std::string old_data = folder.Path() + "DataFiles";
    const std::string data = folder.Path() + "data";
    for (const char* when : {"2026-12-01 08:00:00", "2026-12-02 09:00:00"}) {
        TArchiveEntry e;
        ASSERT_TRUE(TTableArchive(old_data + "/archive/" + SensorArchiveName(identity)).Add(state, when, e).Ok());
    }
    TArchiveEntry taken; // the first id is taken in the target, by another table
    TCalibrationState other;
    ASSERT_TRUE(TTableArchive(data, identity).Add(other, "2026-12-01 08:00:00", taken).Ok());
    unsigned again = 0;
    ASSERT_TRUE(ImportFolderArchive(old_data, data, DefaultArchiveUrl(data), again).Ok());
    EXPECT_EQ(again, 2u);

    unsigned moved = 0;
    EXPECT_FALSE(MoveFolderArchive(old_data, "/dev/null/data", moved).Ok());
    EXPECT_EQ(CountArchiveEntries(old_data), 2u);
    ASSERT_TRUE(MoveFolderArchive(old_data, data, moved).Ok());
    EXPECT_EQ(moved, 0u); // imported above
    EXPECT_EQ(CountArchiveEntries(old_data), 0u);
    std::vector<TArchiveEntry> entries;
    ASSERT_TRUE(TTableArchive(data, identity).List(entries).Ok() && entries.size() == 3u);
    EXPECT_EQ(entries[1].id, "20261201-080000-2");
    TCalibrationState loaded;
    ASSERT_TRUE(TTableArchive(data, identity).LoadTable(entries[1].id, loaded).Ok());
    EXPECT_EQ(loaded.Calibr_Table_Trans[3][4], 77);
}

} // namespace
