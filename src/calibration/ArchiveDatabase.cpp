/*
 * Implements TArchiveDatabase over SQLite and libpq and opens it by URL. Open picks the back end
 * from the URL's prefix, then passes the connection through Migrate. In one transaction, Migrate
 * reads schema_version, runs the SCHEMA_STEPS entries past it and records the new count. Both back
 * ends carry every value as text or bytes: SQLite hands numbers back as their decimal text, and
 * PostgreSQL takes bytes in binary and returns them hex-escaped. Failures land in the shared error
 * string, which Valid reads after construction and Open copies out.
 */
#include "calibration/ArchiveDatabase.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <charconv>
#include <filesystem>
#include <cstdio>

namespace zq455 {
namespace {

// One step so far: the entries and their files. BYTEA is PostgreSQL's byte string; SQLite
// keeps bytes in any column.
const std::vector<std::string> SCHEMA_STEPS = {
    "CREATE TABLE entries ("
    " sensor TEXT NOT NULL," // "455-12345"
    " id TEXT NOT NULL,"     // "20261210-141535"
    " device_type INTEGER NOT NULL, serial INTEGER NOT NULL,"
    " station TEXT NOT NULL, user_name TEXT NOT NULL,"
    " created TEXT NOT NULL, method TEXT NOT NULL, edits TEXT NOT NULL, steps INTEGER NOT NULL,"
    " delivery TEXT NOT NULL, blocks_sent INTEGER NOT NULL, sent_at TEXT NOT NULL,"
    " verdict TEXT NOT NULL, z_field_error_um DOUBLE PRECISION NOT NULL, checked_at TEXT NOT NULL,"
    " report TEXT NOT NULL, certificate TEXT NOT NULL, stored_at TEXT NOT NULL,"
    " restored_from TEXT NOT NULL, table_sha256 TEXT NOT NULL,"
    " PRIMARY KEY (sensor, id));"
    "CREATE INDEX entries_serial ON entries (serial, created);"
    "CREATE TABLE entry_files ("
    " sensor TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, content BYTEA NOT NULL,"
    " PRIMARY KEY (sensor, id, name));",
};

// SQLite back end over one handle, opened read-write and created when missing; url keeps the
// "sqlite:" form the caller gave.
class TSqliteDatabase : public TArchiveDatabase {
public:
    explicit TSqliteDatabase(const std::string& path) {
        url = "sqlite:" + path;
        // sqlite3_open_v2 can return a handle even when it fails, so the message comes from it
        // when there is one. The destructor closes it either way, and sqlite3_close accepts a null
        // handle.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            error = path + ": " + (db ? sqlite3_errmsg(db) : "cannot be opened");
            return;
        }
        // Another station's writer holds the file for a moment: wait for it, not fail.
        sqlite3_busy_timeout(db, 10000);
        // The result is unchecked, but a failure sets error through Fail, so Valid turns false and
        // Open gives up on the file.
        Exec("PRAGMA journal_mode=WAL", {}, nullptr);
    }
    ~TSqliteDatabase() override { sqlite3_close(db); }

    // Runs each statement in sql in turn, since a schema step holds several. Each statement is
    // bound from the start of params, taking only as many values as it has placeholders.
    bool Exec(const std::string& sql, const std::vector<TSqlValue>& params, std::vector<TSqlRow>* rows) override {
        const char* tail = sql.c_str();
        while (*tail) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, tail, -1, &statement, &tail) != SQLITE_OK)
                return Fail();
            if (!statement)
                break; // only white space was left
            for (size_t i = 0; i < params.size() && int(i) < sqlite3_bind_parameter_count(statement); ++i) {
                const TSqlValue& p = params[i];
                const int k = int(i) + 1;
                // SQLITE_TRANSIENT makes SQLite copy the value, so params need not outlive the
                // call. A value with bytes set goes in as a blob, any other as UTF-8 text.
                const int r = !p.value ? sqlite3_bind_null(statement, k)
                              : p.bytes ? sqlite3_bind_blob64(statement, k, p.value->data(), p.value->size(), SQLITE_TRANSIENT)
                                        : sqlite3_bind_text64(statement, k, p.value->data(), p.value->size(),
                                                              SQLITE_TRANSIENT, SQLITE_UTF8);
                if (r != SQLITE_OK) {
                    sqlite3_finalize(statement);
                    return Fail();
                }
            }
            int step = 0;
            // Statements are stepped to completion even when rows is null, so writes still take
            // effect.
            while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
                if (!rows)
                    continue;
                TSqlRow row;
                for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                    // Integer and real columns take the text branch: sqlite3_column_text gives
                    // their decimal form, so 7 becomes "7", as TSqlValue keeps numbers.
                    const int type = sqlite3_column_type(statement, c);
                    if (type == SQLITE_NULL) {
                        row.push_back(TSqlValue::Null());
                    } else if (type == SQLITE_BLOB) {
                        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, c));
                        // A zero-length blob comes back as a null pointer and becomes an empty
                        // byte string.
                        row.push_back(TSqlValue::Bytes(std::string(data ? data : "", size_t(sqlite3_column_bytes(statement, c)))));
                    } else {
                        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                        row.push_back(TSqlValue::Text(std::string(text, size_t(sqlite3_column_bytes(statement, c)))));
                    }
                }
                rows->push_back(std::move(row));
            }
            sqlite3_finalize(statement);
            // Any step other than SQLITE_DONE fails the whole call, for example SQLITE_BUSY after
            // the 10-second wait or a constraint violation. Statements already run stay run.
            if (step != SQLITE_DONE)
                return Fail();
        }
        return true;
    }
    // IMMEDIATE takes the write lock at BEGIN, so a second writer waits out the busy timeout there
    // instead of failing at its first write.
    bool Begin() override { return Exec("BEGIN IMMEDIATE", {}, nullptr); }
    bool Valid() const { return error.empty(); }

private:
    bool Fail() {
        // substr(7) drops the "sqlite:" prefix, so the message names the file path.
        error = url.substr(7) + ": " + sqlite3_errmsg(db);
        return false;
    }
    sqlite3* db = nullptr;
};

// PostgreSQL back end over one libpq connection; postgres is set so IsPostgres can tell it from
// SQLite.
class TPostgresDatabase : public TArchiveDatabase {
public:
    explicit TPostgresDatabase(const std::string& uri) {
        url = uri;
        postgres = true;
        // The status is read from the returned connection, and the destructor's PQfinish releases
        // it whether or not it connected.
        connection = PQconnectdb(uri.c_str());
        if (PQstatus(connection) != CONNECTION_OK)
            error = uri + ": " + PQerrorMessage(connection);
        else
            Exec("SET client_min_messages = warning", {}, nullptr);
    }
    ~TPostgresDatabase() override { PQfinish(connection); }

    bool Exec(const std::string& sql, const std::vector<TSqlValue>& params, std::vector<TSqlRow>* rows) override {
        // '?' becomes $1, $2, ...: the archive's statements hold no '?' of their own.
        std::string text;
        unsigned n = 0;
        // Example: "VALUES (?, ?)" becomes "VALUES ($1, $2)".
        for (char c : sql)
            text += c == '?' ? "$" + std::to_string(++n) : std::string(1, c);
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const TSqlValue& p : params) {
            // Text values go as zero-terminated strings in text format, where libpq ignores
            // lengths. Format 1 sends bytes raw, and there the length counts.
            values.push_back(p.value ? p.value->data() : nullptr);
            lengths.push_back(p.value ? int(p.value->size()) : 0);
            formats.push_back(p.bytes ? 1 : 0);
        }
        // PQexec accepts several statements in one string, as schema steps need, and PQexecParams
        // does not. The final 0 asks for results as text.
        PGresult* result = params.empty() ? PQexec(connection, text.c_str())
                                          : PQexecParams(connection, text.c_str(), int(params.size()), nullptr,
                                                         values.data(), lengths.data(), formats.data(), 0);
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            error = PQerrorMessage(connection);
            // libpq's messages end in a newline; it is trimmed so the message reads inline.
            while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
                error.pop_back();
            PQclear(result);
            return false;
        }
        if (rows && status == PGRES_TUPLES_OK)
            for (int r = 0; r < PQntuples(result); ++r) {
                TSqlRow row;
                for (int c = 0; c < PQnfields(result); ++c) {
                    if (PQgetisnull(result, r, c)) {
                        row.push_back(TSqlValue::Null());
                        continue;
                    }
                    const char* cell = PQgetvalue(result, r, c);
                    // Every other column type keeps PostgreSQL's text form, so integers and
                    // doubles arrive as decimal text.
                    if (PQftype(result, c) == 17) { // bytea, as "\x" and hex digits
                        size_t length = 0;
                        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(cell), &length);
                        row.push_back(TSqlValue::Bytes(std::string(reinterpret_cast<char*>(bytes), length)));
                        PQfreemem(bytes);
                    } else {
                        row.push_back(TSqlValue::Text(std::string(cell, size_t(PQgetlength(result, r, c)))));
                    }
                }
                rows->push_back(std::move(row));
            }
        PQclear(result);
        return true;
    }
    // One writer at a time per archive: the entry ids of a second are handed out in turn.
    bool Begin() override { return Exec("BEGIN", {}, nullptr) && Exec("SELECT pg_advisory_xact_lock(455455)", {}, nullptr); }
    bool Valid() const { return error.empty(); }

private:
    PGconn* connection = nullptr;
};

// Brings the schema up to date, in one transaction.
bool Migrate(TArchiveDatabase& db) {
    std::vector<TSqlRow> rows;
    // Creating schema_version inside the transaction lets a new database and an existing one take
    // the same path.
    if (!db.Begin() || !db.Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)") ||
        !db.Exec("SELECT MAX(version) FROM schema_version", {}, &rows)) {
        db.Rollback();
        return false;
    }
    // MAX over an empty table gives one NULL row, which NumberOr reads as 0. A fresh database
    // therefore runs step 0 and records 1, while one already at 1 runs nothing.
    const size_t version = rows.empty() ? 0 : size_t(rows[0][0].NumberOr(0));
    for (size_t step = version; step < SCHEMA_STEPS.size(); ++step)
        if (!db.Exec(SCHEMA_STEPS[step])) {
            db.Rollback();
            return false;
        }
    // The table keeps a single row, rewritten only when a step ran.
    if (version < SCHEMA_STEPS.size() &&
        (!db.Exec("DELETE FROM schema_version") ||
         !db.Exec("INSERT INTO schema_version (version) VALUES (?)", {TSqlValue::Whole(int64_t(SCHEMA_STEPS.size()))}))) {
        db.Rollback();
        return false;
    }
    return db.Commit();
}

} // namespace

TSqlValue TSqlValue::Number(double number) {
    char text[32];
    // to_chars without a format gives the shortest text that reads back as the same double, so 0.1
    // becomes "0.1"; 32 characters hold any of them.
    const auto r = std::to_chars(text, text + sizeof text, number);
    return {std::string(text, r.ptr), false};
}

double TSqlValue::NumberOr(double otherwise) const {
    if (!value)
        return otherwise;
    double number = 0;
    // Only the error code is checked, so a leading number is enough: "12abc" reads as 12, while
    // "abc" gives otherwise.
    const auto r = std::from_chars(value->data(), value->data() + value->size(), number);
    return r.ec == std::errc() ? number : otherwise;
}

const std::vector<std::string>& ArchiveSchemaSteps() {
    return SCHEMA_STEPS;
}

std::unique_ptr<TArchiveDatabase> TArchiveDatabase::Open(const std::string& url, std::string& error) {
    std::unique_ptr<TArchiveDatabase> db;
    if (url.starts_with("sqlite:")) {
        // The data folder of a new user, made as the archive's other files' folders are.
        std::error_code ec;
        // substr(7) drops "sqlite:". Failures to make the parent folder stay in ec, so the open
        // itself reports a bad path.
        const std::filesystem::path path(url.substr(7));
        if (path.has_parent_path())
            std::filesystem::create_directories(path.parent_path(), ec);
        auto sqlite = std::make_unique<TSqliteDatabase>(url.substr(7));
        if (!sqlite->Valid()) {
            error = sqlite->Error();
            return nullptr;
        }
        db = std::move(sqlite);
    } else if (url.starts_with("postgresql:") || url.starts_with("postgres:")) {
        auto pg = std::make_unique<TPostgresDatabase>(url);
        if (!pg->Valid()) {
            error = pg->Error();
            // libpq's message ends with a newline, trimmed as in Exec.
            while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
                error.pop_back();
            return nullptr;
        }
        db = std::move(pg);
    } else {
        error = url + ": not an archive's place (sqlite:PATH or postgresql://...)";
        return nullptr;
    }
    // No connection is returned unless Migrate succeeded; the message names the full URL, prefix
    // included.
    if (!Migrate(*db)) {
        error = db->Url() + ": the archive's tables cannot be made (" + db->Error() + ")";
        return nullptr;
    }
    return db;
}

} // namespace zq455
