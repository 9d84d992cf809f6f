/*
 * Reduces a verification run, a series of stage positions with profiles of (Z, X) point pairs at
 * each, to figures, a Z error map and a pass or fail. BeginPosition opens a position, SetSettle
 * records its wait and AddProfile adds each profile to per-point sums and per-profile means and
 * stripe spacings. Finish, which changes nothing and may be called again, averages each position,
 * builds its map row and stripe figures, fits the stage line and compares everything with the
 * tolerances. VerdictText turns the result into the text stored as the verdict.
 */
#include "Verification.h"

#include "VerificationReport.h"

#include <algorithm>
#include <cmath>

namespace zq455 {
namespace {

// After masking to 14 bits this is the value that would read as -8192, so that code is reserved as
// the no-point marker and Signed14 never yields it for a real point.
constexpr uint16_t MISSING = 0x2000; // a 14-bit value with no point
// A raw value times the range in mm times UNIT is millimetres. For example, raw 2048 with a 100 mm
// range gives 2048 * 100 / 4096 = 50 mm.
constexpr double UNIT = 1.0 / 4096.0;
// A stripe needs this many points in a row to count; fewer are a glint or a stripe's edge.
constexpr size_t MIN_STRIPE_POINTS = 3;
// A stripe of the averaged profile narrower than this share of the others is cut.
constexpr double WHOLE_STRIPE_SHARE = 0.85;
// And the dark stretch between an outermost stripe and the end of the profile at least this
// share of the gaps between stripes.
constexpr double WHOLE_GAP_SHARE = 0.5;

// Sign-extends the low 14 bits: 0x1FFF gives 8191, 0x3FFF gives -1 and 0x2001 gives 0x2001 -
// 0x4000 = -8191.
int32_t Signed14(uint16_t v) {
    v &= 0x3FFF;
    return v >= 0x2000 ? int32_t(v) - 0x4000 : int32_t(v);
}

struct TLine {
    double intercept = 0;
    double slope = 0;
};

// Least-squares line y = intercept + slope * x; a flat line through the mean when x does
// not spread.
TLine FitLine(const std::vector<double>& x, const std::vector<double>& y) {
    // Callers pass at least two points (Finish checks this first), because with none the means
    // divide by zero.
    const size_t n = x.size();
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= double(n);
    my /= double(n);
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    TLine line;
    // When every x is equal sxx is 0, so the slope is 0 and the intercept is the mean of y.
    line.slope = sxx > 0 ? sxy / sxx : 0.0;
    line.intercept = my - line.slope * mx;
    return line;
}

// Sample deviation, divided by n - 1. For 1.000 and 1.002 mm the mean is 1.001, the sum is 2e-6
// and the result is about 0.0014 mm. Fewer than two values give 0.
double StandardDeviation(const std::vector<double>& values) {
    if (values.size() < 2)
        return 0;
    double mean = 0;
    for (double v : values)
        mean += v;
    mean /= double(values.size());
    double sum = 0;
    for (double v : values)
        sum += (v - mean) * (v - mean);
    return std::sqrt(sum / double(values.size() - 1));
}

// Empty when the figure has no place, so the verdict shows the figure's name alone.
std::string PlaceText(const TFieldPlace& at) {
    return at.found ? " at X " + FixedText(at.x_mm) + " mm, Z " + FixedText(at.z_mm) + " mm" : "";
}

} // namespace

// "; the target was not still within the wait's cap at 3 of 21 positions", or nothing.
static std::string StillnessNote(const TVerifyResult& result) {
    // Only positions whose wait ended without the target being still are counted; when there are
    // none the note is left off.
    if (result.figures.not_still == 0)
        return "";
    return "; the target was not still within the wait's cap at " + std::to_string(result.figures.not_still) +
           " of " + std::to_string(result.positions.size()) + " positions";
}

// One raw Z in mm, or false for the no-point code. For example, raw 0x1000 (4096) with a 50 mm
// range gives 4096 * 50 / 4096 = 50 mm.
bool PointZmm(uint16_t raw_z, uint16_t rz, double& z_mm) {
    raw_z &= 0x3FFF;
    if (raw_z == MISSING)
        return false;
    z_mm = Signed14(raw_z) * rz * UNIT;
    return true;
}

// A failing field figure is followed by the place of its worst value, and the names are joined
// with commas.
std::string VerdictText(const TVerifyResult& result) {
    if (result.passed)
        return "pass" + StillnessNote(result);
    std::string names;
    for (const std::string& name : result.failing) {
        std::string text = name;
        if (name == FIGURE_Z_FIELD)
            text += PlaceText(result.figures.z_field_at);
        else if (name == FIGURE_X_FIELD)
            text += PlaceText(result.figures.x_field_at);
        names += (names.empty() ? "" : ", ") + text;
    }
    // No figure failed, so the result failed only because of `problem`, and that text is shown
    // instead.
    if (names.empty())
        names = result.problem;
    return "fail (" + names + ")" + StillnessNote(result);
}

// rz and xe are the Z and X ranges in mm that scale the raw values, pitch is the target's stripe
// pitch in µm, and origin is the stage reading that should give Z = 0.
TVerificationReducer::TVerificationReducer(uint16_t rz_mm, uint16_t xe_mm, double pitch, double origin)
    : rz(rz_mm), xe(xe_mm), pitch_um(pitch), origin_mm(origin) {}

// Each call opens a new position, and later SetSettle and AddProfile calls go to it.
void TVerificationReducer::BeginPosition(double stage_mm) {
    data.push_back({});
    data.back().stage_mm = stage_mm;
}

void TVerificationReducer::SetSettle(double waited_ms, bool still) {
    // Without a BeginPosition a position at stage 0 is opened, so the data is not dropped.
    if (data.empty())
        BeginPosition(0.0);
    data.back().settle_ms = waited_ms;
    data.back().still = still;
}

// `values` holds `pairs` (Z, X) pairs, interleaved. The return value is the count of points with
// both values. At 0 the profile adds no mean and no spacing.
unsigned TVerificationReducer::AddProfile(const uint16_t* values, uint32_t pairs) {
    if (data.empty())
        BeginPosition(0.0);
    TPositionData& position = data.back();
    // The arrays only grow, so a shorter profile leaves the sums of the longer profiles' tail
    // points untouched.
    if (position.hits.size() < pairs) {
        position.sum_z.resize(pairs, 0.0);
        position.sum_x.resize(pairs, 0.0);
        position.hits.resize(pairs, 0);
    }

    std::vector<double> centres;
    double run_sum = 0;
    size_t run_length = 0;
    // Closes a run of neighbouring valid points. A run of at least MIN_STRIPE_POINTS becomes a
    // stripe centre, its mean X.
    auto end_run = [&] {
        if (run_length >= MIN_STRIPE_POINTS)
            centres.push_back(run_sum / double(run_length));
        run_sum = 0;
        run_length = 0;
    };
    double z_sum = 0;
    unsigned points = 0;
    // Starts at 1 because point 0 of a profile is not a point.
    for (uint32_t i = 1; i < pairs; ++i) {
        const uint16_t raw_z = values[2 * i] & 0x3FFF;
        const uint16_t raw_x = values[2 * i + 1] & 0x3FFF;
        // A missing Z or X is dark, so it ends the current stripe.
        if (raw_z == MISSING || raw_x == MISSING) {
            end_run();
            continue;
        }
        const double z = Signed14(raw_z) * rz * UNIT;
        const double x = Signed14(raw_x) * xe * UNIT;
        position.sum_z[i] += z;
        position.sum_x[i] += x;
        ++position.hits[i];
        z_sum += z;
        ++points;
        run_sum += x;
        ++run_length;
    }
    end_run();
    // The outermost stripes may be cut by the edge of the field or of the table: only the
    // ones between them count.
    if (centres.size() >= 2) {
        centres.pop_back();
        centres.erase(centres.begin());
    }
    if (points == 0)
        return 0;
    // Repeatability later comes from the spread of these per-profile means.
    position.means_mm.push_back(z_sum / points);
    for (size_t i = 1; i < centres.size(); ++i)
        position.spacings_um.push_back(std::abs(centres[i] - centres[i - 1]) * 1000.0);
    return points;
}

// Each point's mean over the profiles that hit it. Points never hit are left out, so `index` keeps
// the real point numbers, with the gaps, for the bins and runs.
TVerificationReducer::TAveraged TVerificationReducer::Averaged(const TPositionData& d) {
    TAveraged a;
    for (uint32_t i = 0; i < d.hits.size(); ++i)
        if (d.hits[i] > 0) {
            a.index.push_back(i);
            a.x.push_back(d.sum_x[i] / d.hits[i]);
            a.z.push_back(d.sum_z[i] / d.hits[i]);
        }
    return a;
}

// Adds one map row per call, with `bins` columns. A column with no points stays NAN, and the row's
// Z is the position's expected Z.
void TVerificationReducer::MapRow(const TAveraged& a, double expected_mm, TVerifyPosition& p,
                                  TVerifyResult& result) {
    TZErrorMap& map = result.map;
    const size_t row = map.z_mm.size();
    map.z_mm.push_back(expected_mm);
    map.error_um.resize((row + 1) * map.bins, NAN);
    map.x_mm.resize((row + 1) * map.bins, NAN);
    std::vector<double> sum_error(map.bins, 0.0), sum_x(map.bins, 0.0);
    std::vector<unsigned> count(map.bins, 0);
    for (size_t j = 0; j < a.index.size(); ++j) {
        // Point 0 of a profile is not a point: bin b holds points 1 + 16 b .. 16 + 16 b.
        const unsigned bin = (a.index[j] - 1) / VERIFY_MAP_BIN_POINTS;
        sum_error[bin] += a.z[j] - expected_mm;
        sum_x[bin] += a.x[j];
        ++count[bin];
    }
    for (unsigned b = 0; b < map.bins; ++b) {
        if (count[b] == 0)
            continue;
        // The mean error of the bin, in µm. For example, a bin mean of 10.003 mm against an
        // expected 10 mm gives 3 µm.
        const double error_um = sum_error[b] / count[b] * 1000.0;
        map.error_um[row * map.bins + b] = error_um;
        map.x_mm[row * map.bins + b] = sum_x[b] / count[b];
        p.field_error_um = std::max(p.field_error_um, std::abs(error_um));
        TVerifyFigures& f = result.figures;
        // The worst absolute bin error over all rows is kept, with the bin's mean X and the row's
        // Z as its place.
        if (!f.z_field_at.found || std::abs(error_um) > f.z_field_error_um) {
            f.z_field_error_um = std::abs(error_um);
            f.z_field_at = {true, sum_x[b] / count[b], expected_mm};
        }
    }
}

// Finds whole stripes in the averaged profile and numbers them by the pitch. The largest distance
// of a stripe from its ideal X becomes the X field error. The widths are in mm of X, and the gaps
// are counts of missing point numbers.
void TVerificationReducer::WholeStripes(const TAveraged& a, size_t profile_points, double expected_mm,
                                        TVerifyPosition& p, TVerifyResult& result) const {
    // Runs of neighbouring points, and the missing points between them.
    struct TRun {
        uint32_t first, last; // profile point numbers
        double centre, width;
    };
    std::vector<TRun> runs;
    for (size_t j = 0; j < a.index.size();) {
        size_t e = j;
        double sum = a.x[j];
        // Neighbours here are consecutive point numbers, not close X values.
        while (e + 1 < a.index.size() && a.index[e + 1] == a.index[e] + 1)
            sum += a.x[++e];
        if (e - j + 1 >= MIN_STRIPE_POINTS)
            runs.push_back({a.index[j], a.index[e], sum / double(e - j + 1), std::abs(a.x[e] - a.x[j])});
        j = e + 1;
    }
    // With fewer than two runs there is no gap to judge by, so the position gets no stripes.
    if (runs.size() < 2)
        return;
    // For an even count this takes the upper middle: widths {1, 2, 3, 4} give 3.
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> widths, gaps;
    for (size_t i = 0; i < runs.size(); ++i) {
        widths.push_back(runs[i].width);
        if (i > 0)
            gaps.push_back(double(runs[i].first - runs[i - 1].last - 1));
    }
    const double typical_width = median(widths);
    const double typical_gap = median(gaps);
    // A stripe is whole when it is about as wide as the others (a hole in the table makes it
    // narrower) and the dark stretch on either side is a real gap: a run with few missing
    // points between it and the end of the profile may be a stripe cut by the edge of the
    // field or of the table.
    std::vector<double> centres;
    for (size_t i = 0; i < runs.size(); ++i) {
        // Inner sides use the typical gap itself, so only an outermost side can fail the gap test.
        // For example, with a typical gap of 10, a first run starting at point 4 has 3 points
        // before it, fewer than 5, so it is dropped.
        const double before = i > 0 ? typical_gap : double(runs[i].first) - 1.0;
        // `profile_points` is the longest profile's pair count, so the last point is
        // profile_points - 1.
        const double after =
            i + 1 < runs.size() ? typical_gap : double(profile_points) - 1.0 - double(runs[i].last);
        if (runs[i].width >= WHOLE_STRIPE_SHARE * typical_width && before >= WHOLE_GAP_SHARE * typical_gap &&
            after >= WHOLE_GAP_SHARE * typical_gap)
            centres.push_back(runs[i].centre);
    }
    if (centres.empty())
        return;
    // The stripe nearest X = 0 is stripe 0; the others count from it by their spacing, at
    // least one stripe apart, so two stripes read at one X show as a pitch of error.
    const double pitch_mm = pitch_um / 1000.0;
    size_t zero = 0;
    for (size_t i = 1; i < centres.size(); ++i)
        if (std::abs(centres[i]) < std::abs(centres[zero]))
            zero = i;
    std::vector<long> n(centres.size(), 0);
    for (size_t i = zero + 1; i < centres.size(); ++i)
        n[i] = n[i - 1] + std::max(1L, std::lround((centres[i] - centres[i - 1]) / pitch_mm));
    // Counts down from zero - 1 to 0; with zero at 0 the loop does not run.
    for (size_t i = zero; i-- > 0;)
        n[i] = n[i + 1] - std::max(1L, std::lround((centres[i + 1] - centres[i]) / pitch_mm));
    TVerifyFigures& f = result.figures;
    for (size_t i = 0; i < centres.size(); ++i) {
        // The ideal X of stripe n is n pitches from X = 0.
        const double deviation_um = std::abs(centres[i] - double(n[i]) * pitch_mm) * 1000.0;
        p.x_field_error_um = std::max(p.x_field_error_um, deviation_um);
        if (!f.x_field_at.found || deviation_um > f.x_field_error_um) {
            f.x_field_error_um = deviation_um;
            f.x_field_at = {true, centres[i], expected_mm};
        }
    }
    // A total of zero whole stripes over all positions fails the X field figure.
    p.stripes = unsigned(centres.size());
    f.stripes += p.stripes;
}

TVerifyResult TVerificationReducer::Finish(const TVerifyTolerances& tolerances) const {
    TVerifyResult result;
    TVerifyFigures& f = result.figures;
    size_t longest = 0;
    for (const TPositionData& d : data)
        longest = std::max(longest, d.hits.size());
    // Profiles of `longest` pairs have points 1 to longest - 1. With VERIFY_MAP_BIN_POINTS points
    // per bin, 641 pairs at 16 give (639 / 16) + 1 = 40 bins. With one pair or none there are no
    // bins.
    result.map.bins = longest > 1 ? unsigned((longest - 2) / VERIFY_MAP_BIN_POINTS + 1) : 0;

    std::vector<double> stage, mean_z;
    double spacing_sum = 0;
    bool offset_taken = false;
    for (const TPositionData& d : data) {
        TVerifyPosition p;
        p.stage_mm = d.stage_mm;
        p.settle_ms = d.settle_ms;
        p.still = d.still;
        f.settle_longest_ms = std::max(f.settle_longest_ms, d.settle_ms);
        f.settle_total_ms += d.settle_ms;
        f.not_still += d.still ? 0 : 1;
        // A stage reading of origin + 5 mm should read Z = 5 mm.
        p.expected_z_mm = d.stage_mm - origin_mm;
        p.profiles = static_cast<unsigned>(d.means_mm.size());
        if (p.profiles > 0) {
            for (double m : d.means_mm)
                p.mean_z_mm += m;
            p.mean_z_mm /= p.profiles;
            p.repeatability_um = StandardDeviation(d.means_mm) * 1000.0;
            p.offset_um = (p.mean_z_mm - p.expected_z_mm) * 1000.0;
            stage.push_back(d.stage_mm);
            mean_z.push_back(p.mean_z_mm);
            // The near end of the range: the first position the target was seen at.
            if (!offset_taken) {
                f.z_offset_um = p.offset_um;
                offset_taken = true;
            }
        }
        const TAveraged averaged = Averaged(d);
        // Flatness is the largest distance in µm of an averaged point from the least-squares line
        // of Z over X. Fewer than three points leave it at its initial value.
        if (averaged.x.size() >= 3) {
            const TLine line = FitLine(averaged.x, averaged.z);
            for (size_t i = 0; i < averaged.x.size(); ++i)
                p.flatness_um = std::max(
                    p.flatness_um,
                    std::abs(averaged.z[i] - (line.intercept + line.slope * averaged.x[i])) * 1000.0);
        }
        // Every position gets a map row, an all-NAN one when nothing was seen, so rows stay in
        // step with `positions`.
        MapRow(averaged, p.expected_z_mm, p, result);
        WholeStripes(averaged, longest, p.expected_z_mm, p, result);
        result.map.rows++;

        p.spacings = static_cast<unsigned>(d.spacings_um.size());
        for (double s : d.spacings_um) {
            p.x_spacing_um += s;
            p.x_pitch_error_um = std::max(p.x_pitch_error_um, std::abs(s - pitch_um));
        }
        // Added before the division below, so the scale uses the mean of all spacings, not the
        // mean of the per-position means.
        spacing_sum += p.x_spacing_um;
        if (p.spacings > 0)
            p.x_spacing_um /= p.spacings;
        f.z_repeatability_um = std::max(f.z_repeatability_um, p.repeatability_um);
        f.flatness_um = std::max(f.flatness_um, p.flatness_um);
        f.x_pitch_error_um = std::max(f.x_pitch_error_um, p.x_pitch_error_um);
        f.spacings += p.spacings;
        result.positions.push_back(p);
    }
    // The percentages are of the Z range. With rz = 100 mm, a flatness of 50 µm is 0.05 %.
    const double range_um = rz * 1000.0;
    auto percent = [range_um](double um) { return range_um > 0 ? um / range_um * 100.0 : 0.0; };
    f.flatness_pct = percent(f.flatness_um);
    f.z_offset_pct = percent(std::abs(f.z_offset_um));
    f.z_field_error_pct = percent(f.z_field_error_um);

    // Without a stage line the tolerances are not compared; the per-position figures and the map
    // are still returned.
    if (stage.size() < 2) {
        result.problem = "the target was seen at fewer than two stage positions";
        return result;
    }
    // Mean Z against the stage reading. The residuals from this line give the linearity, and its
    // slope gives the Z scale.
    const TLine line = FitLine(stage, mean_z);
    f.slope = line.slope;
    f.intercept_mm = line.intercept;
    for (TVerifyPosition& p : result.positions) {
        if (p.profiles == 0)
            continue;
        p.residual_um = (p.mean_z_mm - (line.intercept + line.slope * p.stage_mm)) * 1000.0;
        f.z_linearity_um = std::max(f.z_linearity_um, std::abs(p.residual_um));
    }
    f.z_linearity_pct = percent(f.z_linearity_um);
    // The sign of the slope is ignored, so either stage direction is accepted. A slope of -1.002
    // gives 0.2 %.
    f.z_scale_pct = (std::abs(line.slope) - 1.0) * 100.0;
    if (f.spacings > 0)
        f.x_scale_pct = (spacing_sum / f.spacings / pitch_um - 1.0) * 100.0;

    // Positions without profiles do not stop the comparison, but the set problem keeps the result
    // from passing.
    if (stage.size() < result.positions.size())
        result.problem = "the target was not seen at every stage position";
    if (f.z_linearity_pct > tolerances.z_linearity_pct)
        result.failing.push_back(FIGURE_Z_LINEARITY);
    if (std::abs(f.z_scale_pct) > tolerances.z_scale_pct)
        result.failing.push_back(FIGURE_Z_SCALE);
    if (f.z_repeatability_um > tolerances.z_repeatability_um)
        result.failing.push_back(FIGURE_Z_REPEATABILITY);
    if (f.flatness_pct > tolerances.flatness_pct)
        result.failing.push_back(FIGURE_FLATNESS);
    // Without a single stripe spacing nothing vouches for X.
    if (f.spacings == 0 || f.x_pitch_error_um > tolerances.x_pitch_um)
        result.failing.push_back(FIGURE_X_PITCH);
    if (f.z_offset_pct > tolerances.z_offset_pct)
        result.failing.push_back(FIGURE_Z_OFFSET);
    if (f.z_field_error_pct > tolerances.z_field_pct)
        result.failing.push_back(FIGURE_Z_FIELD);
    if (f.stripes == 0 || f.x_field_error_um > tolerances.x_field_um)
        result.failing.push_back(FIGURE_X_FIELD);
    // A result passes only with no failing figure and no problem.
    result.passed = result.failing.empty() && result.problem.empty();
    return result;
}

} // namespace zq455
