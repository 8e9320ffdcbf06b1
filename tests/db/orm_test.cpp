/*
 * Exercises the record-mapping helpers against a real SQLite database in a temporary directory.
 * The fixture opens a new database through db::Init for each test, so the tables already exist and
 * keys start at 1. Tests tend to write through the helpers and look at the result with plain SQL,
 * or plant a row with plain SQL and read it through the helpers, so that a mistake made the same
 * way in both directions still shows. Several tests also alter a row with SQL between two helper
 * calls, to stand for another writer. Exact error texts are part of what is checked, SQLite's own
 * included.
 */
#include "db/orm.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "db/init.h"
#include "db_test_util.h"
#include "model/inventory.h"
#include "model/monitoring.h"
#include "model/settings.h"
#include "model/topology.h"

namespace {

using model::Device;

// googletest builds a new fixture object per test, so rows, keys and the directory are not shared
// between tests.
class OrmTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so tests may dereference db_ without
  // checking it.
  void SetUp() override {
    auto db = db::Init(dir_.path());
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
  }

  // Fills the fields that the tests compare later, such as Status "Online" and Name "dev-" plus
  // the node id. The name is built from d.NodeID because node_id has already been moved from. ID
  // and the times stay zero, which leaves them for Create to fill.
  Device NewDevice(std::string node_id) {
    Device d;
    d.NodeID = std::move(node_id);
    d.Name = "dev-" + d.NodeID;
    d.Type = "master";
    d.BoardType = "board_2.0_mesh";
    d.IP = "127.0.0.2";
    d.Status = "Online";
    return d;
  }

  // Inserts a device whose record the test does not need afterwards. The assertion returns from
  // this helper alone, so the calling test goes on after a failure here.
  void Add(std::string node_id) {
    Device d = NewDevice(std::move(node_id));
    ASSERT_TRUE(db::Create(*db_, d));
  }

  // Returns the first column of the first row, past the record mapping and its hiding of
  // soft-deleted rows. It uses EXPECT since ASSERT needs a function returning void. A failed query
  // or an empty result gives a default Value, so a query meant to prove something about a row has
  // to match one.
  db::Value Raw(const std::string& sql, db::Params args = {}) {
    auto rows = db_->Query(sql, args);
    EXPECT_TRUE(rows) << rows.error().message();
    if (!rows || rows->empty()) return db::Value();
    return rows->rows[0][0];
  }

  // Declared before db_ on purpose of order: members are destroyed in reverse, so the database
  // reference is dropped before the directory object goes.
  dbtest::TempDir dir_;
  std::shared_ptr<db::Database> db_;
};

TEST_F(OrmTest, CreateLetsTheStoreChooseTheKeyAndSetsTimes) {
  Device d = NewDevice("n1");
  // Taken before the insert as a lower bound. The check below is "not before" instead of "after",
  // since both readings of the clock may be equal.
  const core::Time before = core::Time::Now();
  ASSERT_TRUE(db::Create(*db_, d));
  // The key is written back into the record. The SQL below relies on this first row having id 1.
  EXPECT_EQ(d.ID, 1u);
  EXPECT_FALSE(d.CreatedAt.IsZero());
  EXPECT_FALSE(d.CreatedAt.Before(before));
  EXPECT_TRUE(d.CreatedAt.Equal(d.UpdatedAt));
  // A never-set time is the zero time text, an absent optional time NULL.
  EXPECT_EQ(Raw("SELECT last_seen FROM devices WHERE id = 1").text_value(),
            "0001-01-01 00:00:00+00:00");
  EXPECT_TRUE(Raw("SELECT deleted_at FROM devices WHERE id = 1").is_null());

  // A key that is already set is kept: the row is found under 40, not under the next free key 2.
  Device explicit_key = NewDevice("n2");
  explicit_key.ID = 40;
  ASSERT_TRUE(db::Create(*db_, explicit_key));
  EXPECT_EQ(Raw("SELECT count(*) FROM devices WHERE id = 40").int_value(), 1);
}

TEST_F(OrmTest, StoredTimeTextAndItsReadingKeepTheOffset) {
  Device d = NewDevice("n1");
  // The last two arguments are nanoseconds and the offset in seconds: 500000000 is stored as ".5"
  // without trailing zeros, and 8 * 3600 as "+08:00".
  d.LastSeen = core::Time::FromCivil(2025, 1, 31, 8, 5, 9, 500000000, 8 * 3600);
  // A creation time set beforehand survives Create, which fills in the current time just for a
  // zero one.
  d.CreatedAt = core::Time::FromCivil(2025, 1, 31, 0, 0, 0, 0, 0);
  ASSERT_TRUE(db::Create(*db_, d));
  EXPECT_EQ(Raw("SELECT last_seen FROM devices").text_value(), "2025-01-31 08:05:09.5+08:00");
  EXPECT_EQ(Raw("SELECT created_at FROM devices").text_value(), "2025-01-31 00:00:00+00:00");

  auto back = db::First<Device>(*db_, "node_id = ?", {"n1"});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->LastSeen.Equal(d.LastSeen));
  // The offset is checked besides the instant, because a reading turned into UTC could name the
  // same moment and still lose the +08:00.
  EXPECT_EQ(back->LastSeen.OffsetSeconds(), 8 * 3600);
  EXPECT_EQ(core::FormatStoredTime(back->LastSeen), "2025-01-31 08:05:09.5+08:00");
}

TEST_F(OrmTest, StoredTimesOfOtherFormsReadBack) {
  Add("n1");
  struct Case {
    db::Value stored;
    core::Time want;
  };
  const core::Time instant = core::Time::FromUnix(1700000000);
  // An integer is read as seconds or milliseconds by its size, so 1700000000 and 1700000000000
  // give the same instant. Text without a zone reads the same as text ending in Z. Unreadable text
  // and NULL both give the zero time and do not fail the read.
  const Case cases[] = {
      {db::Value(int64_t{1700000000}), instant},
      {db::Value(int64_t{1700000000000}), instant},
      {db::Value("2025-01-31T08:05:09Z"), core::Time::FromCivil(2025, 1, 31, 8, 5, 9)},
      {db::Value("2025-01-31 08:05:09"), core::Time::FromCivil(2025, 1, 31, 8, 5, 9)},
      {db::Value("not a time"), core::Time()},
      {db::Value(), core::Time()},
  };
  for (const Case& c : cases) {
    // Plain SQL puts the raw value in the column, which the typed LastSeen field could not
    // express. The table holds one row, so no condition is needed.
    ASSERT_TRUE(db_->Exec("UPDATE devices SET last_seen = ?", {c.stored}));
    auto d = db::First<Device>(*db_);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_TRUE(d->LastSeen.Equal(c.want)) << core::FormatStoredTime(d->LastSeen);
  }
}

TEST_F(OrmTest, DeclaredDefaultsReplaceZeroValuesOnInsertOnly) {
  // Only MonitorNodeID is set. Create puts the declared defaults into the record as well as the
  // row, so the two are checked separately. As false and 0 count as unset on insert, a caller
  // cannot create a row with ReportChannel1Only false in one step; it takes a Save afterwards.
  model::RadioQualityMonitorConfig cfg;
  cfg.MonitorNodeID = 9;
  ASSERT_TRUE(db::Create(*db_, cfg));
  EXPECT_TRUE(cfg.ReportPrimaryCellOnly);
  EXPECT_TRUE(cfg.ReportChannel1Only);
  EXPECT_EQ(cfg.MonitorInterval, 5);
  auto stored = db::First<model::RadioQualityMonitorConfig>(*db_, "monitor_node_id = ?", {9});
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->ReportPrimaryCellOnly);
  EXPECT_TRUE(stored->ReportChannel1Only);
  // A flag without a true default stays false, which shows that the defaults belong to single
  // fields and not to the type bool.
  EXPECT_FALSE(stored->Enabled);
  EXPECT_EQ(stored->MonitorInterval, 5);

  // An update writes the value given, false included.
  stored->ReportChannel1Only = false;
  ASSERT_TRUE(db::Save(*db_, *stored));
  EXPECT_EQ(Raw("SELECT report_channel1_only FROM radio_quality_monitor_configs").int_value(), 0);

  model::DeviceLink link{.SourceDeviceID = 1, .TargetDeviceID = 2};
  ASSERT_TRUE(db::Create(*db_, link));
  EXPECT_EQ(Raw("SELECT status FROM device_links").text_value(), "active");
  model::AlarmRetentionConfig retention;
  ASSERT_TRUE(db::Create(*db_, retention));
  EXPECT_EQ(Raw("SELECT retention_days FROM alarm_retention_configs").int_value(), 100);
  model::RadioQualityAlarm alarm{.MonitorNodeID = 1, .TargetNodeIP = "127.0.0.5"};
  ASSERT_TRUE(db::Create(*db_, alarm));
  // Joining both columns checks two defaults in one query: "active" and 0 give "active0". A NULL
  // in either would make the whole result NULL.
  EXPECT_EQ(Raw("SELECT status || is_pushed FROM radio_quality_alarms").text_value(), "active0");
  EXPECT_TRUE(Raw("SELECT pushed_at FROM radio_quality_alarms").is_null());
}

TEST_F(OrmTest, FlagsReadTrueWhenGreaterThanZero) {
  model::RadioQualityMonitorConfig cfg{.MonitorNodeID = 1};
  ASSERT_TRUE(db::Create(*db_, cfg));
  // The first pair is spelled out to fix the element type, which the bare braces after it then
  // take. The values 2 and -1 tell "greater than zero" apart from both "equal to 1" and "not
  // zero".
  for (auto [stored, want] : {std::pair{2, true}, {1, true}, {0, false}, {-1, false}}) {
    ASSERT_TRUE(db_->Exec("UPDATE radio_quality_monitor_configs SET enabled = ?", {stored}));
    auto back = db::First<model::RadioQualityMonitorConfig>(*db_);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Enabled, want) << stored;
  }
}

TEST_F(OrmTest, FirstTakesTheLowestKeyOrFailsWithRecordNotFound) {
  // Inserted as c, a, b, so the keys 1, 2, 3 follow neither the alphabet nor its reverse.
  for (const char* n : {"c", "a", "b"}) {
    Device d = NewDevice(n);
    d.BoardType = "board_1.0_star";
    ASSERT_TRUE(db::Create(*db_, d));
  }
  // Moves c from key 1 to 11. The lowest key is now 2, held by a, although c was inserted first.
  ASSERT_TRUE(db_->Exec("UPDATE devices SET id = id + 10 WHERE node_id = 'c'"));
  auto first = db::First<Device>(*db_, "board_type = ?", {"board_1.0_star"});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->NodeID, "a");
  // Rows that tie on the caller's order come lowest key first, whatever
  // order the query plan reads them in (here node_id's index: a, b, c).
  ASSERT_TRUE(db_->Exec("UPDATE devices SET id = id + 20 WHERE node_id = 'a'"));
  // The keys are now b 3, c 11 and a 22, and all three have status "Online". The order given
  // decides nothing, so b wins by its key, while the index would have delivered a first.
  auto tied = db::First<Device>(
      *db_, {.where = "node_id IN (?, ?, ?)", .args = {"a", "b", "c"}, .order = "status DESC"});
  ASSERT_TRUE(tied) << tied.error().message();
  EXPECT_EQ(tied->NodeID, "b");
  // Without a tie the caller's order rules: c comes first with key 11 although b has key 3.
  auto ordered = db::First<Device>(*db_, {.order = "node_id DESC"});
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->NodeID, "c");

  // A failed First writes a log line to standard output. It must show the condition with its
  // placeholder but not the bound value, so that arguments do not leak into logs.
  testing::internal::CaptureStdout();
  auto none = db::First<Device>(*db_, "node_id = ?", {"secret-node"});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "record not found");
  EXPECT_TRUE(none.error().IsNotFound());
  EXPECT_NE(out.find("record not found"), std::string::npos);
  EXPECT_NE(out.find("node_id = ?"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret-node"), std::string::npos) << out;

  // Having no rows is a success with an empty list for Find, whereas First reports it as an error.
  auto empty = db::Find<Device>(*db_, "node_id = ?", {"zzz"});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(OrmTest, SoftDeleteHidesRowsFromQueriesCountsAndUpdates) {
  Device a = NewDevice("a");
  Device b = NewDevice("b");
  ASSERT_TRUE(db::Create(*db_, a));
  ASSERT_TRUE(db::Create(*db_, b));
  // Device has a deleted_at column, so Delete fills that in and leaves the row in place. The
  // result is the number of rows marked.
  auto deleted = db::Delete<Device>(*db_, "node_id = ?", {"a"});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 1);
  EXPECT_FALSE(Raw("SELECT deleted_at FROM devices WHERE node_id = 'a'").is_null());

  EXPECT_FALSE(db::First<Device>(*db_, "node_id = ?", {"a"}));
  EXPECT_EQ(db::Count<Device>(*db_).value(), 1);
  EXPECT_EQ(db::Find<Device>(*db_).value().size(), 1u);
  // Unscoped drops the deleted_at filter, so the marked row is returned together with its deletion
  // time.
  auto unscoped = db::Find<Device>(*db_, {.unscoped = true});
  ASSERT_TRUE(unscoped);
  ASSERT_EQ(unscoped->size(), 2u);
  EXPECT_TRUE(unscoped->at(0).DeletedAt.has_value());
  // A hidden row counts as no match: the update and the second delete both succeed with 0 rows. A
  // caller who needs to know whether the row was there must look at the count.
  auto updated = db::UpdateColumns<Device>(*db_, {.where = "node_id = ?", .args = {"a"}},
                                           {{"status", "Offline"}});
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, 0);
  EXPECT_EQ(db::Delete<Device>(*db_, "node_id = ?", {"a"}).value(), 0);

  // The unique index still holds the deleted row.
  Device again = NewDevice("a");
  auto dup = db::Create(*db_, again);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: devices.node_id");

  // Unscoped delete removes rows for good.
  EXPECT_EQ(
      db::Delete<Device>(*db_, {.where = "node_id = ?", .args = {"a"}, .unscoped = true}).value(),
      1);
  // What remains is b. The refused insert of a second "a" left nothing behind.
  EXPECT_EQ(Raw("SELECT count(*) FROM devices").int_value(), 1);
}

TEST_F(OrmTest, TablesWithoutDeletedAtLoseTheirRows) {
  model::DeviceLog log{.DeviceID = 3, .Type = "command", .Message = "m", .Level = "info"};
  ASSERT_TRUE(db::Create(*db_, log));
  EXPECT_EQ(db::Delete<model::DeviceLog>(*db_, "device_id = ?", {3}).value(), 1);
  // The plain count would include a row that was merely marked, so 0 proves that the row is gone.
  EXPECT_EQ(Raw("SELECT count(*) FROM device_logs").int_value(), 0);
}

TEST_F(OrmTest, UpdatesAndDeletesWithoutConditionAreRefused) {
  Add("a");
  // An empty query would reach the whole table, so Delete, UpdateColumns and UpdateTable return an
  // error before changing anything.
  auto del = db::Delete<Device>(*db_, db::Query{});
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message(), "WHERE conditions required");
  auto upd = db::UpdateColumns<Device>(*db_, {}, {{"status", "x"}});
  ASSERT_FALSE(upd);
  EXPECT_EQ(upd.error().message(), "WHERE conditions required");
  EXPECT_FALSE(db::UpdateTable(*db_, "wireless_configs_2_0_mesh", {}, {{"ssid", "x"}}));
  // One row that is both undeleted and still "Online" shows that neither the refused delete nor
  // the refused update took effect.
  EXPECT_EQ(Raw("SELECT count(*) FROM devices WHERE deleted_at IS NULL AND status = 'Online'")
                .int_value(),
            1);
}

TEST_F(OrmTest, UpdateFromAMapWritesExactlyItsKeys) {
  Device d = NewDevice("a");
  d.Location = "roof";
  ASSERT_TRUE(db::Create(*db_, d));
  // Changes the row behind the record's back, so d now holds an old name. The old updated_at makes
  // it visible later whether the update refreshed it.
  ASSERT_TRUE(db_->Exec(
      "UPDATE devices SET updated_at = '2000-01-01 00:00:00+00:00', name = 'renamed elsewhere'"));
  const core::Time seen = core::Time::FromCivil(2025, 2, 1, 10, 0, 0, 0, 3600);
  // Just the listed columns are written, with updated_at added by the helper. The stale name in d
  // plays no part, which makes this the choice when other writers may touch the same row. A zero
  // such as snr 0.0 may be listed too, unlike with UpdateNonZero.
  auto n = db::UpdateColumns<Device>(*db_, {.where = "id = ?", .args = {d.ID}},
                                     {{"status", "Offline"}, {"last_seen", seen}, {"snr", 0.0}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  auto back = db::First<Device>(*db_, "id = ?", {d.ID});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Status, "Offline");
  EXPECT_EQ(back->Name, "renamed elsewhere");  // not written
  EXPECT_EQ(back->Location, "roof");
  EXPECT_EQ(Raw("SELECT last_seen FROM devices").text_value(), "2025-02-01 10:00:00+01:00");
  EXPECT_NE(Raw("SELECT updated_at FROM devices").text_value(), "2000-01-01 00:00:00+00:00");

  // Names from outside are quoted: an unknown one is SQLite's own error.
  auto bogus = db::UpdateColumns<Device>(*db_, {.where = "id = ?", .args = {d.ID}},
                                         {{"status` = 'x', `name", "y"}});
  ASSERT_FALSE(bogus);
  EXPECT_EQ(bogus.error().message(), "no such column: status` = 'x', `name");
}

TEST_F(OrmTest, UpdateFromARecordSkipsZeroFields) {
  model::SecurityConfig sc{.DeviceID = 4, .EncryptionAlgorithm = 2, .EncryptionKey = "k1"};
  ASSERT_TRUE(db::Create(*db_, sc));
  // The zero algorithm is left out of the update, so the stored 2 stays while the key changes to
  // "k2". Setting a column to zero needs UpdateColumns or Save.
  model::SecurityConfig change{.DeviceID = 4, .EncryptionAlgorithm = 0, .EncryptionKey = "k2"};
  auto n = db::UpdateNonZero(*db_, {.where = "device_id = ?", .args = {4}}, change);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  auto back = db::First<model::SecurityConfig>(*db_, "device_id = ?", {4});
  EXPECT_EQ(back->EncryptionAlgorithm, 2);
  EXPECT_EQ(back->EncryptionKey, "k2");
  // No row has device_id 5. The result is 0 rows and no insert, in contrast to Save.
  model::SecurityConfig other{.DeviceID = 5, .EncryptionAlgorithm = 1};
  EXPECT_EQ(db::UpdateNonZero(*db_, {.where = "device_id = ?", .args = {5}}, other).value(), 0);
}

TEST_F(OrmTest, SaveIsAnUpsertWritingEveryColumn) {
  Device d = NewDevice("a");
  d.Location = "roof";
  ASSERT_TRUE(db::Save(*db_, d));  // zero key: insert
  EXPECT_EQ(d.ID, 1u);
  const std::string created = Raw("SELECT created_at FROM devices").text_value();

  // Whole-row save: every column as the record holds it, updated_at now.
  ASSERT_TRUE(db_->Exec("UPDATE devices SET updated_at = '2000-01-01 00:00:00+00:00', snr = 7"));
  d.Status = "Offline";
  ASSERT_TRUE(db::Save(*db_, d));
  auto back = db::First<Device>(*db_, "id = ?", {d.ID});
  EXPECT_EQ(back->Status, "Offline");
  EXPECT_EQ(back->SNR, 0.0);  // the record's value replaced the concurrent one
  EXPECT_EQ(Raw("SELECT created_at FROM devices").text_value(), created);
  EXPECT_NE(Raw("SELECT updated_at FROM devices").text_value(), "2000-01-01 00:00:00+00:00");

  // A key without a row is inserted under that key.
  Device other = NewDevice("b");
  // A nonzero key alone does not mean that the row exists: Save finds none under 77, inserts it
  // there and sets the creation time.
  other.ID = 77;
  ASSERT_TRUE(db::Save(*db_, other));
  EXPECT_EQ(Raw("SELECT node_id FROM devices WHERE id = 77").text_value(), "b");
  EXPECT_FALSE(other.CreatedAt.IsZero());
}

TEST_F(OrmTest, SaveOfASoftDeletedKeyReplacesTheDeletedRow) {
  Device d = NewDevice("a");
  ASSERT_TRUE(db::Create(*db_, d));
  const std::string created = Raw("SELECT created_at FROM devices").text_value();
  // Deletes by condition, so d itself is not touched and its DeletedAt stays empty. The Save below
  // writes that empty value, which turns the column back to NULL.
  ASSERT_TRUE(db::Delete<Device>(*db_, "id = ?", {d.ID}));
  d.Name = "back again";
  ASSERT_TRUE(db::Save(*db_, d));
  // The deleted row is hidden from scoped updates, yet Save must reuse it and not add another. The
  // creation time survives because d still carries it from Create.
  EXPECT_EQ(Raw("SELECT count(*) FROM devices").int_value(), 1);
  EXPECT_TRUE(Raw("SELECT deleted_at FROM devices").is_null());
  EXPECT_EQ(Raw("SELECT name FROM devices").text_value(), "back again");
  EXPECT_EQ(Raw("SELECT created_at FROM devices").text_value(), created);
}

TEST_F(OrmTest, RecordsKeyedByTheDeviceUpsertByThatKey) {
  // The key is DeviceID, which the caller sets, so even the first Save starts with a nonzero key
  // and has to insert. The second finds row 12 and updates it, writing false as 0.
  model::SystemConfig sys{.DeviceID = 12, .Timezone = "UTC", .AutoUpdate = true};
  ASSERT_TRUE(db::Save(*db_, sys));
  sys.Timezone = "UTC+8";
  sys.AutoUpdate = false;
  ASSERT_TRUE(db::Save(*db_, sys));
  auto rows = db_->Query("SELECT device_id, timezone, auto_update FROM system_configs");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->rows[0][0].int_value(), 12);
  EXPECT_EQ(rows->rows[0][1].text_value(), "UTC+8");
  EXPECT_EQ(rows->rows[0][2].int_value(), 0);
}

TEST_F(OrmTest, PerBoardTablesAreReachedByOverride) {
  model::DeviceConfig row{
      .DeviceID = 3, .Category = "wireless", .Key = "bandwidth", .Value = "20M", .Type = "string"};
  // The last argument replaces the table that belongs to the type. The base table staying empty
  // shows that the row went to the override alone.
  ASSERT_TRUE(db::Create(*db_, row, "device_configs_2_0_mesh"));
  EXPECT_EQ(Raw("SELECT count(*) FROM device_configs").int_value(), 0);
  auto found =
      db::First<model::DeviceConfig>(*db_, {.where = "device_id = ? AND category = ? AND key = ?",
                                            .args = {3, "wireless", "bandwidth"},
                                            .table = "device_configs_2_0_mesh"});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->Value, "20M");
  found->Value = "10M";
  // The override is not remembered by the record that was read, so it has to be passed again here.
  ASSERT_TRUE(db::Save(*db_, *found, "device_configs_2_0_mesh"));
  EXPECT_EQ(Raw("SELECT value FROM device_configs_2_0_mesh").text_value(), "10M");

  // A table name cannot be bound as a parameter, so it is checked against known names before it
  // becomes part of the SQL. The error is the helper's own and not one from SQLite.
  auto refused = db::Find<model::DeviceConfig>(*db_, {.table = "users; DROP TABLE users"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("unknown table"), std::string::npos);

  // The per-board wireless tables lack sub_band_range: an insert names it and
  // fails with SQLite's text, a read leaves it empty.
  model::WirelessConfig wc{.DeviceID = 3, .SSID = "net"};
  auto insert = db::Create(*db_, wc, "wireless_configs_2_0_mesh");
  ASSERT_FALSE(insert);
  EXPECT_EQ(insert.error().message(),
            "table wireless_configs_2_0_mesh has no column named sub_band_range");
  // Create cannot insert a WirelessConfig here, so the row is planted with SQL that names existing
  // columns.
  ASSERT_TRUE(db_->Exec(
      "INSERT INTO wireless_configs_2_0_mesh (device_id, ssid, hidden_ssid) VALUES (3, 'net', 1)"));
  auto wread = db::First<model::WirelessConfig>(
      *db_, {.where = "device_id = ?", .args = {3}, .table = "wireless_configs_2_0_mesh"});
  ASSERT_TRUE(wread) << wread.error().message();
  EXPECT_EQ(wread->SSID, "net");
  EXPECT_TRUE(wread->HiddenSSID);
  // One unknown column fails the whole statement, so the valid ssid in the same map is not written
  // either.
  auto bad_column =
      db::UpdateTable(*db_, "wireless_configs_2_0_mesh", {.where = "device_id = ?", .args = {3}},
                      {{"ssid", "x"}, {"sub_band_range", "1-2"}});
  ASSERT_FALSE(bad_column);
  EXPECT_EQ(bad_column.error().message(), "no such column: sub_band_range");
  EXPECT_EQ(db::UpdateTable(*db_, "wireless_configs_2_0_mesh",
                            {.where = "device_id = ?", .args = {3}}, {{"ssid", "renamed"}})
                .value(),
            1);
}

TEST_F(OrmTest, MatchNonZeroComparesEveryNonZeroField) {
  model::DeviceLink a{.SourceDeviceID = 1, .TargetDeviceID = 2, .SNR = 5};
  ASSERT_TRUE(db::Create(*db_, a));
  // The probe leaves out ID, Status and SNR. Being zero or empty they add no condition, so the
  // link matches although its stored row has values there. With SNR 6 against the stored 5 it no
  // longer does. A zero can therefore not be searched for this way.
  model::DeviceLink probe{.SourceDeviceID = 1, .TargetDeviceID = 2};
  EXPECT_EQ(db::Count<model::DeviceLink>(*db_, db::MatchNonZero(probe)).value(), 1);
  probe.SNR = 6;
  EXPECT_EQ(db::Count<model::DeviceLink>(*db_, db::MatchNonZero(probe)).value(), 0);
}

TEST_F(OrmTest, HelpersRunInsideATransaction) {
  // The helpers take a transaction in place of the database. First, run on tx, sees the row not
  // yet committed. Returning a failure rolls everything back, and its message reaches the caller
  // unchanged.
  auto status = db_->Transaction([&](db::Tx& tx) -> core::Status {
    Device d = NewDevice("in-tx");
    if (auto s = db::Create(tx, d); !s) return s;
    if (auto s = db::Save(tx, d); !s) return s;  // a savepoint inside
    auto seen = db::First<Device>(tx, "node_id = ?", {"in-tx"});
    if (!seen) return core::Fail(seen.error());
    return core::Fail("abandon");
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "abandon");
  // Counted outside the transaction: neither the insert nor the nested save has survived.
  EXPECT_EQ(db::Count<Device>(*db_).value(), 0);
}

// Several report fields have a column name and a JSON key that differ from
// each other; a stored row must come back under the JSON keys.
TEST_F(OrmTest, StoredReportRowShowsItsRenamedKeys) {
  // The numbers from port_index to dl_total_tbs_grnti all differ, so two swapped columns would
  // show in the JSON.
  ASSERT_TRUE(db_->Exec(
      "INSERT INTO drpr_messages (device_id, timestamp, port_index, cell_index, earfcn, cell_id, "
      "rssi, pathloss, rsrp, rsrq, ul_earfcn, snr, distance, tx_power, dl_throughput, "
      "ul_throughput, dlsch_error, dlsch_error_per, mcs, rb_num, wide_cqi, max_snr, min_snr, "
      "dl_total_tbs_grnti, ip_address, raw_message, created_at, updated_at) VALUES (9, "
      "'2025-01-31 08:05:09.5+08:00', 2, 3, 38950, 4, '-71', 5, '-90', '-11', 'NA', '17', 6, "
      "'23', 7, 8, 9, 10, 11, 12, 13, '20', '-3', 14, '127.0.0.9', '^DRPR: 2,3', "
      "'2025-02-01 00:00:00+00:00', '2025-02-01 00:00:01+00:00')"));
  auto m = db::First<model::DRPRMessage>(*db_);
  ASSERT_TRUE(m) << m.error().message();
  // The whole text is compared, so key order counts too. Take care with the error pair: column
  // dlsch_error (9) becomes "dlsch_tb_error_per", while column dlsch_error_per (10) becomes
  // "dlsch_tb_error_per_total". A time at offset zero is written with Z, others keep their offset.
  EXPECT_EQ(core::json::Write(model::ToJSON(*m)),
            R"({"id":1,"device_id":9,"timestamp":"2025-01-31T08:05:09.5+08:00","index":2,)"
            R"("cell_index":3,"earfcn":38950,"cell_id":4,"rssi":"-71","pathloss":5,"rsrp":"-90",)"
            R"("rsrq":"-11","ul_earfcn":"NA","snr":"17","distance":6,"tx_power":"23",)"
            R"("dl_throughput_total_tbs":7,"ul_throughput_total_tbs":8,"dlsch_tb_error_per":9,)"
            R"("dlsch_tb_error_per_total":10,"mcs":11,"rb_num":12,"wide_cqi":13,"max_snr":"20",)"
            R"("min_snr":"-3","dl_total_tbs_g_rnti":14,"ip_address":"127.0.0.9",)"
            R"("raw_message":"^DRPR: 2,3","created_at":"2025-02-01T00:00:00Z",)"
            R"("updated_at":"2025-02-01T00:00:01Z"})");

  // Written through the mapping, the renamed fields land in their columns.
  model::DRPRMessage w;
  w.DeviceID = 9;
  // The values run from 21 to 26 in the order of the SELECT below, so column i must hold 21 + i. A
  // new field needs its place in both lists.
  w.Index = 21;
  w.DlThroughput = 22;
  w.UlThroughput = 23;
  w.DlschError = 24;
  w.DlschErrorPer = 25;
  w.DlTotalTbsGrnti = 26;
  ASSERT_TRUE(db::Create(*db_, w));
  auto rows = db_->Query(
      "SELECT port_index, dl_throughput, ul_throughput, dlsch_error, dlsch_error_per, "
      "dl_total_tbs_grnti FROM drpr_messages WHERE id = ?",
      {w.ID});
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rows->rows[0][i].int_value(), 21 + i) << i;
}

TEST_F(OrmTest, FindHonoursOrderLimitAndOffset) {
  for (const char* n : {"a", "b", "c", "d"}) Add(n);
  // By falling key the rows are d, c, b, a. Skipping one and taking two leaves c and b.
  auto page = db::Find<Device>(*db_, {.order = "id DESC", .limit = 2, .offset = 1});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ(page->at(0).NodeID, "c");
  EXPECT_EQ(page->at(1).NodeID, "b");
  // A limit of 0 is a real limit and gives no rows, while -1 means no limit.
  EXPECT_TRUE(db::Find<Device>(*db_, {.limit = 0}).value().empty());
  EXPECT_EQ(db::Find<Device>(*db_, {.limit = -1}).value().size(), 4u);
}

TEST_F(OrmTest, ForEachReadsWhatFindReadsAndStopsAtARowThatDoesNotScan) {
  for (const char* n : {"a", "b", "c", "d"}) Add(n);
  ASSERT_TRUE(db::Delete<Device>(*db_, "node_id = ?", {"b"}));  // soft: left out of both
  // The same query goes to ForEach and Find. With b deleted, falling keys give d, c, a, and the
  // limit keeps d and c.
  const db::Query q{.order = "id DESC", .limit = 2};
  std::vector<std::string> seen;
  ASSERT_TRUE(db::ForEach<Device>(*db_, q, [&](const Device& d) -> core::Status {
    seen.push_back(d.NodeID);
    return {};
  }));
  auto listed = db::Find<Device>(*db_, q);
  ASSERT_TRUE(listed);
  std::vector<std::string> found;
  for (const Device& d : *listed) found.push_back(d.NodeID);
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "c"}));
  EXPECT_EQ(seen, found);

  // Puts text that is not a number into a numeric field of the middle row, so that reading fails
  // partway.
  ASSERT_TRUE(db_->Exec("UPDATE devices SET airtime = 'many' WHERE node_id = 'c'"));
  seen.clear();
  // The callback has already run for a when c fails to scan, and d is not reached. A caller must
  // be ready for an error after some rows were handled, whereas Find returns the error and no
  // list.
  auto read = db::ForEach<Device>(*db_, {}, [&](const Device& d) -> core::Status {
    seen.push_back(d.NodeID);
    return {};
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), db::Find<Device>(*db_).error().message());
  EXPECT_TRUE(read.error().message().starts_with("sql: Scan error on column airtime: ")) << read.error().message();
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
}

}  // namespace

TEST_F(OrmTest, JoinedInsertsStoreTheSameRowsInOrderInFewerStatements) {
  // Five devices, an update between the second and third, and a cap of two
  // rows: [a b] [update] [c d] [e].
  std::vector<db::Statement> statements;
  for (const char* n : {"a", "b", "c", "d", "e"}) {
    Device d = NewDevice(n);
    statements.push_back(db::CreateStatement(d).value());
    // The view compares characters; comparing the bare pointers would not.
    if (std::string_view(n) == "b") {
      statements.push_back({"UPDATE devices SET name = 'renamed' WHERE node_id = ?", {db::Value("a")}});
    }
  }
  // Six statements become four. The update ends the first run, since joining c to a and b would
  // move an insert across it. The cap of 2 then keeps e out of the statement for c and d.
  const db::StatementGroup joined = db::JoinInserts(statements, 2);
  ASSERT_EQ(joined.size(), 4u);
  EXPECT_EQ(joined[1].sql, statements[2].sql);
  EXPECT_EQ(joined[3].sql, statements[5].sql);  // a single row stays as it was made
  // Run one by one in list order: the rename works because the insert of a comes before it.
  for (const db::Statement& s : joined) ASSERT_TRUE(db_->Exec(s.sql, s.params)) << s.sql;

  auto stored = db::Find<Device>(*db_, {.order = "id"});
  ASSERT_TRUE(stored);
  std::vector<std::string> names;
  for (const Device& d : *stored) names.push_back(d.NodeID + ":" + d.Name);
  // Keys follow the original order across the joined statements, and just a is renamed.
  EXPECT_EQ(names, (std::vector<std::string>{"a:renamed", "b:dev-b", "c:dev-c", "d:dev-d", "e:dev-e"}));
}
