/*
 * Implements the settle judgement. Add turns each profile into heights and keeps a window of timed
 * profiles that slides as new ones come. Agree tests each later profile of the window against its
 * first by comparing the mean shift with its standard error.
 */
#include "SettleDetector.h"

#include "Verification.h"

#include <cmath>
#include <limits>

namespace zq455 {

bool TSettleDetector::Agree(const TTaken& first, const TTaken& later) {
    double sum = 0, sum_squares = 0;
    unsigned n = 0;
    const size_t count = std::min(first.z_mm.size(), later.z_mm.size());
    for (size_t i = 0; i < count; ++i) {
        const double d = double(later.z_mm[i]) - double(first.z_mm[i]);
        if (std::isnan(d))
            continue;
        sum += d;
        sum_squares += d * d;
        ++n;
    }
    // With too few points seen by both profiles, the pair counts as agreeing, so an empty view
    // cannot hold the check up.
    if (n < MIN_POINTS)
        return true;
    const double mean = sum / n;
    // The sample variance of the differences comes from the sum-of-squares form, clamped at 0
    // against rounding. For example, 16 differences with variance 0.0016 give a standard error of
    // 0.01, so a mean shift up to 0.03 mm agrees.
    const double variance = std::max(0.0, (sum_squares - n * mean * mean) / (n - 1));
    const double standard_error = std::sqrt(variance / n);
    return std::abs(mean) <= NOISE_FACTOR * standard_error;
}

bool TSettleDetector::Add(const uint16_t* values, uint32_t pairs, double at_ms) {
    TTaken taken;
    taken.at_ms = at_ms;
    taken.z_mm.assign(pairs, std::numeric_limits<float>::quiet_NaN());
    // The loop starts at 1 because pair 0 is not a point. Its slot stays NaN, as does every point
    // that PointZmm rejects.
    for (uint32_t i = 1; i < pairs; ++i) {
        double z = 0;
        if (PointZmm(values[2 * i], rz, z))
            taken.z_mm[i] = static_cast<float>(z);
    }
    window.push_back(std::move(taken));
    // The window starts at the latest profile at least SPAN_MS old.
    while (window.size() > 1 && window[1].at_ms <= at_ms - SPAN_MS)
        window.pop_front();
    if (window.size() < MIN_PROFILES || at_ms - window.front().at_ms < SPAN_MS)
        return false;
    for (size_t k = 1; k < window.size(); ++k)
        if (!Agree(window.front(), window[k]))
            return false;
    return true;
}

} // namespace zq455
