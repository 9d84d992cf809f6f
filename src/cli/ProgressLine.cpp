/*
 * Draws one status line on err in place: Show rewrites it after a carriage return and erases what
 * is left of the old text, and Clear wipes it. Show and Clear share the phase, its start time, the
 * time and units of the last draw and whether a line is up, and those throttle the redraws.
 */
#include "ProgressLine.h"

#include <cmath>
#include <ostream>

namespace zq455::cli {

TProgressLine::TProgressLine(std::ostream& err_stream, bool enabled_value, std::function<TClock::time_point()> clock)
    : err(err_stream), enabled(enabled_value), now(std::move(clock)) {}

void TProgressLine::Show(const std::string& phase_name, const std::string& count, double done, double total) {
    if (!enabled)
        return;
    const TClock::time_point t = now();
    if (phase_name != phase) {
        phase = phase_name;
        phase_start = t;
    } else if (shown && t - drawn_at < std::chrono::milliseconds(100) && (done < total || drawn_done >= total)) {
        return;
    }
    drawn_at = t;
    drawn_done = done;
    std::string text = phase + ": " + count;
    const double elapsed = std::chrono::duration<double>(t - phase_start).count();
    // The pace needs a part done and a moment gone; before that the line says only the count.
    if (done > 0 && done < total && elapsed > 0.5) {
        // The pace so far, carried over the units left: 3 of 21 done after 6 s gives 6 / 3 * 18 =
        // 36 s left.
        const double left = elapsed / done * (total - done);
        text += ", " + std::to_string(static_cast<long>(std::ceil(left))) + " s left";
    }
    err << "\r" << text << "\x1b[K" << std::flush;
    shown = true;
}

void TProgressLine::Clear() {
    if (!shown)
        return;
    err << "\r\x1b[K" << std::flush;
    shown = false;
}

} // namespace zq455::cli
