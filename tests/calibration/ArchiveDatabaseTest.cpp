// The archive's database, the same cases on SQLite and on a PostgreSQL server the test starts:
// entries added, updated, found and listed as a sensor's history; a table whose bytes changed
// in the database refused; a folder archive taken in; two writers at once; a server that goes
// away before or after the send.

#include "calibration/ArchiveDatabase.h"
#include "calibration/TableArchive.h"
#include "support/PostgresServer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace zq455;
using zq455::test::TPostgresServer;
using zq455::test::TTempFolder;

namespace {

const std::array<uint16_t, 8> SENSOR_A = {455, 1, 12345, 0, 80, 50, 8, 10};
const std::array<uint16_t, 8> SENSOR_B = {455, 1, 12346, 0, 80, 50, 8, 10};

class ArchiveDatabase : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            server = std::make_unique<TPostgresServer>();
            if (!server->Available())
                GTEST_SKIP() << server->Why();
            url = server->Url();
        } else {
            url = DefaultArchiveUrl(folder.Path() + "data");
        }
    }
    TTableArchive Archive(const std::array<uint16_t, 8>& sensor) const {
        return TTableArchive(folder.Path() + "data", sensor, url);
    }
    TArchiveEntry Added(const std::array<uint16_t, 8>& sensor, const std::string& when, uint16_t mark) {
        TCalibrationState state;
        state.Calibr_Table_Trans[1][2] = mark;
        TArchiveEntry e;
        e.method = "fitted";
        e.edits = {{"x_left", "0"}};
        EXPECT_TRUE(Archive(sensor).Add(state, when, e).Ok());
        return e;
    }
    TTempFolder folder{"archive-db"};
    std::unique_ptr<TPostgresServer> server;
    std::string url;
};

TEST_P(ArchiveDatabase, EntriesTheirHistoryAndTheirTables) {
    TArchiveEntry first = Added(SENSOR_A, "2026-12-01 08:00:00", 11);
    Added(SENSOR_A, "2026-12-01 08:00:00", 12); // the same second: "-2"
    Added(SENSOR_B, "2026-12-02 09:00:00", 13);
    first.delivery = TTableDelivery::Whole;
    first.blocks_sent = 160;
    first.verdict = "pass";
    first.z_field_error_um = 12.5;
    first.stored_at = "2026-12-01 08:05:00";
    ASSERT_TRUE(Archive(SENSOR_A).Update(first).Ok());

    std::vector<TArchiveEntry> entries;
    ASSERT_TRUE(ArchiveHistory(url, "12345", entries).Ok());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].id, "20261201-080000-2");
    EXPECT_EQ(entries[0].verdict, "pass");
    EXPECT_EQ(entries[0].z_field_error_um, 12.5);
    EXPECT_FALSE(entries[0].sent_at.empty());
    EXPECT_FALSE(entries[0].station.empty());
    EXPECT_EQ(entries[0].edits.size(), 1u);
    ASSERT_TRUE(ArchiveHistory(url, "455-12346", entries).Ok());
    EXPECT_EQ(entries.size(), 1u);

    TCalibrationState loaded;
    ASSERT_TRUE(Archive(SENSOR_A).LoadTable("20261201-080000-2", loaded).Ok());
    EXPECT_EQ(loaded.Calibr_Table_Trans[1][2], 12);
    // A table whose bytes changed since it was written is refused, and nothing is loaded.
    std::string error;
    auto db = TArchiveDatabase::Open(url, error);
    ASSERT_TRUE(db) << error;
    ASSERT_TRUE(db->Exec("UPDATE entry_files SET content = ? WHERE id = ? AND name = 'table.bin'",
                         {TSqlValue::Bytes(std::string(1310720, '\1')), TSqlValue::Text(first.id)}));
    TCalibrationState untouched;
    const TCalibrResult refused = Archive(SENSOR_A).LoadTable(first.id, untouched);
    EXPECT_NE(refused.message.find("not the one that was written"), std::string::npos) << refused.message;
    EXPECT_EQ(untouched.Calibr_Table_Trans[0][0], 0);

    // Export and import: the entry as a folder archive, taken into another database whole.
    const std::string out = folder.Path() + "out";
    ASSERT_TRUE(Archive(SENSOR_B).Export("20261202-090000", out).Ok());
    TTempFolder other("archive-import");
    unsigned imported = 0;
    const std::string other_url = DefaultArchiveUrl(other.Path() + "data");
    ASSERT_TRUE(ImportFolderArchive(out, other.Path() + "data", other_url, imported).Ok());
    EXPECT_EQ(imported, 1u);
    ASSERT_TRUE(ImportFolderArchive(out, other.Path() + "data", other_url, imported).Ok());
    EXPECT_EQ(imported, 0u); // not twice
    ASSERT_TRUE(TTableArchive(other.Path() + "data", SENSOR_B, other_url).LoadTable("20261202-090000", loaded).Ok());
    EXPECT_EQ(loaded.Calibr_Table_Trans[1][2], 13);
}

// Two stations add entries of their own sensors at once: every entry is there, none mixed up.
TEST_P(ArchiveDatabase, TwoWritersAtOnceLoseNothing) {
    auto station = [&](const std::array<uint16_t, 8>& sensor, uint16_t first_mark) {
        for (uint16_t k = 0; k < 6; ++k)
            Added(sensor, "2026-12-03 10:00:00", uint16_t(first_mark + k));
    };
    std::thread a(station, SENSOR_A, 100), b(station, SENSOR_B, 200);
    a.join();
    b.join();
    for (const auto& [sensor, mark] : {std::pair{SENSOR_A, 100}, std::pair{SENSOR_B, 200}}) {
        std::vector<TArchiveEntry> entries;
        ASSERT_TRUE(Archive(sensor).List(entries).Ok());
        ASSERT_EQ(entries.size(), 6u);
        std::set<int> marks;
        for (const TArchiveEntry& e : entries) {
            TCalibrationState s;
            ASSERT_TRUE(Archive(sensor).LoadTable(e.id, s).Ok());
            marks.insert(s.Calibr_Table_Trans[1][2] - mark);
        }
        EXPECT_EQ(marks, (std::set<int>{0, 1, 2, 3, 4, 5}));
    }
}

// The server goes away: before the send nothing is archived (and so nothing is sent); after it
// the update fails naming the entry. Back again, the archive holds what it held.
TEST_P(ArchiveDatabase, AServerThatGoesAwaySaysWhatWasNotRecorded) {
    if (!server)
        GTEST_SKIP() << "a file does not go away";
    TArchiveEntry e = Added(SENSOR_A, "2026-12-04 11:00:00", 7);
    server->Stop();
    TCalibrationState state;
    TArchiveEntry refused;
    const TCalibrResult add = Archive(SENSOR_A).Add(state, "2026-12-04 11:01:00", refused);
    EXPECT_FALSE(add.Ok());
    EXPECT_NE(add.message.find("cannot be opened"), std::string::npos) << add.message;
    e.delivery = TTableDelivery::Whole;
    const TCalibrResult update = Archive(SENSOR_A).Update(e);
    EXPECT_FALSE(update.Ok());
    ASSERT_TRUE(server->Start());
    std::vector<TArchiveEntry> entries;
    ASSERT_TRUE(Archive(SENSOR_A).List(entries).Ok());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].delivery, TTableDelivery::NotSent);
}

INSTANTIATE_TEST_SUITE_P(Engines, ArchiveDatabase, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

} // namespace
