// zq455 list: the serial devices a sensor or a motor driver may be on. zq455 scan: a sensor
// whose bit rate or address was forgotten, found by asking every pair for its identity.

#include "Cli.h"
#include "CliOptions.h"

#include "link/UsbDirectory.h"
#include "sensor/SensorScan.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace zq455::cli {
namespace {

using nlohmann::ordered_json;

// Only the exact product strings of the sensor and the motor driver get their own kind; any other
// USB serial adapter is listed as "serial".
const char* KindOf(const std::string& product) {
    if (product == SENSOR_USB_DESCRIPTION)
        return "sensor";
    if (product == MOTOR_USB_DESCRIPTION)
        return "motor";
    return "serial";
}

// Takes no options. It walks the USB ttys found under the sysfs and dev roots first, then the
// registered virtual devices, and feeds each to `add`. With --json every device is gathered into
// one object printed at the end, so none found gives {"devices": []}. The exit status is 0 even
// when nothing is found.
TCommandRun DeclareList(CLI::App&) {
    return [](TCliSession& session) {
        ordered_json devices = ordered_json::array();
        // A missing serial number becomes JSON null or "-" in text; virtual devices never have
        // one.
        auto add = [&](const std::string& product, const std::string& tty, const std::string& serial, bool virtual_device) {
            if (session.Json())
                devices.push_back({{"kind", KindOf(product)},
                                   {"tty", tty},
                                   {"serial", serial.empty() ? ordered_json() : ordered_json(serial)},
                                   {"product", product},
                                   {"virtual", virtual_device}});
            else
                session.Out() << KindOf(product) << "  " << tty << "  " << (serial.empty() ? "-" : serial) << "  "
                              << product << (virtual_device ? " (virtual)" : "") << "\n";
        };
        for (const TUsbTty& tty :
             TUsbDeviceDirectory::ListUsbTtys(TUsbDeviceDirectory::SysfsRoot(), TUsbDeviceDirectory::DevRoot()))
            add(tty.product, tty.tty, tty.serial, false);
        for (const auto& [description, path] : TUsbDeviceDirectory::ListRegistered())
            add(description, path, "", true);
        if (session.Json())
            session.PrintJson({{"devices", devices}});
        return 0;
    };
}

// "19200,9600": each one of the eight rates.
CLI::Validator RateList() {
    // Splits on commas and checks each item against the sensor's rates: "19200,9600" passes,
    // "19200,9601" answers "9601 is not one of the sensor's bit rates". An empty text yields no
    // items, so count stays 0.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::istringstream in(text);
            unsigned count = 0;
            for (std::string item; std::getline(in, item, ',');) {
                uint32_t baud = 0;
                uint8_t code = 0;
                if (!ParseDecimal(item, UINT32_MAX, baud) || !CodeOfBaud(baud, code))
                    return item + " is not one of the sensor's bit rates";
                ++count;
            }
            return count ? "" : "no bit rate given";
        },
        "R,...");
}

// "0-31" or "5".
bool ParseAddresses(const std::string& text, std::vector<uint8_t>& addresses) {
    // Without a dash, substr(0, npos) is the whole text, so "5" gives the single address 5. "0-31"
    // gives 32 addresses, and "7-3" is refused.
    const size_t dash = text.find('-');
    uint32_t first = 0, last = 0;
    if (!ParseDecimal(text.substr(0, dash), 31, first))
        return false;
    last = first;
    if (dash != std::string::npos && !ParseDecimal(text.substr(dash + 1), 31, last))
        return false;
    if (last < first)
        return false;
    // The vector is cleared only after both ends parsed, so a refused text leaves it untouched.
    addresses.clear();
    for (uint32_t a = first; a <= last; ++a)
        addresses.push_back(uint8_t(a));
    return true;
}

TCommandRun DeclareScan(CLI::App& app) {
    // The words live behind a shared_ptr because CLI11 writes into them during parsing and the
    // returned run reads them later, after DeclareScan has returned.
    struct TWords {
        std::string rates, addresses = "0-31";
        bool all = false;
    };
    auto w = std::make_shared<TWords>();
    app.add_option("--rates", w->rates, "the bit rates to try (default all eight, 921600 first, then fast to slow)")
        ->type_name("R,...")
        ->check(RateList());
    app.add_option("--addresses", w->addresses, "the addresses to try, A-B or one")
        ->type_name("A-B")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                std::vector<uint8_t> addresses;
                return ParseAddresses(text, addresses) ? "" : text + " is not an address or a range A-B of 0..31";
            },
            "0..31"))
        ->capture_default_str();
    app.add_flag("--all", w->all, "try every pair, not only up to the first that answers");
    return [w](TCliSession& session) {
        std::vector<uint32_t> rates;
        for (const TBaudCode& b : BAUD_CODES)
            rates.push_back(b.baud);
        if (!w->rates.empty()) {
            rates.clear();
            std::istringstream in(w->rates);
            // Every item already passed RateList during parsing, so stoul sees only accepted rates
            // here, kept in the order typed.
            for (std::string item; std::getline(in, item, ',');)
                rates.push_back(static_cast<uint32_t>(std::stoul(item)));
        }
        std::vector<uint8_t> addresses;
        // The result is ignored because the validator accepted the text; the default "0-31" is
        // parsed here too.
        ParseAddresses(w->addresses, addresses);
        TSensorConnection base;
        base.mode = session.Options().mode;
        base.name = session.Options().device;
        uint32_t current = 0;
        // Without --all the scan stops at the first pair that answers. The callback always returns
        // true.
        const TScanResult result = ScanForSensor(
            base, rates, addresses, !w->all, [&](uint32_t baud, uint8_t address, unsigned done, unsigned total) {
                // In text mode one line is printed each time the rate changes, and done - 1 counts
                // the attempts finished before this one. With 8 rates and 32 addresses, the first
                // try at the second rate has done 33 and prints "32 of 256 tried".
                if (baud != current && !session.Json()) {
                    current = baud;
                    session.Line("trying " + std::to_string(baud) + " bit/s (" + std::to_string(done - 1) + " of " +
                                 std::to_string(total) + " tried)");
                }
                session.Progress().Show("scan", std::to_string(baud) + " bit/s, address " + std::to_string(address),
                                        done - 1, total);
                return true;
            });
        // The progress line is cleared before any result lines, so they do not land on top of it.
        session.Progress().Clear();
        // Only a failure to open the link ends the scan with the device's code; pairs that stay
        // silent are simply not hits.
        if (result.open_result)
            return session.Fail(result.open_result);
        ordered_json found = ordered_json::array();
        for (const TScanHit& hit : result.hits) {
            // The serial number is built from two 16-bit words, low word first: low 0x3039 and
            // high 0 give 12345.
            const uint32_t serial =
                hit.identity[IDENTITY_SERIAL_LO] + (uint32_t(hit.identity[IDENTITY_SERIAL_HI]) << 16);
            if (session.Json())
                found.push_back({{"baud", hit.baud},
                                 {"address", hit.address},
                                 {"device_type", hit.identity[IDENTITY_DEVICE_TYPE]},
                                 {"device_modification", hit.identity[IDENTITY_DEVICE_MODIFICATION]},
                                 {"serial_number", serial}});
            else
                session.Out() << "found: " << hit.baud << " bit/s, address " << int(hit.address) << ": device type "
                              << hit.identity[IDENTITY_DEVICE_TYPE] << ", modification "
                              << hit.identity[IDENTITY_DEVICE_MODIFICATION] << ", serial number " << serial << "\n";
        }
        if (session.Json())
            session.PrintJson({{"found", found}});
        // With --json the empty "found" array is still printed on stdout, and the message goes to
        // stderr with exit status 1.
        if (result.hits.empty()) {
            session.Err() << "No sensor answered at " << rates.size() << " bit rates and " << addresses.size()
                          << " addresses.\n";
            return EXIT_CHECK_FAILED;
        }
        return 0;
    };
}

} // namespace

TCliCommand ListCommand() {
    return {"list",
            "one line per serial device: kind (sensor, motor, serial), tty, FTDI serial number, USB product "
            "string",
            DeclareList};
}

TCliCommand ScanCommand() {
    return {"scan",
            "find a sensor whose bit rate or address is not known: every rate and address asked for the "
            "identity; exit 1 when none answered",
            DeclareScan};
}

} // namespace zq455::cli
