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

// A negative z_field_error_um means the entry has no field figure, so it shows as "-"; otherwise
// the figure is shown with FixedText and " um", for example "12.5 um" if FixedText gives that
// text.
std::string FieldText(const TArchiveEntry& e) {
    return e.z_field_error_um < 0 ? "-" : FixedText(e.z_field_error_um) + " um";
}

// An entry as list, show and history give it; with its archive, where its files are too.
ordered_json EntryJson(const TArchiveEntry& e, const TTableArchive* archive = nullptr) {
    // Empty strings become JSON null rather than "", so a reader of the JSON can tell an unset
    // time or source from a set one.
    auto text = [](const std::string& t) { return t.empty() ? ordered_json() : ordered_json(t); };
    // Each edit becomes a member named after it, so the edits read as an object and not as a list
    // of pairs.
    ordered_json edits = ordered_json::object();
    for (const auto& [name, value] : e.edits)
        edits[name] = value;
    // ordered_json keeps the keys in this order. An empty verdict reads "not checked" and a
    // negative field error becomes null, the same rules FieldText and EntryLine use.
    ordered_json j = {{"id", e.id},
                      {"created", e.created},
                      {"station", e.station},
                      {"user", e.user},
                      {"method", e.method},
                      {"steps", e.steps},
                      {"edits", edits},
                      {"delivery", DeliveryText(e)},
                      {"blocks_sent", e.blocks_sent},
                      {"sent_at", text(e.sent_at)},
                      {"verdict", e.verdict.empty() ? "not checked" : e.verdict},
                      {"z_field_error_um", e.z_field_error_um < 0 ? ordered_json() : ordered_json(e.z_field_error_um)},
                      {"checked_at", text(e.checked_at)},
                      {"stored_at", text(e.stored_at)},
                      {"restored_from", text(e.restored_from)}};
    // Only callers that pass the archive get "certificate" and "folder", because file paths need
    // it; History passes none. An entry without a certificate gets null rather than a path.
    if (archive) {
        j["certificate"] = e.certificate.empty() ? ordered_json() : ordered_json(archive->EntryFile(e.id, e.certificate));
        j["folder"] = archive->EntryFolder(e.id);
    }
    return j;
}

// One line of list or history: id, date, (station,) verdict, field error, delivery, store.
std::string EntryLine(const TArchiveEntry& e, bool with_station) {
    // The station column appears only with with_station, and an empty station prints "-" so every
    // line keeps the same number of columns, e.g. "ID  DATE  -  not checked  Z field error -
    // DELIVERY  not stored".
    return e.id + "  " + e.created + "  " + (with_station ? (e.station.empty() ? "-" : e.station) + "  " : "") +
           (e.verdict.empty() ? "not checked" : e.verdict) + "  Z field error " + FieldText(e) + "  " + DeliveryText(e) +
           "  " + (e.stored_at.empty() ? "not stored" : "stored " + e.stored_at);
}

// The sensor's history: no sensor needed, only the archive.
int History(TCliSession& session, const std::string& which) {
    // Filled by ArchiveHistory from the archive alone; the sensor is named by `which`, not read
    // from a connected device.
    std::vector<TArchiveEntry> entries;
    // A failed archive query ends the command with EXIT_NO_INPUT, before anything goes to stdout.
    if (const TCalibrResult r = ArchiveHistory(session.ArchiveUrl(), which, entries); !r.Ok()) {
        session.Err() << r.message << "\n";
        return EXIT_NO_INPUT;
    }
    // What the sensor holds as far as the archive knows: the last table sent to it (whole or
    // in part), and in FLASH the last one stored.
    const TArchiveEntry* holds = nullptr;
    const TArchiveEntry* in_flash = nullptr;
    // The entries come oldest first, so each match overwrites the last and both pointers end on
    // the newest matching entry. They point into `entries`, which stays unchanged until the
    // function returns.
    for (const TArchiveEntry& e : entries) {
        if (e.delivery != TTableDelivery::NotSent)
            holds = &e;
        if (!e.stored_at.empty())
            in_flash = &e;
    }
    // The JSON path prints even an empty history, with null holds and in_flash, but it still
    // returns EXIT_NO_INPUT for it, just as the text path does.
    if (session.Json()) {
        ordered_json list = ordered_json::array();
        for (const TArchiveEntry& e : entries)
            list.push_back(EntryJson(e));
        session.PrintJson({{"archive", session.ArchiveUrl()},
                           {"sensor", which},
                           {"entries", list},
                           {"holds", holds ? ordered_json(holds->id) : ordered_json()},
                           {"in_flash", in_flash ? ordered_json(in_flash->id) : ordered_json()}});
        return entries.empty() ? EXIT_NO_INPUT : 0;
    }
    if (entries.empty()) {
        session.Err() << session.ArchiveUrl() << ": no entry of sensor " << which << ".\n";
        return EXIT_NO_INPUT;
    }
    session.Out() << session.ArchiveUrl() << ": " << entries.size() << " entries of sensor " << which << "\n";
    for (const TArchiveEntry& e : entries)
        session.Out() << EntryLine(e, true) << "\n";
    // The summary: "none sent" when no entry was ever delivered, and "none stored" when none has a
    // store time.
    session.Out() << "holds: " << (holds ? holds->id + " (" + DeliveryText(*holds) + ")" : std::string("none sent"))
                  << "\nin FLASH: " << (in_flash ? in_flash->id + " (stored " + in_flash->stored_at + ")" : std::string("none stored"))
                  << "\n";
    return 0;
}

// Every subcommand writes into one shared TWords. The parser fills it through the option bindings,
// and the closure returned at the end reads it when the command runs, so both hold the shared_ptr.
TCommandRun DeclareArchive(CLI::App& app) {
    struct TWords {
        std::string verb, id, folder;
        TWorkflowSettings settings;
        TMotorOpenSettings open;
    };
    auto w = std::make_shared<TWords>();
    // Exactly one verb is required. That is why list, show, restore, history and export can all
    // bind their ID or SENSOR to the same w->id, and import and export the same w->folder.
    app.require_subcommand(1, 1);
    app.add_subcommand("list", "the connected sensor's entries, oldest first");
    CLI::App* show = app.add_subcommand("show", "one entry: its computation, edits, delivery, check and store");
    show->add_option("ID", w->id, "the entry, as list names it (20261210-141535)")->required();
    CLI::App* restore = app.add_subcommand("restore", "send an entry's table again, as a new entry");
    restore->add_option("ID", w->id, "the entry, as list names it")->required();
    // With --save, restore sends the table and then checks it, storing it in FLASH only when the
    // check passes.
    restore->add_flag("--save", w->settings.save, "then the check, and the store in FLASH only when it passed");
    AddVerifyOptions(*restore, w->settings.verify);
    AddMotorOptions(*restore, w->open);
    // The flag only sets save when given, so it is cleared here and restore stays a plain send
    // unless --save is on the command line.
    w->settings.save = false;
    app.add_subcommand("history", "every entry of a sensor, oldest first, and the table it holds; no sensor needed")
        ->add_option("SENSOR", w->id, "the serial number (12345), or TYPE-SERIAL (455-12345)")
        ->required();
    CLI::App* import = app.add_subcommand("import", "take a folder archive (<type>-<serial>/index.json and its "
                                                    "entries' folders) into the archive, each entry keeping its id");
    import->add_option("DIR", w->folder, "the folder archive, or a data folder with archive/ in it")
        ->required()
        ->type_name("DIR");
    CLI::App* exported = app.add_subcommand("export", "write one entry as a folder archive of its own, for a "
                                                      "customer or a support case; no sensor needed");
    exported->add_option("ID", w->id, "the entry")->required();
    exported->add_option("DIR", w->folder, "where to write it")->required()->type_name("DIR");
    // Each subcommand's callback records its own name in w->verb, and the run closure dispatches
    // on that text. `verb` is captured as a pointer to a subcommand that `app` owns.
    for (CLI::App* verb : app.get_subcommands([](CLI::App*) { return true; }))
        verb->callback([w, verb] { w->verb = verb->get_name(); });
    return [w](TCliSession& session) {
        // history, import and export use only the archive and the data folder, so they are handled
        // before any sensor is opened.
        if (w->verb == "history")
            return History(session, w->id);
        if (w->verb == "import") {
            // The count is printed even when the import then fails, so the entries taken before
            // the failure are still reported. A FileError maps to EXIT_NO_INPUT and any other
            // failure to EXIT_DATA.
            unsigned imported = 0;
            const TCalibrResult r = ImportFolderArchive(w->folder, session.DataDirectory(), session.ArchiveUrl(), imported);
            session.Out() << imported << " entries taken into " << session.ArchiveUrl() << "\n";
            if (!r.Ok()) {
                session.Err() << r.message << "\n";
                return r.status == TCalibrStatus::FileError ? EXIT_NO_INPUT : EXIT_DATA;
            }
            return 0;
        }
        if (w->verb == "export") {
            // The sensor comes from the entry itself. An empty result covers both no entry and
            // more than one entry with that id, which the message calls "no single entry".
            const std::string sensor = SensorOfEntry(session.ArchiveUrl(), w->id);
            if (sensor.empty()) {
                session.Err() << session.ArchiveUrl() << ": no single entry " << w->id << ".\n";
                return EXIT_NO_INPUT;
            }
            if (const TCalibrResult r =
                    TTableArchive(session.DataDirectory(), sensor, session.ArchiveUrl()).Export(w->id, w->folder);
                !r.Ok()) {
                session.Err() << r.message << "\n";
                return EXIT_CANT_CREATE;
            }
            session.Out() << "exported " << w->id << " to " << w->folder << "/" << sensor << "\n";
            return 0;
        }
        // list, show and restore work on the connected sensor: its identity picks the archive
        // folder, so the sensor must be opened and read first.
        std::array<uint16_t, 8> id{};
        if (uint32_t code = session.OpenSensor())
            return session.Fail(code);
        if (uint32_t code = session.Sensor().ReadIdentity(id.data()))
            return session.Fail(code);
        TTableArchive archive(session.DataDirectory(), id, session.ArchiveUrl());
        std::vector<TArchiveEntry> entries;
        // A listing that cannot be read ends the command with EXIT_DATA, for every verb below.
        if (TCalibrResult r = archive.List(entries); !r.Ok()) {
            session.Err() << r.message << "\n";
            return EXIT_DATA;
        }
        if (w->verb == "list") {
            if (session.Json()) {
                ordered_json list = ordered_json::array();
                for (const TArchiveEntry& e : entries)
                    list.push_back(EntryJson(e, &archive));
                session.PrintJson({{"folder", archive.Folder()}, {"entries", list}});
                return 0;
            }
            session.Out() << archive.Folder() << ": " << entries.size() << " entries\n";
            for (const TArchiveEntry& e : entries)
                session.Out() << EntryLine(e, false) << "\n";
            return 0;
        }
        // The id is looked up only among the connected sensor's entries, so an id that belongs to
        // another sensor reports "no entry".
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == w->id; });
        if (found == entries.end()) {
            session.Err() << archive.Folder() << ": no entry " << w->id << ".\n";
            return EXIT_NO_INPUT;
        }
        if (w->verb == "show") {
            const TArchiveEntry& e = *found;
            if (session.Json()) {
                session.PrintJson(EntryJson(e, &archive));
                return 0;
            }
            // Steps are shown against the 500 captures of a calibration run.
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
        // The motor opens only for --save, because only the check moves the stage; a motor failure
        // is prefixed "Motor driver: " before the code's own text.
        if (w->settings.save) {
            if (uint32_t code = motor.Open(w->open)) {
                session.Err() << "Motor driver: ";
                return session.Fail(code);
            }
        }
        TCliCalibration calibration = OpenCalibration(session, motor, id);
        // The second outcome replaces the first, and the check and store run only when the restore
        // did not fail. The reported outcome is therefore the last phase that ran.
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
    // Under --json the phase lines are switched off, so nothing but the JSON reaches stdout; the
    // progress line on stderr is still drawn.
    TPhasePrinter(TCliSession& session, bool lines) : session(session), lines(lines && !session.Json()) {}
    bool Progress(TWorkflowPhase phase, unsigned done, unsigned total) override {
        const auto now = std::chrono::steady_clock::now();
        // A phase change is noticed on the first call of the new phase. When Send ends, its
        // duration runs from its first call to the first call of the next phase.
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
        // Progress can be called more than once with the same count, so `reported` keeps each
        // hundred to one line. At done 0, reported is also 0, so no "step 0" line is printed.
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
            // The position shown is the one being measured: done 3 of 21 shows "position 4 of 21",
            // and done 21 is capped to show "position 21 of 21".
            session.Progress().Show("check", "position " + std::to_string(std::min(done + 1, total)) + " of " +
                                                 std::to_string(total),
                                    done, total);
            break;
        case TWorkflowPhase::Save: // the sensor's own 40 s, counted in milliseconds
            // The seconds are rounded up, and done is capped at total: with total 40000 and done
            // 12500, (27500 + 999) / 1000 gives "28 s left".
            session.Progress().Show("store", std::to_string((total - std::min(done, total) + 999) / 1000) + " s left",
                                    done, total);
            break;
        default:
            // Any other phase removes the progress line instead of showing one.
            session.Progress().Clear();
        }
        // The printer never asks the session to stop.
        return true;
    }

private:
    TCliSession& session;
    bool lines;
    // Starting at Done means the first call with any working phase counts as a change, prints that
    // phase's name and starts its clock.
    TWorkflowPhase current = TWorkflowPhase::Done;
    unsigned reported = 0;
    std::chrono::steady_clock::time_point start;
};

} // namespace

// The printer is created first and handed to the session as a raw pointer; both live in the
// returned TCliCalibration. The observer and the document writer are set before SensorConnected
// hands over the identity.
TCliCalibration OpenCalibration(TCliSession& session, TMotorInterface& motor,
                                const std::array<uint16_t, 8>& identity, bool print_phases) {
    TCliCalibration c;
    c.printer = std::make_unique<TPhasePrinter>(session, print_phases);
    c.session = std::make_unique<TCalibrationSession>(
        SensorDevices(session.Sensor(), &motor, session.Environment().sleep), session.DataDirectory(),
        session.ArchiveUrl());
    c.session->SetObserver(c.printer.get());
    c.session->SetDocumentWriter(WriteEntryDocuments);
    c.session->SensorConnected(identity);
    return c;
}

int ReportWorkflowOutcome(TCliSession& session, const TCalibrationSession& calibration,
                          const TWorkflowOutcome& outcome, const TVerifySettings& verify, const std::string& dtf) {
    // The progress line is cleared first so that the messages below are not written over it.
    session.Progress().Clear();
    const TTableArchive archive = calibration.Archive();
    const TArchiveEntry& e = outcome.entry;
    int status = 0;
    // Only the first cause present is reported, in this order: sensor code, motor code, stuck
    // stage, cancel, and then the session's own message.
    if (outcome.Failed()) {
        session.Err() << "Stopped in the " << WorkflowPhaseName(outcome.phase) << " phase: ";
        if (outcome.sensor_result) {
            status = session.Fail(outcome.sensor_result);
        } else if (outcome.motor_result) {
            session.Err() << "motor driver: ";
            status = session.Fail(outcome.motor_result, "");
        } else if (outcome.stage_stuck) {
            session.Err() << "the stage did not come to rest.\n";
            // A stuck stage exits with RESULT_READ_TIMEOUT's value and a cancel with
            // RESULT_UNKNOWN_ERROR's.
            status = int(RESULT_READ_TIMEOUT);
        } else if (outcome.cancelled) {
            session.Err() << "cancelled.\n";
            status = int(RESULT_UNKNOWN_ERROR);
        } else {
            session.Err() << outcome.message << "\n";
            // no_data separates bad input data (EXIT_DATA) from a file that could not be written
            // (EXIT_CANT_CREATE).
            status = outcome.no_data ? EXIT_DATA : EXIT_CANT_CREATE;
        }
    } else if (outcome.checked && !outcome.check.result.passed) {
        status = EXIT_CHECK_FAILED;
        session.Err() << "The check failed: the table was not stored in FLASH.\n";
    }
    if (session.Json()) {
        ordered_json j;
        // "error" when the workflow failed, "done" when it ran without a check, otherwise "pass"
        // or "fail" from the check.
        j["result"] = outcome.Failed() ? "error" : !outcome.checked ? "done" : outcome.check.result.passed ? "pass" : "fail";
        j["exit_status"] = status;
        j["phase"] = WorkflowPhaseName(outcome.phase);
        if (outcome.Failed())
            j["message"] = outcome.message;
        j["run"] = {{"status", RunStatusText(calibration.RunStatus())},
                    {"whole", calibration.RunStatus().Whole()},
                    {"dtf", dtf.empty() ? ordered_json() : ordered_json(dtf)}};
        // The entry is null when nothing was archived.
        j["entry"] = outcome.archived ? EntryJson(e, &archive) : ordered_json();
        if (outcome.checked) {
            // The check summary is stamped with the time of this report, not with the time the
            // check ran.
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
    // The certificate path is printed only for an outcome that did not fail and only when the
    // entry names a certificate file.
    if (!outcome.Failed() && !e.certificate.empty())
        session.Out() << "certificate: " << archive.EntryFile(e.id, e.certificate) << "\n";
    return status;
}

// Registers "archive" with its help text and DeclareArchive, which builds the subcommands.
TCliCommand ArchiveCommand() {
    return {"archive",
            "the tables kept for each sensor (one entry per send, in the database --archive names): list, show "
            "or restore the connected sensor's, a sensor's history, import a folder archive, export an entry",
            DeclareArchive};
}

} // namespace zq455::cli
