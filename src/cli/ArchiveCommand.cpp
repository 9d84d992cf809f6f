// zq455 archive: the tables the tool kept for the connected sensor, and sending one back.
// Also what `calibrate --send` and `archive restore` share: the calibration session with its
// phase lines and progress line, and the outcome's report.

#include "Cli.h"
#include "CliOptions.h"
#include "ProgressLine.h"

#include "calibration/TableArchive.h"
#include "link/ResultCodes.h"
#include "report/EntryDocuments.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace zq455::cli {
namespace {

using nlohmann::ordered_json;

std::string FieldText(const TArchiveEntry& e) {
    return e.z_field_error_um < 0 ? "-" : FixedText(e.z_field_error_um) + " um";
}

ordered_json EntryJson(const TTableArchive& archive, const TArchiveEntry& e) {
    ordered_json edits = ordered_json::object();
    for (const auto& [name, value] : e.edits)
        edits[name] = value;
    return {{"id", e.id},
            {"created", e.created},
            {"method", e.method},
            {"steps", e.steps},
            {"edits", edits},
            {"delivery", DeliveryText(e)},
            {"blocks_sent", e.blocks_sent},
            {"verdict", e.verdict.empty() ? "not checked" : e.verdict},
            {"z_field_error_um", e.z_field_error_um < 0 ? ordered_json() : ordered_json(e.z_field_error_um)},
            {"stored_at", e.stored_at.empty() ? ordered_json() : ordered_json(e.stored_at)},
            {"restored_from", e.restored_from.empty() ? ordered_json() : ordered_json(e.restored_from)},
            {"certificate", e.certificate.empty() ? ordered_json() : ordered_json(archive.EntryFile(e.id, e.certificate))},
            {"folder", archive.EntryFolder(e.id)}};
}

TCommandRun DeclareArchive(CLI::App& app) {
    struct TWords {
        std::string verb, id;
        TWorkflowSettings settings;
        TMotorOpenSettings open;
    };
    auto w = std::make_shared<TWords>();
    app.require_subcommand(1, 1);
    app.add_subcommand("list", "the connected sensor's entries, oldest first");
    CLI::App* show = app.add_subcommand("show", "one entry: its computation, edits, delivery, check and store");
    show->add_option("ID", w->id, "the entry, as list names it (20261210-141535)")->required();
    CLI::App* restore = app.add_subcommand("restore", "send an entry's table again, as a new entry");
    restore->add_option("ID", w->id, "the entry, as list names it")->required();
    restore->add_flag("--save", w->settings.save, "then the check, and the store in FLASH only when it passed");
    AddVerifyOptions(*restore, w->settings.verify);
    AddMotorOptions(*restore, w->open);
    w->settings.save = false;
    for (CLI::App* verb : app.get_subcommands([](CLI::App*) { return true; }))
        verb->callback([w, verb] { w->verb = verb->get_name(); });
    return [w](TCliSession& session) {
        std::array<uint16_t, 8> id{};
        if (uint32_t code = session.OpenSensor())
            return session.Fail(code);
        if (uint32_t code = session.Sensor().ReadIdentity(id.data()))
            return session.Fail(code);
        TTableArchive archive(session.DataDirectory(), id);
        std::vector<TArchiveEntry> entries;
        if (TCalibrResult r = archive.List(entries); !r.Ok()) {
            session.Err() << r.message << "\n";
            return EXIT_DATA;
        }
        if (w->verb == "list") {
            if (session.Json()) {
                ordered_json list = ordered_json::array();
                for (const TArchiveEntry& e : entries)
                    list.push_back(EntryJson(archive, e));
                session.PrintJson({{"folder", archive.Folder()}, {"entries", list}});
                return 0;
            }
            session.Out() << archive.Folder() << ": " << entries.size() << " entries\n";
            for (const TArchiveEntry& e : entries)
                session.Out() << e.id << "  " << e.created << "  " << (e.verdict.empty() ? "not checked" : e.verdict)
                              << "  Z field error " << FieldText(e) << "  " << DeliveryText(e) << "  "
                              << (e.stored_at.empty() ? "not stored" : "stored " + e.stored_at) << "\n";
            return 0;
        }
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == w->id; });
        if (found == entries.end()) {
            session.Err() << archive.Folder() << ": no entry " << w->id << ".\n";
            return EXIT_NO_INPUT;
        }
        if (w->verb == "show") {
            const TArchiveEntry& e = *found;
            if (session.Json()) {
                session.PrintJson(EntryJson(archive, e));
                return 0;
            }
            session.Out() << "entry: " << e.id << "\ncreated: " << e.created << "\ncomputation: " << e.method
                          << "\nsteps: " << e.steps << " of 500\nsent: " << DeliveryText(e)
                          << "\ncheck: " << (e.verdict.empty() ? "not checked" : e.verdict)
                          << "\nZ field error: " << FieldText(e)
                          << "\nstored: " << (e.stored_at.empty() ? "no" : e.stored_at) << "\n";
            for (const auto& [name, value] : e.edits)
                session.Out() << name << ": " << value << "\n";
            if (!e.restored_from.empty())
                session.Out() << "restored from: " << e.restored_from << "\n";
            session.Out() << "folder: " << archive.EntryFolder(e.id) << "\n";
            return 0;
        }

        // restore: the send, then the check and the store with --save. Without --save the motor
        // is not open: the send's start of the stage home then does nothing.
        TMotorInterface motor;
        if (w->settings.save) {
            if (uint32_t code = motor.Open(w->open)) {
                session.Err() << "Motor driver: ";
                return session.Fail(code);
            }
        }
        TCliCalibration calibration = OpenCalibration(session, motor, id);
        TWorkflowOutcome outcome = calibration.session->Restore(w->id);
        if (w->settings.save && !outcome.Failed())
            outcome = calibration.session->CheckThenStore(w->settings.verify, true);
        return ReportWorkflowOutcome(session, *calibration.session, outcome, w->settings.verify);
    };
}

// Each phase as it starts (text lines on stdout, none with --json), the run every 100 steps,
// how long the transfer took, and the progress line of the long phases on stderr.
class TPhasePrinter : public TSessionObserver {
public:
    TPhasePrinter(TCliSession& session, bool lines) : session(session), lines(lines && !session.Json()) {}
    bool Progress(TWorkflowPhase phase, unsigned done, unsigned total) override {
        const auto now = std::chrono::steady_clock::now();
        if (phase != current) {
            if (current == TWorkflowPhase::Send && lines)
                session.Line("send: 160 blocks in " + FixedText(std::chrono::duration<double>(now - start).count()) +
                             " s");
            current = phase;
            reported = 0;
            start = now;
            if (lines)
                session.Line(WorkflowPhaseName(phase));
        }
        if (phase == TWorkflowPhase::Run && done % 100 == 0 && done != reported && lines) {
            reported = done;
            session.Line("run: step " + std::to_string(done) + " of " + std::to_string(total));
        }
        const std::string of = std::to_string(done) + " of " + std::to_string(total);
        switch (phase) {
        case TWorkflowPhase::Run:
            session.Progress().Show("run", "step " + of, done, total);
            break;
        case TWorkflowPhase::Send:
            session.Progress().Show("send", "block " + of, done, total);
            break;
        case TWorkflowPhase::Check:
            session.Progress().Show("check", "position " + std::to_string(std::min(done + 1, total)) + " of " +
                                                 std::to_string(total),
                                    done, total);
            break;
        case TWorkflowPhase::Save: // the sensor's own 40 s, counted in milliseconds
            session.Progress().Show("store", std::to_string((total - std::min(done, total) + 999) / 1000) + " s left",
                                    done, total);
            break;
        default:
            session.Progress().Clear();
        }
        return true;
    }

private:
    TCliSession& session;
    bool lines;
    TWorkflowPhase current = TWorkflowPhase::Done;
    unsigned reported = 0;
    std::chrono::steady_clock::time_point start;
};

} // namespace

TCliCalibration OpenCalibration(TCliSession& session, TMotorInterface& motor,
                                const std::array<uint16_t, 8>& identity, bool print_phases) {
    TCliCalibration c;
    c.printer = std::make_unique<TPhasePrinter>(session, print_phases);
    c.session = std::make_unique<TCalibrationSession>(
        SensorDevices(session.Sensor(), &motor, session.Environment().sleep), session.DataDirectory());
    c.session->SetObserver(c.printer.get());
    c.session->SetDocumentWriter(WriteEntryDocuments);
    c.session->SensorConnected(identity);
    return c;
}

int ReportWorkflowOutcome(TCliSession& session, const TCalibrationSession& calibration,
                          const TWorkflowOutcome& outcome, const TVerifySettings& verify, const std::string& dtf) {
    session.Progress().Clear();
    const TTableArchive archive = calibration.Archive();
    const TArchiveEntry& e = outcome.entry;
    int status = 0;
    if (outcome.Failed()) {
        session.Err() << "Stopped in the " << WorkflowPhaseName(outcome.phase) << " phase: ";
        if (outcome.sensor_result) {
            status = session.Fail(outcome.sensor_result);
        } else if (outcome.motor_result) {
            session.Err() << "motor driver: ";
            status = session.Fail(outcome.motor_result, "");
        } else if (outcome.stage_stuck) {
            session.Err() << "the stage did not come to rest.\n";
            status = int(RESULT_READ_TIMEOUT);
        } else if (outcome.cancelled) {
            session.Err() << "cancelled.\n";
            status = int(RESULT_UNKNOWN_ERROR);
        } else {
            session.Err() << outcome.message << "\n";
            status = outcome.no_data ? EXIT_DATA : EXIT_CANT_CREATE;
        }
    } else if (outcome.checked && !outcome.check.result.passed) {
        status = EXIT_CHECK_FAILED;
        session.Err() << "The check failed: the table was not stored in FLASH.\n";
    }
    if (session.Json()) {
        ordered_json j;
        j["result"] = outcome.Failed() ? "error" : !outcome.checked ? "done" : outcome.check.result.passed ? "pass" : "fail";
        j["exit_status"] = status;
        j["phase"] = WorkflowPhaseName(outcome.phase);
        if (outcome.Failed())
            j["message"] = outcome.message;
        j["run"] = {{"status", RunStatusText(calibration.RunStatus())},
                    {"whole", calibration.RunStatus().Whole()},
                    {"dtf", dtf.empty() ? ordered_json() : ordered_json(dtf)}};
        j["entry"] = outcome.archived ? EntryJson(archive, e) : ordered_json();
        if (outcome.checked) {
            TVerifyReportInfo info;
            info.identity = calibration.Identity();
            info.date_time = NowText();
            info.settings = verify;
            j["check"] = VerifySummary(info, outcome.check.result);
        }
        j["stored"] = outcome.stored;
        session.PrintJson(j);
        return status;
    }
    if (outcome.checked)
        for (const std::string& line : VerifyFigureLines(outcome.check.result))
            session.Out() << line << "\n";
    if (outcome.archived)
        session.Out() << "archive: " << archive.EntryFolder(e.id) << ", " << DeliveryText(e) << ", "
                      << (e.stored_at.empty() ? "not stored in FLASH" : "stored in FLASH at " + e.stored_at) << "\n";
    if (!outcome.Failed() && !e.certificate.empty())
        session.Out() << "certificate: " << archive.EntryFile(e.id, e.certificate) << "\n";
    return status;
}

TCliCommand ArchiveCommand() {
    return {"archive",
            "the tables kept for the connected sensor (one entry per send, in DIR/archive/<type>-<serial>, DIR as "
            "--data): list them, show one, or restore one",
            DeclareArchive};
}

} // namespace zq455::cli
