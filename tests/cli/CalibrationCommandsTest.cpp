// zq455 compute and zq455 calibrate: the options reach the computation, the files come out
// in their layouts, and a headless run against the virtual sensor and stage saves a .dtf.

#include "calibration/DataFile.h"
#include "calibration/TableComputation.h"
#include "calibration/TransmitTable.h"
#include "cli/Cli.h"
#include "sim/SensorSimulator.h"
#include "sim/StageSimulator.h"
#include "support/CalibrationDataSet.h"
#include "support/TempFolder.h"
#include "support/VirtualRig.h"

#include "link/PseudoTerminal.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

using namespace zq455;
using namespace zq455::cli;

namespace {

// Reads a file as 16-bit values, low byte first. The loop ends when two bytes can no longer be
// read, so a trailing odd byte is dropped, and a file that cannot be opened gives an empty vector.
std::vector<uint16_t> ReadLe16(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint16_t> values;
    for (uint8_t b[2]; f.read(reinterpret_cast<char*>(b), 2);)
        values.push_back(static_cast<uint16_t>(b[0] | b[1] << 8));
    return values;
}

// Each test gets a fresh temporary folder holding a synthesised run saved as a .dtf in SetUp. Run
// clears the captured streams before each command, so out and err hold only the latest command's
// output.
class CalibrationCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // File names are appended to dir by plain concatenation. The ASSERT on the save stops the
        // test before any command runs against a missing input file.
        dir = folder.Path();
        dtf = dir + "cli_run.dtf";
        testdata::SynthesiseRun(raw);
        ASSERT_TRUE(SaveDataFile(raw, dtf).Ok());
    }
    int Run(const std::vector<std::string>& args) {
        out.str("");
        err.str("");
        // Returns RunCli's exit code, which the tests compare against the named EXIT_ constants or
        // against plain numbers.
        return RunCli(args, environment);
    }
    // The transmit table "Calculate" and "Transmitt table" give for these inputs.
    std::vector<uint16_t> Expected(const TTableParams& params) {
        // Computes the expected table independently of the CLI: it loads the same .dtf into a new
        // state, calculates, assembles with xl and xr, and copies CALIBR_TRANS_VALUES cells
        // starting at [0][0]. EXPECT is used instead of ASSERT because gtest's ASSERT macros can
        // only be used in functions that return void.
        TCalibrationState s;
        size_t loaded = 0;
        EXPECT_TRUE(LoadDataFile(s, dtf, loaded).Ok());
        EXPECT_TRUE(Calculate(s, params).Ok());
        AssembleTransmitTable(s, params.xl, params.xr);
        return std::vector<uint16_t>(&s.Calibr_Table_Trans[0][0],
                                     &s.Calibr_Table_Trans[0][0] + CALIBR_TRANS_VALUES);
    }

    zq455::test::TDataHome data_home;
    zq455::test::TTempFolder folder{"calibration-cli"};
    std::string dir, dtf;
    TCalibrationState raw;
    std::ostringstream out, err;
    // The sleep seam ignores every pause, so runs in this fixture never wait.
    TCliEnvironment environment{&out, &err, [](uint32_t) {}};
};

} // namespace

TEST_F(CalibrationCommands, ComputeWritesTheTransmitTableAndTheTwoTables) {
    const std::string table = dir + "cli_table.bin";
    const std::string zx = dir + "cli_zx.bin";
    ASSERT_EQ(Run({"--json", "compute", dtf, "--rz", "50", "--xe", "60", "--out", table, "--tables", zx}), 0)
        << err.str();
    // With --json the command's stdout is a single JSON document, here reporting 500 steps.
    EXPECT_EQ(nlohmann::json::parse(out.str()).at("steps"), 500);
    // Only rz and xe are set, so every other parameter keeps its default, matching a command line
    // with no edit options.
    TTableParams defaults;
    defaults.rz = 50;
    defaults.xe = 60;
    EXPECT_EQ(ReadLe16(table), Expected(defaults));
    // Z then X, each column-major as in memory.
    TCalibrationState s;
    size_t loaded = 0;
    ASSERT_TRUE(LoadDataFile(s, dtf, loaded).Ok());
    ASSERT_TRUE(Calculate(s, defaults).Ok());
    const std::vector<uint16_t> tables = ReadLe16(zx);
    // The --tables file holds the whole Z table and then the whole X table, each CALIBR_COLUMNS ×
    // CALIBR_ZSLOTS values. Cell [c][s] is at c*CALIBR_ZSLOTS+s; for X, a full Z table is added in
    // front.
    ASSERT_EQ(tables.size(), size_t{2} * CALIBR_COLUMNS * CALIBR_ZSLOTS);
    // The values are stored unsigned, so they are cast back to int16_t before being compared with
    // the signed table cells.
    EXPECT_EQ(int16_t(tables[size_t{300} * CALIBR_ZSLOTS + 2000]), s.Calibr_Table_Z[300][2000]);
    EXPECT_EQ(int16_t(tables[size_t{CALIBR_COLUMNS} * CALIBR_ZSLOTS + 400 * CALIBR_ZSLOTS + 3000]),
              s.Calibr_Table_X[400][3000]);

    // Every edit option reaches the computation.
    TTableParams edited = defaults;
    edited.xl = 12;
    edited.xr = 20;
    edited.zl = 300;
    edited.zr = 350;
    ASSERT_EQ(Run({"compute", dtf, "--rz", "50", "--xe", "60", "--xl", "12", "--xr", "20", "--zl", "300",
                   "--zr", "350", "--out", table}),
              0);
    const std::vector<uint16_t> t = ReadLe16(table);
    EXPECT_EQ(t, Expected(edited));
    // The transmit table is indexed row by row, CALIBR_COLUMNS cells per row. Columns 12 (XL) and
    // 620 (640 − XR with XR = 20) must be EMPTY_CELL, and the middle column 320 must hold a value.
    const size_t row = 250 * CALIBR_COLUMNS;       // z-slot 2500, inside the run
    EXPECT_EQ(t[row + 12], uint16_t(EMPTY_CELL));  // column XL is outside
    EXPECT_EQ(t[row + 620], uint16_t(EMPTY_CELL)); // and so is 640 - XR
    EXPECT_NE(t[row + 320], uint16_t(EMPTY_CELL));
}

TEST_F(CalibrationCommands, ComputeRefusesBadInputsWithoutWritingATable) {
    const std::string table = dir + "cli_refused.bin";
    // Removing the target first makes the final existence check depend only on the four refused
    // runs below.
    std::remove(table.c_str());
    // Zero Left = 640 is rejected as a usage error, and the message names the option by its label.
    EXPECT_EQ(Run({"compute", dtf, "--rz", "50", "--xe", "60", "--zl", "640", "--out", table}), EXIT_USAGE);
    EXPECT_NE(err.str().find("Zero Left"), std::string::npos) << err.str();
    // A missing input file and an output in a folder that does not exist each have their own exit
    // code.
    EXPECT_EQ(Run({"compute", dir + "none.dtf", "--rz", "50", "--xe", "60", "--out", table}), EXIT_NO_INPUT);
    EXPECT_EQ(Run({"compute", dtf, "--rz", "50", "--xe", "60", "--out", dir + "no/such/folder.bin"}),
              EXIT_CANT_CREATE);
    // A whole file without one captured value makes no table.
    const std::string empty = dir + "empty.dtf";
    // The file has the full data size but only zero bytes, so it loads yet holds no captured step,
    // and compute exits with EXIT_DATA.
    std::ofstream(empty, std::ios::binary) << std::string(CALIBR_DATA_BYTES, '\0');
    EXPECT_EQ(Run({"compute", empty, "--rz", "50", "--xe", "60", "--out", table}), EXIT_DATA);
    EXPECT_NE(err.str().find("no captured step"), std::string::npos) << err.str();
    // None of the refused runs left a table behind.
    EXPECT_FALSE(std::ifstream(table).good());
}

TEST_F(CalibrationCommands, CalibrateRunsTheCaptureHeadlessAndSavesTheData) {
    test::TVirtualRig rig;
    TStageSimulator& stage = rig.stage;
    TSensorSimulator& sensor = rig.sensor;
    std::vector<uint32_t> pauses;
    // Records every pause instead of ignoring it, so the settling pause and the poll interval can
    // be counted.
    environment.sleep = [&](uint32_t ms) { pauses.push_back(ms); };
    const std::string saved = dir + "cli_calibrated.dtf";
    ASSERT_EQ(Run({"--port", sensor.SlavePath(), "calibrate", "--begin", "22000", "--dtf", saved,
                   "--motor-port", stage.SlavePath()}),
              0)
        << err.str();
    // The settling pause, through the seam, once; the rest are the run's 1 ms polls.
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 2000u), 1);
    // Every pause except the single 2000 ms one is a 1 ms poll: the count of 1 ms pauses plus one
    // equals the total.
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 1u) + 1, std::ptrdiff_t(pauses.size()));
    EXPECT_NE(out.str().find("step 500 of 500"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("pitch 112.5 um"), std::string::npos) << out.str();
    TCalibrationState s;
    size_t loaded = 0;
    ASSERT_TRUE(LoadDataFile(s, saved, loaded).Ok());
    EXPECT_NE(s.Calibr_Data[320][0], 0);
    EXPECT_NE(s.Calibr_Data[320][450], 0);
    // Each of the 500 steps sends one stage request. The final position, 1760 + 499 × 9 = 6251
    // steps, is checked exactly.
    EXPECT_EQ(stage.Requests().size(), 500u);
    EXPECT_EQ(stage.PositionSteps(), 1760 + 499 * 9);

    // A sensor that stops answering stops the run; no file is written.
    const std::string failed = dir + "cli_failed.dtf";
    std::remove(failed.c_str());
    // With a wrong checksum on every reply the run exits with 8, and the stale file was removed
    // beforehand so its absence proves nothing was saved.
    sensor.InjectFault(TSensorFault::WRONG_CHECKSUM, TFaultMode::EVERY_REPLY);
    EXPECT_EQ(Run({"--port", sensor.SlavePath(), "calibrate", "--begin", "10", "--dtf", failed,
                   "--motor-port", stage.SlavePath()}),
              8);
    EXPECT_FALSE(std::ifstream(failed).good());
}

TEST_F(CalibrationCommands, VerifyPrintsTheFiguresAndExitsOnTheVerdict) {
    test::TVirtualRig rig;
    TStageSimulator& stage = rig.stage;
    TSensorSimulator& sensor = rig.sensor;
    // The process id keeps the report names of concurrently running test binaries apart. The CSV
    // name is the report's name with .csv, which is where the rows are expected.
    const std::string report = dir + "cli_verify_" + std::to_string(getpid()) + ".json";
    const std::string csv = dir + "cli_verify_" + std::to_string(getpid()) + ".csv";
    const std::vector<std::string> command = {
        "--port", sensor.SlavePath(), "verify",         "--profiles", "3", "--report",
        report,   "--motor-port",     stage.SlavePath()};

    // The factory table: every figure within its tolerance.
    ASSERT_EQ(Run(command), 0) << err.str();
    std::vector<std::string> lines;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    // There are ten figure lines and the Result line, in the fixed order listed in heads.
    ASSERT_EQ(lines.size(), 11u) << out.str();
    const char* heads[] = {
        "Z linearity: ",   "Z scale error: ", "Z repeatability: ", "Flatness: ",      "X pitch error: ",
        "X scale error: ", "Z offset: ",      "Z field error: ",   "X field error: ", "Settling: ",
        "Result: pass"};
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(lines[i].rfind(heads[i], 0), 0u) << lines[i];
    EXPECT_NE(lines[0].find(" um ("), std::string::npos);
    std::ifstream summary(report);
    EXPECT_TRUE(summary.good());
    std::ifstream rows(csv);
    // The CSV has 22 newline-terminated rows: a header and one per position.
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(rows), std::istreambuf_iterator<char>(), '\n'), 22);

    // A table whose Z is 2 % too large: exit 1, naming the figure.
    std::vector<uint16_t> table = sensor.FactoryTable().Cells();
    // Only the first half of the cells is rescaled; the comment above takes it to be Z. Cells are
    // 14-bit two's complement: with bit 0x2000 set, 0x4000 is subtracted, so 0x3FFF reads −1. A
    // value of 1000 becomes lround(1020.0) = 1020, and the result is masked back to 14 bits.
    for (size_t i = 0; i < table.size() / 2; ++i) {
        const int v = table[i] & 0x2000 ? int(table[i]) - 0x4000 : int(table[i]);
        table[i] = static_cast<uint16_t>(std::lround(v * 1.02)) & 0x3FFF;
    }
    const std::string table_file = dir + "cli_verify_table_" + std::to_string(getpid()) + ".bin";
    {
        // The cells are written low byte first, the layout ReadLe16 reads. The inner scope closes
        // the file before table send opens it.
        std::ofstream f(table_file, std::ios::binary);
        for (uint16_t v : table) {
            const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
            f.write(bytes, 2);
        }
    }
    ASSERT_EQ(Run({"--port", sensor.SlavePath(), "table", "send", table_file}), 0) << err.str();
    EXPECT_EQ(Run(command), 1);
    EXPECT_NE(out.str().find("Z scale error: 2."), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Result: fail (Z scale error, Z field error at X "), std::string::npos)
        << out.str();
    // Looser tolerances let the same table pass: 2 % of 50 mm is 1 mm at the far end.
    std::vector<std::string> loose = command;
    // Tolerances go after the command's options. Inserting --json at index 2 puts it after the
    // port's value and before verify, where the other global options sit.
    loose.insert(loose.end(), {"--max-scale", "2.5", "--max-field-error", "2.5"});
    loose.insert(loose.begin() + 2, "--json");
    EXPECT_EQ(Run(loose), 0) << out.str();
    // With --json, stdout is one JSON verdict, and the scale figure of about 2 % is still reported
    // even though the run passes.
    const nlohmann::json verdict = nlohmann::json::parse(out.str());
    EXPECT_EQ(verdict.at("result"), "pass");
    EXPECT_GT(verdict.at("figures").at("z_scale_pct").get<double>(), 1.5);

    // Devices that are not there.
    EXPECT_EQ(Run({"--port", sensor.SlavePath(), "verify", "--motor-port", dir + "no-such-tty"}), 2);
    EXPECT_EQ(err.str().rfind("Motor driver: Port not openned.", 0), 0u) << err.str();
    sensor.InjectFault(TSensorFault::NO_REPLY, TFaultMode::EVERY_REPLY);
    // A sensor that never replies gives exit 3. The files are removed by hand because their names
    // are fixed by pid rather than made per test.
    EXPECT_EQ(Run(command), 3);
    std::remove(report.c_str());
    std::remove(csv.c_str());
    std::remove(table_file.c_str());
}

// The whole calibration in one command, then the archive it left: a pass is stored with a
// certificate that reads back as text; a check that fails stores nothing; a restore sends an
// entry again as a new one.
// The check's progress line: drawn in place on a terminal, with --progress elsewhere, never with
// --quiet, and never mixed into stdout.
TEST_F(CalibrationCommands, ProgressLineOnATerminalOnly) {
    test::TVirtualRig rig;
    TStageSimulator& stage = rig.stage;
    TSensorSimulator& sensor = rig.sensor;
    TPseudoTerminal terminal;
    ASSERT_TRUE(terminal.IsValid());
    // O_NOCTTY keeps the pseudo-terminal from becoming the process's controlling terminal. The
    // stdio_filebuf turns the raw descriptor into an ostream for the error stream.
    const int slave = ::open(terminal.SlavePath().c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(slave, 0);
    __gnu_cxx::stdio_filebuf<char> slave_buffer(slave, std::ios::out);
    std::ostream on_terminal(&slave_buffer);
    const struct {
        bool terminal;
        const char* option;
        bool drawn;
    } cases[] = {{true, "--json", true}, {true, "--quiet", false}, {false, "--progress", true}, {false, "--json", false}};
    for (const auto& c : cases) {
        std::ostringstream off_terminal;
        TCliEnvironment own{&out, c.terminal ? &on_terminal : &off_terminal};
        // err_fd is the terminal's descriptor when stderr is the terminal, and −1 otherwise.
        own.err_fd = c.terminal ? slave : -1;
        out.str("");
        // Both pass (0) and fail (1) are accepted; with two positions and one profile only the
        // progress output matters.
        EXPECT_LE(RunCli({"--port", sensor.SlavePath(), c.option, "verify", "--positions", "2", "--profiles", "1",
                          "--motor-port", stage.SlavePath()},
                         own),
                  1);
        // The flush pushes buffered bytes into the pty before the master side is read.
        on_terminal.flush();
        std::string drawn = off_terminal.str();
        uint8_t bytes[4096];
        // Reads everything the master side has, waiting up to 50 ms per read, until a read returns
        // nothing.
        for (long n; (n = terminal.ReadMaster(bytes, sizeof bytes, 50)) > 0;)
            drawn.append(reinterpret_cast<char*>(bytes), size_t(n));
        // The line is drawn in place: a carriage return, the text, then the ANSI
        // erase-to-end-of-line sequence.
        EXPECT_EQ(drawn.find("\rcheck: position 2 of 2\x1b[K") != std::string::npos, c.drawn) << drawn;
        EXPECT_EQ(out.str().find("check:"), std::string::npos);
    }
}

TEST_F(CalibrationCommands, CalibrateSendCheckSaveStoresOnlyAPassAndArchivesEverySend) {
    test::TVirtualRig rig;
    TStageSimulator& stage = rig.stage;
    TSensorSimulator& sensor = rig.sensor;
    // Without --data the entries go where the window keeps them too: the user's data folder.
    const std::string data = data_home.Data();
    const std::vector<std::string> base = {"--port",
                                           sensor.SlavePath(),
                                           "calibrate",
                                           "--begin",
                                           "22000",
                                           "--dtf",
                                           dtf,
                                           "--send",
                                           "--check",
                                           "--save",
                                           "--profiles",
                                           "2",
                                           "--settle",
                                           "0",
                                           "--motor-port",
                                           stage.SlavePath()};
    ASSERT_EQ(Run(base), 0) << err.str();
    for (const char* line : {"run\n", "send: 160 blocks in ", "Result: pass; the target was not still",
                             ", sent whole, stored in FLASH at ", "certificate: "})
        EXPECT_NE(out.str().find(line), std::string::npos) << line << "\n" << out.str();
    EXPECT_EQ(sensor.Counters().table_saves, 1u);
    // The offset 13 skips the text "certificate: ". The PDF path runs to the end of that line.
    const std::string certificate = out.str().substr(out.str().find("certificate: ") + 13);
    const std::string pdf = certificate.substr(0, certificate.find('\n'));
    const std::string text_file = dir + "certificate.txt";
    // Requires the external pdftotext tool. The paths are single-quoted for the shell.
    ASSERT_EQ(std::system(("pdftotext -layout '" + pdf + "' '" + text_file + "'").c_str()), 0);
    std::ifstream text_in(text_file);
    const std::string text((std::istreambuf_iterator<char>(text_in)), std::istreambuf_iterator<char>());
    for (const char* words :
         {"Calibration certificate", "serial number 12345", "Computation:", "fitted", "K = 21 positions",
          "N = 2 profiles", "x_left 0", "Z field error", "max 0.10 %", "Result: pass", "stored in FLASH at"})
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;

    // Too tight a field tolerance: exit 1, the entry says fail, nothing more is stored.
    std::vector<std::string> strict = base;
    // A field tolerance of 0.001 fails the check, so the entry is archived as a failure while
    // table_saves stays at the single save from the passing run.
    strict.insert(strict.end(), {"--max-field-error", "0.001"});
    strict.insert(strict.begin() + 2, "--json");
    EXPECT_EQ(Run(strict), 1) << err.str();
    EXPECT_NE(err.str().find("not stored"), std::string::npos) << err.str();
    const nlohmann::json failed = nlohmann::json::parse(out.str());
    EXPECT_EQ(failed.at("result"), "fail");
    EXPECT_EQ(failed.at("entry").at("verdict"), "fail");
    EXPECT_EQ(failed.at("check").at("failing").at(0).get<std::string>().rfind("Z field error", 0), 0u);
    EXPECT_EQ(sensor.Counters().table_saves, 1u);

    ASSERT_EQ(Run({"--port", sensor.SlavePath(), "--data", data, "archive", "list"}), 0) << err.str();
    std::istringstream listing(out.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(listing, line);)
        lines.push_back(line);
    // The listing has a first line and then one line per entry, oldest first: the pass that was
    // stored and the fail that was not.
    ASSERT_EQ(lines.size(), 3u) << out.str();
    EXPECT_NE(lines[1].find("  pass  "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("stored 20"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("  fail  "), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("not stored"), std::string::npos) << lines[2];

    // The entry id is the text before the first space of its listing line.
    const std::string first = lines[1].substr(0, lines[1].find(' '));
    ASSERT_EQ(Run({"--port", sensor.SlavePath(), "--data", data, "archive", "restore", first}), 0)
        << err.str();
    ASSERT_EQ(Run({"--port", sensor.SlavePath(), "--data", data, "archive", "list"}), 0);
    // Restoring sends an entry again as a new one, so the archive grows to three.
    EXPECT_NE(out.str().find(": 3 entries"), std::string::npos) << out.str();
    ASSERT_EQ(Run({"--port", sensor.SlavePath(), "--data", data, "--json", "archive", "show", first}), 0);
    EXPECT_EQ(nlohmann::json::parse(out.str()).at("verdict"), "pass");
    ASSERT_EQ(Run({"--port", sensor.SlavePath(), "--data", data, "--json", "archive", "list"}), 0);
    EXPECT_EQ(nlohmann::json::parse(out.str()).at("entries").size(), 3u);
    // The history needs no sensor: the restore's entry is the one the sensor holds.
    ASSERT_EQ(Run({"--data", data, "--json", "archive", "history", "12345"}), 0) << err.str();
    const nlohmann::json history = nlohmann::json::parse(out.str());
    // The history is read without a sensor: the newest entry, the restore's, is what the sensor
    // holds, while in_flash names the entry that was restored.
    EXPECT_EQ(history.at("holds"), history.at("entries").at(2).at("id"));
    EXPECT_EQ(history.at("in_flash"), first);
    EXPECT_EQ(Run({"--port", sensor.SlavePath(), "--data", data, "archive", "show", "nope"}), EXIT_NO_INPUT);
}
