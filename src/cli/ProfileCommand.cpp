// zq455 profile [--txt FILE]: one profile in millimetres, scaled by the identity's ranges as
// the window scales it; with --txt the very bytes the window's "Save to file" writes.
// zq455 profile --count N [--csv FILE] [--ply FILE --pitch MM]: N profiles in a row, recorded
// as the window records them, and as the point cloud of a part carried under the sensor.

#include "Cli.h"
#include "CliOptions.h"

#include "sensor/ParameterMap.h"
#include "view/ProfileAnalysis.h"
#include "view/ProfileFile.h"
#include "view/ProfileRecording.h"

#include <chrono>

namespace zq455::cli {
namespace {

constexpr uint32_t MAX_COUNT = 1000000;
// The reply store of the window: up to 2048 pairs.
constexpr uint32_t RESULT_CAPACITY = 4096;

// Opens the sensor and reads the ranges its values are scaled by; 0 or the exit status.
int OpenAndReadIdentity(TCliSession& session, uint16_t (&identity)[IDENTITY_COUNT]) {
    if (uint32_t code = session.OpenSensor())
        return session.Fail(code);
    if (uint32_t code = session.Sensor().ReadIdentity(identity))
        return session.Fail(code);
    return 0;
}

// The words of both forms.
struct TProfileWords {
    std::string txt;
    uint32_t count = 0;
    std::string csv, ply;
    double pitch_mm = 1.0;
};

// N profiles: each analysed as a tick of the window, appended to the recording as it comes.
int Record(TCliSession& session, const TProfileWords& w) {
    const uint32_t count = w.count;
    const std::string& csv = w.csv;
    const std::string& ply = w.ply;
    const double pitch_mm = w.pitch_mm;
    uint16_t identity[IDENTITY_COUNT] = {};
    if (int status = OpenAndReadIdentity(session, identity))
        return status;
    TProfileControls controls;
    controls.range_z = identity[IDENTITY_RANGE_Z];
    controls.range_xemr = identity[IDENTITY_RANGE_XEMR];
    const std::string who =
        "device type " + std::to_string(identity[IDENTITY_DEVICE_TYPE]) + ", serial number " +
        std::to_string(identity[IDENTITY_SERIAL_LO] + (uint32_t(identity[IDENTITY_SERIAL_HI]) << 16));
    TProfileRecorder recorder;
    if (!csv.empty() && !recorder.Open(csv, RecordingComment(who, controls))) {
        session.Err() << recorder.Error() << "\n";
        return EXIT_CANT_CREATE;
    }
    std::vector<TRecordedProfile> cloud;
    std::vector<uint16_t> values(RESULT_CAPACITY);
    TProfileTick tick;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t n = 0; n < count; ++n) {
        uint8_t status = 0;
        uint16_t pairs = 0;
        if (uint32_t code = session.Sensor().GetResult(status, pairs, values.data(), RESULT_CAPACITY))
            return session.Fail(code);
        AnalyseProfile(values.data(), 2u * pairs, pairs, controls, tick);
        const auto ms = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        if (recorder.IsOpen() && !recorder.Append(ms, tick.points, tick.point_pairs)) {
            session.Err() << recorder.Error() << "\n";
            return EXIT_CANT_CREATE;
        }
        if (!ply.empty())
            cloud.push_back({n, ms, tick.point_pairs, tick.points});
    }
    if (recorder.IsOpen() && !recorder.Close()) {
        session.Err() << recorder.Error() << "\n";
        return EXIT_CANT_CREATE;
    }
    if (!ply.empty()) {
        const TFileResult written = WriteFileAtomically(ply, FormatPointCloudPly(cloud, pitch_mm));
        if (!written.ok) {
            session.Err() << written.message << "\n";
            return EXIT_CANT_CREATE;
        }
    }
    session.Out() << count << " profiles" << (csv.empty() ? "" : ", " + csv)
                  << (ply.empty() ? "" : ", " + ply) << "\n";
    return 0;
}

int Profile(TCliSession& session, const TProfileWords& w) {
    if (w.count > 0)
        return Record(session, w);
    const bool to_file = !w.txt.empty();
    uint16_t identity[IDENTITY_COUNT] = {};
    if (int status = OpenAndReadIdentity(session, identity))
        return status;
    std::vector<uint16_t> values(RESULT_CAPACITY);
    uint8_t status = 0;
    uint16_t count = 0;
    if (uint32_t code = session.Sensor().GetResult(status, count, values.data(), RESULT_CAPACITY))
        return session.Fail(code);

    TProfileControls controls;
    controls.range_z = identity[IDENTITY_RANGE_Z];
    controls.range_xemr = identity[IDENTITY_RANGE_XEMR];
    TProfileTick tick;
    AnalyseProfile(values.data(), 2u * count, count, controls, tick);

    if (to_file) {
        const TFileResult written =
            WriteFileAtomically(w.txt, FormatProfileText(tick.profile, tick.pair_count));
        if (!written.ok) {
            session.Err() << written.message << "\n";
            return EXIT_CANT_CREATE;
        }
        return 0;
    }
    // The valid points only, each with the number of its pair (the file's row number).
    for (size_t k = 0; k < tick.points.size(); ++k)
        session.Out() << tick.point_pairs[k] << " " << FormatProfileValue(tick.points[k].x) << " "
                      << FormatProfileValue(tick.points[k].z) << "\n";
    return 0;
}

TCommandRun DeclareProfile(CLI::App& app) {
    auto w = std::make_shared<TProfileWords>();
    CLI::Option* txt = app.add_option("--txt", w->txt, "write the profile as the setup program's profile text file")
                           ->type_name("FILE");
    CLI::Option* count = app.add_option("--count", w->count, "N profiles in a row, recorded (needs --csv or --ply)")
                             ->type_name("N")
                             ->check(WholeIn(1, MAX_COUNT))
                             ->excludes(txt);
    CLI::Option* csv = app.add_option("--csv", w->csv, "the recording: one row a point, \"index,time_ms,n,x_mm,z_mm\"")
                           ->type_name("FILE")
                           ->needs(count);
    CLI::Option* ply = app.add_option("--ply", w->ply, "a point cloud, y = profile index x MM")
                           ->type_name("FILE")
                           ->needs(count);
    app.add_option("--pitch", w->pitch_mm, "the distance between two profiles of the point cloud")
        ->type_name("MM")
        ->check(AmountIn(0.001, 1e6))
        ->capture_default_str()
        ->needs(ply);
    app.callback([count, csv, ply] {
        if (count->count() && !csv->count() && !ply->count())
            throw CLI::ValidationError("--count", "needs --csv FILE or --ply FILE to write the profiles to");
    });
    return [w](TCliSession& session) { return Profile(session, *w); };
}

} // namespace

TCliCommand ProfileCommand() {
    return {"profile",
            "one profile: \"N X Z\" per valid point, in mm; --txt: as the profile text file; --count: N "
            "profiles recorded",
            DeclareProfile};
}

} // namespace zq455::cli
