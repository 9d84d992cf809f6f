/*
 * Builds CLI11 validators that take an option's text and return either an empty string to accept
 * it or a message naming the text and the accepted range. Each closure captures its bounds
 * together with the range text, and that text doubles as the validator's description in --help.
 * Whole numbers and bit rates are read with from_chars into a 64-bit unsigned value and must use
 * every character. Amounts must also be finite and made only of digits and a point. IsPathTypeName
 * tells the help and completion code which type names mark file or folder arguments.
 */
#include "CliOptions.h"

#include "sensor/ParameterMap.h"

#include <charconv>
#include <cmath>

namespace zq455::cli {

namespace {

// Fixed notation without a precision prints the shortest digits that read back exactly, so the
// range shows as "0.5..100" rather than in exponent form or with padded zeros.
std::string Number(double value) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, r.ptr);
}

} // namespace

CLI::Validator WholeIn(uint64_t lo, uint64_t hi) {
    const std::string range = std::to_string(lo) + ".." + std::to_string(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            uint64_t value = 0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
            // Unsigned from_chars takes no sign, so "-3" is invalid_argument; "12x" stops at 'x'
            // and fails the end-of-text test.
            if (text.empty() || r.ec == std::errc::invalid_argument || r.ptr != text.data() + text.size())
                return text + " is not a whole number in " + range;
            // A value past 64 bits is reported as out of range, not as a non-number: WholeIn(2,
            // 100) with "0" gives "0 is not in 2..100".
            if (r.ec == std::errc::result_out_of_range || value < lo || value > hi)
                return text + " is not in " + range;
            return {};
        },
        range);
}

CLI::Validator AmountIn(double lo, double hi) {
    const std::string range = Number(lo) + ".." + Number(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            double value = 0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
            // from_chars takes no sign, no comma and no spaces: "1,5" is refused whatever the locale.
            if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value) ||
                text.find_first_not_of("0123456789.") != std::string::npos)
                return text + " is not a number (digits and a point) in " + range;
            if (value < lo || value > hi)
                return text + " is not in " + range;
            return {};
        },
        range);
}

// Values above UINT32_MAX are refused before the narrowing cast, so a huge number cannot wrap to
// one of the rates; `code` only receives CodeOfBaud's output and is then dropped.
CLI::Validator BaudRate() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            uint64_t value = 0;
            uint8_t code = 0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
            if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value > UINT32_MAX ||
                !CodeOfBaud(static_cast<uint32_t>(value), code))
                return text + " is not one of the sensor's bit rates";
            return {};
        },
        "RATE");
}

bool IsPathTypeName(const std::string& type_name) {
    return type_name == "FILE" || type_name == "DIR" || type_name == "PATH" || type_name == "DTF";
}

} // namespace zq455::cli
