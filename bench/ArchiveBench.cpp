// The archive's database on SQLite and on a PostgreSQL server over a Unix socket (started for
// the run, as the tests start theirs): adding an entry with its files (the 1.3 MB table and the
// 0.64 MB run), one later update (the verdict and the check's report), and the history of a
// sensor with 1 000 entries.
//   build/bench/bench_archive

#include "calibration/ArchiveDatabase.h"
#include "calibration/TableArchive.h"
#include "support/PostgresServer.h"

#include <benchmark/benchmark.h>

#include <fstream>

using namespace zq455;

namespace {

const std::array<uint16_t, 8> SENSOR = {455, 1, 12345, 0, 80, 50, 8, 10};

struct TPlace {
    test::TTempFolder folder{"bench-archive"};
    std::unique_ptr<test::TPostgresServer> server;
    std::string url;
    explicit TPlace(bool postgres) {
        if (postgres) {
            server = std::make_unique<test::TPostgresServer>();
            url = server->Url();
        } else {
            url = DefaultArchiveUrl(folder.Path() + "data");
        }
    }
};

void AddThenUpdate(benchmark::State& run, bool postgres) {
    TPlace place(postgres);
    if (place.url.empty()) {
        run.SkipWithError("no PostgreSQL server here");
        return;
    }
    TTableArchive archive(place.folder.Path() + "data", SENSOR, place.url);
    TCalibrationState state;
    unsigned n = 0;
    for (auto _ : run) {
        TArchiveEntry e;
        const std::string when = "2026-12-13 10:" + std::to_string(10 + n / 60) + ":" + std::to_string(10 + n % 60 % 50);
        ++n;
        if (!archive.Add(state, when, e).Ok()) {
            run.SkipWithError("add failed");
            return;
        }
        std::ofstream(archive.EntryFile(e.id, ARCHIVE_REPORT_FILE)) << std::string(2000, 'r');
        e.verdict = "pass";
        e.report = ARCHIVE_REPORT_FILE;
        if (!archive.Update(e).Ok()) {
            run.SkipWithError("update failed");
            return;
        }
    }
}

void History(benchmark::State& run, bool postgres) {
    TPlace place(postgres);
    if (place.url.empty()) {
        run.SkipWithError("no PostgreSQL server here");
        return;
    }
    // 1 000 entries of one sensor, written straight into the tables (their files do not count).
    std::string error;
    auto db = TArchiveDatabase::Open(place.url, error);
    db->Begin();
    for (int k = 0; k < 1000; ++k)
        db->Exec("INSERT INTO entries VALUES ('455-12345', ?, 455, 12345, 'line-3', 'op', ?, 'fitted', '{}', 500, "
                 "'whole', 160, '', 'pass', 12.5, '', 'check.json', '', '', '', '')",
                 {TSqlValue::Text("2026" + std::to_string(100000 + k)), TSqlValue::Text("2026-01-01 " + std::to_string(k))});
    db->Commit();
    std::vector<TArchiveEntry> entries;
    for (auto _ : run) {
        ArchiveHistory(place.url, "12345", entries);
        benchmark::DoNotOptimize(entries.data());
    }
    if (entries.size() != 1000)
        run.SkipWithError("the history lost entries");
}

} // namespace

BENCHMARK_CAPTURE(AddThenUpdate, sqlite, false)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK_CAPTURE(AddThenUpdate, postgresql, true)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK_CAPTURE(History, sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(History, postgresql, true)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
