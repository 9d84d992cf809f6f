/*
 * Builds the zq455 command line on CLI11 and runs the command it names. Each TCliCommand's declare
 * function adds options to its own subcommand and returns a TCommandRun closure that shares a
 * small holder of words with the CLI11 callbacks, because parsing fills that holder only after
 * declare has returned. RunCli parses, turns the chosen link (serial number, port or USB
 * description) into TCliOptions, then builds one TCliSession and calls the run of the one parsed
 * subcommand. TCliSession owns the sensor interface and the progress line, opens the sensor on
 * first use and turns result codes into a message and an exit status. The simulate command serves
 * virtual devices until a stop is requested, and CompletionWords answers shell completion from the
 * same declared tree.
 */
#include "Cli.h"

#include "CliOptions.h"
#include "ProgressLine.h"

#include "calibration/TableArchive.h"
#include "link/ResultCodes.h"
#include "link/UsbDirectory.h"
#include "sensor/AngleText.h"
#include "sensor/ParameterMap.h"
#include "sim/SensorSimulator.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace zq455::cli {

// Shown as the footer of the main help; the 2-10 range is the device result code that Fail hands
// back unchanged as the exit status.
const char* const EXIT_STATUS_TEXT = "Exit status:\n"
                                     "  0      done\n"
                                     "  1      a check failed (verify, calibrate), the settings differ (settings diff),\n"
                                     "         no sensor answered (scan)\n"
                                     "  2-10   the device's result code, its message on stderr and, on the next line,\n"
                                     "         why the link failed when it is known\n"
                                     "  64     a word or value the command does not take (the message names it)\n"
                                     "  65     a file or data with the wrong size or contents\n"
                                     "  66     a file or device that cannot be found or read\n"
                                     "  73     a file that cannot be written\n"
                                     "  75     motor wait: the drive is still busy\n";

namespace {

using nlohmann::ordered_json;
// Two bytes for each of the TABLE_VALUES 16-bit values; `table send` refuses a file of any other
// size with EXIT_DATA.
constexpr uint32_t TABLE_FILE_BYTES = TABLE_VALUES * 2;
// ReadCalibrData gets all a reply can hold: 16383 bytes of two groups a value.
constexpr uint32_t CALIBR_CAPACITY = protocol::PACKET_DATA_SIZE / 2;

// Reads the whole file; false when it cannot be opened or read.
bool ReadFile(const std::string& path, std::string& bytes) {
    // Binary mode, so the bytes come back unchanged with no line-end translation.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    // istreambuf_iterator reads to end of file without skipping whitespace, which the table's raw
    // bytes need.
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Reaching end of file sets eof and fail, which is expected here, so only bad(), a real read
    // error, counts as failure.
    return !file.bad();
}

// The values under their names, as text lines "Name = value" or as one JSON object.
int PrintValues(TCliSession& session, const char* key, const uint16_t* values, unsigned count,
                const char* (*name)(unsigned), unsigned first = 0) {
    // name(i) takes the full index while values starts at `first`: for user parameter 5 alone,
    // first = 5 and count = 1, so values[0] prints under name(5).
    if (session.Json()) {
        ordered_json block;
        for (unsigned i = first; i < first + count; ++i)
            block[name(i)] = values[i - first];
        session.PrintJson({{key, block}});
    } else {
        for (unsigned i = first; i < first + count; ++i)
            session.Out() << name(i) << " = " << values[i - first] << "\n";
    }
    // Always 0, so a command can return this call as its exit status.
    return 0;
}

// Opens the sensor and reads the IDENTITY_COUNT identity values, as text lines or as JSON with a
// combined serial number.
TCommandRun DeclareIdentify(CLI::App&) {
    return [](TCliSession& session) {
        // OpenSensor returns 0 when the link is already open or opens now; any other code goes to
        // Fail, which prints its message and returns it as the exit status.
        if (uint32_t code = session.OpenSensor())
            return session.Fail(code);
        uint16_t values[IDENTITY_COUNT];
        if (uint32_t code = session.Sensor().ReadIdentity(values))
            return session.Fail(code);
        if (session.Json()) {
            ordered_json identity;
            for (unsigned i = 0; i < IDENTITY_COUNT; ++i)
                identity[IdentityKey(i)] = values[i];
            session.PrintJson({{"identity", identity},
                               {"serial_number", values[IDENTITY_SERIAL_LO] + (uint32_t(values[IDENTITY_SERIAL_HI]) << 16)}});
            return 0;
        }
        for (unsigned i = 0; i < IDENTITY_COUNT; ++i)
            session.Out() << IdentityName(i) << ": " << values[i] << "\n";
        return 0;
    };
}

// Reads all user parameters and prints them; write and restore call it to show what the sensor
// holds afterwards.
int PrintUser(TCliSession& session) {
    uint16_t values[USER_COUNT];
    if (uint32_t code = session.Sensor().ReadUserParameters(values))
        return session.Fail(code);
    return PrintValues(session, "user_parameters", values, USER_COUNT, UserName);
}

// Declares read, load, write and restore under `user`. The holder is shared because CLI11 fills it
// during parse, after this function has returned the run.
TCommandRun DeclareUser(CLI::App& app) {
    struct TWords {
        std::string verb;
        uint32_t index = 0;
        CLI::Option* one = nullptr; // read INDEX
        uint32_t value = 0;
    };
    auto w = std::make_shared<TWords>();
    // Exactly one verb must follow `user`; CLI11 refuses none or two.
    app.require_subcommand(1, 1);
    CLI::App* read = app.add_subcommand("read", "the user parameters, \"Name = value\"; INDEX: only that one");
    // The option is kept so the run can ask count(): index 0 is valid, so the value alone cannot
    // tell whether INDEX was given.
    w->one = read->add_option("INDEX", w->index, "a user parameter's index")->check(WholeIn(0, USER_COUNT - 1));
    CLI::App* load = app.add_subcommand("load", "load one user parameter (not stored until write)");
    load->add_option("INDEX", w->index, "the parameter's index")->required()->check(WholeIn(0, USER_COUNT - 1));
    load->add_option("VALUE", w->value, "its value")->required()->check(WholeIn(0, 0xFFFF));
    app.add_subcommand("write", "store the user parameters in FLASH, then read them back");
    app.add_subcommand("restore", "restore the defaults, then read them back");
    // Only the parsed verb's callback runs, so w->verb ends up as the one name the user typed.
    for (CLI::App* verb : app.get_subcommands([](CLI::App*) { return true; }))
        verb->callback([w, verb] { w->verb = verb->get_name(); });
    return [w](TCliSession& session) {
        if (uint32_t code = session.OpenSensor())
            return session.Fail(code);
        TZQ455Interface& sensor = session.Sensor();
        // `read INDEX` reads only that parameter and prints it under its own name through
        // PrintValues' `first`.
        if (w->verb == "read" && w->one->count()) {
            uint16_t one = 0;
            if (uint32_t code = sensor.ReadUserParameter(static_cast<uint8_t>(w->index), one))
                return session.Fail(code);
            return PrintValues(session, "user_parameters", &one, 1, UserName, w->index);
        }
        if (w->verb == "read")
            return PrintUser(session);
        // Load changes the parameter in the sensor only; nothing is printed and nothing stored
        // until write.
        if (w->verb == "load") {
            if (uint32_t code = sensor.LoadUserParameter(static_cast<uint8_t>(w->index), static_cast<uint16_t>(w->value)))
                return session.Fail(code);
            return 0;
        }
        // Write and restore both reach here: the flag picks restore, and either way the values are
        // read back and printed after.
        if (uint32_t code = sensor.FlashUserParameters(w->verb == "restore"))
            return session.Fail(code);
        return PrintUser(session);
    };
}

// Reads all factory parameters and prints them; write and restore show the result through it.
int PrintFactory(TCliSession& session) {
    uint16_t values[FACTORY_COUNT];
    if (uint32_t code = session.Sensor().ReadFactoryParameters(values))
        return session.Fail(code);
    return PrintValues(session, "factory_parameters", values, FACTORY_COUNT, FactoryName);
}

// The 48 values of `factory load --file F`: 0 or the exit status, its message printed.
int ReadFactoryFile(TCliSession& session, const std::string& source, std::vector<uint32_t>& values) {
    // The file is split on any whitespace, so one value per line and all on one line both work.
    std::string bytes;
    if (!ReadFile(source, bytes)) {
        session.Err() << source << ": cannot be read.\n";
        return EXIT_NO_INPUT;
    }
    std::istringstream text(bytes);
    std::vector<std::string> words;
    for (std::string word; text >> word;)
        words.push_back(word);
    // The count is checked before any value is parsed: a file of 47 numbers gives EXIT_DATA with
    // "47 values, 48 expected" when FACTORY_COUNT is 48.
    if (words.size() != FACTORY_COUNT) {
        session.Err() << source << ": " << words.size() << " values, " << FACTORY_COUNT << " expected.\n";
        return EXIT_DATA;
    }
    // The caller uses `values` only when 0 is returned; a bad value returns at once with the index
    // and word in the message.
    values.assign(FACTORY_COUNT, 0);
    for (unsigned i = 0; i < FACTORY_COUNT; ++i)
        if (!ParseDecimal(words[i], 0xFFFF, values[i])) {
            session.Err() << source << ": value " << i << " (\"" << words[i] << "\") is not a number 0..65535.\n";
            return EXIT_DATA;
        }
    return 0;
}

// Declares read, load, write and restore under `factory`; load takes the values either on the
// command line or from a file.
TCommandRun DeclareFactory(CLI::App& app) {
    struct TWords {
        std::string verb;
        std::vector<uint32_t> values;
        std::string file;
    };
    auto w = std::make_shared<TWords>();
    app.require_subcommand(1, 1);
    app.add_subcommand("read", "the 48 factory parameters, \"Name = value\"");
    CLI::App* load = app.add_subcommand("load", "load the 48 factory parameters (not stored until write)");
    // expected(FACTORY_COUNT) makes CLI11 take exactly that many positional values, each checked
    // to fit 16 bits.
    CLI::Option* values = load->add_option("VALUES", w->values, "48 values 0..65535, in the device's order")
                              ->expected(FACTORY_COUNT)
                              ->check(WholeIn(0, 0xFFFF));
    CLI::Option* file = load->add_option("--file", w->file, "a file of 48 whitespace-separated decimals")
                            ->type_name("FILE");
    // With excludes and require_option(1, 1), load needs either the values or --file, never both
    // and never neither.
    values->excludes(file);
    load->require_option(1, 1);
    app.add_subcommand("write", "store them in FLASH, then read them back");
    app.add_subcommand("restore", "restore the defaults, then read them back");
    for (CLI::App* verb : app.get_subcommands([](CLI::App*) { return true; }))
        verb->callback([w, verb] { w->verb = verb->get_name(); });
    return [w](TCliSession& session) {
        // The file is read before the sensor is opened, so a bad file fails with its own exit
        // status without touching the link.
        if (w->verb == "load" && !w->file.empty())
            if (int status = ReadFactoryFile(session, w->file, w->values))
                return status;
        if (uint32_t code = session.OpenSensor())
            return session.Fail(code);
        TZQ455Interface& sensor = session.Sensor();
        if (w->verb == "read")
            return PrintFactory(session);
        if (w->verb == "load") {
            uint16_t values[FACTORY_COUNT] = {};
            // Each value narrows from 32 to 16 bits; the WholeIn check or ParseDecimal's 0xFFFF
            // limit already kept it in range.
            std::copy(w->values.begin(), w->values.end(), values);
            if (uint32_t code = sensor.LoadFactoryParameters(values))
                return session.Fail(code);
            return 0;
        }
        if (uint32_t code = sensor.FlashFactoryParameters(w->verb == "restore"))
            return session.Fail(code);
        return PrintFactory(session);
    };
}

// Reads, turns, stores or restores the measuring system's angle; VERB defaults to read when none
// is given.
TCommandRun DeclareAngle(CLI::App& app) {
    auto verb = std::make_shared<std::string>("read");
    app.add_option("VERB", *verb, "read, rotate (turn the system and read it), write (store in FLASH) or restore")
        ->check(CLI::IsMember({"read", "rotate", "write", "restore"}))
        ->capture_default_str();
    return [verb](TCliSession& session) {
        if (uint32_t code = session.OpenSensor())
            return session.Fail(code);
        TZQ455Interface& sensor = session.Sensor();
        uint32_t bits = 0;
        uint32_t code = 0;
        // Rotate returns the angle itself; write and restore flash first and then read back, and a
        // failed flash skips the read.
        if (*verb == "rotate") {
            code = sensor.RotateSystem(bits);
        } else {
            if (*verb != "read")
                code = sensor.FlashAngle(*verb == "restore");
            if (code == 0)
                code = sensor.ReadAngle(bits);
        }
        if (code)
            return session.Fail(code);
        if (session.Json()) {
            // The 32 bits are reinterpreted as a float and treated as radians; degrees follow as
            // radians times 180 over pi.
            const double radians = std::bit_cast<float>(bits);
            session.PrintJson({{"angle_rad", radians}, {"angle_deg", radians * 180.0 / 3.14159265358979323846}});
            return 0;
        }
        session.Out() << AngleTextOfBits(bits) << "\n";
        return 0;
    };
}

// Reads one calibration frame into a buffer of the largest size one reply can hold.
TCommandRun DeclareCalibrFrame(CLI::App&) {
    return [](TCliSession& session) {
        if (uint32_t code = session.OpenSensor())
            return session.Fail(code);
        std::vector<uint16_t> values(CALIBR_CAPACITY);
        uint32_t count = 0;
        if (uint32_t code = session.Sensor().ReadCalibrData(values.data(), CALIBR_CAPACITY, count))
            return session.Fail(code);
        // The first value announces how many follow; print no more than arrived.
        const uint32_t announced = count > 0 ? values[0] : 0;
        session.Out() << announced << "\n";
        // The loop stops at whichever ends first: with count 5 and values[0] 10 it prints 10 and
        // then values 1 to 4; with values[0] 2 it prints 2, values[1] and values[2].
        for (uint32_t i = 1; i < count && i <= announced; ++i)
            session.Out() << values[i] << "\n";
        return 0;
    };
}

// `table send FILE` checks and converts the file, then sends it through the calibration session;
// `table save` stores the sent table through the same session.
TCommandRun DeclareTable(CLI::App& app) {
    struct TWords {
        bool save = false;
        std::string file;
    };
    auto w = std::make_shared<TWords>();
    app.require_subcommand(1, 1);
    CLI::App* send = app.add_subcommand("send", "send a table file to the sensor (kept in the archive first)");
    send->add_option("FILE", w->file,
                     "1024 x 640 values, 16-bit little-endian, row-major (1 310 720 bytes)")
        ->required()
        ->type_name("FILE");
    // Save takes no file; its callback sets the flag that makes the run skip reading one.
    app.add_subcommand("save", "store the sent table in FLASH (takes 40 s)")->callback([w] { w->save = true; });
    return [w](TCliSession& session) {
        std::vector<uint16_t> values;
        // The file is checked before the sensor is opened, so a missing or wrongly sized file
        // fails with EXIT_NO_INPUT or EXIT_DATA and no link traffic.
        if (!w->save) {
            std::string bytes;
            if (!ReadFile(w->file, bytes)) {
                session.Err() << w->file << ": cannot be read.\n";
                return EXIT_NO_INPUT;
            }
            if (bytes.size() != TABLE_FILE_BYTES) {
                session.Err() << w->file << ": " << bytes.size() << " bytes, " << TABLE_FILE_BYTES
                              << " expected (1024 x 640 values, 16-bit little-endian).\n";
                return EXIT_DATA;
            }
            values.resize(TABLE_VALUES);
            // Little-endian pairs: the bytes 0x34, 0x12 become the value 0x1234.
            for (uint32_t i = 0; i < TABLE_VALUES; ++i)
                values[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                                  static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
        }
        if (uint32_t code = session.OpenSensor())
            return session.Fail(code);
        std::array<uint16_t, IDENTITY_COUNT> identity{};
        if (uint32_t code = session.Sensor().ReadIdentity(identity.data()))
            return session.Fail(code);
        // The calibration session is opened with a default-built motor interface, the identity
        // just read and false; its Store or SendTable outcome becomes the exit status through
        // ReportWorkflowOutcome.
        TMotorInterface no_stage;
        TCliCalibration calibration = OpenCalibration(session, no_stage, identity, false);
        // The sensor cannot give its table back: the archive keeps the one it replaces it with.
        const TWorkflowOutcome outcome =
            w->save ? calibration.session->Store() : calibration.session->SendTable(values, w->file);
        return ReportWorkflowOutcome(session, *calibration.session, outcome);
    };
}

} // namespace

// The first character must be a digit, so "", "-1", "+5" and " 5" are refused before from_chars
// runs.
bool ParseDecimal(const std::string& text, uint32_t max, uint32_t& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    uint64_t parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text must be used, so "12a" is refused; a number past 64 bits sets an error, and
    // one above max, say 65536 against 0xFFFF, is refused too.
    if (error != std::errc() || end != text.data() + text.size() || parsed > max)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// The sensor waits through the environment's sleep function. The progress line is drawn unless
// --quiet, when --progress is given or stderr is a terminal; a negative err_fd counts as no
// terminal.
TCliSession::TCliSession(const TCliOptions& options_value, TCliEnvironment& environment_value)
    : options(options_value), environment(environment_value), sensor(std::make_unique<TZQ455Interface>()) {
    sensor->Sleep = environment.sleep;
    const bool terminal = environment.err_fd >= 0 && ::isatty(environment.err_fd) == 1;
    progress = std::make_unique<TProgressLine>(Err(), !options.quiet && (options.progress || terminal));
}

// The progress line is cleared first, so the terminal is left without a half-drawn line, then the
// sensor link is closed.
TCliSession::~TCliSession() {
    progress->Clear();
    sensor->Close();
}

// Without a stream from the environment, output goes to std::cout and errors, below, to std::cerr.
std::ostream& TCliSession::Out() {
    return environment.out ? *environment.out : std::cout;
}

std::ostream& TCliSession::Err() {
    return environment.err ? *environment.err : std::cerr;
}

void TCliSession::PrintJson(const ordered_json& object) {
    // The progress line is cleared before each result so the result and the line do not mix on one
    // terminal.
    progress->Clear();
    Out() << object.dump(2) << "\n";
}

void TCliSession::Line(const std::string& text) {
    progress->Clear();
    // Flushed at once so each line shows while a long command is still running.
    Out() << text << "\n" << std::flush;
}

// Repeat calls return RESULT_OK without reopening; the first builds the connection from the parsed
// options.
uint32_t TCliSession::OpenSensor() {
    if (sensor->IsOpen())
        return RESULT_OK;
    TSensorConnection record;
    record.mode = options.mode;
    record.name = options.device;
    record.baud = options.baud;
    record.address = options.address;
    return sensor->Open(record);
}

int TCliSession::Fail(uint32_t code) {
    // The link's reason for the last failure, empty when none is known, is printed on the line
    // below the message.
    return Fail(code, sensor->link.Reason());
}

int TCliSession::Fail(uint32_t code, const std::string& reason) {
    progress->Clear();
    const char* message = ResultMessage(code);
    // An empty message marks a code ResultMessage does not know, so the number itself is printed.
    Err() << (*message ? message : "Unknown result code " + std::to_string(code) + ".") << "\n";
    if (!reason.empty())
        Err() << reason << "\n";
    // The result code itself is the exit status.
    return static_cast<int>(code);
}

std::string TCliSession::DataDirectory() const {
    return options.data_dir.empty() ? DefaultDataDirectory() : options.data_dir;
}

std::string TCliSession::ArchiveUrl() const {
    // The default archive depends on the data folder: with --data D and no --archive, it is
    // DefaultArchiveUrl(D).
    return options.archive_url.empty() ? DefaultArchiveUrl(DataDirectory()) : options.archive_url;
}

// The sensor commands, each as its name, its help line and the function that declares its options.
std::vector<TCliCommand> SensorCommands() {
    return {
        {"identify", "the 8 identity values, \"Name: value\"", DeclareIdentify},
        {"user", "the 13 user parameters: read, load, write, restore", DeclareUser},
        {"factory", "the 48 factory parameters: read, load, write, restore", DeclareFactory},
        {"angle", "the measuring system's angle: \"Angle = 12.300\" and the degree sign", DeclareAngle},
        {"calibr-frame", "one calibration frame: the count, then the values", DeclareCalibrFrame},
        {"table", "send a table file to the sensor, or store the sent table in FLASH", DeclareTable},
    };
}

namespace {

// `link` names `target` from now on: a new link renamed over the old one, so a program that
// opens the link meanwhile finds the old device or the new one, never none.
bool PointLink(const std::string& link, const std::string& target) {
    // A leftover ".new" link is removed first, as symlink fails on an existing name; rename then
    // replaces the old link in one step, and on failure errno is left for the caller's message.
    const std::string fresh = link + ".new";
    ::unlink(fresh.c_str());
    return ::symlink(target.c_str(), fresh.c_str()) == 0 && ::rename(fresh.c_str(), link.c_str()) == 0;
}

} // namespace

// Builds the simulate command over the given device kinds; each kind is started once per requested
// sensor or motor.
TCliCommand SimulateCommand(std::vector<TSimulatedDevice> devices) {
    TCliCommand command;
    command.name = "simulate";
    command.summary = "start the virtual devices on pseudo-terminals, print \"<device> PATH\" for each, serve "
                      "until interrupted";
    // The devices move into the declare closure and are copied from there into the run closure, so
    // the pointers kept in `running` stay valid for the whole run.
    command.declare = [devices = std::move(devices)](CLI::App& app) -> TCommandRun {
        struct TWords {
            TSimulateOptions options;
            uint32_t sensors = 1;
            uint32_t motors = 1;
            std::string links;
        };
        auto w = std::make_shared<TWords>();
        app.add_flag_callback("--unpaced", [w] { w->options.paced = false; }, "answer at once, not at the wire's pace");
        app.add_option("--sensors", w->sensors,
                       "N sensors, each further one with its own serial number, address and bit rate; the "
                       "line \"replug K\" on standard input unplugs sensor K (0 first) and brings it back "
                       "under a new path with the same identity")
            ->type_name("N")
            ->check(WholeIn(1, 8))
            ->capture_default_str();
        app.add_option("--motors", w->motors, "N motor drivers; the sensors' frames follow the first")
            ->type_name("N")
            ->check(WholeIn(1, 8))
            ->capture_default_str();
        app.add_option("--links", w->links,
                       "DIR/sensor-<serial> and DIR/motor-<K> link to each device's current path, moved on a "
                       "replug, as the udev rules keep /dev/zq455/... for real adapters")
            ->type_name("DIR");
        return [devices, w](TCliSession& session) -> int {
        // The parsed values are copied once at the start of the run.
        const TSimulateOptions options = w->options;
        const uint32_t sensors = w->sensors;
        const uint32_t motors = w->motors;
        const std::string links = w->links;
        // One started device: its kind, its index among that kind, and the object that keeps it
        // running.
        struct TRunning {
            const TSimulatedDevice* device;
            unsigned index;
            std::shared_ptr<void> object;
        };
        std::vector<TRunning> running;
        // Starts one device and prints where it is; false when no pseudo-terminal was had.
        auto start = [&](TRunning& r) {
            TSimulateOptions own = options;
            own.index = r.index;
            std::string path;
            r.object = r.device->start(own, path);
            if (!r.object) {
                session.Err() << "The virtual " << r.device->label
                              << " could not be started (no pseudo-terminal).\n";
                return false;
            }
            session.Out() << r.device->label << " " << path;
            // Sensor 0 prints only its path; each further sensor adds the serial, address and bit
            // rate SimulatedSensorSettings gives its index.
            if (r.device->label == "sensor" && r.index > 0) {
                const TSimulatedSensorSettings s = SimulatedSensorSettings(r.index);
                session.Out() << " (serial " << s.serial << ", address " << int(s.address) << ", " << s.baud
                              << " bit/s)";
            }
            session.Out() << "\n";
            // Flushed so a program reading stdout has each path as soon as its device runs.
            session.Out().flush();
            if (!links.empty()) {
                // Sensors are linked by serial number, so a replug keeps the name; motors by
                // index, so motor 1 under DIR becomes DIR/motor-1.
                const std::string name = r.device->label == "sensor"
                                             ? "sensor-" + std::to_string(SimulatedSensorSettings(r.index).serial)
                                             : r.device->label + "-" + std::to_string(r.index);
                // A link that cannot be made is reported, but the device keeps running.
                if (!PointLink(links + "/" + name, path))
                    session.Err() << links << "/" << name << ": the link cannot be made ("
                                  << std::strerror(errno) << ").\n";
            }
            return true;
        };
        // Each kind starts `sensors` times when its label is "sensor" and `motors` times
        // otherwise, in the order the devices were given.
        for (const auto& device : devices)
            for (unsigned k = 0; k < (device.label == "sensor" ? sensors : motors); ++k) {
                running.push_back({&device, k, nullptr});
                // back() is used before the next push_back, so the reference start gets stays
                // valid.
                if (!start(running.back()))
                    return RESULT_PORT_NOT_OPENED;
            }
        std::string line;
        // When no line is waiting the loop sleeps 50 ms and asks stop_requested again, so a stop
        // is seen within about that time.
        while (!session.Environment().stop_requested()) {
            const auto& next_line = session.Environment().next_line;
            uint32_t k = 0;
            if (next_line && next_line(line)) {
                // "replug " is seven characters, so substr(7) is the number: with 3 sensors
                // "replug 2" gives k = 2 and "replug 3" is refused by the limit sensors - 1.
                if (!line.starts_with("replug ") || !ParseDecimal(line.substr(7), sensors - 1, k)) {
                    session.Err() << "\"" << line << "\": the lines taken are \"replug K\", K of the sensors 0.."
                                  << sensors - 1 << ".\n";
                    continue;
                }
                // Unplugged and back: the same sensor on a new pseudo-terminal (made before the old
                // one goes, so the kernel cannot hand out the same number), the old one closed.
                for (TRunning& r : running)
                    if (r.device->label == "sensor" && r.index == k) {
                        // The old device is held in `unplugged` until this pass ends, after start
                        // has made the new one.
                        std::shared_ptr<void> unplugged = std::move(r.object);
                        if (!start(r))
                            return RESULT_PORT_NOT_OPENED;
                    }
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // 0 once a stop is requested.
        return 0;
        };
    };
    return command;
}

// The order here is the order of the subcommands in the help: the sensor commands first, simulate
// last.
std::vector<TCliCommand> DefaultCommands() {
    std::vector<TCliCommand> commands = SensorCommands();
    commands.push_back(FrameCommand());
    commands.push_back(MotorCommand());
    commands.push_back(ComputeCommand());
    commands.push_back(CalibrateCommand());
    commands.push_back(VerifyCommand());
    commands.push_back(ArchiveCommand());
    commands.push_back(ListCommand());
    commands.push_back(ScanCommand());
    commands.push_back(SettingsCommand());
    commands.push_back(ProfileCommand());
    commands.push_back(SimulateCommand(SimulatedSensorAndStage()));
    return commands;
}

namespace {

// The words of the command a refused option belongs to: "zq455 verify", "zq455 motor" for
// "--motor-port excludes ..." after "motor init", "zq455" for "--baud: ...".
std::string CommandPath(const CLI::App& app, const std::string& message) {
    // Without a filter CLI11 lists only parsed subcommands, so the chain follows the words given,
    // e.g. zq455, motor, init.
    std::vector<const CLI::App*> chain = {&app};
    while (!chain.back()->get_subcommands().empty())
        chain.push_back(chain.back()->get_subcommands().front());
    // The option is the text up to the first colon or space, e.g. "--baud" from "--baud: ...".
    const std::string option = message.substr(0, message.find_first_of(": "));
    size_t owner = chain.size() - 1;
    // The deepest command in the chain that declares that option owns it; a message that names no
    // known option goes to the deepest parsed command.
    for (size_t k = 0; k < chain.size(); ++k)
        if (option.starts_with("-") && chain[k]->get_option_no_throw(option))
            owner = k;
    std::string path = "zq455";
    for (size_t k = 1; k <= owner; ++k)
        path += " " + chain[k]->get_name();
    return path;
}

// The options before the command.
struct TMainWords {
    // The link choices stay apart from TCliOptions because RunCli turns them into a mode and a
    // device only after parsing.
    std::string port, usb, serial;
    uint32_t address = 0;
    // Kept so RunCli can ask count() and see which link choice was given.
    CLI::Option* port_option = nullptr;
    CLI::Option* usb_option = nullptr;
    CLI::Option* serial_option = nullptr;
};

// --usb excludes --port and --serial excludes both, so at most one way of naming the device
// reaches RunCli.
void DeclareMainOptions(CLI::App& app, TCliOptions& options, TMainWords& w) {
    app.set_version_flag("--version", std::string("zq455 ") + ZQ455_VERSION, "the tool's version");
    w.port_option = app.add_option("--port", w.port, "open a serial port or pseudo-terminal by its path")
                        ->type_name("PATH");
    w.usb_option = app.add_option("--usb", w.usb,
                                  "open a USB serial device by its description (default \"" +
                                      std::string(SENSOR_USB_DESCRIPTION) + "\")")
                       ->type_name("DESCRIPTION")
                       ->excludes(w.port_option);
    w.serial_option =
        app.add_option("--serial", w.serial, "open the USB serial device with this FTDI serial number (see list)")
            ->type_name("SERIAL")
            ->excludes(w.port_option)
            ->excludes(w.usb_option);
    app.add_option("--baud", options.baud, "the sensor's bit rate: 4800, 9600, 19200, 38400, 115200, 230400, "
                                           "460800 or 921600")
        ->type_name("N")
        ->check(BaudRate())
        ->capture_default_str();
    // Parsed as 32 bits and narrowed to 8 after parsing; WholeIn(0, 31) keeps that cast lossless.
    app.add_option("--address", w.address, "the sensor's network address")
        ->type_name("N")
        ->check(WholeIn(0, 31))
        ->capture_default_str();
    app.add_option("--data", options.data_dir,
                   "the data folder, where the table archive lives (default $XDG_DATA_HOME/zq455, or "
                   "~/.local/share/zq455)")
        ->type_name("DIR");
    app.add_option("--archive", options.archive_url,
                   "the archive's database: sqlite:PATH, or postgresql://user@host/db (a line of stations; the "
                   "password from ~/.pgpass or PGPASSFILE, never here); default $ZQ455_ARCHIVE, else "
                   "sqlite:DIR/archive.sqlite3, DIR as --data")
        ->type_name("URL");
    app.add_flag("--json", options.json,
                 "identify, user and factory read, angle, list, scan, verify, calibrate, compute, archive "
                 "list and show, settings diff: one JSON object on stdout instead of their text");
    CLI::Option* progress = app.add_flag("--progress", options.progress,
                                         "the progress line of long steps on stderr even when it is not a terminal");
    // --quiet and --progress exclude each other, so the session's rule for drawing the line never
    // sees both.
    app.add_flag("--quiet", options.quiet, "no progress line")->excludes(progress);
}

} // namespace

// The command line goes through CLI11: the options before the command, then the command with
// its own options and arguments, each checked as it is declared.
int RunCli(const std::vector<TCliCommand>& commands, const std::vector<std::string>& args,
           TCliEnvironment& environment) {
    // `options` is filled by parsing and copied into the session; `probe` only supplies Out and
    // Err for help, errors and completion before that.
    TCliOptions options;
    TCliSession probe(options, environment);
    // No description above the usage line: the man page made from this text starts with it.
    CLI::App app{"", "zq455"};
    TMainWords main_words;
    DeclareMainOptions(app, options, main_words);
    app.footer(std::string(EXIT_STATUS_TEXT) + "\nzq455 COMMAND --help: that command's options and arguments.");
    app.require_subcommand(1, 1);
    std::vector<TCommandRun> runs;
    std::vector<CLI::App*> subcommands;
    // runs[k] belongs to subcommands[k]; the declare functions add each command's options to its
    // own subcommand.
    for (const auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command.name, command.summary);
        sub->footer("Options before the command: see zq455 --help.");
        runs.push_back(command.declare(*sub));
        subcommands.push_back(sub);
    }
    // A first word "__complete" prints the completion candidates for the words after it, one per
    // line, instead of running anything.
    if (!args.empty() && args.front() == "__complete") {
        for (const std::string& word : CompletionWords(app, {args.begin() + 1, args.end()}))
            probe.Out() << word << "\n";
        return 0;
    }

    // CLI11 takes a vector of words in reverse order and consumes it from the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        probe.Out() << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        probe.Out() << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        probe.Out() << e.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        const std::string path = CommandPath(app, what);
        const std::vector<std::string> left = app.remaining();
        // When the error is at the top and the first word left over is not an option, it is named
        // as an unknown command: "zq455 frobnicate" gives "frobnicate is not a command".
        if (path == "zq455" && !left.empty() && !left.front().starts_with("-"))
            what = left.front() + " is not a command";
        probe.Err() << path << ": " << what << "\nSee \"" << path << " --help\".\n";
        return EXIT_USAGE;
    }
    options.address = static_cast<uint8_t>(main_words.address);

    // When no link choice is given, mode and device keep the values TCliOptions starts with.
    if (main_words.serial_option->count()) {
        // Two sensors on one PC: the FTDI serial number tells them apart, whatever tty each got.
        const auto ttys = TUsbDeviceDirectory::ListUsbTtys(TUsbDeviceDirectory::SysfsRoot(),
                                                           TUsbDeviceDirectory::DevRoot());
        const auto it = std::find_if(ttys.begin(), ttys.end(),
                                     [&](const TUsbTty& t) { return t.serial == main_words.serial; });
        if (it == ttys.end()) {
            probe.Err() << "No USB serial device with the serial number " << main_words.serial
                        << " (zq455 list shows them).\n";
            return EXIT_NO_INPUT;
        }
        options.mode = LINK_MODE_COM;
        options.device = it->tty;
    } else if (main_words.port_option->count()) {
        options.mode = LINK_MODE_COM;
        options.device = main_words.port;
    } else if (main_words.usb_option->count()) {
        options.mode = LINK_MODE_USB;
        options.device = main_words.usb;
    }
    // require_subcommand(1, 1) leaves exactly one parsed subcommand; it runs in a fresh session
    // built from the final options.
    for (size_t k = 0; k < subcommands.size(); ++k)
        if (subcommands[k]->parsed()) {
            TCliSession session(options, environment);
            return runs[k](session);
        }
    return EXIT_USAGE; // require_subcommand leaves no way here
}

// Runs the command line against the full default command set.
int RunCli(const std::vector<std::string>& args, TCliEnvironment& environment) {
    return RunCli(DefaultCommands(), args, environment);
}

// Walks the typed words through the declared commands and returns what may come next: subcommand
// names, long options, or "@files" where a path is due.
std::vector<std::string> CompletionWords(CLI::App& app, const std::vector<std::string>& words) {
    CLI::App* current = &app;
    const CLI::Option* pending = nullptr; // an option whose value comes next
    auto all = [](CLI::App*) { return true; };
    for (const std::string& word : words) {
        // The word after an option that takes a value is that value, so it is passed over.
        if (pending) {
            pending = nullptr;
            continue;
        }
        if (word.starts_with("--")) {
            // "--opt=value" already carries its value, so nothing is left pending.
            if (word.find('=') != std::string::npos)
                continue;
            for (const CLI::Option* option : current->get_options())
                if (option->check_lname(word.substr(2)) && option->get_type_size() != 0)
                    pending = option;
            continue;
        }
        // A word naming a subcommand descends into it; any other word, such as a positional value,
        // is passed over.
        for (CLI::App* sub : current->get_subcommands(all))
            if (sub->get_name() == word)
                current = sub;
    }
    std::vector<std::string> candidates;
    // Right after a value option only its value can come: "@files" for a path type name, otherwise
    // no candidates.
    if (pending) {
        if (IsPathTypeName(pending->get_type_name()))
            candidates.push_back("@files");
        return candidates;
    }
    for (CLI::App* sub : current->get_subcommands(all))
        candidates.push_back(sub->get_name());
    bool files = false;
    for (const CLI::Option* option : current->get_options()) {
        // Named options give their first long name; positional arguments add "@files" once, if any
        // of them is a path.
        if (option->nonpositional())
            candidates.push_back("--" + option->get_lnames().front());
        else
            files = files || IsPathTypeName(option->get_type_name());
    }
    if (files)
        candidates.push_back("@files");
    return candidates;
}

} // namespace zq455::cli
