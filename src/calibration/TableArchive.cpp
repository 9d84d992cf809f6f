/*
 * Keeps a per-sensor archive of computed tables and the run data behind them, in one of two forms.
 * In the first, a folder holds index.json and one subfolder per entry. In the second, when a URL
 * is set, a database holds the entries and entry_files tables, and the entry folders serve as
 * working copies. Add, Update, List and LoadTable each branch on Url_. Database opens the database
 * on first use and moves any folder index it finds there into it. Table bytes are hashed with
 * SHA-256 when archived and checked when loaded from the database. Free functions count, move,
 * import and query archives across sensors.
 */
#include "calibration/TableArchive.h"

#include "calibration/ArchiveDatabase.h"
#include "calibration/DataFile.h"
#include "calibration/VerificationReport.h"
#include "view/ProfileFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq455 {
namespace {

using nlohmann::json;

constexpr const char* INDEX_FILE = "index.json";
// 1024 x 640 16-bit values make 1 310 720 bytes, the exact size LoadTable demands.
constexpr size_t TABLE_BYTES = size_t{CALIBR_TRANS_ROWS} * CALIBR_COLUMNS * 2;

// The position of each name is the TTableDelivery value it stands for, both when written out and
// when matched back in.
constexpr const char* DELIVERY_NAMES[] = {"not sent", "whole", "partly"};

// Makes `dir` and every folder above it that is missing; the message names the one that
// could not be made and the reason.
TCalibrResult MakeFolders(const std::string& dir) {
    // Builds each prefix up to the next '/', starting the search at 1 so that a leading '/' is
    // never a prefix of its own. For example, "/a/b" tries "/a" and then "/a/b". A folder that
    // exists already is passed over, and the last pass takes the whole path once find gives npos.
    for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string part = dir.substr(0, end);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return {TCalibrStatus::FileError,
                    part + ": the folder cannot be made (" + std::strerror(errno) + ")."};
        if (end == std::string::npos)
            return {};
    }
}

// Reads the file in binary. It is false when the file cannot be opened or the stream ends bad; an
// empty file gives true with empty bytes.
bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    return !in.bad();
}

// The folder index's form of an entry. Edits become one object keyed by name, so a repeated name
// keeps its last value, and they are read back in key order rather than the order they were added.
// No station, user, sent_at, checked_at or table_sha256 is written.
json ToJson(const TArchiveEntry& e) {
    json edits = json::object();
    for (const auto& [name, value] : e.edits)
        edits[name] = value;
    return {{"id", e.id},
            {"created", e.created},
            {"method", e.method},
            {"edits", edits},
            {"steps", e.steps},
            {"delivery", DELIVERY_NAMES[size_t(e.delivery)]},
            {"blocks_sent", e.blocks_sent},
            {"verdict", e.verdict},
            {"z_field_error_um", e.z_field_error_um},
            {"report", e.report},
            {"certificate", e.certificate},
            {"stored_at", e.stored_at},
            {"restored_from", e.restored_from}};
}

// Throws nlohmann's exceptions on a field of the wrong type; the caller names the file.
TArchiveEntry FromJson(const json& j) {
    // Only id is required, since at throws when it is missing. Every other field falls back to a
    // default, z_field_error_um to -1. A delivery text matching no name leaves the entry's
    // default.
    TArchiveEntry e;
    e.id = j.at("id").get<std::string>();
    e.created = j.value("created", "");
    e.method = j.value("method", "");
    const json edits = j.value("edits", json::object());
    for (const auto& [name, value] : edits.items())
        e.edits.emplace_back(name, value.get<std::string>());
    e.steps = j.value("steps", 0u);
    const std::string delivery = j.value("delivery", "not sent");
    for (size_t i = 0; i < std::size(DELIVERY_NAMES); ++i)
        if (delivery == DELIVERY_NAMES[i])
            e.delivery = TTableDelivery(i);
    e.blocks_sent = j.value("blocks_sent", 0u);
    e.verdict = j.value("verdict", "");
    e.z_field_error_um = j.value("z_field_error_um", -1.0);
    e.report = j.value("report", "");
    e.certificate = j.value("certificate", "");
    e.stored_at = j.value("stored_at", "");
    e.restored_from = j.value("restored_from", "");
    return e;
}

// Lowercase hex, two characters per byte with the high nibble first, so SHA-256 gives 64
// characters. For example, byte 0xA5 gives "a5".
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* const HEX = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i)
        text += {HEX[digest[i] >> 4], HEX[digest[i] & 15]};
    return text;
}

std::string StationName() {
    char host[256] = {};
    // One byte less than the buffer is passed, so the zeroed last byte still ends a truncated
    // name. An error gives "".
    return gethostname(host, sizeof host - 1) == 0 ? host : "";
}

std::string UserName() {
    // The account name of the real user id is used, then $USER, then an empty text.
    if (const passwd* pw = getpwuid(getuid()))
        return pw->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

// The columns of an entry, in the order EntryFromRow reads them.
constexpr const char* ENTRY_COLUMNS = "id, station, user_name, created, method, edits, steps, delivery, blocks_sent, "
                                      "sent_at, verdict, z_field_error_um, checked_at, report, certificate, stored_at, "
                                      "restored_from, table_sha256";

// Columns are read strictly by position, so this order must follow ENTRY_COLUMNS. Columns after
// them, such as the sensor ArchiveHistory appends, are left unread.
TArchiveEntry EntryFromRow(const TSqlRow& row) {
    TArchiveEntry e;
    size_t c = 0;
    e.id = row[c++].TextOr();
    e.station = row[c++].TextOr();
    e.user = row[c++].TextOr();
    e.created = row[c++].TextOr();
    e.method = row[c++].TextOr();
    try {
        // c is advanced before parse can throw, so an unparsable edits column leaves the edits
        // empty without shifting the columns read after it.
        const json edits = json::parse(row[c++].TextOr("{}"));
        for (const auto& [name, value] : edits.items())
            e.edits.emplace_back(name, value.get<std::string>());
    } catch (const json::exception&) {
    }
    e.steps = unsigned(row[c++].NumberOr(0));
    const std::string delivery = row[c++].TextOr();
    for (size_t i = 0; i < std::size(DELIVERY_NAMES); ++i)
        if (delivery == DELIVERY_NAMES[i])
            e.delivery = TTableDelivery(i);
    e.blocks_sent = uint32_t(row[c++].NumberOr(0));
    e.sent_at = row[c++].TextOr();
    e.verdict = row[c++].TextOr();
    e.z_field_error_um = row[c++].NumberOr(-1.0);
    e.checked_at = row[c++].TextOr();
    e.report = row[c++].TextOr();
    e.certificate = row[c++].TextOr();
    e.stored_at = row[c++].TextOr();
    e.restored_from = row[c++].TextOr();
    e.table_sha256 = row[c++].TextOr();
    return e;
}

// The values of an entry's columns after (sensor, id, device_type, serial) for INSERT, or
// before (sensor, id) for UPDATE.
std::vector<TSqlValue> EntryValues(const TArchiveEntry& e) {
    json edits = json::object();
    for (const auto& [name, value] : e.edits)
        edits[name] = value;
    // These are the 17 columns of ENTRY_COLUMNS after id, in that order. Both the INSERT and the
    // UPDATE place their parameters by this order.
    return {TSqlValue::Text(e.station),      TSqlValue::Text(e.user),        TSqlValue::Text(e.created),
            TSqlValue::Text(e.method),       TSqlValue::Text(edits.dump()),  TSqlValue::Whole(e.steps),
            TSqlValue::Text(DELIVERY_NAMES[size_t(e.delivery)]),             TSqlValue::Whole(e.blocks_sent),
            TSqlValue::Text(e.sent_at),      TSqlValue::Text(e.verdict),     TSqlValue::Number(e.z_field_error_um),
            TSqlValue::Text(e.checked_at),   TSqlValue::Text(e.report),      TSqlValue::Text(e.certificate),
            TSqlValue::Text(e.stored_at),    TSqlValue::Text(e.restored_from), TSqlValue::Text(e.table_sha256)};
}

// "455-12345" -> 455 and 12345; false for another name.
bool ParseSensorName(const std::string& name, uint32_t& type, uint32_t& serial) {
    // Splits at the first dash, and a name starting with a dash is refused. The used counts refuse
    // a part with text after its number, such as "455x-12". A part that is no number, or is too
    // large for unsigned long, throws and gives false. On false, type may already have been
    // written.
    const size_t dash = name.find('-');
    if (dash == std::string::npos || dash == 0)
        return false;
    try {
        size_t used = 0;
        type = uint32_t(std::stoul(name.substr(0, dash), &used));
        if (used != dash)
            return false;
        serial = uint32_t(std::stoul(name.substr(dash + 1), &used));
        return used == name.size() - dash - 1;
    } catch (const std::exception&) {
        return false;
    }
}

// "2026-12-10 10:42:07" -> "20261210-104207".
std::string IdFromTime(const std::string& now) {
    std::string id;
    for (char c : now) {
        if (c >= '0' && c <= '9')
            id += c;
        // Only digits are kept, with '-' inserted at the first space after the eighth digit, so
        // the example yields 8 + 1 + 6 characters. A text with no such space gives digits only.
        if (id.size() == 8 && c == ' ')
            id += '-';
    }
    return id;
}

} // namespace

std::string SensorArchiveName(const std::array<uint16_t, 8>& identity) {
    // identity[2] and identity[3] are the serial's low and high 16-bit halves. For example, 1 and
    // 2 give 1 + 2 * 65536 = 131073.
    const uint32_t serial = identity[2] + (static_cast<uint32_t>(identity[3]) << 16);
    return std::to_string(identity[0]) + "-" + std::to_string(serial);
}

std::string DeliveryText(const TArchiveEntry& entry) {
    // Any delivery other than Whole or Partly reads as not sent.
    switch (entry.delivery) {
    case TTableDelivery::Whole:
        return "sent whole";
    case TTableDelivery::Partly:
        return "sent partly (" + std::to_string(entry.blocks_sent) + " of 160 blocks)";
    default:
        return "not sent";
    }
}

std::string DefaultArchiveUrl(const std::string& data_directory) {
    const char* shared = std::getenv("ZQ455_ARCHIVE");
    // A set and non-empty ZQ455_ARCHIVE wins; an empty one counts as unset and gives the SQLite
    // file in the data directory.
    return shared && *shared ? shared : "sqlite:" + data_directory + "/archive.sqlite3";
}

TTableArchive::TTableArchive(std::string data_directory, const std::array<uint16_t, 8>& identity, std::string url)
    : TTableArchive(std::move(data_directory), SensorArchiveName(identity), std::move(url)) {}

// The folder is always data_directory/archive/<sensor>. Because DefaultArchiveUrl never returns an
// empty text, this constructor always yields the database mode.
TTableArchive::TTableArchive(std::string data_directory, const std::string& sensor_name, std::string url)
    : Folder_(data_directory + "/archive/" + sensor_name),
      Url_(url.empty() ? DefaultArchiveUrl(data_directory) : std::move(url)), sensor(sensor_name) {}

// A folder-only archive with no URL and no sensor name: every method takes its folder branch, and
// Fetch does nothing.
TTableArchive::TTableArchive(std::string sensor_folder) : Folder_(std::move(sensor_folder)) {}

std::string DefaultDataDirectory() {
    // XDG_DATA_HOME counts only when it is an absolute path. Otherwise the default is
    // $HOME/.local/share/zq455, or ./.local/share/zq455 when HOME is unset or empty.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/zq455";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/zq455";
}

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> SensorFolders(const std::string& data) {
    std::vector<fs::path> folders;
    std::error_code ec;
    // A missing archive folder, or an error while iterating, simply ends the list. Only subfolders
    // holding an index.json count, sorted by path.
    for (fs::directory_iterator it(fs::path(data) / "archive", ec), end; !ec && it != end; it.increment(ec))
        if (fs::exists(it->path() / INDEX_FILE))
            folders.push_back(it->path());
    std::sort(folders.begin(), folders.end());
    return folders;
}

// A copy, never a rename: the old folder stays until the new index names the entry.
TCalibrResult CopyFolder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec)
        return {TCalibrStatus::FileError,
                from.string() + ": cannot be copied to " + to.string() + " (" + ec.message() + ")."};
    return {};
}

} // namespace

// Each sensor folder is read as a folder-only archive. One whose index cannot be read adds 0,
// because List leaves the vector empty then.
unsigned CountArchiveEntries(const std::string& data) {
    unsigned count = 0;
    for (const fs::path& folder : SensorFolders(data)) {
        std::vector<TArchiveEntry> entries;
        TTableArchive(folder.string()).List(entries);
        count += unsigned(entries.size());
    }
    return count;
}

// Nothing to move leaves moved at 0 and succeeds. The old folders are removed only after every
// entry reached the database at DefaultArchiveUrl(to_data), and errors while removing are ignored.
TCalibrResult MoveFolderArchive(const std::string& from_data, const std::string& to_data, unsigned& moved) {
    moved = 0;
    if (SensorFolders(from_data).empty())
        return {};
    if (TCalibrResult r = ImportFolderArchive(from_data, to_data, DefaultArchiveUrl(to_data), moved); !r.Ok())
        return r;
    // Every entry is in the database now: the old folders can go.
    std::error_code ec;
    for (const fs::path& folder : SensorFolders(from_data))
        fs::remove_all(folder, ec);
    fs::remove(fs::path(from_data) / "archive", ec); // only when nothing is left in it
    return {};
}

std::string TTableArchive::EntryFolder(const std::string& id) const {
    return Folder_ + "/" + id;
}

std::string TTableArchive::EntryFile(const std::string& id, const std::string& name) const {
    return EntryFolder(id) + "/" + name;
}

TCalibrResult TTableArchive::Add(const TCalibrationState& state, const std::string& now,
                                 TArchiveEntry& entry) {
    // In database mode the time-based id is only a base: AddToDatabase picks the free suffix
    // inside its transaction and writes the files.
    if (!Url_.empty()) {
        entry.created = now;
        entry.id = IdFromTime(now);
        return AddToDatabase(&state, "", entry);
    }
    std::vector<TArchiveEntry> entries;
    if (TCalibrResult r = List(entries); !r.Ok())
        return r;
    const std::string base = IdFromTime(now);
    std::string id = base;
    // In folder mode a clash gets "-2", "-3", and so on. For example, two tables archived in the
    // same second get 20261210-104207 and 20261210-104207-2.
    for (int n = 2; std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
         ++n)
        id = base + "-" + std::to_string(n);

    // The folder and both files are written before the index, so a failure leaves the index
    // without the entry and entry.id unchanged.
    if (TCalibrResult r = MakeFolders(EntryFolder(id)); !r.Ok())
        return r;
    const std::span<const uint16_t> table(&state.Calibr_Table_Trans[0][0],
                                          size_t{CALIBR_TRANS_ROWS} * CALIBR_COLUMNS);
    if (TCalibrResult r = WriteLe16File(EntryFile(id, ARCHIVE_TABLE_FILE), {table}); !r.Ok())
        return r;
    if (TCalibrResult r = SaveDataFile(state, EntryFile(id, ARCHIVE_DATA_FILE)); !r.Ok())
        return r;
    entry.id = id;
    entry.created = now;
    entries.push_back(entry);
    return WriteIndex(entries);
}

TCalibrResult TTableArchive::Update(const TArchiveEntry& entry) {
    // Database mode stamps sent_at and checked_at with the current time the first time a delivery
    // or a verdict is set. It then updates the row and stores changed working-copy files, all in
    // one transaction.
    if (!Url_.empty()) {
        TArchiveEntry e = entry;
        if (e.delivery != TTableDelivery::NotSent && e.sent_at.empty())
            e.sent_at = NowText();
        if (!e.verdict.empty() && e.checked_at.empty())
            e.checked_at = NowText();
        TCalibrResult r;
        TArchiveDatabase* d = Database(r);
        if (!d)
            return r;
        std::vector<TSqlValue> values = EntryValues(e);
        values.push_back(TSqlValue::Text(sensor));
        values.push_back(TSqlValue::Text(e.id));
        // A failed update is rolled back, so neither the row nor any file goes in half.
        if (!d->Begin() ||
            !d->Exec("UPDATE entries SET station = ?, user_name = ?, created = ?, method = ?, edits = ?, steps = ?, "
                     "delivery = ?, blocks_sent = ?, sent_at = ?, verdict = ?, z_field_error_um = ?, checked_at = ?, "
                     "report = ?, certificate = ?, stored_at = ?, restored_from = ?, table_sha256 = ? "
                     "WHERE sensor = ? AND id = ?",
                     values)) {
            d->Rollback();
            return {TCalibrStatus::FileError, d->Error() + ": entry " + e.id + " was not updated."};
        }
        // The documents written into the working copy since (report, map, certificate).
        std::vector<TSqlRow> kept;
        d->Exec("SELECT name, LENGTH(content) FROM entry_files WHERE sensor = ? AND id = ?",
                {TSqlValue::Text(sensor), TSqlValue::Text(e.id)}, &kept);
        std::error_code ec;
        for (fs::directory_iterator it(EntryFolder(e.id), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // A file counts as kept when a stored file has the same name and the same byte length.
            // A file whose content changed at the same length is not stored again.
            const bool same = std::any_of(kept.begin(), kept.end(), [&](const TSqlRow& row) {
                return row[0].TextOr() == name && uintmax_t(row[1].NumberOr(-1)) == it->file_size();
            });
            std::string bytes;
            if (same || !it->is_regular_file() || !ReadWhole(it->path().string(), bytes))
                continue;
            if (!d->Exec("INSERT INTO entry_files (sensor, id, name, content) VALUES (?, ?, ?, ?) "
                         "ON CONFLICT (sensor, id, name) DO UPDATE SET content = excluded.content",
                         {TSqlValue::Text(sensor), TSqlValue::Text(e.id), TSqlValue::Text(name), TSqlValue::Bytes(bytes)})) {
                d->Rollback();
                return {TCalibrStatus::FileError, d->Error() + ": " + name + " of entry " + e.id + " was not kept."};
            }
        }
        if (!d->Commit())
            return {TCalibrStatus::FileError, d->Error() + ": entry " + e.id + " was not updated."};
        return {};
    }
    // Folder mode replaces the entry with the same id in the index. An id that is not there is
    // refused rather than added.
    std::vector<TArchiveEntry> entries;
    if (TCalibrResult r = List(entries); !r.Ok())
        return r;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == entry.id; });
    if (it == entries.end())
        return {TCalibrStatus::InvalidInput, Folder_ + "/" + INDEX_FILE + ": no entry " + entry.id + "."};
    *it = entry;
    return WriteIndex(entries);
}

TCalibrResult TTableArchive::List(std::vector<TArchiveEntry>& entries) const {
    entries.clear();
    // Database mode lists the sensor's rows ordered by created, then id.
    if (!Url_.empty()) {
        std::vector<TSqlRow> rows;
        if (TCalibrResult r = Select(std::string("SELECT ") + ENTRY_COLUMNS +
                                         " FROM entries WHERE sensor = ? ORDER BY created, id",
                                     {TSqlValue::Text(sensor)}, rows);
            !r.Ok())
            return r;
        for (const TSqlRow& row : rows)
            entries.push_back(EntryFromRow(row));
        return {};
    }
    const std::string path = Folder_ + "/" + INDEX_FILE;
    std::string bytes;
    if (!ReadWhole(path, bytes))
        return errno == ENOENT ? TCalibrResult{}
                               : TCalibrResult{TCalibrStatus::FileError,
                                               path + ": cannot be read (" + std::strerror(errno) + ")."};
    // An index without "entries", or holding an entry of the wrong shape, fails as a whole and
    // leaves the list empty.
    try {
        const json index = json::parse(bytes);
        for (const json& j : index.at("entries"))
            entries.push_back(FromJson(j));
    } catch (const json::exception& e) {
        entries.clear();
        return {TCalibrStatus::FileError, path + ": not an archive index (" + e.what() + ")."};
    }
    return {};
}

// A List failure reads as not found.
std::optional<TArchiveEntry> TTableArchive::Find(const std::string& id) const {
    std::vector<TArchiveEntry> entries;
    List(entries);
    for (const TArchiveEntry& e : entries)
        if (e.id == id)
            return e;
    return std::nullopt;
}

// Both modes end alike. The table must be exactly TABLE_BYTES and the run file in the entry folder
// exactly CALIBR_DATA_BYTES. Only then is Calibr_Table_Trans overwritten and the run data loaded,
// so a refused table or run file leaves the state's table as it was.
TCalibrResult TTableArchive::LoadTable(const std::string& id, TCalibrationState& state) const {
    const std::string table_path = EntryFile(id, ARCHIVE_TABLE_FILE);
    std::string bytes;
    if (!Url_.empty()) {
        // The table as the database holds it, refused unless it is the one that was written.
        std::vector<TSqlRow> rows;
        if (TCalibrResult r = Select("SELECT f.content, e.table_sha256 FROM entry_files f JOIN entries e ON "
                                     "e.sensor = f.sensor AND e.id = f.id WHERE f.sensor = ? AND f.id = ? AND f.name = ?",
                                     {TSqlValue::Text(sensor), TSqlValue::Text(id), TSqlValue::Text(ARCHIVE_TABLE_FILE)},
                                     rows);
            !r.Ok())
            return r;
        if (rows.empty())
            return {TCalibrStatus::FileError, Url_ + ": entry " + id + " has no table."};
        bytes = rows[0][0].TextOr();
        const std::string written = rows[0][1].TextOr();
        // The stored bytes must hash to the SHA-256 recorded when they were archived. Fetch then
        // writes into the working copy each file that is missing or differs in size, because the
        // run data are read from that folder below.
        if (Sha256Hex(bytes) != written)
            return {TCalibrStatus::FileError, Url_ + ": the table of entry " + id +
                                                  " is not the one that was written (SHA-256 " +
                                                  Sha256Hex(bytes).substr(0, 12) + "..., written " +
                                                  written.substr(0, 12) + "...); it is refused."};
        if (TCalibrResult fetched = Fetch(id); !fetched.Ok())
            return fetched;
    } else
    if (!ReadWhole(table_path, bytes))
        bytes.clear();
    if (bytes.size() != TABLE_BYTES)
        return {TCalibrStatus::FileError, table_path + ": not a whole table (" +
                                              std::to_string(bytes.size()) + " bytes, " +
                                              std::to_string(TABLE_BYTES) + " expected)."};
    std::string data;
    const std::string data_path = EntryFile(id, ARCHIVE_DATA_FILE);
    if (!ReadWhole(data_path, data) || data.size() != CALIBR_DATA_BYTES)
        return {TCalibrStatus::FileError, data_path + ": not a whole run."};
    uint16_t* table = &state.Calibr_Table_Trans[0][0];
    // Little-endian pairs, low byte first: bytes 0x34 0x12 give 0x1234.
    for (size_t i = 0; i < TABLE_BYTES / 2; ++i)
        table[i] = uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    size_t loaded = 0;
    return LoadDataFile(state, data_path, loaded);
}

TCalibrResult TTableArchive::WriteIndex(const std::vector<TArchiveEntry>& entries) const {
    // The sensor name is the last part of Folder_. The index is rewritten as a whole through
    // WriteFileAtomically, indented by two with a final newline.
    json index = {{"format", TABLE_ARCHIVE_FORMAT},
                  {"sensor", Folder_.substr(Folder_.rfind('/') + 1)},
                  {"entries", json::array()}};
    for (const TArchiveEntry& e : entries)
        index["entries"].push_back(ToJson(e));
    const TFileResult written = WriteFileAtomically(Folder_ + "/" + INDEX_FILE, index.dump(2) + "\n");
    if (!written.ok)
        return {TCalibrStatus::FileError, written.message};
    return {};
}

TCalibrResult TTableArchive::Select(const std::string& sql, const std::vector<TSqlValue>& params,
                                    std::vector<TSqlRow>& rows) const {
    // When the open fails, r carries Database's message; a failed query reports the database's
    // error.
    TCalibrResult r;
    TArchiveDatabase* d = Database(r);
    if (d && !d->Exec(sql, params, &rows))
        r = {TCalibrStatus::FileError, d->Error()};
    return r;
}

// Opens the database once and keeps it in db for every later call. The first open brings in any
// folder index found in the sensor's folder. Each entry not yet in the database is added with its
// files from its own folder, and the index is then renamed to index.json.imported, errors ignored.
TArchiveDatabase* TTableArchive::Database(TCalibrResult& r) const {
    if (db)
        return db.get();
    std::string error;
    std::unique_ptr<TArchiveDatabase> opened = TArchiveDatabase::Open(Url_, error);
    if (!opened) {
        r = {TCalibrStatus::FileError, "The archive cannot be opened: " + error + "."};
        return nullptr;
    }
    // db is set before the import because Find and AddToDatabase call Database again and must get
    // this database back. When an import fails, null is returned but db stays open, so the next
    // call returns it without importing again.
    db = std::move(opened);
    // The folder archive a tool before the database kept here: into the database, once.
    const std::string index = Folder_ + "/" + INDEX_FILE;
    if (fs::exists(index)) {
        std::vector<TArchiveEntry> old;
        TTableArchive(Folder_).List(old);
        for (TArchiveEntry e : old)
            if (!Find(e.id))
                if (TCalibrResult added = AddToDatabase(nullptr, EntryFolder(e.id), e); !added.Ok()) {
                    r = added;
                    return nullptr;
                }
        std::error_code ec;
        fs::rename(index, index + ".imported", ec);
    }
    return db.get();
}

// Works in one transaction. It picks a free id, then either writes a new entry's table and run
// data into its working copy (when state is given) or takes an imported entry's folder as it is.
// It then hashes the table file and inserts the row and every regular file of the folder. A
// failure rolls back the database, but files already written to disk stay.
TCalibrResult TTableArchive::AddToDatabase(const TCalibrationState* state, const std::string& files_from,
                                           TArchiveEntry& entry) const {
    TCalibrResult r;
    TArchiveDatabase* d = Database(r);
    if (!d)
        return r;
    uint32_t type = 0, serial = 0;
    // The result is not checked: a sensor name that does not parse leaves type and serial at 0 or
    // half set.
    ParseSensorName(sensor, type, serial);
    if (entry.station.empty())
        entry.station = StationName();
    if (entry.user.empty())
        entry.user = UserName();
    if (!d->Begin())
        return {TCalibrStatus::FileError, d->Error() + ": nothing was archived."};
    auto fail = [&](const std::string& what) {
        const std::string why = d->Error();
        d->Rollback();
        return TCalibrResult{TCalibrStatus::FileError, why + ": " + what};
    };
    // An id of this second the sensor has already: "-2", "-3", ... (the lock of Begin keeps a
    // second station from taking the same one meanwhile).
    std::vector<TSqlRow> taken;
    // The LIKE pattern "<id>-%" finds the suffixed ids as well. For example, with 20261210-104207
    // and 20261210-104207-2 taken, the loop ends at 20261210-104207-3.
    if (!d->Exec("SELECT id FROM entries WHERE sensor = ? AND (id = ? OR id LIKE ?)",
                 {TSqlValue::Text(sensor), TSqlValue::Text(entry.id), TSqlValue::Text(entry.id + "-%")}, &taken))
        return fail("nothing was archived.");
    const std::string base = entry.id;
    for (int n = 2; std::any_of(taken.begin(), taken.end(), [&](const TSqlRow& row) { return row[0].TextOr() == entry.id; });
         ++n)
        entry.id = base + "-" + std::to_string(n);

    // The files: a new entry's written into its working copy first, an imported one's read
    // from where they are.
    const std::string folder = files_from.empty() ? EntryFolder(entry.id) : files_from;
    // Only a new entry has a state to write. An imported folder's files are read as they are, so
    // the table hash comes from the file that is there.
    if (state) {
        if (TCalibrResult made = MakeFolders(folder); !made.Ok()) {
            d->Rollback();
            return made;
        }
        const std::span<const uint16_t> table(&state->Calibr_Table_Trans[0][0], size_t{CALIBR_TRANS_ROWS} * CALIBR_COLUMNS);
        TCalibrResult written = WriteLe16File(folder + "/" + ARCHIVE_TABLE_FILE, {table});
        if (written.Ok())
            written = SaveDataFile(*state, folder + "/" + ARCHIVE_DATA_FILE);
        if (!written.Ok()) {
            d->Rollback();
            return written;
        }
    }
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string bytes;
        if (it->is_regular_file() && ReadWhole(it->path().string(), bytes))
            files.emplace_back(it->path().filename().string(), std::move(bytes));
    }
    // table_sha256 keeps its earlier value when the folder holds no table file.
    for (const auto& [name, bytes] : files)
        if (name == ARCHIVE_TABLE_FILE)
            entry.table_sha256 = Sha256Hex(bytes);
    std::vector<TSqlValue> values = {TSqlValue::Text(sensor), TSqlValue::Text(entry.id), TSqlValue::Whole(type),
                                     TSqlValue::Whole(serial)};
    for (TSqlValue& v : EntryValues(entry))
        values.push_back(std::move(v));
    // substr(4) drops "id, " because id is among the four leading columns. That leaves 21
    // placeholders: those four plus EntryValues' 17.
    if (!d->Exec(std::string("INSERT INTO entries (sensor, id, device_type, serial, ") +
                     std::string(ENTRY_COLUMNS).substr(4) +
                     ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 values))
        return fail("nothing was archived.");
    for (const auto& [name, bytes] : files)
        if (!d->Exec("INSERT INTO entry_files (sensor, id, name, content) VALUES (?, ?, ?, ?)",
                     {TSqlValue::Text(sensor), TSqlValue::Text(entry.id), TSqlValue::Text(name), TSqlValue::Bytes(bytes)}))
            return fail("nothing was archived.");
    if (!d->Commit())
        return {TCalibrStatus::FileError, d->Error() + ": nothing was archived."};
    // An entry imported from another folder, or whose id got a suffix, has its working copy
    // written from the database.
    if (!files_from.empty() && files_from != EntryFolder(entry.id))
        return Fetch(entry.id); // the working copy of an imported entry
    return {};
}

// Folder mode has nothing to fetch. In database mode, a file already in the working copy with the
// same size is left as it is.
TCalibrResult TTableArchive::Fetch(const std::string& id) const {
    if (Url_.empty())
        return {};
    std::vector<TSqlRow> rows;
    if (TCalibrResult r = Select("SELECT name, content FROM entry_files WHERE sensor = ? AND id = ?",
                                 {TSqlValue::Text(sensor), TSqlValue::Text(id)}, rows);
        !r.Ok())
        return r;
    if (TCalibrResult made = MakeFolders(EntryFolder(id)); !made.Ok())
        return made;
    for (const TSqlRow& row : rows) {
        const std::string path = EntryFile(id, row[0].TextOr());
        std::error_code ec;
        if (fs::exists(path, ec) && fs::file_size(path, ec) == row[1].TextOr().size())
            continue;
        if (const TFileResult written = WriteFileAtomically(path, row[1].TextOr()); !written.ok)
            return {TCalibrStatus::FileError, written.message};
    }
    return {};
}

// Writes one entry into a folder archive at folder/<sensor>. Its files are copied over any already
// there, and the entry replaces one with the same id in that index or is added at its end. An
// unreadable target index counts as empty.
TCalibrResult TTableArchive::Export(const std::string& id, const std::string& folder) const {
    const std::optional<TArchiveEntry> entry = Find(id);
    if (!entry)
        return {TCalibrStatus::InvalidInput, Url_ + ": " + sensor + " has no entry " + id + "."};
    if (TCalibrResult r = Fetch(id); !r.Ok())
        return r;
    const TTableArchive out(folder + "/" + sensor);
    std::vector<TArchiveEntry> entries;
    out.List(entries);
    std::erase_if(entries, [&](const TArchiveEntry& e) { return e.id == id; });
    entries.push_back(*entry);
    std::error_code ec;
    fs::create_directories(out.EntryFolder(id), ec);
    fs::copy(EntryFolder(id), out.EntryFolder(id), fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec)
        return {TCalibrStatus::FileError, out.EntryFolder(id) + ": cannot be written (" + ec.message() + ")."};
    return out.WriteIndex(entries);
}

// which is taken as a sensor name when it holds a dash, otherwise as a serial matched against the
// serial column. This opens its own connection to url, separate from any archive's.
TCalibrResult ArchiveHistory(const std::string& url, const std::string& which, std::vector<TArchiveEntry>& entries) {
    entries.clear();
    std::string error;
    std::unique_ptr<TArchiveDatabase> d = TArchiveDatabase::Open(url, error);
    if (!d)
        return {TCalibrStatus::FileError, "The archive cannot be opened: " + error + "."};
    const bool named = which.find('-') != std::string::npos;
    std::vector<TSqlRow> rows;
    if (!d->Exec(std::string("SELECT ") + ENTRY_COLUMNS + ", sensor FROM entries WHERE " +
                     (named ? "sensor = ?" : "serial = ?") + " ORDER BY created, id",
                 {TSqlValue::Text(which)}, &rows))
        return {TCalibrStatus::FileError, d->Error()};
    for (const TSqlRow& row : rows)
        entries.push_back(EntryFromRow(row));
    return {};
}

// Gives "" when the archive cannot be opened, the query fails, or the id belongs to no sensor or
// to more than one.
std::string SensorOfEntry(const std::string& url, const std::string& id) {
    std::string error;
    std::unique_ptr<TArchiveDatabase> d = TArchiveDatabase::Open(url, error);
    std::vector<TSqlRow> rows;
    if (!d || !d->Exec("SELECT sensor FROM entries WHERE id = ?", {TSqlValue::Text(id)}, &rows) || rows.size() != 1)
        return "";
    return rows[0][0].TextOr();
}

TCalibrResult ImportFolderArchive(const std::string& folder, const std::string& working_data, const std::string& url,
                                  unsigned& imported) {
    imported = 0;
    std::vector<fs::path> sensors;
    // folder may be one sensor's folder holding index.json, a data directory with an archive
    // folder, or the archive folder itself. Sensor folders are looked for one level down and
    // sorted.
    if (fs::exists(fs::path(folder) / INDEX_FILE)) {
        sensors.push_back(fs::path(folder));
    } else {
        const fs::path root = fs::exists(fs::path(folder) / "archive") ? fs::path(folder) / "archive" : fs::path(folder);
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (fs::exists(it->path() / INDEX_FILE))
                sensors.push_back(it->path());
        std::sort(sensors.begin(), sensors.end());
    }
    if (sensors.empty())
        return {TCalibrStatus::FileError, folder + ": no folder archive (<type>-<serial>/index.json) in it."};
    for (const fs::path& from : sensors) {
        // weakly_canonical lets a path such as "." still yield the folder's own name, which must
        // read as <type>-<serial>.
        const std::string name = fs::weakly_canonical(from).filename().string();
        uint32_t type = 0, serial = 0;
        if (!ParseSensorName(name, type, serial))
            return {TCalibrStatus::FileError, from.string() + ": not a sensor's folder (<type>-<serial>)."};
        const TTableArchive source(from.string());
        const TTableArchive target(working_data, name, url);
        std::vector<TArchiveEntry> entries;
        if (TCalibrResult r = source.List(entries); !r.Ok())
            return r;
        for (TArchiveEntry e : entries) {
            // Taken in before (the same table at the same time): not twice.
            std::string table;
            // An entry counts as imported before when the target has one with the same created
            // time and the hash of this table file. The target is listed again for every entry, so
            // one added earlier in this loop counts as well.
            ReadWhole(source.EntryFile(e.id, ARCHIVE_TABLE_FILE), table);
            std::vector<TArchiveEntry> kept;
            if (TCalibrResult r = target.List(kept); !r.Ok())
                return r;
            if (std::any_of(kept.begin(), kept.end(), [&](const TArchiveEntry& k) {
                    return k.created == e.created && k.table_sha256 == Sha256Hex(table);
                }))
                continue;
            // The first failure stops the import. Entries added before it stay in the database and
            // are counted in imported.
            if (TCalibrResult r = target.AddToDatabase(nullptr, source.EntryFolder(e.id), e); !r.Ok())
                return r;
            ++imported;
        }
    }
    return {};
}

} // namespace zq455
