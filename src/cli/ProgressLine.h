#pragma once
// The progress line of a long step on a terminal: "check: position 3 of 21, 41 s left",
// redrawn in place on stderr, so a user can tell a working tool from a hung one. Nothing is
// drawn when it is off (stderr not a terminal without --progress, or --quiet).

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>

namespace zq455::cli {

class TProgressLine {
public:
    using TClock = std::chrono::steady_clock;
    TProgressLine(std::ostream& err, bool enabled, std::function<TClock::time_point()> now = TClock::now);

    bool Enabled() const { return enabled; }
    // `phase`: "check"; `count`: "position 3 of 21"; `done` of `total` units give the time
    // left from the pace so far in this phase. A new phase starts its own clock. Redrawn at
    // most ten times a second, and always at the last unit.
    void Show(const std::string& phase, const std::string& count, double done, double total);
    // Erases the line, so other output starts at the left; Show draws it again.
    void Clear();

private:
    std::ostream& err;
    bool enabled;
    std::function<TClock::time_point()> now;
    std::string phase;
    TClock::time_point phase_start;
    TClock::time_point drawn_at;
    double drawn_done = 0;
    bool shown = false;
};

} // namespace zq455::cli
