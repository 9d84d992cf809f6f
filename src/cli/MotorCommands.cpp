// zq455 motor [--motor-port PATH | --motor-usb DESCRIPTION] COMMAND: the stage's motor
// driver from the command line, over the same TMotorInterface as the window.

#include "Cli.h"
#include "CliOptions.h"

#include "link/ResultCodes.h"
#include "motor/Motorinterface.h"
#include "sim/SensorSimulator.h"
#include "sim/StageSimulator.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace zq455::cli {
namespace {

using TClock = std::chrono::steady_clock;

// `wait` gives up on a drive that stays busy longer than this (the window would poll for ever).
constexpr uint32_t WAIT_DEFAULT_SECONDS = 600;

// Two upper-case hex digits, so 0x15 prints as "Status: 0x15"; the 14 characters and the
// terminator fit the 16-byte buffer.
std::string StatusText(uint8_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "Status: 0x%02X", status);
    return text;
}

// One instance is shared by the options, the verb callbacks and the run. `number` holds steps for
// forward and backward and seconds for wait.
struct TMotorWords {
    TMotorOpenSettings open;
    std::string verb;
    uint32_t number = 0;
};

// A fresh driver link is opened on every run, and any failure is reported with the port's own
// reason.
int Motor(TCliSession& session, const TMotorWords& w) {
    TMotorInterface motor;
    if (uint32_t code = motor.Open(w.open))
        return session.Fail(code, motor.port.Reason());
    const std::string& verb = w.verb;
    uint8_t status = 0;
    uint32_t code = RESULT_OK;
    if (verb == "status") {
        if (!(code = motor.GetStatus(status)))
            session.Out() << StatusText(status) << "\n";
    } else if (verb == "status2") {
        if (!(code = motor.GetStatus2(status)))
            session.Out() << StatusText(status) << "\n";
    } else if (verb == "init") {
        code = motor.Init();
    } else if (verb == "forward") {
        code = motor.MoveForward(w.number);
    } else if (verb == "backward") {
        code = motor.MoveBackward(w.number);
    } else {
        // The deadline is fixed before the first poll, so 0 seconds gives up at the first busy
        // status.
        const auto limit = TClock::now() + std::chrono::seconds(w.number);
        // The loop ends when the busy bits clear or a status read fails; in the latter case `code`
        // carries the failure to the end.
        while (!(code = motor.GetStatus(status)) && (status & MOTOR_BUSY_MASK)) {
            if (TClock::now() >= limit) {
                session.Err() << "The drive is still busy after " << w.number << " s (" << StatusText(status) << ").\n";
                return EXIT_STILL_BUSY;
            }
            // The status is polled every 5 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!code && !(code = motor.GetStatus2(status)))
            session.Out() << StatusText(status) << "\n";
    }
    return code ? session.Fail(code, motor.port.Reason()) : 0;
}

TCommandRun DeclareMotor(CLI::App& app) {
    auto w = std::make_shared<TMotorWords>();
    AddMotorOptions(app, w->open);
    // Exactly one verb must follow the motor options, or CLI11 refuses the line.
    app.require_subcommand(1, 1);
    app.add_subcommand("status", "prints \"Status: 0x15\"");
    app.add_subcommand("status2", "the second status byte, as status");
    app.add_subcommand("init", "the drive goes home");
    for (const char* move : {"forward", "backward"})
        app.add_subcommand(move, std::string("move ") + move)
            ->add_option("N", w->number, "motor steps of 12.5 um")
            ->required()
            ->check(WholeIn(0, UINT32_MAX));
    app.add_subcommand("wait", "poll status until bits 0 and 1 are clear, then print status 2; exit 75 after SECONDS")
        ->add_option("SECONDS", w->number, "how long at most")
        ->default_val(WAIT_DEFAULT_SECONDS)
        ->check(WholeIn(0, 86400));
    // Each verb's callback runs only when that verb was given on the line, and records its name
    // for Motor to dispatch on.
    for (CLI::App* verb : app.get_subcommands([](CLI::App*) { return true; }))
        verb->callback([w, verb] { w->verb = verb->get_name(); });
    return [w](TCliSession& session) { return Motor(session, *w); };
}

} // namespace

TCliCommand MotorCommand() {
    return {"motor",
            "the stage's motor driver (default --motor-usb \"" + std::string(MOTOR_USB_DESCRIPTION) +
                "\", 230400 bit/s): status, status2, init, forward N, backward N, wait [SECONDS]",
            DeclareMotor};
}

// Sensor k > 0 gets serial 12345 + k, address k % 32 and rate entry (7 - k % 8) % 8. So k = 1
// takes entry 6, k = 7 takes entry 0, k = 8 takes entry 7 and k = 9 takes entry 6 again; k = 33
// gets address 1.
TSimulatedSensorSettings SimulatedSensorSettings(unsigned index) {
    if (index == 0)
        return {};
    // 460800, 230400, ... down the list of rates, then round again.
    return {12345 + index, uint8_t(index % 32), BAUD_CODES[(7 - index % 8) % 8].baud};
}

std::vector<TSimulatedDevice> SimulatedSensorAndStage() {
    // The sensor's calibration frames follow the stage, so the sensor asks the stage for its
    // position; the stage is started second and handed over through this slot.
    auto stage_slot = std::make_shared<std::weak_ptr<TStageSimulator>>();
    TSimulatedDevice sensor{
        "sensor", [stage_slot](const TSimulateOptions& options, std::string& path) -> std::shared_ptr<void> {
            TSensorTiming timing;
            timing.paced = options.paced;
            auto sim = std::make_shared<TSensorSimulator>(timing);
            // A simulator that failed to set up returns null, which tells `simulate` the device
            // could not be started.
            if (!sim->IsValid())
                return nullptr;
            if (options.index > 0) {
                const TSimulatedSensorSettings own = SimulatedSensorSettings(options.index);
                // Only the two serial words of the default identity are replaced.
                auto identity = TSensorSimulator::DEFAULT_IDENTITY;
                identity[IDENTITY_SERIAL_LO] = uint16_t(own.serial & 0xFFFF);
                identity[IDENTITY_SERIAL_HI] = uint16_t(own.serial >> 16);
                sim->SetIdentity(identity);
                // The store is changed on a copy and written back, with flash set equal to working
                // so that both hold the new address and rate code. CodeOfBaud's result goes
                // unchecked because the rate was taken from BAUD_CODES.
                TSensorStore store = sim->Store();
                uint8_t code = 0;
                CodeOfBaud(own.baud, code);
                store.working.factory[USER_FIRST_FACTORY + USER_NETWORK_ADDRESS] = own.address;
                store.working.factory[USER_FIRST_FACTORY + USER_UART_BAUDRATE] = code;
                store.flash = store.working;
                sim->SetStore(store);
            }
            sim->SetStagePositionSource([stage_slot] {
                auto stage = stage_slot->lock();
                return stage ? stage->PositionUm() : 0.0;
            });
            path = sim->SlavePath();
            return sim;
        }};
    TSimulatedDevice stage{
        "motor", [stage_slot](const TSimulateOptions& options, std::string& path) -> std::shared_ptr<void> {
            TStageSettings settings;
            // Unpaced simulation runs the stage in fast mode.
            settings.fast = !options.paced;
            auto sim = std::make_shared<TStageSimulator>(settings);
            if (!sim->IsValid())
                return nullptr;
            // The sensors' frames follow the first stage; further ones are drivers to pick from.
            if (options.index == 0)
                *stage_slot = sim;
            path = sim->SlavePath();
            return sim;
        }};
    return {sensor, stage};
}

} // namespace zq455::cli
