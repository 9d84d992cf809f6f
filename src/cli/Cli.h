#pragma once
// The `zq455` command-line tool as a library: a table of subcommands over the sensor's
// protocol object, run with string arguments and streams, so the thin main, the tests and
// later tools (the motor driver, the virtual stage) share it. Every command declares its
// options and arguments on a CLI11 app; CLI11 parses them, checks their values and writes
// the help, so a wrong word is answered with the option, the value and why.
//
//   zq455 [--port PATH | --usb DESCRIPTION] [--baud N] [--address N] [--json] COMMAND ...

#include "calibration/CalibrationSession.h"
#include "calibration/VerificationReport.h"
#include "calibration/VerificationRun.h"
#include "link/Pause.h"
#include "motor/Motorinterface.h"
#include "sensor/ParameterMap.h"
#include "sensor/Zq455interface.h"

#include "ProgressLine.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zq455::cli {

// The exit statuses, the same for every command.
constexpr int EXIT_CHECK_FAILED = 1; // a check failed, settings differ, no sensor answered a scan
// 2..10: the device's result code (link/ResultCodes.h), its message on stderr
constexpr int EXIT_USAGE = 64;       // a word or value the command does not take
constexpr int EXIT_DATA = 65;        // a file or data with the wrong size or contents
constexpr int EXIT_NO_INPUT = 66;    // a file or device that cannot be found or read
constexpr int EXIT_CANT_CREATE = 73; // a file that cannot be written
constexpr int EXIT_STILL_BUSY = 75;  // motor wait: the drive stayed busy
// The table as --help and the man page give it.
extern const char* const EXIT_STATUS_TEXT;

// The options before the command.
struct TCliOptions {
    uint32_t mode = LINK_MODE_USB;
    std::string device = SENSOR_USB_DESCRIPTION; // tty path (--port) or USB description (--usb)
    uint32_t baud = 921600;
    uint8_t address = 0;
    std::string data_dir; // --data: where the table archive lives; "" for the user's XDG data folder
    std::string archive_url; // --archive: the archive's database; "" for $ZQ455_ARCHIVE or the data folder's
    bool json = false;     // --json: the reporting commands print one JSON object instead of text
    bool progress = false; // --progress: the progress line even when stderr is not a terminal
    bool quiet = false;    // --quiet: no progress line
};



// Where the tool writes and how it waits; tests hand in their own streams and pauses.
struct TCliEnvironment {
    std::ostream* out = nullptr;              // standard output when null
    std::ostream* err = nullptr;              // standard error when null
    TSleepFunction sleep = SleepMilliseconds; // the sensor's fixed pauses
    // `simulate` serves until this returns true; it is asked from the serving thread about
    // every 50 ms, after the device paths have been printed.
    std::function<bool()> stop_requested = [] { return false; };
    // `simulate` asks this about every 50 ms for a line typed to it ("replug K"); false when
    // none is waiting. The program reads its standard input here; tests hand lines in.
    std::function<bool(std::string& line)> next_line = nullptr;
    // The descriptor under `err` when it is one: the progress line is drawn only when it is a
    // terminal (or with --progress). The program gives its standard error; -1: none.
    int err_fd = -1;
};

// One run of one command: the options, the streams and the sensor link, opened on first use.
class TCliSession {
public:
    TCliSession(const TCliOptions& options, TCliEnvironment& environment);
    ~TCliSession();
    TCliSession(const TCliSession&) = delete;
    TCliSession& operator=(const TCliSession&) = delete;

    std::ostream& Out();
    std::ostream& Err();
    const TCliOptions& Options() const { return options; }
    TCliEnvironment& Environment() { return environment; }

    // Opens the sensor link with the options if it is not open yet; 0 or the link's code.
    uint32_t OpenSensor();
    TZQ455Interface& Sensor() { return *sensor; }
    // Prints the code's message on stderr, and on the next line why the sensor link failed
    // when it knows; returns the code as the exit status.
    int Fail(uint32_t code);
    // The same with the reason another link gives (the motor driver's).
    int Fail(uint32_t code, const std::string& reason);
    // The data folder: --data, else $XDG_DATA_HOME/zq455, else ~/.local/share/zq455.
    std::string DataDirectory() const;
    // The archive's database: --archive, else $ZQ455_ARCHIVE, else sqlite:DIR/archive.sqlite3.
    std::string ArchiveUrl() const;
    // --json: the command prints one JSON object on stdout instead of its text.
    bool Json() const { return options.json; }
    void PrintJson(const nlohmann::ordered_json& object);
    // The progress line on stderr (drawn only on a terminal or with --progress, never with
    // --quiet).
    TProgressLine& Progress() { return *progress; }
    // Prints a line on stdout, the progress line cleared first and drawn again after.
    void Line(const std::string& text);

private:
    TCliOptions options;
    TCliEnvironment& environment;
    std::unique_ptr<TZQ455Interface> sensor;
    std::unique_ptr<TProgressLine> progress;
};

// What runs a command once its words are parsed into what its declaration bound them to.
using TCommandRun = std::function<int(TCliSession& session)>;

// One entry of the command table: its first word, a one-line summary, and its declaration,
// which adds the command's options, arguments and verbs to `command` (bound to values the
// returned run reads) and returns the run.
struct TCliCommand {
    std::string name;
    std::string summary;
    std::function<TCommandRun(CLI::App& command)> declare;
};

// One virtual device that `simulate` starts: `start` creates it, sets `path` to the
// pseudo-terminal the program should open and returns the object to keep while serving
// (null when it could not be started). `simulate` prints "<label> <path>".
struct TSimulateOptions {
    bool paced = true;  // --unpaced turns the wire-time pacing off
    unsigned index = 0; // which of several sensors (--sensors N): 0 is the demo's own
};

// Sensor k of `simulate --sensors N`: the first keeps the defaults (serial 12345, address 0,
// 921600 bit/s); each further one has a serial, an address and a bit rate of its own.
struct TSimulatedSensorSettings {
    uint32_t serial = 12345;
    uint8_t address = 0;
    uint32_t baud = 921600;
};
TSimulatedSensorSettings SimulatedSensorSettings(unsigned index);
struct TSimulatedDevice {
    std::string label;
    std::function<std::shared_ptr<void>(const TSimulateOptions& options, std::string& path)> start;
};

// identify, user, factory, angle, calibr-frame, table.
std::vector<TCliCommand> SensorCommands();
// simulate [--unpaced]: starts the devices, prints their paths, serves until stopped.
TCliCommand SimulateCommand(std::vector<TSimulatedDevice> devices);
// motor [--motor-port PATH | --motor-usb DESCRIPTION] COMMAND: the stage's motor driver.
TCliCommand MotorCommand();
// compute DTF ...: the tables of "Calculate" from a .dtf file, written to files.
TCliCommand ComputeCommand();
// calibrate --begin UM --dtf FILE: a whole calibration run with the sensor and the stage.
TCliCommand CalibrateCommand();
// verify [--positions K] [--profiles N] [--report FILE] ...: the calibration check.
TCliCommand VerifyCommand();
// archive list | show ID | restore ID [--save]: the tables kept for the connected sensor.
TCliCommand ArchiveCommand();
// list: the serial devices; scan: a sensor at an unknown bit rate and address.
TCliCommand ListCommand();
TCliCommand ScanCommand();
// settings save | diff | apply: the sensor's settings as a file.
TCliCommand SettingsCommand();
// profile [--txt FILE]: one profile in mm, or written as the window's profile text file.
TCliCommand ProfileCommand();
// frame --bmp FILE: one camera frame as the window's bitmap file.
TCliCommand FrameCommand();
// The virtual sensor and the virtual stage for `simulate`, the sensor's calibration frames
// following the stage's position.
std::vector<TSimulatedDevice> SimulatedSensorAndStage();
// The sensor and motor commands, and `simulate` with the virtual sensor and stage.
std::vector<TCliCommand> DefaultCommands();

// Runs one command line (without the program name) against a table of commands.
int RunCli(const std::vector<TCliCommand>& commands, const std::vector<std::string>& args,
           TCliEnvironment& environment);
int RunCli(const std::vector<std::string>& args, TCliEnvironment& environment);

// The stage's driver: `--motor-port PATH` (a tty) or `--motor-usb DESCRIPTION`, one of them.
void AddMotorOptions(CLI::App& command, TMotorOpenSettings& open);
// The check's options (positions, profiles, begin, settle, the tolerances); without --begin
// where the command's own --begin gives it (calibrate).
void AddVerifyOptions(CLI::App& command, TVerifySettings& settings, bool with_begin = true);
// What a run with the stage needs first: the sensor link, its identity, the motor driver and
// the calibration session over them (OpenCalibration). 0, or the exit status of the first
// failure, its message printed.
struct TCliCalibration;
int OpenCalibrationRig(TCliSession& session, const TMotorOpenSettings& open, TMotorInterface& motor,
                       TCliCalibration& calibration, bool print_phases);

// The check's lines (or its report's JSON summary), "Stopped at position ..." or the motor's
// fault; 0, 1 (failed) or the code.
int ReportVerifyOutcome(TCliSession& session, const TVerifyReportInfo& info, const TVerifyOutcome& outcome);

// A calibration session over the tool's sensor link and `motor`, with the sensor's identity
// read at its opening, that prints each phase as it starts and writes the entries' documents.
struct TCliCalibration {
    std::unique_ptr<TSessionObserver> printer;
    std::unique_ptr<TCalibrationSession> session;
};
TCliCalibration OpenCalibration(TCliSession& session, TMotorInterface& motor,
                                const std::array<uint16_t, 8>& identity, bool print_phases = true);
// The phase's lines and the exit status: 0 done (stored when asked), 1 check failed, the
// result code of a device error, 65 for data that make no table, 73 for a file that could not
// be written.
// With --json one object: result (pass, fail, done, error), the exit status, the phase, the
// run, the archive entry, the check's summary (judged against `verify`) and whether it was stored.
int ReportWorkflowOutcome(TCliSession& session, const TCalibrationSession& calibration,
                          const TWorkflowOutcome& outcome, const TVerifySettings& verify = {},
                          const std::string& dtf = "");

// Whole decimal numbers only, within [0, max].
bool ParseDecimal(const std::string& text, uint32_t max, uint32_t& value);

// The words bash may complete after `words` (the command line so far, without the program's
// name and the word being typed), one per line; "@files" when a file name fits there.
std::vector<std::string> CompletionWords(CLI::App& app, const std::vector<std::string>& words);

} // namespace zq455::cli
