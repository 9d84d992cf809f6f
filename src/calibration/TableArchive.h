#pragma once
// The table archive. The sensor has no command that gives its table back, so once a new
// table is stored in FLASH the one it replaced exists only where the tool kept it. Before
// any table goes to the sensor the tool writes it here with what it was made from, and
// later adds what became of it (how much reached the sensor, the check, the FLASH store).
//
//   <data>/archive/<device type>-<serial number>/index.json   every entry of that sensor
//   <data>/archive/<device type>-<serial number>/<id>/table.bin  1024 x 640 values, 16-bit
//                                         little-endian, row-major (what `table send` takes)
//   <data>/archive/<device type>-<serial number>/<id>/run.dtf    the raw data of the run
//   ...and, once made, the check's report (check.json, .csv, -map.csv, -map.png) and the
//   certificate (certificate.pdf) in the same folder.
//
// That is the folder archive, the layout `archive export` writes and `archive import` reads.
// The tool itself keeps its archive in a database (ArchiveDatabase.h: an SQLite file,
// <data>/archive.sqlite3, or a PostgreSQL server a line of stations shares): every entry with
// its files and the SHA-256 of its table, each change one transaction. The entry folders
// above stay as the working copy the documents are written into before they are stored. A
// folder archive found where the database archive now keeps its working copy (an index.json
// of a tool before the database) is taken into the database on first use, entry for entry.

#include "calibration/ArchiveDatabase.h"
#include "calibration/CalibrationState.h"

#include <memory>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zq455 {

constexpr int TABLE_ARCHIVE_FORMAT = 1;
constexpr const char* ARCHIVE_TABLE_FILE = "table.bin";
constexpr const char* ARCHIVE_DATA_FILE = "run.dtf";
constexpr const char* ARCHIVE_REPORT_FILE = "check.json";
constexpr const char* ARCHIVE_CERTIFICATE_FILE = "certificate.pdf";

// What of the table reached the sensor.
enum class TTableDelivery : uint8_t { NotSent, Whole, Partly };

struct TArchiveEntry {
    std::string id;      // "YYYYMMDD-HHMMSS", with "-2", "-3", ... when that second is taken
    std::string created; // local time, "YYYY-MM-DD HH:MM:SS"
    std::string method;  // TableMethodName of the computation
    std::vector<std::pair<std::string, std::string>> edits; // x_left, x_right, zero_left, zero_right
    unsigned steps = 0; // steps of the run captured before the data were taken (500: whole)
    TTableDelivery delivery = TTableDelivery::NotSent;
    uint32_t blocks_sent = 0;       // of the 160 blocks of a transfer
    std::string verdict;            // "" (not checked), "pass" or "fail"
    double z_field_error_um = -1.0; // the check's field figure; negative until checked
    std::string report;             // the check's summary in the entry folder, "" until checked
    std::string certificate;        // the certificate in the entry folder, "" until written
    std::string stored_at;          // local time the sensor stored it in FLASH, "" when not
    std::string restored_from;      // the entry this one was sent again from, "" for a new table
    std::string station;            // host name of the PC that made it
    std::string user;               // who was logged in there
    std::string sent_at;            // local time the first block went out, "" when not sent
    std::string checked_at;         // local time of the verdict, "" until checked
    std::string table_sha256;       // of table.bin as written, hex
};


// The archive's database when no other is named: $ZQ455_ARCHIVE (a line's shared archive),
// else "sqlite:<data>/archive.sqlite3".
std::string DefaultArchiveUrl(const std::string& data_directory);

// Every entry of a sensor in the database at `url`, oldest first: `sensor` is the serial
// number ("12345", every device type) or TYPE-SERIAL as the folders name it ("455-12345").
TCalibrResult ArchiveHistory(const std::string& url, const std::string& sensor, std::vector<TArchiveEntry>& entries);

// The sensor ("455-12345") whose entry `id` is, when exactly one sensor has that id; else "".
std::string SensorOfEntry(const std::string& url, const std::string& id);

// Takes the folder archive(s) under `folder` (a data folder with archive/ in it, a folder of
// <type>-<serial> folders, or one such folder) into the database at `url`, entry for entry with
// their files, each keeping its id (an id the sensor has already gets "-2", "-3", ...).
// `working_data`: the data folder whose working copy the entries land in.
TCalibrResult ImportFolderArchive(const std::string& folder, const std::string& working_data,
                                  const std::string& url, unsigned& imported);

// The data folder the window and `zq455` share by default, wherever they were started:
// $XDG_DATA_HOME/zq455, else ~/.local/share/zq455.
std::string DefaultDataDirectory();

// Moves every entry of the folder archive under `from_data` (the "archive" folder below it) into
// the one under `to_data`, sensor by sensor: the entry folders first, then the merged index,
// and only then is the old sensor folder removed, so a failure leaves every entry findable in
// one of the two. An id already taken in the target gets "-2", "-3", ... `moved` counts entries.
TCalibrResult MoveFolderArchive(const std::string& from_data, const std::string& to_data, unsigned& moved);
// Entries in the folder archive under `data` (0 when there is none).
unsigned CountArchiveEntries(const std::string& data);

// "455-12345": the sensor's folder name from its identity values.
std::string SensorArchiveName(const std::array<uint16_t, 8>& identity);

// "sent whole", "sent partly (12 of 160 blocks)" or "not sent".
std::string DeliveryText(const TArchiveEntry& entry);

class TTableArchive {
public:
    // The archive of a sensor in the database at `url` (DefaultArchiveUrl when ""), its
    // working copy under `data_directory` ("archive" below it is made on demand).
    TTableArchive(std::string data_directory, const std::array<uint16_t, 8>& identity, std::string url = "");
    TTableArchive(std::string data_directory, const std::string& sensor_name, std::string url = "");
    // The folder archive of one sensor folder ("<data>/archive/455-12345"), no database.
    explicit TTableArchive(std::string sensor_folder);
    // The database's place, or "" for a folder archive.
    const std::string& Url() const { return Url_; }
    // Writes the entry's files from the database into its folder, for a certificate opened or
    // an entry exported on another PC than the one that made it.
    TCalibrResult Fetch(const std::string& id) const;
    // The entry as a folder archive of its own under `folder` (<folder>/<type>-<serial>/...).
    TCalibrResult Export(const std::string& id, const std::string& folder) const;

    const std::string& Folder() const { return Folder_; }
    std::string EntryFolder(const std::string& id) const;
    std::string EntryFile(const std::string& id, const std::string& name) const;

    // Keeps the transmit table and the raw data of `state` as a new entry: both files, then
    // the index. `entry.id` and `entry.created` are set here (from `now`, as in
    // TArchiveEntry::created). Nothing is added to the index when a file fails; the message
    // names it.
    TCalibrResult Add(const TCalibrationState& state, const std::string& now, TArchiveEntry& entry);

    // Replaces the entry of the same id in the index.
    TCalibrResult Update(const TArchiveEntry& entry);

    // Every entry, oldest first. A missing index is an empty archive; one that cannot be read
    // fails with a message naming it.
    TCalibrResult List(std::vector<TArchiveEntry>& entries) const;
    std::optional<TArchiveEntry> Find(const std::string& id) const;

    // Reads the entry's transmit table into state.Calibr_Table_Trans (and its run into
    // Calibr_Data); nothing changes when either file is short or missing.
    TCalibrResult LoadTable(const std::string& id, TCalibrationState& state) const;

    TCalibrResult WriteIndex(const std::vector<TArchiveEntry>& entries) const;

private:
    friend TCalibrResult ImportFolderArchive(const std::string&, const std::string&, const std::string&, unsigned&);
    // The database, opened on first use (with a folder archive found in the working copy taken
    // in); null with the message in `r` when it cannot be.
    TArchiveDatabase* Database(TCalibrResult& r) const;
    // A query on the database; the message says what failed.
    TCalibrResult Select(const std::string& sql, const std::vector<TSqlValue>& params, std::vector<TSqlRow>& rows) const;
    TCalibrResult Stored(const std::string& sql, const std::vector<std::string>& names, const TArchiveEntry& entry,
                         bool with_files) const;
    TCalibrResult AddToDatabase(const TCalibrationState* state, const std::string& files_from,
                                TArchiveEntry& entry) const;

    std::string Folder_;
    std::string Url_;
    std::string sensor;
    mutable std::shared_ptr<TArchiveDatabase> db;
};

} // namespace zq455
