/*
 * Turns what is known of the sensor's working table into the one sentence asked before a store,
 * and names the workflow phases for messages.
 */
#include "calibration/CalibrationWorkflow.h"

namespace zq455 {

std::string SaveTableConcern(const TWorkingTable& table) {
    switch (table.delivery) {
    case TTableDelivery::NotSent:
        return "No table was sent since Connect: the sensor would store whatever table it holds.";
    case TTableDelivery::Partly:
        return "The last transfer failed after " + std::to_string(table.blocks_sent) +
               " of 160 blocks: the sensor holds part of the new table and part of the old one.";
    case TTableDelivery::Whole:
        break;
    }
    // Only a wholly delivered table reaches these tests, and the first that fails gives the
    // sentence: a table from a short run reports the run even when it is unchecked too.
    if (!table.whole_run)
        return "The table was computed from a run that did not reach its 500th step.";
    if (table.verdict.empty())
        return "The table that was sent has not been checked.";
    if (table.verdict != "pass")
        return "The table that was sent failed its check.";
    return {};
}

const char* WorkflowPhaseName(TWorkflowPhase phase) {
    constexpr const char* names[] = {"run",   "compute", "archive",     "send",
                                     "check", "save",    "certificate", "done"};
    // The array is indexed by the enum's value, so its order must follow TWorkflowPhase's eight
    // members.
    return names[size_t(phase)];
}

} // namespace zq455
