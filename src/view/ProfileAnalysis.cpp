/*
 * Turns one reply of 14-bit Z/X value pairs into a profile in millimetres, picks a centre point,
 * widens a window from it on each side until X has moved half of dX, and measures the Z span
 * inside that window against the level. AnalyseProfile fills every output of the tick in one pass
 * over the pairs and one search each way. SpanUm reads only the tick's min_z and max_z, so it
 * gives the span only after AnalyseProfile has set them.
 */
#include "ProfileAnalysis.h"

#include <algorithm>
#include <cmath>

namespace zq455 {

// The arithmetic follows the device software's: 32-bit floats for the points, comparisons
// and the span in extended precision (long double).
void AnalyseProfile(const uint16_t* values, uint32_t available, uint16_t pair_count,
                    const TProfileControls& controls, TProfileTick& tick) {
    tick.pair_count = pair_count;
    // Every output is reset first, so a tick with no valid point leaves empty vectors and zeroed
    // profile entries rather than the last tick's.
    tick.profile.fill(TProfilePoint{});
    tick.points.clear();
    tick.points.reserve(PROFILE_CAPACITY);
    tick.point_pairs.clear();
    tick.point_pairs.reserve(PROFILE_CAPACITY);
    tick.left_marker.clear();
    tick.right_marker.clear();

    const long double rz = controls.range_z;
    const int32_t xe = controls.range_xemr;
    const int32_t rzi = controls.range_z;
    // min_z starts above any expected Z so the first point sets it; max_z starts at 0, so it never
    // ends below 0.
    float min_z = 10000.0f;
    float max_z = 0.0f;
    const float x0 = static_cast<float>(controls.x0_mm);
    unsigned centre_by_min = 0;
    unsigned centre_by_x0 = 0;
    float prev_x = 0;
    bool first = true;

    // Pair 0 is skipped and pair i lands in profile[i - 1], so 1025 pairs fill all 1024 entries;
    // halving available keeps both values of the last pair inside what was delivered.
    uint32_t pairs = std::min<uint32_t>(pair_count, PROFILE_CAPACITY + 1);
    pairs = std::min<uint32_t>(pairs, available / 2);
    for (uint32_t i = 1; i < pairs; ++i) {
        const uint16_t raw_z = SignExtend14(values[2 * i]);
        const uint16_t raw_x = SignExtend14(values[2 * i + 1]);
        if (raw_z == MISSING_POINT || raw_x == MISSING_POINT)
            continue;
        const int32_t sz = static_cast<int16_t>(raw_z);
        const int32_t sx = static_cast<int16_t>(raw_x);
        // Multiplying by 0.000244140625 (1/4096) scales the signed count to the range: sx = 2048
        // with an Xemr range of 10 gives 20480 / 4096 = 5.0 mm.
        const float x = static_cast<float>(sx * xe) * 0.000244140625f;
        const float z = static_cast<float>(sz * rzi) * 0.000244140625f;
        tick.profile[i - 1] = {x, z};
        const unsigned k = static_cast<unsigned>(tick.points.size());
        tick.points.push_back({x, z});
        tick.point_pairs.push_back(static_cast<uint16_t>(i));
        // The first valid point is its own predecessor, so it matches X0 only when it lies exactly
        // on it.
        if (first) {
            prev_x = x;
            first = false;
        }
        // Each later crossing overwrites the earlier one, so the last pair of neighbours that
        // brackets X0 wins; with none, the centre stays point 0.
        if (prev_x <= x0 && x0 <= x)
            centre_by_x0 = k;
        prev_x = x;
        // Strict less-than keeps the first of equal minima.
        if (z < min_z) {
            min_z = z;
            centre_by_min = k;
        }
    }

    const unsigned n = static_cast<unsigned>(tick.points.size());
    // Out-of-range indices read 0, which covers an empty profile (n = 0) and a right search that
    // stops at n.
    auto X = [&](unsigned j) { return j < n ? tick.points[j].x : 0.0f; };
    auto Z = [&](unsigned j) { return j < n ? tick.points[j].z : 0.0f; };
    tick.marker_label_x = X(centre_by_min);

    unsigned c;
    // In manual mode both extremes are taken over the window alone; in auto mode min_z keeps the
    // minimum over all points, which is the centre itself.
    if (controls.auto_centre) {
        c = centre_by_min;
    } else {
        c = centre_by_x0;
        min_z = 10000.0f;
        max_z = 0.0f;
    }

    // dX = 1 mm gives 0.5: an edge is the first point at least 0.5 mm from the centre's X.
    const long double half_window = static_cast<long double>(controls.dx_mm) * 0.5L;
    auto add_marker = [&](std::vector<TProfilePoint>& marker, unsigned j) {
        // Each marker is a vertical segment at the edge point, a tenth of the Z range above and
        // below it: a range of 50 mm gives Z ± 5.
        marker.push_back({X(j), static_cast<float>(Z(j) + rz * 0.1L)});
        marker.push_back({X(j), static_cast<float>(Z(j) - rz * 0.1L)});
    };

    unsigned j = c;
    // The search stops at the first point far enough away; point 0 is never tested, so reaching it
    // gives left edge 0 with no marker.
    while (j > 0) {
        if (std::fabs(static_cast<long double>(X(c)) - X(j)) >= half_window) {
            add_marker(tick.left_marker, j);
            break;
        }
        --j;
    }
    const unsigned left = j;

    j = c;
    // Without such a point the right edge becomes n and no marker is drawn.
    while (j < n) {
        if (std::fabs(static_cast<long double>(X(c)) - X(j)) >= half_window) {
            add_marker(tick.right_marker, j);
            break;
        }
        ++j;
    }
    const unsigned right = j;

    // The window runs from the left edge inclusive to the right edge exclusive, so the right
    // marker's point is left out of max_z.
    for (unsigned m = left; m < right; ++m) {
        max_z = std::max(max_z, Z(m));
        if (!controls.auto_centre)
            min_z = std::min(min_z, Z(m));
    }

    tick.centre = c;
    tick.left_edge = left;
    tick.right_edge = right;
    tick.min_z = min_z;
    tick.max_z = max_z;
    // A span from 1.2 to 1.25 mm is 50 um, and a level of 50 already counts as over.
    tick.over_level = SpanUm(tick) >= static_cast<long double>(controls.level_um);
}

long double SpanUm(const TProfileTick& tick) {
    return std::fabs(static_cast<long double>(tick.max_z) * 1000 -
                     static_cast<long double>(tick.min_z) * 1000);
}

} // namespace zq455
