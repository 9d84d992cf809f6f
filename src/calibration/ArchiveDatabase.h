#pragma once
// The archive's database: an SQLite file on one PC, or a PostgreSQL server a line of stations
// shares. One small interface over the two C libraries, enough for the archive's statements:
// '?' placeholders, text, whole numbers and byte strings in and out, transactions. The schema
// is written once and brought up to date on open (the schema_version table counts the steps).
//
// Where: "sqlite:PATH", or a libpq connection URI ("postgresql://user@host/db",
// "postgresql:///db?host=/run/postgresql" for a socket). Passwords come from libpq's password
// and service files (PGPASSFILE, PGSERVICE), never from the command line.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zq455 {

// A parameter or a column: NULL, text (numbers too, as decimal text) or bytes.
struct TSqlValue {
    std::optional<std::string> value; // nullopt: NULL
    bool bytes = false;
    static TSqlValue Null() { return {}; }
    static TSqlValue Text(std::string text) { return {std::move(text), false}; }
    static TSqlValue Number(double number);
    static TSqlValue Whole(int64_t number) { return {std::to_string(number), false}; }
    static TSqlValue Bytes(std::string data) { return {std::move(data), true}; }
    std::string TextOr(const std::string& otherwise = "") const { return value ? *value : otherwise; }
    double NumberOr(double otherwise) const;
};
using TSqlRow = std::vector<TSqlValue>;

class TArchiveDatabase {
public:
    // Opens the database and applies the schema steps it lacks. Null with `error` set (naming
    // the place and why) when it cannot.
    static std::unique_ptr<TArchiveDatabase> Open(const std::string& url, std::string& error);
    virtual ~TArchiveDatabase() = default;

    // Runs one statement ('?' placeholders); the rows it gives go to `rows` when asked.
    // False with Error() set when it failed.
    virtual bool Exec(const std::string& sql, const std::vector<TSqlValue>& params = {},
                      std::vector<TSqlRow>* rows = nullptr) = 0;
    // BEGIN (an exclusive one, so two writers take turns), COMMIT, ROLLBACK.
    virtual bool Begin() = 0;
    bool Commit() { return Exec("COMMIT"); }
    void Rollback() { Exec("ROLLBACK"); }

    const std::string& Error() const { return error; }
    const std::string& Url() const { return url; }
    bool IsPostgres() const { return postgres; }

protected:
    std::string url;
    std::string error;
    bool postgres = false;
};

// The schema's steps, in order; step k takes the database from version k to k + 1.
const std::vector<std::string>& ArchiveSchemaSteps();

} // namespace zq455
