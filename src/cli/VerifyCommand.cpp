// zq455 verify: the calibration check without a window. The stage carries the target through
// the Z range again, the sensor measures it through its table, and the figures say how far
// the measured Z and X are from what the stage and the target say.

#include "Cli.h"
#include "CliOptions.h"

#include "calibration/VerificationReport.h"
#include "link/ResultCodes.h"
#include "motor/Motorinterface.h"
#include "report/Certificate.h"
#include "report/ErrorMapPicture.h"
#include "sensor/ParameterMap.h"

#include <nlohmann/json.hpp>

namespace zq455::cli {
namespace {

// The limits of "Begin, um:" on the CALIBRATION page.
constexpr uint32_t BEGIN_MIN_UM = 10;
// Upper bounds for --begin, --settle and each tolerance option.
constexpr uint32_t BEGIN_MAX_UM = 360000;
constexpr uint32_t SETTLE_MAX_MS = 60000;
constexpr double TOLERANCE_MAX = 100000.0;

// The options write into one shared TWords, which the returned run lambda reads once parsing is
// done.
TCommandRun DeclareVerify(CLI::App& app) {
    struct TWords {
        TVerifySettings settings;
        TMotorOpenSettings open;
        std::string report, pdf;
    };
    auto w = std::make_shared<TWords>();
    AddVerifyOptions(app, w->settings);
    app.add_option("--report", w->report,
                   "a JSON summary, a CSV per position, the Z error map as -map.csv and as a picture, -map.png")
        ->type_name("FILE");
    app.add_option("--pdf", w->pdf, "the one-page certificate")->type_name("FILE");
    AddMotorOptions(app, w->open);
    return [w](TCliSession& session) {
        TMotorInterface motor;
        TCliCalibration calibration;
        if (int status = OpenCalibrationRig(session, w->open, motor, calibration, false))
            return status;
        const std::array<uint16_t, 8>& identity = calibration.session->Identity();
        // Only the check part of what Check returns is used here.
        const TVerifyOutcome outcome = calibration.session->Check(w->settings, {}).check;
        TVerifyReportInfo info;
        info.identity = identity;
        info.date_time = NowText();
        info.settings = w->settings;
        const int status = ReportVerifyOutcome(session, info, outcome);
        // A failed check (EXIT_CHECK_FAILED) still writes the report and certificate; any other
        // nonzero status returns before a file is written.
        if (status != 0 && status != EXIT_CHECK_FAILED)
            return status;
        // A default TCalibrResult is the success value, so with neither --report nor --pdf nothing
        // is written and the check status is returned.
        TCalibrResult written;
        if (!w->report.empty()) {
            written = WriteVerifyReport(w->report, info, outcome.result);
            // The map picture, written next to the report under VERIFY_MAP_PNG_ENDING, is coloured
            // against the Z field tolerance in um, which depends on the sensor's Z range.
            const double field_um = FieldToleranceUm(w->settings.tolerances, identity[IDENTITY_RANGE_Z]);
            if (written.Ok())
                written = WriteErrorMapPng(VerifySiblingPath(w->report, VERIFY_MAP_PNG_ENDING), outcome.result,
                                           field_um);
        }
        if (written.Ok() && !w->pdf.empty())
            written = WriteCertificatePdf(w->pdf, {info, "", "", ""}, outcome.result);
        if (!written.Ok()) {
            session.Err() << written.message << "\n";
            return EXIT_CANT_CREATE;
        }
        return status;
    };
}

} // namespace

// Binds every option straight into s; capture_default_str shows the values s holds when this runs
// as the defaults in --help, so s must be set up first. --begin is added only when with_begin is
// true.
void AddVerifyOptions(CLI::App& app, TVerifySettings& s, bool with_begin) {
    TVerifyTolerances& t = s.tolerances;
    app.add_option("--positions", s.positions, "positions over the Z range")
        ->type_name("K")
        ->check(WholeIn(2, VERIFY_MAX_POSITIONS))
        ->capture_default_str();
    app.add_option("--profiles", s.profiles, "profiles at each position")
        ->type_name("N")
        ->check(WholeIn(1, VERIFY_MAX_PROFILES))
        ->capture_default_str();
    if (with_begin)
        app.add_option("--begin", s.begin_um, "\"Begin, um:\" of the run, where its first capture is Z = 0")
            ->type_name("UM")
            ->check(WholeIn(BEGIN_MIN_UM, BEGIN_MAX_UM))
            ->capture_default_str();
    app.add_option("--settle", s.settle_ms, "the longest wait for the stage to come to rest at a position")
        ->type_name("MS")
        ->check(WholeIn(0, SETTLE_MAX_MS))
        ->capture_default_str();
    // One row per tolerance option, each pointing into s.tolerances; all are checked to
    // 0..TOLERANCE_MAX and shown in the "Tolerances" group of --help.
    const struct {
        const char* name;
        double* value;
        const char* unit;
        const char* help;
    } tolerances[] = {
        {"--max-linearity", &t.z_linearity_pct, "PCT", "Z linearity, % of the range"},
        {"--max-scale", &t.z_scale_pct, "PCT", "Z scale error, %"},
        {"--max-repeatability", &t.z_repeatability_um, "UM", "Z repeatability, um"},
        {"--max-pitch-error", &t.x_pitch_um, "UM", "X pitch error, um"},
        {"--max-offset", &t.z_offset_pct, "PCT", "Z offset at the near end, % of the range"},
        {"--max-field-error", &t.z_field_pct, "PCT", "Z field error, % of the range"},
        {"--max-x-field-error", &t.x_field_um, "UM", "X field error, um"},
        {"--max-flatness", &t.flatness_pct, "PCT", "flatness, % of the range"},
    };
    for (const auto& tolerance : tolerances)
        app.add_option(tolerance.name, *tolerance.value, tolerance.help)
            ->type_name(tolerance.unit)
            ->check(AmountIn(0, TOLERANCE_MAX))
            ->capture_default_str()
            ->group("Tolerances");
}

// Failures are checked in this order: sensor, motor driver, stuck stage, and only then are the
// figures printed. Each failure clears the progress line first, so its message starts at the left
// of the terminal.
int ReportVerifyOutcome(TCliSession& session, const TVerifyReportInfo& info, const TVerifyOutcome& outcome) {
    if (outcome.sensor_result != 0) {
        session.Progress().Clear();
        // completed counts finished positions, so with 2 done the message reads "Stopped at
        // position 3 of K".
        session.Err() << "Stopped at position " << outcome.completed + 1 << " of " << info.settings.positions
                      << ": ";
        return session.Fail(outcome.sensor_result);
    }
    if (outcome.motor_result != 0) {
        session.Progress().Clear();
        session.Err() << "Motor driver: ";
        return session.Fail(outcome.motor_result);
    }
    if (outcome.stage_stuck) {
        session.Progress().Clear();
        session.Err() << "Motor driver: the stage did not come to rest; ";
        // A stage that never came to rest is reported as a read timeout.
        return session.Fail(RESULT_READ_TIMEOUT);
    }
    if (session.Json())
        session.PrintJson(VerifySummary(info, outcome.result));
    else
        for (const std::string& line : VerifyFigureLines(outcome.result))
            session.Line(line);
    // Figures are printed for a failed check too; the failure shows only in the status.
    return outcome.result.passed ? 0 : EXIT_CHECK_FAILED;
}

TCliCommand VerifyCommand() {
    return {"verify",
            "check a calibration: the stage goes home, then to K positions over the Z range, N profiles at "
            "each, and home again; prints the figures and \"Result: pass\" (exit 0) or \"Result: fail "
            "(<figure>)\" (exit 1)",
            DeclareVerify};
}

} // namespace zq455::cli
