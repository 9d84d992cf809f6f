/*
 * Holds the table of user rows and converts each parameter's 16-bit device value to the text its
 * grid row shows and back, along with the factory grid's number parsing and the bit layouts of the
 * three dialogs' values. Every text-to-number path goes through ParseDigits, so only plain digit
 * strings of at most 12 characters count as numbers. Where a user row cannot read its text, it
 * falls back to the value it already holds, so UserValueFromText returns a device value for any
 * input. Numbers wider than 16 bits are cut to their low 16 bits by Low16.
 */
#include "ParameterText.h"

#include "sensor/ParameterMap.h"

#include <charconv>
#include <cstring>

namespace zq455 {

namespace {

// One row per user parameter, in index order.
const TUserRow USER_ROWS[USER_COUNT] = {
    {TEditStyle::PICK_LIST, TValueText::ON_OFF, 3, {"off,on"}},
    {TEditStyle::PICK_LIST, TValueText::DECIMAL, 2, {nullptr, 0, 1, 32}},
    {TEditStyle::PICK_LIST, TValueText::BAUD, 6, {}}, // the rates of the parameter map
    {TEditStyle::PICK_LIST, TValueText::RESULT_LENGTH, 4, {"128,256,512,1024"}},
    {TEditStyle::PICK_LIST, TValueText::DECIMAL, 2, {nullptr, 0, 1, 32}},
    {TEditStyle::BUTTON, TValueText::DECIMAL, 0, {}},
    {TEditStyle::PICK_LIST, TValueText::PLUS_ONE, 5, {nullptr, 1, 1, 16384}},
    {TEditStyle::PICK_LIST, TValueText::TIMES_5, 5, {nullptr, 0, 5, 16384}},
    {TEditStyle::NONE, TValueText::DECIMAL, 3, {}},
    {TEditStyle::NONE, TValueText::DECIMAL, 3, {}},
    {TEditStyle::PICK_LIST, TValueText::POINT_TIME, 5, {nullptr, 10, 2, 1024}},
    {TEditStyle::BUTTON, TValueText::DECIMAL, 5, {}},
    {TEditStyle::BUTTON, TValueText::DECIMAL, 5, {}},
};

// A whole number of digits only; nothing else is a number to the editors.
std::optional<uint64_t> ParseDigits(const std::string& t) {
    // Twelve digits stay below 10^12, far inside 64 bits, so from_chars cannot overflow for any
    // accepted length; longer texts are not numbers at all.
    if (t.empty() || t.size() > 12)
        return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    // from_chars on an unsigned type takes no sign and no leading space, and the end check rejects
    // trailing characters, so "12a" and " 12" give no value.
    if (error != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return value;
}

// Keeps only the low 16 bits: 70000 becomes 4464.
uint16_t Low16(uint64_t value) {
    return static_cast<uint16_t>(value & 0xFFFF);
}

} // namespace

// An index past the table wraps around by the modulo instead of reading beyond it.
const TUserRow& UserRow(unsigned user_index) {
    return USER_ROWS[user_index % USER_COUNT];
}

std::vector<std::string> PickListItems(unsigned user_index) {
    const TPickList& pick = UserRow(user_index).pick;
    std::vector<std::string> items;
    // The bit-rate row's list comes from the parameter map's BAUD_CODES, whatever its pick entry
    // holds.
    if (UserRow(user_index).text == TValueText::BAUD) {
        for (const TBaudCode& entry : BAUD_CODES)
            items.push_back(std::to_string(entry.baud));
        return items;
    }
    if (pick.items) {
        const char* p = pick.items;
        // Splits on commas: "off,on" gives "off" then "on"; a trailing comma ends the list without
        // adding an empty item.
        while (*p) {
            const char* comma = std::strchr(p, ',');
            const size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
            items.emplace_back(p, length);
            p += length;
            if (*p == ',')
                ++p;
        }
        return items;
    }
    // An arithmetic list counts up from first: the entry {nullptr, 0, 5, 16384} gives 0, 5, 10 ...
    // 81915.
    items.reserve(pick.count);
    for (uint32_t k = 0; k < pick.count; ++k)
        items.push_back(std::to_string(pick.first + k * pick.step));
    return items;
}

std::string UserValueText(unsigned user_index, uint16_t v) {
    switch (UserRow(user_index).text) {
    case TValueText::ON_OFF:
        // Any nonzero device value reads as "on".
        return v != 0 ? "on" : "off";
    case TValueText::BAUD:
        return std::to_string(BaudOfCode(v));
    case TValueText::RESULT_LENGTH:
        // Shifted in 64 bits: a device value outside 0..3 still shows the formula's number.
        return std::to_string(static_cast<uint64_t>(128) << (v & 63));
    case TValueText::PLUS_ONE:
        return std::to_string(static_cast<uint32_t>(v) + 1);
    case TValueText::TIMES_5:
        return std::to_string(static_cast<uint32_t>(v) * 5);
    case TValueText::POINT_TIME:
        return std::to_string(static_cast<uint32_t>(v) * 2 + 10);
    case TValueText::DECIMAL:
        break;
    }
    return std::to_string(v);
}

bool UserRowRewritesCell(unsigned user_index) {
    return user_index == USER_ROI_LEFT_WIDTH || user_index == USER_ROI_TOP_HEIGHT;
}

uint16_t UserValueFromText(unsigned user_index, const std::string& t, uint16_t v) {
    // The ROI rows return the held value before any parsing, so no text can change them.
    if (UserRowRewritesCell(user_index))
        return v;
    const TValueText kind = UserRow(user_index).text;
    // Any text other than exactly "on", "off" included, gives 0.
    if (kind == TValueText::ON_OFF)
        return t == "on" ? 1 : 0;
    const std::optional<uint64_t> number = ParseDigits(t);
    if (!number)
        return v;
    switch (kind) {
    case TValueText::BAUD: {
        uint8_t code = 0;
        if (*number <= UINT32_MAX && CodeOfBaud(static_cast<uint32_t>(*number), code))
            return code;
        return v;
    }
    // Only the four list lengths match: "512" gives code 2, while "300" keeps v.
    case TValueText::RESULT_LENGTH:
        for (uint16_t code = 0; code < 4; ++code)
            if (*number == (128u << code))
                return code;
        return v;
    case TValueText::PLUS_ONE:
        // Inverse of v + 1: "1" gives 0, and "0" keeps v because no device value shows as 0.
        return *number == 0 ? v : Low16(*number - 1);
    case TValueText::TIMES_5:
        // Division floors: "12" gives 2, which the row then shows as 10.
        return Low16(*number / 5);
    case TValueText::POINT_TIME:
        // Inverse of v * 2 + 10: "15" gives 2, shown again as 14; numbers below 10 keep v.
        return *number < 10 ? v : Low16((*number - 10) / 2);
    case TValueText::ON_OFF:
    case TValueText::DECIMAL:
        break;
    }
    // DECIMAL rows take the number's low 16 bits, so "65537" becomes 1.
    return Low16(*number);
}

std::optional<uint16_t> FactoryValueFromText(const std::string& t, bool& out_of_range) {
    out_of_range = false;
    std::string digits = t;
    bool negative = false;
    // One leading sign is stripped here because ParseDigits takes none; "-0" still gives 0, since
    // only a nonzero negative is out of range.
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    const std::optional<uint64_t> number = ParseDigits(digits);
    if (!number)
        return std::nullopt;
    // Out of range applies only to numbers ParseDigits accepted: a text of more than 12 digits
    // comes back empty with out_of_range false.
    if ((negative && *number != 0) || *number > 0xFFFF) {
        out_of_range = true;
        return std::nullopt;
    }
    return static_cast<uint16_t>(*number);
}

std::string ConversionMessage(const std::string& t) {
    return "'" + t + "' is not a valid integer value";
}

std::string RangeMessage(const std::string& t) {
    return "'" + t + "' is not within 0..65535";
}

TExtSignals ExtSignalsFromValue(uint16_t v) {
    return {v & 1, (v >> 1) & 1, (v >> 2) & 1};
}

uint16_t ExtSignalsToValue(uint16_t v, const TExtSignals& choice) {
    uint16_t bits = static_cast<uint16_t>((choice.priority ? 1 : 0) | (choice.strobe_level ? 2 : 0) |
                                          (choice.external_sync ? 4 : 0));
    // Clears bits 0..2 and sets them from the three choices: v = 0x0009 with only strobe_level set
    // gives 0x000A.
    return static_cast<uint16_t>((v & ~0x0007u) | bits);
}

bool ExposureAutoFromValue(uint16_t v) {
    return (v & 1) != 0;
}

uint32_t ExposureUsFromValue(uint16_t v) {
    // Bits 1..13 hold the step: v = 0x0006 gives step 3, so 80 us.
    return ((v >> 1) & 0x1FFFu) * 10 + EXPOSURE_MIN_US;
}

uint16_t ExposureToValue(uint16_t v, bool auto_exposure, uint32_t us) {
    // (us - 45) / 10 rounds to the nearest 10 us step above 50, halves up.
    const uint32_t step = us >= 45 ? ((us - 45) / 10) & 0x1FFFu : 0;
    // Below 45 us the step is 0; 81960 us gives step 8191, the largest 13 bits hold, and bits
    // 14..15 of v pass through unchanged.
    return static_cast<uint16_t>((v & 0xC000u) | (step << 1) | (auto_exposure ? 1u : 0u));
}

uint32_t DelayUsFromValue(uint16_t v) {
    return static_cast<uint32_t>(v) * 5;
}

uint16_t DelayToValue(uint32_t us) {
    // Rounds with an offset of 3: 6 us gives 1 (5 us) and 7 us gives 2 (10 us); the sum is taken
    // in 64 bits, so no uint32_t input overflows.
    return Low16((static_cast<uint64_t>(us) + 3) / 5);
}

std::string RepairNumberText(const std::string& text, const std::string& saved, uint32_t min, uint32_t max) {
    // The saved text stands in for an empty field; a field that is not a number also falls back to
    // it below.
    std::string result = text.empty() ? saved : text;
    const std::optional<uint64_t> number = ParseDigits(result);
    if (!number)
        return saved;
    if (*number < min)
        return std::to_string(min);
    // Compared with max + 1 in 64 bits so a max of UINT32_MAX cannot wrap; "90000" with max 81960
    // gives "81960".
    if (*number >= static_cast<uint64_t>(max) + 1)
        return std::to_string(max);
    return result;
}

std::string NumberFieldNote(const std::string& text, uint32_t min, uint32_t max,
                            const std::function<uint32_t(uint32_t)>& to_step) {
    const std::optional<uint64_t> number = ParseDigits(text);
    if (!number)
        return {};
    const auto us = [](uint64_t value) { return std::to_string(value) + " us"; };
    // An out-of-range number names the bound it passed and the value to_step gives for that bound.
    if (*number > max)
        return "Over " + us(max) + ": OK takes " + us(to_step(max));
    if (*number < min)
        return "Under " + us(min) + ": OK takes " + us(to_step(min));
    const uint32_t taken = to_step(static_cast<uint32_t>(*number));
    // Silent when the number is itself a step; with a to_step that maps 55 to 60, "55" gives "OK
    // takes 60 us, the nearest step".
    return taken == *number ? std::string() : "OK takes " + us(taken) + ", the nearest step";
}

bool NumberFieldAcceptsKey(char32_t key) {
    // Character 8 is backspace.
    return (key >= U'0' && key <= U'9') || key == 8;
}

} // namespace zq455
