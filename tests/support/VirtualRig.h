#pragma once
// The virtual sensor and stage as a command or a window meets them, unpaced: the stage moves
// at once, the sensor answers at once and its calibration frames follow the stage.

#include "sim/SensorSimulator.h"
#include "sim/StageSimulator.h"

namespace zq455::test {

struct TVirtualRig {
    static TStageSettings Fast(TStageSettings settings = {}) {
        settings.fast = true;
        return settings;
    }
    static TSensorTiming Unpaced() {
        TSensorTiming timing;
        timing.paced = false;
        return timing;
    }
    explicit TVirtualRig(const TStageSettings& settings = Fast()) : stage(settings), sensor(Unpaced()) {
        sensor.SetStagePositionSource([this] { return stage.PositionUm(); });
    }
    TStageSimulator stage;
    TSensorSimulator sensor;
};

} // namespace zq455::test
