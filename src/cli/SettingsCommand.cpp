// zq455 settings save | diff | apply: the sensor's settings as a file, compared with the
// sensor, and applied to it by loading only what differs.

#include "Cli.h"
#include "CliOptions.h"

#include "settings/SettingsFile.h"
#include "settings/SettingsSync.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>

namespace zq455::cli {
namespace {

// diff's exit status when the sensor and the file differ, as diff(1) has it.
constexpr int EXIT_DIFFERENT = 1;

// One side of a difference as text: an angle with up to seven significant digits and " rad", any
// other value as its integer. snprintf follows the C locale's decimal mark, which is why a comma
// is turned into a point.
std::string ValueText(const TSettingDifference& d, bool file) {
    if (d.kind == TSettingKind::ANGLE) {
        char text[32];
        std::snprintf(text, sizeof text, "%.7g rad", double(file ? d.file_angle : d.sensor_angle));
        std::string s(text);
        for (char& c : s)
            if (c == ',')
                c = '.'; // whatever the locale
        return s;
    }
    return std::to_string(file ? d.file : d.sensor);
}

// Reads the sensor's settings, with the factory values when --factory is given, and writes them as
// the file; a failed write gives EXIT_CANT_CREATE with its message.
int Save(TCliSession& session, const std::string& path, bool factory) {
    if (uint32_t code = session.OpenSensor())
        return session.Fail(code);
    TSensorSettings settings;
    if (uint32_t code = ReadSensorSettings(session.Sensor(), factory, settings))
        return session.Fail(code);
    const TSettingsResult written = WriteSettingsFile(path, settings);
    if (!written.ok) {
        session.Err() << written.message << "\n";
        return EXIT_CANT_CREATE;
    }
    session.Out() << "saved " << path << " (" << IdentityText(settings) << ")\n";
    return 0;
}

// Reads the file and the sensor, and checks that they belong together. 0 to go on, else
// the exit status (its message printed).
int Prepare(TCliSession& session, const std::string& path, bool force, TSensorSettings& file,
            TSensorSettings& sensor) {
    const TSettingsResult read = ReadSettingsFile(path, file);
    if (!read.ok) {
        session.Err() << read.message << "\n";
        // An unreadable file and a malformed one are told apart only by the message text: "cannot
        // be read" gives EXIT_NO_INPUT, anything else EXIT_DATA.
        return read.message.find("cannot be read") != std::string::npos ? EXIT_NO_INPUT : EXIT_DATA;
    }
    if (uint32_t code = session.OpenSensor())
        return session.Fail(code);
    // The sensor is read with or without factory values as the file has them, so both sides hold
    // the same set when compared.
    if (uint32_t code = ReadSensorSettings(session.Sensor(), file.has_factory, sensor))
        return session.Fail(code);
    // Only the device type is compared; with --force a file from another type goes on to be
    // compared or applied.
    if (file.device_type != sensor.device_type && !force) {
        session.Err() << path << ": identity.device_type: the file is from device type " << file.device_type
                      << ", the sensor is type " << sensor.device_type << " (--force to go on)\n";
        return EXIT_DATA;
    }
    return 0;
}

int Diff(TCliSession& session, const std::string& path, bool force) {
    TSensorSettings file, sensor;
    if (int status = Prepare(session, path, force, file, sensor))
        return status;
    // The exit status follows diff(1): 0 when the list is empty, EXIT_DIFFERENT (1) when it is
    // not, and any other status from Prepare.
    const std::vector<TSettingDifference> differences = CompareSettings(sensor, file);
    if (session.Json()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const TSettingDifference& d : differences)
            list.push_back({{"name", d.name},
                            {"sensor", d.kind == TSettingKind::ANGLE ? nlohmann::ordered_json(d.sensor_angle)
                                                                      : nlohmann::ordered_json(d.sensor)},
                            {"file", d.kind == TSettingKind::ANGLE ? nlohmann::ordered_json(d.file_angle)
                                                                    : nlohmann::ordered_json(d.file)}});
        // "same" is true only for an empty list; an angle goes out as its floating value, any
        // other setting as its integer.
        session.PrintJson({{"file", path}, {"same", differences.empty()}, {"differences", list}});
    } else {
        for (const TSettingDifference& d : differences)
            session.Out() << d.name << ": sensor " << ValueText(d, false) << ", file " << ValueText(d, true) << "\n";
    }
    return differences.empty() ? 0 : EXIT_DIFFERENT;
}

int Apply(TCliSession& session, const std::string& path, bool write, bool force) {
    TSensorSettings file, sensor;
    if (int status = Prepare(session, path, force, file, sensor))
        return status;
    const TApplyOutcome outcome = ApplySettings(session.Sensor(), sensor, file, write);
    // The loaded values are printed before the result is checked, so whatever was loaded before a
    // failure is still reported.
    for (const TSettingDifference& d : outcome.loaded)
        session.Out() << "loaded " << d.name << ": " << ValueText(d, false) << " -> " << ValueText(d, true) << "\n";
    if (outcome.result != 0)
        return session.Fail(outcome.result);
    // Angles that differ but are not loaded, since the sensor takes them from angle rotate; they
    // do not change the exit status.
    for (const TSettingDifference& d : outcome.not_loaded)
        session.Out() << "not loaded " << d.name << ": sensor " << ValueText(d, false) << ", file "
                      << ValueText(d, true) << " (the sensor takes its angle from angle rotate)\n";
    if (outcome.loaded.empty())
        session.Out() << "nothing to load: the sensor holds the file's values\n";
    // Values that still differ when read back go to stderr and give exit 1, and then the FLASH
    // line is not printed even if stored.
    for (const TSettingDifference& d : outcome.still)
        session.Err() << "read back " << d.name << ": sensor " << ValueText(d, false) << ", file "
                      << ValueText(d, true) << "\n";
    if (!outcome.still.empty())
        return EXIT_DIFFERENT;
    if (outcome.stored)
        session.Out() << "written to FLASH\n";
    return 0;
}

TCommandRun DeclareSettings(CLI::App& app) {
    struct TWords {
        std::string verb, file;
        bool factory = false, force = false, write = false;
    };
    auto w = std::make_shared<TWords>();
    // Exactly one of save, diff and apply must be given.
    app.require_subcommand(1, 1);
    CLI::App* save = app.add_subcommand("save", "the sensor's settings as a JSON file");
    save->add_flag("--factory", w->factory, "the 48 factory values too");
    CLI::App* diff = app.add_subcommand(
        "diff", "one line per differing parameter, \"<name>: sensor <value>, file <value>\"; exit 1 when they differ");
    CLI::App* apply = app.add_subcommand("apply", "load only what differs, and read it back");
    apply->add_flag("--write", w->write, "then store it in FLASH");
    // All three share w->file; each subcommand's callback stores its name, which the run lambda
    // dispatches on, and any name other than save or diff runs Apply.
    for (CLI::App* verb : {save, diff, apply}) {
        verb->add_option("FILE", w->file, "the settings file")->required()->type_name("FILE");
        verb->callback([w, verb] { w->verb = verb->get_name(); });
    }
    // --force is only on diff and apply, as save reads no file to compare.
    for (CLI::App* verb : {diff, apply})
        verb->add_flag("--force", w->force, "go on with a file from another device type");
    return [w](TCliSession& session) {
        if (w->verb == "save")
            return Save(session, w->file, w->factory);
        if (w->verb == "diff")
            return Diff(session, w->file, w->force);
        return Apply(session, w->file, w->write, w->force);
    };
}

} // namespace

TCliCommand SettingsCommand() {
    return {"settings", "the sensor's settings as a file: save, diff (exit 1 when they differ), apply",
            DeclareSettings};
}

} // namespace zq455::cli
