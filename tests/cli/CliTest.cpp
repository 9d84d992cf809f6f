// The command-line tool against the virtual sensor: output lines and exit status.

#include "cli/Cli.h"
#include "link/Interface.h"
#include "link/ResultCodes.h"
#include "sensor/Protocol.h"
#include "sim/SensorSimulator.h"
#include "sim/StageSimulator.h"
#include "support/TempFolder.h"
#include "view/ProfileRecording.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace zq455;
using namespace zq455::cli;

namespace {

TSensorTiming Unpaced() {
    TSensorTiming timing;
    timing.paced = false;
    timing.rate_change_ms = 10;
    return timing;
}

class Cli : public ::testing::Test {
protected:
    int Run(std::vector<std::string> args) {
        // Both streams are emptied before every run, so each check sees only the output of the
        // command just run.
        out.str("");
        err.str("");
        // Every fixture command goes to the virtual sensor: Run({"identify"}) becomes
        // RunCli({"--port", <slave path>, "identify"}), and the exit status comes back unchanged.
        args.insert(args.begin(), {"--port", sim.SlavePath()});
        return RunCli(args, environment);
    }
    std::vector<std::string> Lines() const {
        // Splits the captured stdout at newlines; getline drops each '\n', and a final newline
        // adds no empty element, so "a\nb\n" gives two lines.
        std::vector<std::string> lines;
        std::istringstream text(out.str());
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
    // A load has no reply; the next command's open empties the queues, so wait until the
    // sensor has taken the request.
    int RunLoad(std::vector<std::string> args) {
        // The answered count is read before the run so the wait can target exactly one more
        // answer; EXPECT rather than ASSERT keeps the status flowing back to the caller's own
        // ASSERT.
        const uint32_t before = sim.Counters().answered;
        const int status = Run(std::move(args));
        EXPECT_TRUE(sim.WaitAnswered(before + 1));
        return status;
    }
    std::string TempFile(const std::string& name, const std::string& contents) {
        const std::string path = folder + name;
        // Binary mode writes bytes such as '\0' and '\n' unchanged; the temporary stream is
        // flushed and closed at the end of this statement, before the path is handed to the tool.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    zq455::test::TDataHome data_home;
    zq455::test::TTempFolder temp{"cli"};
    // A reference to the temp folder's path, valid because temp is declared, and so constructed,
    // on the line above.
    const std::string& folder = temp.Path();
    // Built with Unpaced(), so the simulator runs with pacing off and rate_change_ms set to 10.
    TSensorSimulator sim{Unpaced()};
    std::ostringstream out, err;
    // The third member caps every sleep the tool asks for at 20 ms: a request for 1000 ms sleeps
    // 20.
    TCliEnvironment environment{&out, &err,
                                [](uint32_t ms) { SleepMilliseconds(std::min<uint32_t>(ms, 20)); }};
};

} // namespace

TEST_F(Cli, IdentifyPrintsTheEightIdentityLines) {
    // The error text is printed only when the status check fails, to show why.
    ASSERT_EQ(Run({"identify"}), 0) << err.str();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Device type: 455", "Device modification: 1",
                                                 "Device serial lo: 12345", "Device serial hi: 0",
                                                 "Base distance: 80", "Measuring range Z: 50",
                                                 "Measuring range Xsmr: 8", "Measuring range Xemr: 10"}));
    EXPECT_EQ(err.str(), "");
}

TEST_F(Cli, UserParametersReadLoadStoreAndRestore) {
    // Reading with no index lists all thirteen user parameters, one "name = value" line each, so
    // line k of the output is index k.
    ASSERT_EQ(Run({"user", "read"}), 0);
    ASSERT_EQ(Lines().size(), 13u);
    EXPECT_EQ(Lines()[0], "Sensor On/Off = 1");
    EXPECT_EQ(Lines()[8], "ROI left width = 12800");
    // A load prints nothing on success; RunLoad waits until the sensor has taken the value before
    // the next command.
    ASSERT_EQ(RunLoad({"user", "load", "11", "1234"}), 0);
    EXPECT_EQ(out.str(), "");
    // With an index, read prints that single parameter.
    ASSERT_EQ(Run({"user", "read", "11"}), 0);
    EXPECT_EQ(out.str(), "Exposure = 1234\n");
    // write prints the whole list again, with the loaded value at index 11, and stores it in the
    // simulator's flash, checked on the next line.
    ASSERT_EQ(Run({"user", "write"}), 0);
    EXPECT_EQ(Lines()[11], "Exposure = 1234");
    EXPECT_EQ(sim.Store().flash.User(11), 1234);
    // After restore, index 11 reads 500 rather than the 1234 just written to flash.
    ASSERT_EQ(Run({"user", "restore"}), 0);
    EXPECT_EQ(Lines()[11], "Exposure = 500");
}

TEST_F(Cli, FactoryBlockFromArgumentsOrFile) {
    // The factory block has 48 named values, printed in order from SEQUENCER to LAS_POL.
    ASSERT_EQ(Run({"factory", "read"}), 0);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 48u);
    EXPECT_EQ(lines[0], "SEQUENCER = 1");
    EXPECT_EQ(lines[47], "LAS_POL = 0");

    std::vector<std::string> args = {"factory", "load"};
    std::string file;
    // Each value i is pushed as its own index, except index 25: 456 in the arguments and 457 in
    // the file. The file puts a space and a tab between values and a newline after every eighth,
    // so eight values per line on six lines, and the reader must accept mixed whitespace.
    for (unsigned i = 0; i < 48; ++i) {
        args.push_back(std::to_string(i == 25 ? 456 : i));
        file += std::to_string(i == 25 ? 457 : i) + (i % 8 == 7 ? "\n" : " \t");
    }
    ASSERT_EQ(RunLoad(args), 0) << err.str();
    ASSERT_EQ(Run({"identify"}), 0);
    // The value at index 25 shows up as the identity's first line, the device type.
    EXPECT_EQ(Lines()[0], "Device type: 456");
    ASSERT_EQ(RunLoad({"factory", "load", "--file", TempFile("factory.txt", file)}), 0) << err.str();
    ASSERT_EQ(Run({"identify"}), 0);
    EXPECT_EQ(Lines()[0], "Device type: 457");

    // Dropping the last argument leaves 47 values, which the argument parser refuses as a usage
    // error.
    args.pop_back();
    EXPECT_EQ(Run(args), EXIT_USAGE);
    // A file with too few values is a data error, and the message counts what was found against
    // the 48 expected.
    EXPECT_EQ(Run({"factory", "load", "--file", TempFile("short.txt", "1 2 3")}), EXIT_DATA);
    EXPECT_NE(err.str().find("3 values, 48 expected"), std::string::npos) << err.str();
    // An absent file gives EXIT_NO_INPUT.
    EXPECT_EQ(Run({"factory", "load", "--file", folder + "missing.txt"}), EXIT_NO_INPUT);
}

// --json: one object on stdout, figures under keys with their units, nothing else printed.
TEST_F(Cli, ReportingCommandsPrintOneJsonObject) {
    const std::string settings = folder + "settings.json";
    // Saving first gives diff a file taken from this same sensor, so it reports /same as true.
    ASSERT_EQ(Run({"settings", "save", settings}), 0) << err.str();
    // Each case holds the arguments, a JSON pointer that must exist, and the value expected there;
    // null means only the key's presence is checked.
    const struct {
        std::vector<std::string> args;
        const char* pointer;
        nlohmann::json value;
    } cases[] = {
        {{"identify"}, "/identity/range_z_mm", 50},
        {{"identify"}, "/serial_number", 12345},
        {{"user", "read"}, "/user_parameters/Exposure", nullptr},
        {{"user", "read", "1"}, "/user_parameters/Network address", 0},
        {{"factory", "read"}, "/factory_parameters/SEQUENCER", 1},
        {{"angle", "read"}, "/angle_deg", nullptr},
        {{"list"}, "/devices", nullptr},
        {{"settings", "diff", settings}, "/same", true},
    };
    for (const auto& c : cases) {
        // --json goes before the subcommand, as a top-level option.
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(Run(args), 0) << err.str();
        const nlohmann::json j = nlohmann::json::parse(out.str()); // throws on anything but one object
        // The pointer walks nested keys: "/identity/range_z_mm" is key range_z_mm inside key
        // identity. A key with a space, such as "Network address", is matched literally.
        const nlohmann::json::json_pointer at(c.pointer);
        ASSERT_TRUE(j.contains(at)) << c.pointer << " in " << out.str();
        if (!c.value.is_null())
            EXPECT_EQ(j.at(at), c.value) << c.pointer;
    }
}

TEST_F(Cli, AngleAndCalibrationFrame) {
    ASSERT_EQ(Run({"angle", "read"}), 0);
    EXPECT_EQ(out.str(), "Angle = 0.000\u00B0\n");
    // Each rotate changes the angle the sensor reports; write keeps the new value, and restore
    // brings back 0.000.
    ASSERT_EQ(Run({"angle", "rotate"}), 0);
    EXPECT_EQ(out.str(), "Angle = 1.230\u00B0\n"); // 0.0215 rad = 1.2319 degrees
    ASSERT_EQ(Run({"angle", "write"}), 0);
    EXPECT_EQ(out.str(), "Angle = 1.230\u00B0\n");
    ASSERT_EQ(Run({"angle", "restore"}), 0);
    EXPECT_EQ(out.str(), "Angle = 0.000\u00B0\n");

    // calibr-frame prints a count line, 640, and then 640 values, 641 lines in all; the middle
    // value must be non-zero.
    ASSERT_EQ(Run({"calibr-frame"}), 0);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 641u);
    EXPECT_EQ(lines[0], "640");
    EXPECT_NE(lines[320], "0");
}

TEST_F(Cli, TableSendAndSave) {
    // Each table value takes two bytes, so value k starts at byte 2 * k.
    std::string bytes(1310720, '\0');
    bytes[2 * 4100] = 0x34; // value 4100 = 0x1234, little-endian
    bytes[2 * 4100 + 1] = 0x12;
    ASSERT_EQ(Run({"table", "send", TempFile("table.bin", bytes)}), 0) << err.str();
    // The simulator's table memory holds the value the file carried at index 4100.
    EXPECT_EQ(sim.TableMemory()[4100], 0x1234);
    ASSERT_EQ(Run({"table", "save"}), 0) << err.str();
    // A save reaches the sensor exactly once.
    EXPECT_EQ(sim.Counters().table_saves, 1u);
    // A three-byte file is refused as a data error.
    EXPECT_EQ(Run({"table", "send", TempFile("odd.bin", "abc")}), EXIT_DATA);
}

TEST_F(Cli, ProfilePrintsThePointsInMillimetresAndWritesTheProfileFile) {
    TScene still;
    still.noise_mm = 0; // the two commands below read the same profile
    sim.SetScene(still);
    ASSERT_EQ(Run({"profile"}), 0) << err.str();
    const std::vector<std::string> lines = Lines();
    // 1024 pairs: pair 0 is not used, a few lie in the step's shadow.
    ASSERT_GT(lines.size(), 950u);
    ASSERT_LT(lines.size(), 1024u);
    unsigned last_pair = 0;
    double last_x = -1e9;
    std::map<unsigned, std::pair<std::string, std::string>> by_pair;
    // Each line is "pair x z". Pair numbers must rise strictly and stay at most 1023, and the x
    // and z strings are kept by pair number for the file check below.
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        unsigned pair = 0;
        std::string x, z;
        ASSERT_TRUE(fields >> pair >> x >> z) << line;
        ASSERT_GT(pair, last_pair);
        ASSERT_LE(pair, 1023u);
        last_pair = pair;
        by_pair[pair] = {x, z};
        // Millimetres from the identity's ranges (Z 50, Xemr 10): the step's top at about 28 mm,
        // the plane at about 20 mm. X grows by less than the printed hundredth between points.
        const double xv = std::stod(x), zv = std::stod(z);
        // x may repeat between neighbouring points, so the check is non-decreasing.
        EXPECT_GE(xv, last_x);
        last_x = xv;
        EXPECT_GE(xv, -5.0);
        EXPECT_LE(xv, 5.0);
        // Inside the step, with 0.5 mm kept from each edge, z must sit near the step's top. Well
        // left of the step, z must follow the tilted plane: 20 + tan(tilt) * x, within 0.02 mm.
        // Points near the edges and right of the step are not checked.
        if (xv > still.step_from_mm + 0.5 && xv < still.step_to_mm - 0.5) {
            EXPECT_NEAR(zv, 28.0, 0.5) << line;
        } else if (xv < still.step_from_mm - 0.3) {
            EXPECT_NEAR(zv, 20.0 + std::tan(still.tilt_rad) * xv, 0.02) << line; // the tilted plane
        }
    }

    const std::string file = folder + "cli-profile.txt";
    // With --txt the points go to the file only, and nothing is printed.
    ASSERT_EQ(Run({"profile", "--txt", file}), 0) << err.str();
    EXPECT_EQ(out.str(), "");
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rows(text);
    std::string row;
    // getline splits only at '\n', so each row keeps its '\r'; that is why the header is compared
    // with a trailing '\r'.
    ASSERT_TRUE(std::getline(rows, row));
    EXPECT_EQ(row, "N         X                   Z\r");
    unsigned n = 0;
    for (; std::getline(rows, row); ++n) {
        ASSERT_TRUE(row.ends_with('\r'));
        // Row n holds pair n + 1. Pairs absent from stdout, such as those in the step's shadow,
        // are written as "0.00" for both x and z.
        auto point = by_pair.find(n + 1);
        const std::string x = point == by_pair.end() ? "0.00" : point->second.first;
        const std::string z = point == by_pair.end() ? "0.00" : point->second.second;
        // Columns are fixed: N is padded to 10 characters and X is padded out to column 30, then Z
        // follows. Pair 5 at x "-4.12", z "20.03" gives "5", nine spaces, "-4.12", fifteen spaces,
        // "20.03\r".
        std::string expected = std::to_string(n + 1);
        expected.resize(10, ' ');
        expected += x;
        expected.resize(30, ' ');
        ASSERT_EQ(row, expected + z + "\r");
    }
    EXPECT_EQ(n, 1024u); // the last row has no pair behind it and reads zeros
    // Every row, the last included, ends in CR LF.
    EXPECT_TRUE(text.ends_with("\r\n"));
    std::remove(file.c_str());

    // Sensor off: no points, a file with the header alone.
    ASSERT_EQ(RunLoad({"user", "load", "0", "0"}), 0);
    // With no points, profile still succeeds and prints nothing.
    ASSERT_EQ(Run({"profile"}), 0);
    EXPECT_EQ(out.str(), "");
    ASSERT_EQ(Run({"profile", "--txt", file}), 0);
    std::ifstream header(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>()),
              "N         X                   Z\r\n");
    std::remove(file.c_str());

    // A file that cannot be written names itself and the reason; a stray word is a usage error.
    const std::string nowhere = folder + "no-such-folder/p.txt";
    // The parent folder does not exist, so the open fails and the error carries the system's text
    // for that case.
    EXPECT_EQ(Run({"profile", "--txt", nowhere}), EXIT_CANT_CREATE);
    EXPECT_NE(err.str().find(nowhere), std::string::npos);
    EXPECT_NE(err.str().find("No such file or directory"), std::string::npos);
}

TEST_F(Cli, ProfilesAreRecordedAndWrittenAsAPointCloud) {
    const std::string csv = folder + "run.csv", ply = folder + "part.ply";
    // Five profiles are recorded to CSV, and the same points are written as a PLY cloud with a
    // 0.25 spacing between profiles.
    ASSERT_EQ(Run({"profile", "--count", "5", "--csv", csv, "--ply", ply, "--pitch", "0.25"}), 0)
        << err.str();
    // With output files, stdout holds one summary line: the count and both paths.
    EXPECT_EQ(out.str(), "5 profiles, " + csv + ", " + ply + "\n");
    TRecording recording;
    std::string message;
    // The CSV is read back with the same reader the viewer uses; on failure, message says why.
    ASSERT_TRUE(ReadProfileRecording(csv, recording, message)) << message;
    ASSERT_EQ(recording.profiles.size(), 5u);
    size_t points = 0;
    for (const TRecordedProfile& p : recording.profiles) {
        EXPECT_GT(p.points.size(), 950u); // the scene: all but pair 0 and the step's shadow
        // The sum of points over all profiles must equal the PLY's vertex count.
        points += p.points.size();
    }
    // The recording carries the identity's Xemr range of 10.
    EXPECT_EQ(RecordingControls(recording).range_xemr, 10);
    std::ifstream cloud(ply);
    std::string text((std::istreambuf_iterator<char>(cloud)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("element vertex " + std::to_string(points) + "\n"), std::string::npos);
    EXPECT_NE(text.find(" 1.000 "), std::string::npos); // y of the fifth profile: 4 x 0.25
    // An unwritable CSV path stops the run with EXIT_CANT_CREATE.
    EXPECT_EQ(Run({"profile", "--count", "2", "--csv", folder + "no/such.csv"}), EXIT_CANT_CREATE);
}

TEST_F(Cli, FrameIsSavedAsTheWindowsBitmap) {
    // Left 10 % width 11 %, top 30 % height 20 %: 70 x 102 pixels at (64, 153), lines padded to 72.
    ASSERT_EQ(RunLoad({"user", "load", "8", std::to_string(10 + 11 * 128)}), 0);
    ASSERT_EQ(RunLoad({"user", "load", "9", std::to_string(30 + 20 * 128)}), 0);
    const std::string path = folder + "cli_frame.bmp";
    std::remove(path.c_str());
    ASSERT_EQ(Run({"frame", "--bmp", path}), 0) << err.str();
    EXPECT_EQ(out.str(), "Frame 70 x 102 at left 64, top 153\n");
    std::ifstream file(path, std::ios::binary);
    const std::string bmp((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The pixels start after the 14-byte file header, the 40-byte info header and a 256-entry,
    // 4-byte palette of 1024 bytes.
    const size_t offset = 14 + 40 + 1024;
    // Bitmap rows are padded to a multiple of four bytes, so 70 pixels take 72, times 102 rows.
    ASSERT_EQ(bmp.size(), offset + 72 * 102);
    // Reads a little-endian 32-bit field by starting from its highest byte and shifting each lower
    // byte in.
    auto le32 = [&](size_t at) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = v << 8 | static_cast<uint8_t>(bmp[at + static_cast<size_t>(k)]);
        return v;
    };
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // Standard header fields are checked: the pixel offset at 10, width at 18, height at 22, 8
    // bits per pixel at 28, and 256 colours used at 46.
    EXPECT_EQ(le32(10), offset);
    EXPECT_EQ(le32(18), 70u);
    EXPECT_EQ(le32(22), 102u);
    EXPECT_EQ(static_cast<uint8_t>(bmp[28]), 8);
    EXPECT_EQ(le32(46), 256u);
    // Palette entries are stored blue, green, red and reserved, so a pure red of 200 reads as 200
    // << 16.
    EXPECT_EQ(le32(54 + 4 * 200), 200u << 16); // entry 200 is red 200
    // The pixels are the sensor's frame, doubled, bottom line first.
    TZQ455Interface sensor;
    TSensorConnection record;
    record.mode = LINK_MODE_COM;
    record.name = sim.SlavePath();
    record.baud = 921600;
    ASSERT_EQ(sensor.Open(record), RESULT_OK);
    std::vector<uint8_t> pixels(VIDEO_FRAME_CAPACITY);
    uint16_t rows = 0, width = 0, top = 0, left = 0;
    ASSERT_EQ(sensor.GetVideo(pixels.data(), VIDEO_FRAME_CAPACITY, rows, width, top, left), RESULT_OK);
    ASSERT_EQ(width, 70);
    int brightest = 0;
    for (size_t r = 0; r < 102; ++r)
        for (size_t c = 0; c < 72; ++c) {
            // The bitmap stores the bottom line first, so image row r is file row 101 - r. The two
            // padding columns must be zero, and every other byte is twice the sensor's pixel.
            const int stored = static_cast<uint8_t>(bmp[offset + (101 - r) * 72 + c]);
            ASSERT_EQ(stored, c < 70 ? 2 * pixels[r * 70 + c] : 0) << c << " " << r;
            brightest = std::max(brightest, stored);
        }
    EXPECT_GT(brightest, 150); // the laser line crosses the frame
    sensor.Close();            // the port is for one program at a time

    // A folder that does not exist gives status 73, and the error names the path and the system's
    // reason.
    EXPECT_EQ(Run({"frame", "--bmp", folder + "no such folder/f.bmp"}), 73);
    EXPECT_NE(err.str().find("no such folder/f.bmp"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("No such file or directory"), std::string::npos) << err.str();
}

// A wrong word is named with why, on one line, and a pointer to the command's help.
TEST_F(Cli, WrongWordsAreNamedWithWhy) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "zq455: A subcommand is required"},
        {{"bogus"}, "zq455: bogus is not a command"},
        {{"user"}, "zq455 user: A subcommand is required"},
        {{"user", "read", "13"}, "zq455 user read: INDEX: 13 is not in 0..12"},
        {{"user", "load", "1"}, "zq455 user load: VALUE is required"},
        {{"user", "load", "1", "65536"}, "VALUE: 65536 is not in 0..65535"},
        {{"factory", "load", "1", "2"}, "zq455 factory load: VALUES: At least 48 required but received 2"},
        {{"angle", "turn"}, "zq455 angle: VERB: turn not in {read,rotate,write,restore}"},
        {{"table", "send"}, "zq455 table send: FILE is required"},
        {{"identify", "now"}, "zq455 identify: The following argument was not expected: now"},
        {{"verify", "--positions", "0"}, "zq455 verify: --positions: 0 is not in 2..1000"},
        {{"verify", "--max-scale", "1,5"}, "--max-scale: 1,5 is not a number (digits and a point) in 0..100000"},
        {{"verify", "--profiles"}, "--profiles: 1 required N:1..1000 missing"},
        {{"calibrate", "--begin", "22000", "--dtf", "d", "--save"}, "zq455 calibrate: --save requires --check"},
        {{"calibrate", "--begin", "5", "--dtf", "d"}, "--begin: 5 is not in 10..360000"},
        {{"calibrate", "--dtf", "d"}, "--begin is required"},
        {{"compute", "d", "--rz", "0", "--xe", "60", "--out", "t"}, "--rz: 0 is not in 1..65535"},
        {{"--baud", "1234", "identify"}, "zq455: --baud: 1234 is not one of the sensor's bit rates"},
        {{"--address", "32", "identify"}, "zq455: --address: 32 is not in 0..31"},
        {{"--port", "a", "--usb", "b", "identify"}, "zq455: --port excludes --usb"},
        {{"--serial", "FT1", "--port", "a", "identify"}, "zq455: --port excludes --serial"},
        {{"--bogus", "1", "identify"}, "--bogus"},
        {{"motor", "forward", "-3"}, "zq455 motor forward: N: -3 is not a whole number"},
        {{"motor", "--motor-port", "a", "--motor-usb", "b", "init"}, "zq455 motor: --motor-port excludes --motor-usb"},
        {{"scan", "--rates", "19201"}, "zq455 scan: --rates: 19201 is not one of the sensor's bit rates"},
        {{"scan", "--addresses", "9-3"}, "--addresses: 9-3 is not an address or a range A-B of 0..31"},
        {{"profile", "--count", "3"}, "--count: needs --csv FILE or --ply FILE"},
        {{"profile", "--txt", "f", "--count", "3", "--csv", "c"}, "excludes"},
        {{"frame"}, "zq455 frame: --bmp is required"},
        {{"settings", "apply", "f", "--factory"}, "not expected: --factory"},
    };
    // RunCli is called directly, without Run's --port, so each case parses exactly the words
    // listed.
    for (const auto& c : cases) {
        err.str("");
        EXPECT_EQ(RunCli(c.args, environment), EXIT_USAGE) << testing::PrintToString(c.args);
        const std::string said = err.str();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // Every message ends with a pointer to the failing command's --help, and stderr holds
        // exactly two lines: the complaint and that pointer.
        EXPECT_NE(said.find(" --help\".\n"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    }
}

// --help and the man page made from it: every command, its options, the exit statuses.
TEST_F(Cli, HelpComesFromTheDeclarations) {
    EXPECT_EQ(RunCli({"--help"}, environment), 0);
    // The trailing spaces in "64 " and "73 " make each match a listed status followed by a space.
    for (const char* word : {"identify", "calibr-frame", "simulate", "--port PATH", "--json", "--quiet", "64 ", "73 "})
        EXPECT_NE(out.str().find(word), std::string::npos) << word;
    out.str("");
    EXPECT_EQ(RunCli({"--version"}, environment), 0);
    // --version prints the program name and the ZQ455_VERSION macro.
    EXPECT_EQ(out.str(), std::string("zq455 ") + ZQ455_VERSION + "\n");
    out.str("");
    // Subcommand help returns 0 though x is no port, and shows only that command's usage.
    EXPECT_EQ(RunCli({"--port", "x", "verify", "--help"}, environment), 0);
    EXPECT_NE(out.str().find("Usage: zq455 verify [OPTIONS]"), std::string::npos) << out.str();
    // An option is listed with its value name, range and default.
    EXPECT_NE(out.str().find("--positions K:2..1000=21"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("identify"), std::string::npos); // not the whole list

    // Completion offers what the help names, after the words typed so far.
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> offered;
    } completions[] = {
        {{}, {"identify", "verify", "--port", "--json"}},
        {{"--port", "/dev/ttyUSB0"}, {"archive", "settings"}},
        {{"user"}, {"read", "load", "write", "restore"}},
        {{"verify", "--positions", "5"}, {"--max-flatness", "--motor-port", "--report"}},
        {{"verify", "--report"}, {"@files"}},
        {{"settings", "diff"}, {"--force", "@files"}},
    };
    for (const auto& c : completions) {
        out.str("");
        // __complete takes the words typed so far and prints one candidate per line.
        std::vector<std::string> args = {"__complete"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        ASSERT_EQ(RunCli(args, environment), 0);
        std::vector<std::string> offered;
        std::istringstream text(out.str());
        for (std::string word; std::getline(text, word);)
            offered.push_back(word);
        // Each expected word must be offered; other offers are allowed.
        for (const std::string& word : c.offered)
            EXPECT_NE(std::find(offered.begin(), offered.end(), word), offered.end()) << word << " after "
                                                                                      << testing::PrintToString(c.words);
        // After --report exactly one candidate is offered: @files.
        if (c.words == std::vector<std::string>{"verify", "--report"})
            EXPECT_EQ(offered.size(), 1u);
    }
}

TEST_F(Cli, DeviceErrorsGiveTheirResultCode) {
    err.str("");
    // A failed open exits with the link's result code, and stderr gives the code's message and
    // then the reason.
    EXPECT_EQ(RunCli({"--port", "/nonexistent/tty", "identify"}, environment),
              static_cast<int>(RESULT_PORT_NOT_OPENED));
    EXPECT_EQ(err.str(), "Port not openned.\n/nonexistent/tty does not exist.\n");
    // Each injected fault applies to the next command; a bad checksum leaves stdout empty.
    sim.InjectFault(TSensorFault::WRONG_CHECKSUM);
    EXPECT_EQ(Run({"identify"}), static_cast<int>(RESULT_PACKET_ERROR));
    EXPECT_EQ(err.str(), "Packet error.\n");
    EXPECT_EQ(out.str(), "");
    sim.InjectFault(TSensorFault::WRONG_FLASH_CONFIRMATION);
    EXPECT_EQ(Run({"factory", "write"}), static_cast<int>(RESULT_FLASH_ERROR));
    EXPECT_EQ(err.str(), "FLASH error.\n");
}

// A port another program holds: 2 at once, and the reason on the line after the message.
TEST_F(Cli, APortInUseGivesCode2AndSaysSo) {
    TInterface holder;
    TLinkSettings settings;
    settings.name = sim.SlavePath();
    settings.baud = 921600;
    // The holder opens the port at 921600 and keeps it for the first check.
    ASSERT_EQ(holder.Open(settings), RESULT_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({"identify"}), static_cast<int>(RESULT_PORT_NOT_OPENED));
    // Being refused must come at once, well under 500 ms, rather than after a wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(err.str(), "Port not openned.\n" + sim.SlavePath() + " is in use by another program.\n");
    EXPECT_EQ(out.str(), "");
    holder.Close();
    // Once the holder closes, the same command succeeds.
    EXPECT_EQ(Run({"identify"}), 0) << err.str();
}

// The same between two runs of the tool: one waits out a table save on the port, the other
// asks for the identity.
TEST_F(Cli, ASecondToolOnAHeldPortExitsWith2AtOnce) {
    const std::string tool = ZQ455_TOOL_PATH;
    // The test is skipped when the tool binary is not executable at ZQ455_TOOL_PATH.
    if (::access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << tool << " has not been built";
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The child sends its stdout and stderr to /dev/null and becomes the tool running table
        // save; _exit(127) runs only if exec fails.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(tool.c_str(), tool.c_str(), "--port", sim.SlavePath().c_str(), "table", "save", nullptr);
        ::_exit(127);
    }
    // The holder has the port once its request has reached the sensor.
    const auto start = std::chrono::steady_clock::now();
    // The save command in the simulator's log means the child has opened the port. It is polled
    // every 10 ms for up to 10 s.
    auto saw_save = [&] {
        const auto seen = sim.Commands();
        return std::find(seen.begin(), seen.end(), protocol::CMD_SAVE_TABLE) != seen.end();
    };
    while (!saw_save() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(saw_save());

    const auto asked = std::chrono::steady_clock::now();
    // 2>&1 merges the second tool's stderr into the pipe. fread runs until end of file, and pclose
    // returns the wait status decoded below.
    FILE* second = ::popen((tool + " --port " + sim.SlavePath() + " identify 2>&1").c_str(), "r");
    ASSERT_NE(second, nullptr);
    std::string output;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, second))
        output.append(buffer, n);
    const int status = ::pclose(second);
    // The time is measured before the holder is killed, so it covers only the second tool's run.
    const auto took = std::chrono::steady_clock::now() - asked;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(RESULT_PORT_NOT_OPENED));
    EXPECT_EQ(output, "Port not openned.\n" + sim.SlavePath() + " is in use by another program.\n");
    EXPECT_LT(took, std::chrono::seconds(1));
}

TEST(CliSimulate, ServesTheVirtualSensorAndStageUntilStopped) {
    std::ostringstream out, err;
    std::mutex lock;
    std::string printed;
    std::atomic<bool> stop{false};
    TCliEnvironment environment;
    environment.out = &out;
    environment.err = &err;
    // Asked on the serving thread, which writes `out`; a copy crosses over under the lock.
    environment.stop_requested = [&] {
        std::lock_guard<std::mutex> guard(lock);
        printed = out.str();
        return stop.load();
    };
    int status = -1;
    // status is written on the serving thread and read only after join.
    std::thread serve([&] { status = RunCli({"simulate", "--unpaced"}, environment); });
    std::string sensor_path, motor_path;
    // Polls up to 200 times at 10 ms, 2 s in all, for two complete lines; the trailing '\n' check
    // stops a half-written second line from being taken.
    for (int i = 0; i < 200 && motor_path.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> guard(lock);
        std::istringstream lines(printed);
        std::string first, second;
        if (std::getline(lines, first) && std::getline(lines, second) && printed.back() == '\n' &&
            first.rfind("sensor /dev/", 0) == 0 && second.rfind("motor /dev/", 0) == 0) {
            // substr(7) drops "sensor " and substr(6) drops "motor ", leaving the device paths.
            sensor_path = first.substr(7);
            motor_path = second.substr(6);
        }
    }
    ASSERT_FALSE(motor_path.empty()) << printed;
    std::ostringstream client_out, client_err;
    TCliEnvironment client{&client_out, &client_err};
    EXPECT_EQ(RunCli({"--port", sensor_path, "identify"}, client), 0) << client_err.str();
    // 17 characters is "Device type: 455" plus its newline.
    EXPECT_EQ(client_out.str().substr(0, 17), "Device type: 455\n");

    // The stage starts at its home end, moves, and reports busy bits clear when done.
    auto motor = [&](std::vector<std::string> args) {
        client_out.str("");
        client_err.str("");
        args.insert(args.begin(), {"motor", "--motor-port", motor_path});
        return RunCli(args, client);
    };
    EXPECT_EQ(motor({"status"}), 0) << client_err.str();
    // At its home end the stage reports 0x10; after a move and a wait it reports 0x00, and after
    // init 0x10 again.
    EXPECT_EQ(client_out.str(), "Status: 0x10\n");
    EXPECT_EQ(motor({"forward", "3200"}), 0) << client_err.str();
    EXPECT_EQ(client_out.str(), "");
    EXPECT_EQ(motor({"wait"}), 0) << client_err.str();
    // wait prints a status line of its own.
    EXPECT_EQ(client_out.str().rfind("Status: 0x", 0), 0u);
    EXPECT_EQ(motor({"status"}), 0);
    EXPECT_EQ(client_out.str(), "Status: 0x00\n");
    EXPECT_EQ(motor({"init"}), 0);
    EXPECT_EQ(motor({"wait", "10"}), 0);
    EXPECT_EQ(motor({"status2"}), 0);
    EXPECT_EQ(client_out.str(), "Status: 0x10\n");
    // The next stop_requested call returns true, and simulate then returns 0.
    stop = true;
    serve.join();
    EXPECT_EQ(status, 0);
}

TEST(CliMotor, DeviceErrors) {
    std::ostringstream out, err;
    TCliEnvironment environment{&out, &err};
    err.str("");
    EXPECT_EQ(RunCli({"motor", "--motor-port", "/nonexistent/tty", "status"}, environment),
              static_cast<int>(RESULT_PORT_NOT_OPENED));
    EXPECT_EQ(err.str(), "Port not openned.\n/nonexistent/tty does not exist.\n");
    // Nothing registered and no such USB device: the default description is not found either.
    err.str("");
    // A USB description that nothing has registered gives the port-not-opened code too.
    EXPECT_EQ(RunCli({"motor", "--motor-usb", "NO SUCH DRIVER", "init"}, environment),
              static_cast<int>(RESULT_PORT_NOT_OPENED));

    // A drive that never clears its busy bits: `wait` gives up and says so.
    TStageSettings settings;
    settings.fast = true;
    // A fast simulated stage takes the faults injected below.
    TStageSimulator stage(settings);
    stage.SetFault(TStageFault::NEVER_IDLE);
    EXPECT_EQ(RunCli({"motor", "--motor-port", stage.SlavePath(), "forward", "10"}, environment), 0);
    err.str("");
    // forward is accepted, but wait with argument 1 gives up with status 75 and says the drive is
    // still busy.
    EXPECT_EQ(RunCli({"motor", "--motor-port", stage.SlavePath(), "wait", "1"}, environment), 75);
    EXPECT_NE(err.str().find("still busy"), std::string::npos);
    // A short reply times out with the link's code (by description: one read call, 1060 ms).
    stage.RegisterUsb("CLI TEST DRIVER");
    stage.SetFault(TStageFault::SHORT_REPLY);
    err.str("");
    EXPECT_EQ(RunCli({"motor", "--motor-usb", "CLI TEST DRIVER", "status"}, environment),
              static_cast<int>(RESULT_READ_TIMEOUT));
    EXPECT_EQ(err.str(), "Read timeout.\n");
}
