#pragma once
// Whether the target under the sensor has come to rest after a move, judged from its profiles
// alone. A carriage rings for a while after the driver reports the move done, longer or
// shorter from rig to rig; the check must not measure a target that still swings, nor wait
// longer than it has to on every position of every sensor of a line.
//
// Each new profile is compared with the first of the last SPAN_MS: over the points both saw,
// the mean of their height differences (the target's shift; the surface's own shape cancels)
// against the standard error of that mean, which the same differences give (the sensor's
// noise as these very profiles show it). The target is still when every profile of a window
// at least SPAN_MS long (and of at least MIN_PROFILES) agrees with the window's first within
// NOISE_FACTOR standard errors. The span makes a swing visible however fast the profiles
// come: a carriage ringing at 6 Hz or more moves through half a period or more within it, and
// a slower one still through most of one unless its swing is already near the noise. At the
// sensor's 921600 bit/s (about 45 ms a profile) the span is three profiles.

#include <cstdint>
#include <deque>
#include <vector>

namespace zq455 {

class TSettleDetector {
public:
    static constexpr double SPAN_MS = 85.0;
    static constexpr unsigned MIN_PROFILES = 3;
    static constexpr double NOISE_FACTOR = 3.0;
    // Profiles that come faster than this add nothing to the judgement but work: the caller
    // spaces them (a sensor at 921600 bit/s takes about 45 ms a profile anyway).
    static constexpr double SPACING_MS = 20.0;
    // Fewer common points than this and a comparison says nothing (no target in view): the
    // check's own figures will tell.
    static constexpr unsigned MIN_POINTS = 16;

    explicit TSettleDetector(uint16_t rz) : rz(rz) {}

    // A new position: the profiles before it do not count.
    void Start() { window.clear(); }
    // One profile as GetResult gives it (pair 0 is not a point), taken `at_ms` after the move
    // ended. True once the target is judged still.
    bool Add(const uint16_t* values, uint32_t pairs, double at_ms);

private:
    struct TTaken {
        double at_ms = 0;
        std::vector<float> z_mm; // NaN where the sensor saw nothing
    };
    // Whether `later` shows the target where `first` did, within the noise the two show.
    static bool Agree(const TTaken& first, const TTaken& later);

    uint16_t rz;
    std::deque<TTaken> window;
};

} // namespace zq455
