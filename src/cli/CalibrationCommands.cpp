// zq455 compute: what "Calculate" and "Transmitt table" compute, from a .dtf file to table
// files. zq455 calibrate: the CALIBRATION page's run without a window, from the approach
// move to the saved .dtf file, and on to the archive, the transfer, the check and the store.

#include "Cli.h"
#include "CliOptions.h"

#include "calibration/OfflineCompute.h"
#include "link/ResultCodes.h"
#include "motor/Motorinterface.h"
#include "sensor/ParameterMap.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace zq455::cli {
namespace {

// The limits of "Begin, um:" on the page.
constexpr uint32_t BEGIN_MIN_UM = 10;
// Bounds for --begin, checked by WholeIn when the options are parsed.
constexpr uint32_t BEGIN_MAX_UM = 360000;

// --xl --xr --zl --zr as the page's edits take them (checked with RZ and XE by the computation).
void AddEditOptions(CLI::App& app, TTableEditTexts& edits) {
    // capture_default_str puts each edit's default in the help. The values stay texts here and are
    // checked later by the computation against RZ and XE.
    app.add_option("--xl", edits.x_left, "\"XL\": columns cut at the left")->type_name("N")->capture_default_str();
    app.add_option("--xr", edits.x_right, "\"XR\": columns cut at the right")->type_name("N")->capture_default_str();
    app.add_option("--zl", edits.zero_left, "\"ZL\": first column of the X zero")->type_name("N")->capture_default_str();
    app.add_option("--zr", edits.zero_right, "\"ZR\": last column of the X zero")->type_name("N")->capture_default_str();
}

TCommandRun DeclareCompute(CLI::App& app) {
    // Filled by the option bindings during parsing and read by the run closure, which shares it
    // through the shared_ptr.
    auto request = std::make_shared<TOfflineCompute>();
    app.add_option("DTF", request->dtf_path, "the run's data file")->required()->type_name("FILE");
    app.add_option("--rz", request->rz, "\"Measuring range Z\" of the identity, mm")
        ->required()
        ->type_name("N")
        ->check(WholeIn(1, 65535));
    app.add_option("--xe", request->xe, "\"Measuring range Xemr\" of the identity, mm")
        ->required()
        ->type_name("N")
        ->check(WholeIn(1, 65535));
    AddEditOptions(app, request->edits);
    app.add_option("--out", request->out_path, "the 1024 x 640 transmit table, 16-bit little-endian")
        ->required()
        ->type_name("FILE");
    app.add_option("--tables", request->tables_path,
                   "the Z then the X table (640 x 5120 each, column-major), 16-bit little-endian")
        ->type_name("FILE");
    // Without --classic the method is whatever TOfflineCompute starts with.
    app.add_flag_callback("--classic", [request] { request->method = TTableMethod::Classic; },
                          "the page's \"Classic computation\"");
    return [request](TCliSession& session) {
        TCalibrationState state;
        TComputeStage stage = TComputeStage::Inputs;
        // ComputeOffline records in `stage` where it stopped. Because stage starts at Inputs, a
        // failure before any reading counts as a usage error.
        const TCalibrResult r = ComputeOffline(*request, state, &stage);
        if (!r.Ok()) {
            session.Err() << r.message << "\n";
            // Each stage has its own exit status: inputs give EXIT_USAGE, reading EXIT_NO_INPUT,
            // bad data EXIT_DATA and writing EXIT_CANT_CREATE.
            switch (stage) {
            case TComputeStage::Inputs:
                return EXIT_USAGE;
            case TComputeStage::Reading:
                return EXIT_NO_INPUT;
            case TComputeStage::Data:
                return EXIT_DATA;
            case TComputeStage::Writing:
                return EXIT_CANT_CREATE;
            }
        }
        // On success only JSON mode prints anything; text mode exits 0 silently.
        if (session.Json())
            session.PrintJson({{"dtf", request->dtf_path},
                               {"steps", StepsWithValues(state)},
                               {"method", TableMethodName(request->method)},
                               {"table", request->out_path},
                               {"tables", request->tables_path}});
        return 0;
    };
}

TCommandRun DeclareCalibrate(CLI::App& app) {
    struct TWords {
        TMotorOpenSettings open;
        TWorkflowSettings workflow;
        std::string dtf;
    };
    auto w = std::make_shared<TWords>();
    // All three are off unless given. --check needs --send and --save needs --check, so --save
    // alone is rejected by the parser.
    w->workflow.send = w->workflow.check = w->workflow.save = false;
    app.add_option("--begin", w->workflow.begin_um, "\"Begin, um:\": the approach before the first capture")
        ->required()
        ->type_name("UM")
        ->check(WholeIn(BEGIN_MIN_UM, BEGIN_MAX_UM));
    app.add_option("--dtf", w->dtf, "the run's raw data are saved here")->required()->type_name("FILE");
    CLI::Option* send = app.add_flag("--send", w->workflow.send,
                                     "then the tables, an entry in the archive and the transfer");
    CLI::Option* check = app.add_flag("--check", w->workflow.check, "then the check, as verify")->needs(send);
    app.add_flag("--save", w->workflow.save, "then the store in FLASH, only after a passing check, and the certificate")
        ->needs(check);
    app.add_flag_callback("--classic", [w] { w->workflow.method = TTableMethod::Classic; },
                          "the page's \"Classic computation\"");
    AddEditOptions(app, w->workflow.edits);
    AddVerifyOptions(app, w->workflow.verify, false);
    AddMotorOptions(app, w->open);
    return [w](TCliSession& session) {
        TMotorInterface motor;
        TCliCalibration calibration;
        // A nonzero status means the sensor, its identity or the motor could not be opened, and
        // that status is returned as it is.
        if (int status = OpenCalibrationRig(session, w->open, motor, calibration, true))
            return status;
        const uint16_t rz = calibration.session->Identity()[IDENTITY_RANGE_Z];
        // With --send the whole workflow runs; without it, only the capture run from "Begin, um:".
        const TWorkflowOutcome outcome = w->workflow.send ? calibration.session->Calibrate(w->workflow)
                                                          : calibration.session->Run(w->workflow.begin_um);
        // The raw data of a whole run are kept whatever happened to the tables after it.
        if (calibration.session->RunStatus().Whole()) {
            if (const TCalibrResult saved = calibration.session->SaveData(w->dtf); !saved.Ok()) {
                session.Progress().Clear();
                session.Err() << saved.message << "\n";
                return EXIT_CANT_CREATE;
            }
            if (!session.Json()) {
                std::ostringstream line;
                line << "run: pitch " << StepPitchUm(rz) << " um, saved " << w->dtf;
                session.Line(line.str());
            }
        } else {
            session.Progress().Clear();
            session.Err() << RunStatusText(calibration.session->RunStatus()) << "; nothing was saved.\n";
            // An incomplete run with no failed outcome still exits nonzero. A failed outcome falls
            // through to the report, which picks the status.
            if (!outcome.Failed())
                return int(RESULT_UNKNOWN_ERROR);
        }
        return ReportWorkflowOutcome(session, *calibration.session, outcome, w->workflow.verify, w->dtf);
    };
}

} // namespace

// Both options set the port kind and device name and exclude each other; with neither given,
// `open` keeps its defaults. The lambdas hold `open` by reference, so it must outlive parsing, as
// it does inside the commands' shared TWords.
void AddMotorOptions(CLI::App& app, TMotorOpenSettings& open) {
    CLI::Option* port = app.add_option_function<std::string>(
                               "--motor-port",
                               [&open](const std::string& path) {
                                   open.port_kind = LINK_MODE_COM;
                                   open.device_name = path;
                               },
                               "the motor driver's serial port or pseudo-terminal")
                            ->type_name("PATH")
                            ->group("Stage");
    app.add_option_function<std::string>(
           "--motor-usb",
           [&open](const std::string& description) {
               open.port_kind = LINK_MODE_USB;
               open.device_name = description;
           },
           "the motor driver by its USB description (default \"" + std::string(MOTOR_USB_DESCRIPTION) + "\")")
        ->type_name("DESCRIPTION")
        ->excludes(port)
        ->group("Stage");
}

// The order is sensor, identity, motor, and the first failure returns before the calibration is
// built, so `calibration` is set only on success.
int OpenCalibrationRig(TCliSession& session, const TMotorOpenSettings& open, TMotorInterface& motor,
                       TCliCalibration& calibration, bool print_phases) {
    std::array<uint16_t, IDENTITY_COUNT> identity{};
    if (uint32_t code = session.OpenSensor())
        return session.Fail(code);
    if (uint32_t code = session.Sensor().ReadIdentity(identity.data()))
        return session.Fail(code);
    if (uint32_t code = motor.Open(open)) {
        session.Err() << "Motor driver: ";
        return session.Fail(code);
    }
    calibration = OpenCalibration(session, motor, identity, print_phases);
    return 0;
}

// Registers "compute", whose help lists the edits' defaults.
TCliCommand ComputeCommand() {
    return {"compute",
            "the tables \"Calculate\" computes from a .dtf file, with the edits' defaults (xl 0, xr 0, zl 310, "
            "zr 340), written to table files",
            DeclareCompute};
}

// Registers "calibrate", whose help gives exit 0 for done and 1 for a failed check.
TCliCommand CalibrateCommand() {
    return {"calibrate",
            "a calibration: home first (unless the stage is there), the approach, 500 captures, the raw data "
            "saved as a .dtf file; with --send, --check, --save the rest of the window's Calibrate...; exit 0 "
            "when done, 1 when the check failed",
            DeclareCalibrate};
}

} // namespace zq455::cli
