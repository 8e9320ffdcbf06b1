/*
 * Runs database start-up on temporary directories and checks what it leaves: log lines, the
 * tables, columns and indexes in SQLite's catalog, and the rows. A test usually prepares a
 * directory, with an old database file or SQL scripts put there first if needed, then starts a log
 * capture, runs start-up and reads the result back through small query helpers. Expectations come
 * from two sources, the server's own schema declarations and lists written out by hand, so an
 * error in the declarations still shows. The last started database is shared process-wide state,
 * which the two tests at the end cover.
 */
#include "db/init.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "db/board_tables.h"
#include "db/schema.h"
#include "db/startup_migrations.h"
#include "db_test_util.h"

namespace {

using dbtest::LogCapture;
using dbtest::TempDir;

using Row = std::vector<db::Value>;

// The rows of `sql`, each with at least `columns` values: a failing query
// or a short row fails the test and gives no rows, so a missing table or
// column shows as a failure, not a crash.
std::vector<Row> Rows(db::Executor& ex, const std::string& sql, std::size_t columns = 1) {
  // The error text is streamed into the check, and gtest evaluates streamed operands only when the
  // check fails, so error() is not called on a successful result.
  auto rows = ex.Query(sql);
  EXPECT_TRUE(rows) << sql << ": " << rows.error().message();
  if (!rows) return {};
  for (const Row& r : rows->rows) {
    EXPECT_GE(r.size(), columns) << sql;
    if (r.size() < columns) return {};
  }
  // A member of a local is not moved implicitly on return, so without std::move the whole row set
  // would be copied.
  return std::move(rows->rows);
}

// The first value of the first row of `sql`; null (with a test failure)
// when there is none.
db::Value First(db::Executor& ex, const std::string& sql) {
  // Rows asks for at least one value per row by default and gives nothing otherwise, so an
  // existing row 0 has a value 0 and needs no second length check.
  const auto rows = Rows(ex, sql);
  EXPECT_FALSE(rows.empty()) << sql << ": no row";
  return rows.empty() ? db::Value() : rows[0][0];
}

// The stored CREATE text of a schema object.
std::string StoredSql(db::Executor& ex, const std::string& name) {
  return First(ex, "SELECT sql FROM sqlite_master WHERE name = '" + name + "'").text_value();
}

// Every schema object but SQLite's own, with its stored text.
std::vector<std::tuple<std::string, std::string, std::string>> SchemaText(db::Executor& ex) {
  // Sorting by type and name makes the result independent of creation order, so two databases, or
  // one before and after a restart, can be compared with a plain ==. ifnull turns a missing text
  // into an empty one, so the three fields are strings.
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  for (const Row& r : Rows(ex,
                           "SELECT type, name, ifnull(sql, '') FROM sqlite_master WHERE name NOT LIKE "
                           "'sqlite_%' ORDER BY type, name",
                           3)) {
    out.emplace_back(r[0].text_value(), r[1].text_value(), r[2].text_value());
  }
  return out;
}

// Views don't count here, which matters to the tests that put a view where a table should be. The
// name filter also drops sqlite_sequence, which SQLite makes by itself once a table uses
// AUTOINCREMENT and which would otherwise add one to the counts.
std::vector<std::string> Tables(db::Executor& ex) {
  std::vector<std::string> out;
  for (const Row& r : Rows(ex,
                           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                           "'sqlite_%' ORDER BY name")) {
    out.push_back(r[0].text_value());
  }
  return out;
}

struct ColumnInfo {
  std::string name, type;
  bool not_null;
  std::string dflt;  // "" when NULL
  bool pk;
};

// SQLite keeps a declared type in the letter case it was written in, so types are lowered before
// they are compared with lower-case expectations. The cast to unsigned char is needed because
// std::tolower is undefined for negative values other than EOF.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<ColumnInfo> TableInfo(db::Executor& ex, const std::string& table) {
  std::vector<ColumnInfo> out;
  for (const Row& r : Rows(ex, "PRAGMA table_info(`" + table + "`)", 6)) {
    out.push_back({r[1].text_value(), r[2].text_value(), r[3].int_value() != 0,
                   r[4].is_null() ? "" : r[4].text_value(), r[5].int_value() != 0});
  }
  return out;
}

// name -> unique, for the indexes SQLite did not make itself.
std::map<std::string, bool> Indexes(db::Executor& ex, const std::string& table) {
  // The fourth column is the index's origin: "c" for CREATE INDEX, "u" for a UNIQUE constraint,
  // "pk" for a primary key. Keeping just "c" means that a uniqueness rule declared inside a table
  // does not show up here and has to be tested by inserting a duplicate.
  std::map<std::string, bool> out;
  for (const Row& r : Rows(ex, "PRAGMA index_list(`" + table + "`)", 4)) {
    if (r[3].text_value() == "c") out[r[1].text_value()] = r[2].int_value() != 0;
  }
  return out;
}

// `what` goes in twice, as the subject and inside the file name: "wireless_configs" gives "Failed
// to read wireless_configs migration file" and
// "create_wireless_configs_tables_by_device_type.sql". The view is converted explicitly because
// std::string has no + for a string_view in the standards before C++26.
std::string PerBoardLine(std::string_view what) {
  return std::string("Warning: Failed to read ") + std::string(what) +
         " migration file from any path: open ./backend/internal/db/migrations/create_" +
         std::string(what) + "_tables_by_device_type.sql: no such file or directory";
}

// A failed start is recorded as a test failure but does not end the test: the ASSERT macros need a
// void function, and this one returns a value. The caller gets null and has to check it before
// using the handle.
std::shared_ptr<db::Database> InitOrDie(const std::filesystem::path& dir) {
  auto db = db::Init(dir);
  EXPECT_TRUE(db) << db.error().message();
  return db ? *db : nullptr;
}

// A database file left by an older layout: `sql` run on a fresh file, no
// migration.
void WriteOldFile(const std::filesystem::path& dir, const std::string& sql) {
  // The file name must be the one start-up opens, or the test would run on a fresh database. A
  // failed ASSERT leaves just this function, with the failure recorded, and the calling test goes
  // on. The handle goes out of scope on return, before the caller starts the database.
  auto old = db::Database::Open(dir / "trelvia.db");
  ASSERT_TRUE(old);
  auto s = (*old)->ExecScript(sql);
  ASSERT_TRUE(s) << s.error().message();
}

// Fixes the complete log of a first start. The directory holds no scripts, yet the eight
// migrations are still reported as executed, while both per-board steps report the unreadable file
// and fall back to direct SQL. That makes 8 + 3 + 3 + 1 = 15 lines, and comparing whole vectors
// also catches an extra, missing or reordered line.
TEST(Init, FreshDirectoryLogsEveryStepAndMakesSixtyNineTables) {
  TempDir dir;
  LogCapture log;
  auto db = InitOrDie(dir.path());
  ASSERT_TRUE(db);

  std::vector<std::string> expected;
  // Written out rather than taken from the server's list, so a wrong name there shows.
  for (const char* f :
       {"add_snr_fields.sql", "add_topology_signal_fields.sql", "add_user_profile_fields.sql",
        "add_frequency_band_fields.sql", "add_fixed_power_fields.sql",
        "008_create_radio_quality_monitor_tables.sql", "009_update_radio_quality_alerts_table.sql",
        "010_add_alarm_retention_config.sql"}) {
    expected.push_back(std::string("Successfully executed migration: internal/db/migrations/") + f);
  }
  expected.push_back(PerBoardLine("wireless_configs"));
  expected.push_back("Attempting to create tables directly using SQL...");
  expected.push_back("Successfully created wireless_configs tables by device type (direct SQL)");
  expected.push_back(PerBoardLine("device_configs"));
  expected.push_back("Attempting to create tables directly using SQL...");
  expected.push_back("Successfully created device_configs tables by device type (direct SQL)");
  expected.push_back("Database migration completed.");
  EXPECT_EQ(log.Lines(), expected);

  EXPECT_TRUE(std::filesystem::exists(dir.path() / "trelvia.db"));
  // 58 tables come from the automatic migration, 5 are per-board wireless tables and 6 per-board
  // key/value tables.
  EXPECT_EQ(Tables(*db).size(), 69u);
  EXPECT_EQ(db::GetDB(), db);
}

// Holds the file against the server's own declarations, so it finds a difference between the two
// but not a mistake made in the declaration itself. The next two tests cover that with
// hand-written expectations.
TEST(Init, FileMatchesTheDeclaration) {
  TempDir dir;
  auto db = InitOrDie(dir.path());
  ASSERT_TRUE(db);
  std::set<std::string> expected_tables;
  for (const db::schema::Table& table : db::schema::AllTables()) {
    expected_tables.insert(table.name);
    SCOPED_TRACE(table.name);
    const auto info = TableInfo(*db, table.name);
    // This has to be an ASSERT: the loop below indexes both lists with the same i, and a
    // difference in length would run past the end of one of them.
    ASSERT_EQ(info.size(), table.columns.size());
    for (std::size_t i = 0; i < info.size(); ++i) {
      const auto& want = table.columns[i];
      EXPECT_EQ(info[i].name, want.name);
      // Just the file's side is lowered, so the declared types must themselves be in lower case.
      EXPECT_EQ(Lower(info[i].type), want.type);
      EXPECT_EQ(info[i].not_null, want.not_null) << want.name;
      EXPECT_EQ(info[i].dflt, want.default_value) << want.name;
      EXPECT_EQ(info[i].pk, want.primary_key) << want.name;
    }
    std::map<std::string, bool> want_indexes;
    for (const auto& index : table.Indexes()) want_indexes[index.name] = index.unique;
    EXPECT_EQ(Indexes(*db, table.name), want_indexes);
  }
  // The per-board tables are not in AllTables, so here they take part by name alone. Comparing the
  // full sets then reports an undeclared table in the file as well as a missing one.
  for (const auto& t : db::schema::PerBoardWirelessTables()) expected_tables.insert(t);
  for (const auto& t : db::schema::PerBoardDeviceConfigTables()) expected_tables.insert(t);
  const auto tables = Tables(*db);
  EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()), expected_tables);
}

// A few tables written down straight from the record descriptions, and the
// column count of every table.
TEST(Init, FileMatchesTheRecordDescriptions) {
  TempDir dir;
  auto db = InitOrDie(dir.path());
  ASSERT_TRUE(db);

  // Column counts written out by hand, for the per-board tables too.
  const std::map<std::string, std::size_t> counts = {{"users", 16},
                                                     {"devices", 27},
                                                     {"device_links", 18},
                                                     {"device_logs", 6},
                                                     {"command_logs", 9},
                                                     {"at_command_mappings", 8},
                                                     {"nodes", 14},
                                                     {"configs", 8},
                                                     {"device_configs", 12},
                                                     {"config_templates", 7},
                                                     {"config_fields", 12},
                                                     {"config_categories", 6},
                                                     {"config_histories", 7},
                                                     {"config_backups", 8},
                                                     {"config_imports", 9},
                                                     {"config_exports", 9},
                                                     {"config_audits", 9},
                                                     {"config_schedules", 11},
                                                     {"config_schedule_logs", 7},
                                                     {"config_template_groups", 6},
                                                     {"config_template_group_relations", 6},
                                                     {"config_template_versions", 7},
                                                     {"config_template_tags", 6},
                                                     {"config_template_comments", 7},
                                                     {"config_template_favorites", 6},
                                                     {"config_template_shares", 9},
                                                     {"config_template_usages", 7},
                                                     {"config_template_ratings", 8},
                                                     {"config_template_reports", 9},
                                                     {"config_template_notifications", 9},
                                                     {"config_template_subscriptions", 7},
                                                     {"config_template_collaborations", 7},
                                                     {"config_template_changes", 8},
                                                     {"config_template_approvals", 8},
                                                     {"config_template_reviews", 8},
                                                     {"config_template_publishes", 8},
                                                     {"config_template_archives", 7},
                                                     {"config_template_restores", 7},
                                                     {"config_template_deletes", 7},
                                                     {"topologies", 6},
                                                     {"topology_nodes", 11},
                                                     {"topology_links", 7},
                                                     {"monitor_data", 19},
                                                     {"monitor_alerts", 11},
                                                     {"monitor_configs", 9},
                                                     {"security_configs", 3},
                                                     {"network_configs", 4},
                                                     {"wireless_configs", 35},
                                                     {"system_configs", 25},
                                                     {"up_down_configs", 6},
                                                     {"debug_configs", 7},
                                                     {"drpr_messages", 29},
                                                     {"groups", 7},
                                                     {"group_members", 5},
                                                     {"radio_quality_monitor_configs", 9},
                                                     {"radio_quality_reports", 28},
                                                     {"radio_quality_alarms", 12},
                                                     {"alarm_retention_configs", 6},
                                                     {"wireless_configs_2_0_mesh", 34},
                                                     {"wireless_configs_2_0_star", 34},
                                                     {"wireless_configs_2_0_star_2w_600", 34},
                                                     {"wireless_configs_1_0_star", 34},
                                                     {"wireless_configs_1_0_mesh", 34},
                                                     {"device_configs_2_0_mesh", 12},
                                                     {"device_configs_2_0_star", 12},
                                                     {"device_configs_2_0_star_2w_600", 12},
                                                     {"device_configs_1_0_star", 12},
                                                     {"device_configs_1_0_mesh", 12},
                                                     {"device_configs_fpga", 12}};
  // A std::map silently drops a repeated key from its initializer list, so a table entered twice
  // would go unnoticed without this size check.
  ASSERT_EQ(counts.size(), 69u);
  // A table that does not exist reads as 0 columns and therefore fails here with its name.
  for (const auto& [table, n] : counts) EXPECT_EQ(TableInfo(*db, table).size(), n) << table;

  // devices: the base record first, texts NOT NULL, node_id unique.
  const auto devices = TableInfo(*db, "devices");
  // Stops the test before the fixed positions below are read from a list that is too short. The
  // positions matter: they pin the order of the columns, not just their presence.
  ASSERT_EQ(devices.size(), 27u);
  EXPECT_EQ(devices[0].name, "id");
  EXPECT_TRUE(devices[0].pk);
  EXPECT_EQ(devices[3].name, "deleted_at");
  EXPECT_EQ(devices[4].name, "node_id");
  EXPECT_TRUE(devices[4].not_null);
  EXPECT_EQ(devices[10].name, "last_seen");
  EXPECT_EQ(devices[10].type, "datetime");
  EXPECT_FALSE(devices[10].not_null);
  EXPECT_EQ(devices[19].name, "noise_level1");
  EXPECT_EQ(Lower(devices[19].type), "text");
  EXPECT_EQ(devices[21].name, "airtime");
  EXPECT_EQ(Lower(devices[21].type), "integer");
  // The outer parentheses are required. The preprocessor does not treat angle brackets or braces
  // as grouping, so the commas inside the map would otherwise split the macro's arguments. The
  // bool is the unique flag: of the three indexes, the one on node_id alone is unique.
  EXPECT_EQ(Indexes(*db, "devices"), (std::map<std::string, bool>{{"idx_devices_deleted_at", false},
                                                                  {"idx_devices_ip", false},
                                                                  {"idx_devices_node_id", true}}));

  const std::string rqmc = StoredSql(*db, "radio_quality_monitor_configs");
  EXPECT_NE(rqmc.find("`id` integer PRIMARY KEY AUTOINCREMENT"), std::string::npos) << rqmc;
  EXPECT_NE(rqmc.find("`monitor_node_id` integer NOT NULL"), std::string::npos) << rqmc;
  EXPECT_NE(rqmc.find("`enabled` numeric DEFAULT false"), std::string::npos) << rqmc;
  EXPECT_NE(rqmc.find("`monitor_interval` integer DEFAULT 5"), std::string::npos) << rqmc;
  EXPECT_NE(rqmc.find("`report_channel1_only` numeric DEFAULT true"), std::string::npos) << rqmc;

  const auto links = TableInfo(*db, "device_links");
  // back() on an empty vector is undefined, so a missing table has to end the test here.
  ASSERT_FALSE(links.empty());
  EXPECT_EQ(links.back().name, "status");
  EXPECT_EQ(links.back().dflt, "\"active\"");
  const auto retention = TableInfo(*db, "alarm_retention_configs");
  ASSERT_EQ(retention.size(), 6u);
  EXPECT_EQ(retention[4].name, "retention_days");
  EXPECT_TRUE(retention[4].not_null);
  EXPECT_EQ(retention[4].dflt, "100");

  const auto fk = Rows(*db, "PRAGMA foreign_key_list(group_members)", 5);
  ASSERT_EQ(fk.size(), 1u);
  EXPECT_EQ(fk[0][2].text_value(), "devices");
  EXPECT_EQ(fk[0][3].text_value(), "device_id");
  EXPECT_EQ(fk[0][4].text_value(), "id");
  EXPECT_NE(StoredSql(*db, "group_members").find("CONSTRAINT `fk_group_members_device`"), std::string::npos);

  // Per-board key/value table: unique per device, category and key; indexed.
  const auto dc = TableInfo(*db, "device_configs_2_0_mesh");
  // Types are compared here without lowering: the per-board tables come from SQL with upper-case
  // types, not from the automatic migration, and SQLite returns them as written.
  ASSERT_EQ(dc.size(), 12u);
  EXPECT_EQ(dc[6].name, "required");
  EXPECT_EQ(dc[6].type, "BOOLEAN");
  EXPECT_EQ(dc[6].dflt, "0");
  EXPECT_EQ(dc[7].name, "default");
  EXPECT_EQ(dc[10].dflt, "CURRENT_TIMESTAMP");
  // One index is expected although the table also has a uniqueness rule. SQLite backs that rule
  // with an index of its own, which Indexes leaves out, so the rule is proved by the two inserts
  // below: the first must succeed and the identical second must fail.
  EXPECT_EQ(Indexes(*db, "device_configs_2_0_mesh"),
            (std::map<std::string, bool>{{"idx_device_configs_2_0_mesh_device_category", false}}));
  ASSERT_TRUE(db->Exec(
      "INSERT INTO device_configs_2_0_mesh (device_id, category, key) VALUES (1, 'a', 'k')"));
  auto dup = db->Exec(
      "INSERT INTO device_configs_2_0_mesh (device_id, category, key) VALUES (1, 'a', 'k')");
  ASSERT_FALSE(dup);
  // The message names the three columns, which shows that the rule covers their combination and
  // not one column alone. A row that differs in any of the three would not break it.
  EXPECT_EQ(dup.error().message(),
            "UNIQUE constraint failed: device_configs_2_0_mesh.device_id, "
            "device_configs_2_0_mesh.category, device_configs_2_0_mesh.key");
  // The plain table has no such rule.
  ASSERT_TRUE(
      db->Exec("INSERT INTO device_configs (device_id, category, key) VALUES (1, 'a', 'k')"));
  ASSERT_TRUE(
      db->Exec("INSERT INTO device_configs (device_id, category, key) VALUES (1, 'a', 'k')"));

  const auto wl = TableInfo(*db, "wireless_configs_1_0_star");
  ASSERT_EQ(wl.size(), 34u);
  // device_id is itself the primary key, so the table can hold at most one row for a device. The
  // last check confirms that the key is not an AUTOINCREMENT one.
  EXPECT_EQ(wl[0].name, "device_id");
  EXPECT_EQ(wl[0].type, "INTEGER");
  EXPECT_TRUE(wl[0].pk);
  EXPECT_EQ(wl[7].name, "hidden_ssid");
  EXPECT_EQ(wl[7].type, "BOOLEAN");
  EXPECT_EQ(wl[7].dflt, "0");
  EXPECT_EQ(wl.back().name, "mode");
  EXPECT_EQ(StoredSql(*db, "wireless_configs_1_0_star").find("AUTOINCREMENT"), std::string::npos);
}

// Whole tables as the record descriptions give them: "name type", then
// " NOT NULL", " DEFAULT x" and " KEY" (the primary key) where they apply.
TEST(Init, TablesColumnByColumnAsDescribed) {
  TempDir dir;
  auto db = InitOrDie(dir.path());
  ASSERT_TRUE(db);
  const std::map<std::string, std::vector<std::string>> described = {
      {"users",
       {"id integer KEY", "created_at datetime", "updated_at datetime", "deleted_at datetime",
        "username text NOT NULL", "password text NOT NULL", "email text", "full_name text",
        "avatar text", "phone text", "department text", "role text", "language text",
        "timezone text", "theme text", "last_login_at datetime"}},
      {"radio_quality_alarms",
       {"id integer KEY", "monitor_node_id integer NOT NULL", "target_node_id text",
        "target_node_ip text NOT NULL", "alarm_reason text NOT NULL",
        "alarm_level integer NOT NULL", "alarm_time datetime NOT NULL",
        "is_pushed numeric DEFAULT false", "pushed_at datetime", "status text DEFAULT \"active\"",
        "created_at datetime", "updated_at datetime"}},
      {"monitor_configs",
       {"id integer KEY", "created_at datetime", "updated_at datetime", "deleted_at datetime",
        "device_id integer NOT NULL", "enable_monitoring numeric", "monitor_interval integer",
        "retention_period integer", "alert_thresholds text"}},
      {"security_configs",
       {"device_id integer KEY", "encryption_algorithm integer", "encryption_key text"}},
      {"config_template_shares",
       {"id integer KEY", "template_id integer", "user_id integer", "share_type text",
        "share_code text", "expire_time datetime", "created_at datetime", "updated_at datetime",
        "deleted_at datetime"}},
  };
  // Needs the same keys as `described`: the loop looks tables up with at(), which throws for a
  // missing one. The empty entry for security_configs states that it has no created index.
  const std::map<std::string, std::map<std::string, bool>> indexes = {
      {"users", {{"idx_users_deleted_at", false}, {"idx_users_username", true}}},
      {"radio_quality_alarms",
       {{"idx_radio_quality_alarms_monitor_node_id", false},
        {"idx_radio_quality_alarms_alarm_time", false},
        {"idx_radio_quality_alarms_is_pushed", false}}},
      {"monitor_configs", {{"idx_monitor_configs_deleted_at", false}}},
      {"security_configs", {}},
      {"config_template_shares",
       {{"idx_config_template_shares_template_id", false},
        {"idx_config_template_shares_user_id", false},
        {"idx_config_template_shares_deleted_at", false}}},
  };
  for (const auto& [table, want] : described) {
    std::vector<std::string> got;
    for (const ColumnInfo& c : TableInfo(*db, table)) {
      // Builds the line in the order of the written lists. For is_pushed, name and type give
      // "is_pushed numeric", the not-null flag is off, and the default adds " DEFAULT false".
      std::string line = c.name + " " + Lower(c.type);
      if (c.not_null) line += " NOT NULL";
      if (!c.dflt.empty()) line += " DEFAULT " + c.dflt;
      if (c.pk) line += " KEY";
      got.push_back(line);
    }
    EXPECT_EQ(got, want) << table;
    EXPECT_EQ(Indexes(*db, table), indexes.at(table)) << table;
  }
}

// Start-up runs on every launch, so a repeat on an up-to-date file must leave both schema and data
// as they were. One row goes into a table of the automatic migration and one into a per-board
// table, because different steps create the two.
TEST(Init, SecondStartChangesNothing) {
  TempDir dir;
  auto first = InitOrDie(dir.path());
  ASSERT_TRUE(first);
  ASSERT_TRUE(
      first->Exec("INSERT INTO devices (node_id, name, type, board_type, ip, status) VALUES ('n1', "
                  "'a', 'master', 'board_2.0_mesh', '127.0.0.2', 'Online')"));
  ASSERT_TRUE(
      first->Exec("INSERT INTO device_configs_fpga (device_id, category, key, value) VALUES (1, "
                  "'c', 'k', 'v')"));
  // Taken after the inserts and while the first handle is still held. The later comparison uses
  // the exact stored text, so even a rebuild that ends with the same columns would show if its
  // wording differed.
  const auto before = SchemaText(*first);
  first.reset();

  // Started after the first run, so it holds the lines of the second start alone.
  LogCapture log;
  auto second = InitOrDie(dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(SchemaText(*second), before);
  const auto rows = Rows(*second, "SELECT node_id FROM devices");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].text_value(), "n1");
  EXPECT_EQ(First(*second, "SELECT value FROM device_configs_fpga").text_value(), "v");
  // That line announces the repair of a misnamed column. The table made by the first start already
  // has the right name, so the repair must not be triggered.
  for (const std::string& line : log.Lines())
    EXPECT_EQ(line.find("Found device_configs_2_0_mesh"), std::string::npos);
}

// Covers the changes that adding columns cannot make: a type change and a new NOT NULL on existing
// columns. The devices table has to come out in the declared form while its row, its unknown
// column, its unknown index and its key sequence are kept.
TEST(Init, OlderLayoutIsBroughtUpToDateWithItsRowsKept) {
  TempDir dir;
  // No description or node_id column, distance declared as text, status
  // nullable, an unknown column and index, and a key sequence past the rows.
  WriteOldFile(
      dir.path(),
      "CREATE TABLE devices (id integer PRIMARY KEY AUTOINCREMENT, created_at datetime, "
      "updated_at datetime, deleted_at datetime, name text NOT NULL, type text NOT NULL, "
      "board_type TEXT NOT NULL, ip text NOT NULL, status text, legacy text, distance text);"
      "CREATE INDEX idx_devices_legacy ON devices(legacy);"
      "INSERT INTO devices (id, name, type, board_type, ip, status, legacy, distance) VALUES "
      "(1, 'a', 'master', 'board_2.0_star', '127.0.0.2', NULL, 'old', '12');"
      "INSERT INTO devices (id, name, type, board_type, ip, status) VALUES "
      "(7, 'b', 'slave', 'board_2.0_star', '127.0.0.3', 'Online');"
      "DELETE FROM devices WHERE id = 7;"
      "CREATE TABLE users (id integer PRIMARY KEY AUTOINCREMENT, created_at datetime, "
      "updated_at datetime, deleted_at datetime, username text NOT NULL, password text NOT NULL);"
      "INSERT INTO users (username, password) VALUES ('root', 'hash');");
  auto db = InitOrDie(dir.path());
  ASSERT_TRUE(db);

  const auto& declared = db::schema::Get("devices");
  const auto info = TableInfo(*db, "devices");
  ASSERT_EQ(info.size(), declared.columns.size() + 1);  // + legacy
  // The declared columns come first and in declared order, with the unknown one after them. That
  // is why one index serves both lists and why the loop ends at the declared count.
  for (std::size_t i = 0; i < declared.columns.size(); ++i) {
    EXPECT_EQ(info[i].name, declared.columns[i].name);
    EXPECT_EQ(Lower(info[i].type), declared.columns[i].type) << info[i].name;
    EXPECT_EQ(info[i].not_null, declared.columns[i].not_null) << info[i].name;
  }
  EXPECT_EQ(info.back().name, "legacy");
  // typeof shows how the value is stored, not how the column is declared. The old text '12' must
  // now be the integer 12, so the stored value was converted along with the column's type. Row 7
  // was deleted while the old file was written, which leaves one row.
  const auto rows =
      Rows(*db, "SELECT id, node_id, status, legacy, distance, typeof(distance) FROM devices", 6);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].int_value(), 1);
  EXPECT_EQ(rows[0][1].text_value(), "");  // new NOT NULL column: zero value
  EXPECT_EQ(rows[0][2].text_value(), "");  // NULL in a column now NOT NULL
  EXPECT_EQ(rows[0][3].text_value(), "old");
  EXPECT_EQ(rows[0][4].int_value(), 12);
  EXPECT_EQ(rows[0][5].text_value(), "integer");
  EXPECT_EQ(Indexes(*db, "devices"), (std::map<std::string, bool>{{"idx_devices_deleted_at", false},
                                                                  {"idx_devices_ip", false},
                                                                  {"idx_devices_legacy", false},
                                                                  {"idx_devices_node_id", true}}));
  // The key sequence survives: a new row does not reuse id 7.
  ASSERT_TRUE(
      db->Exec("INSERT INTO devices (node_id, name, type, board_type, ip, status) VALUES ('n2', "
               "'c', 'slave', 'x', '127.0.0.4', 'Online')"));
  // Ids 1 and 7 were used and 7 was deleted, so the next one is 8. With a lost sequence, SQLite
  // would continue from the largest id present and give 2.
  EXPECT_EQ(First(*db, "SELECT max(id) FROM devices").int_value(), 8);

  // Missing nullable columns were added in place.
  EXPECT_EQ(TableInfo(*db, "users").size(), 16u);
  EXPECT_EQ(First(*db, "SELECT username FROM users").text_value(), "root");

  // One start has to be enough to reach the final layout. If the upgraded table, with its extra
  // column, still counted as outdated, a further start could change the stored text again.
  const auto after_first = SchemaText(*db);
  db.reset();
  auto again = InitOrDie(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(SchemaText(*again), after_first);
}

// The old table has the 7 columns that `groups` should have and differs in letter case and quoting
// alone. That must not count as a type change, or tables in this style would be rebuilt for
// nothing.
TEST(Init, DeclaredTypesCompareWithoutLetterCase) {
  TempDir dir;
  WriteOldFile(dir.path(),
               "CREATE TABLE groups (id INTEGER PRIMARY KEY AUTOINCREMENT, group_id TEXT NOT NULL, "
               "name TEXT NOT NULL, description TEXT, created_at DATETIME, updated_at DATETIME, "
               "deleted_at DATETIME);");
  auto db = InitOrDie(dir.path());
  ASSERT_TRUE(db);
  const std::string sql = StoredSql(*db, "groups");
  // The unquoted upper-case wording serves as the marker: the automatic migration writes `name`
  // type in lower case, so finding the old wording means that the original table is still in
  // place.
  EXPECT_NE(sql.find("group_id TEXT NOT NULL"), std::string::npos) << "an unchanged table was rebuilt: " << sql;
}

// An unopenable file is a real error of Init, unlike the later steps, whose failures are just
// logged. The first case also shows that Init does not create a missing directory.
TEST(Init, FailsWhenTheFileCannotBeOpened) {
  TempDir dir;
  auto missing = db::Init(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unable to open database file");

  // A directory with the database's name takes the file's place. Here the failure alone is
  // checked, not its wording.
  std::filesystem::create_directories(dir.path() / "trelvia.db");  // a directory
  auto directory = db::Init(dir.path());
  EXPECT_FALSE(directory);
}

// No copy exists under internal/db/migrations, so the search has to go on to the backend path. The
// script makes nothing but a marker table, which tells its effect apart from that of the built-in
// definitions.
TEST(Init, PerBoardScriptUnderTheSecondPathIsFoundThere) {
  TempDir dir;
  dir.Write("backend/internal/db/migrations/create_wireless_configs_tables_by_device_type.sql",
            "CREATE TABLE IF NOT EXISTS wireless_configs_marker (x TEXT);");
  LogCapture log;
  auto db = InitOrDie(dir.path());
  ASSERT_TRUE(db);
  const auto lines = log.Lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "Found wireless_configs migration file at: "
                "backend/internal/db/migrations/create_wireless_configs_tables_by_device_type.sql"),
      lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Successfully created wireless_configs tables by device type"),
            lines.end());
  // A miss at one path is not worth a warning when another path has the file.
  for (const auto& line : lines)
    EXPECT_EQ(line.find("Failed to read wireless_configs"), std::string::npos);
  const auto tables = Tables(*db);
  EXPECT_NE(std::find(tables.begin(), tables.end(), "wireless_configs_marker"), tables.end());
  // The built-in definitions would have made this table. Its absence shows that a script that was
  // found replaces them and is not added to them.
  EXPECT_EQ(std::find(tables.begin(), tables.end(), "wireless_configs_2_0_mesh"), tables.end());
}

TEST(Init, MigrationFilesRunInOrderAndOnlyNoteFailures) {
  TempDir dir;
  // An empty script is valid and counts as executed.
  dir.Write("internal/db/migrations/add_snr_fields.sql", "");
  // Three statements, of which the second must fail: the automatic migration has already given
  // users a username column. The first shows that work before the failure stays, the third that
  // the rest of the script is not run.
  dir.Write("internal/db/migrations/add_user_profile_fields.sql",
            "CREATE TABLE IF NOT EXISTS profile_marker (x TEXT);\n"
            "ALTER TABLE users ADD COLUMN username text;\n"
            "CREATE TABLE never_made (x TEXT);\n");
  LogCapture log;
  auto db = InitOrDie(dir.path());
  ASSERT_TRUE(db);
  const auto lines = log.Lines();
  // Eight migrations give a line each and the failing one adds a note, so at least 9 lines must
  // exist before the first four are indexed.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "Successfully executed migration: internal/db/migrations/add_snr_fields.sql");
  EXPECT_EQ(
      lines[1],
      "Successfully executed migration: internal/db/migrations/add_topology_signal_fields.sql");
  // The note comes before the script's own success line, so a failing statement does not change
  // the final report. lines[1] belongs to a script that is not in the directory and is still
  // reported as executed.
  EXPECT_EQ(lines[2],
            "SQL execution note for add_user_profile_fields.sql: duplicate column name: username");
  EXPECT_EQ(lines[3],
            "Successfully executed migration: internal/db/migrations/add_user_profile_fields.sql");
  const auto tables = Tables(*db);
  EXPECT_NE(std::find(tables.begin(), tables.end(), "profile_marker"), tables.end());
  EXPECT_EQ(std::find(tables.begin(), tables.end(), "never_made"), tables.end());
}

// `with_script` decides whether the repair script is placed in the directory, and so which of the
// two repair ways runs. `expected_lines` holds the log after the filter in the test, not the
// complete log.
struct RepairCase {
  const char* name;
  bool with_script;
  std::vector<std::string> expected_lines;
};

// Keeps test listings readable: gtest would otherwise print the case's raw bytes.
void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.name; }

class RepairTest : public ::testing::TestWithParam<RepairCase> {};

// Runs once for each way of repairing, by script and by direct SQL. Apart from the log, both must
// end in the same table with the same rows.
TEST_P(RepairTest, WrongColumnNameIsRepairedKeepingRows) {
  TempDir dir;
  if (GetParam().with_script) {
    // The lambda is called on the spot to read the whole shipped script into a string. The empty
    // braces stand for the end-of-stream iterator.
    dir.Write("internal/db/migrations/fix_device_configs_default_column.sql", [] {
      std::ifstream in(dbtest::SourceMigrations() / "fix_device_configs_default_column.sql");
      return std::string(std::istreambuf_iterator<char>(in), {});
    }());
  }
  // The old shape has default_value where the current one has default, and it lacks the index. The
  // rows carry different values in the misnamed column, so values that were lost or swapped
  // between rows would show.
  WriteOldFile(
      dir.path(),
      "CREATE TABLE device_configs_2_0_mesh (id INTEGER PRIMARY KEY AUTOINCREMENT, device_id "
      "INTEGER NOT NULL, category TEXT NOT NULL, key TEXT NOT NULL, value TEXT, type TEXT, "
      "required BOOLEAN DEFAULT 0, default_value TEXT, options TEXT, hint TEXT, created_at "
      "DATETIME, updated_at DATETIME);"
      "INSERT INTO device_configs_2_0_mesh (device_id, category, key, value, default_value) "
      "VALUES (3, 'wireless', 'bandwidth', '20M', '10M'), (3, 'system', 'tz', 'UTC', 'UTC+8');");
  LogCapture log;
  auto db = InitOrDie(dir.path());
  ASSERT_TRUE(db);
  // Reduces the log to the lines about the repair, so the expected lists don't have to repeat the
  // rest of the start-up log. The three patterns are all needed: the script's success line names
  // neither the table nor "fix migration".
  std::vector<std::string> repair_lines;
  for (const auto& line : log.Lines()) {
    if (line.find("device_configs_2_0_mesh") != std::string::npos ||
        line.find("fix migration") != std::string::npos ||
        line.find("Successfully fixed") != std::string::npos) {
      repair_lines.push_back(line);
    }
  }
  EXPECT_EQ(repair_lines, GetParam().expected_lines);

  const auto columns = TableInfo(*db, "device_configs_2_0_mesh");
  ASSERT_EQ(columns.size(), 12u);
  EXPECT_EQ(columns[7].name, "default");
  // default is an SQL keyword and has to be quoted to be read as a column name. The name check
  // above comes first for a reason: SQLite can take an unmatched double-quoted name for a string,
  // and a missing column would then not fail the query.
  const auto rows = Rows(
      *db, "SELECT device_id, category, key, value, \"default\" FROM device_configs_2_0_mesh ORDER BY id", 5);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][3].text_value(), "20M");
  EXPECT_EQ(rows[0][4].text_value(), "10M");
  EXPECT_EQ(rows[1][4].text_value(), "UTC+8");
  // Indexes belong to their table and go when it is dropped, so the repaired table has to get its
  // index too.
  EXPECT_EQ(Indexes(*db, "device_configs_2_0_mesh").size(), 1u);
}

// The final lambda turns the case's name into the suffix of the test name, as in
// Paths/RepairTest.WrongColumnNameIsRepairedKeepingRows/Direct. gtest needs these suffixes to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, RepairTest,
    ::testing::Values(
        RepairCase{"Direct",
                   false,
                   {"Found device_configs_2_0_mesh with wrong column name (default_value), "
                    "recreating table...",
                    "Warning: Could not read fix migration file, attempting direct fix..."}},
        RepairCase{"Script",
                   true,
                   {"Found device_configs_2_0_mesh with wrong column name (default_value), "
                    "recreating table...",
                    "Successfully fixed device_configs tables"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The repair is meant for one shape: default_value present and default absent. The two cases here
// are a table with both columns and one with neither, and both must be left as they are.
TEST(Init, RepairLeavesOtherShapesAlone) {
  for (const char* extra : {", \"default\" TEXT, default_value TEXT", ""}) {
    TempDir dir;
    // Written without a closing semicolon because SQLite stores the statement without one, and the
    // stored text is compared for equality below.
    const std::string create =
        std::string(
            "CREATE TABLE device_configs_2_0_mesh (id INTEGER PRIMARY KEY AUTOINCREMENT, device_id "
            "INTEGER NOT NULL, category TEXT NOT NULL, key TEXT NOT NULL, value TEXT") +
        extra + ")";
    WriteOldFile(dir.path(), create);
    LogCapture log;
    auto db = InitOrDie(dir.path());
    ASSERT_TRUE(db);
    for (const auto& line : log.Lines())
      EXPECT_EQ(line.find("wrong column name"), std::string::npos);
    // Exact equality also shows that the per-board step keeps an existing table, even one that
    // lacks columns of the current definition.
    EXPECT_EQ(StoredSql(*db, "device_configs_2_0_mesh"), create);
  }
}

// The per-board tables are defined twice, in the shipped scripts and in the code. This comparison
// keeps the two in step down to the wording, so an edit to one needs the same edit to the other.
TEST(Init, ShippedScriptsMakeTheSameTablesAsTheBuiltInDefinitions) {
  TempDir builtin;
  TempDir shipped;
  for (const char* f : {"create_wireless_configs_tables_by_device_type.sql",
                        "create_device_configs_tables_by_device_type.sql"}) {
    std::ifstream in(dbtest::SourceMigrations() / f);
    ASSERT_TRUE(in) << f;
    shipped.Write(std::string("internal/db/migrations/") + f,
                  std::string(std::istreambuf_iterator<char>(in), {}));
  }
  auto a = InitOrDie(builtin.path());
  // Has to start after the first database is made: that directory has no scripts, so its start
  // logs "Warning: Failed to read" lines, which the last check would count against the second.
  LogCapture log;
  auto b = InitOrDie(shipped.path());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(SchemaText(*a), SchemaText(*b));
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
}

// After the automatic migration nothing fails start-up: a failing per-board
// script, built-in definition or repair is one warning line, and the tables
// after the failing statement are not made.
TEST(Init, LaterStepFailuresAreWarningsOnly) {
  // One row of the table: the scripts to place by relative path, SQL to run on the old file (empty
  // for none), the exact warning line, and the tables that must and must not exist afterwards.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string old_sql;
    std::string warning;
    std::vector<std::string> made, not_made;
  };
  // Has default_value and no default, which is the shape that triggers the repair.
  const std::string wrong_shape =
      "CREATE TABLE device_configs_2_0_mesh (id INTEGER PRIMARY KEY AUTOINCREMENT, device_id "
      "INTEGER NOT NULL, category TEXT NOT NULL, key TEXT NOT NULL, default_value TEXT)";
  // In the first case the missing star table also shows that a failing script is not followed by
  // the built-in definitions. In the second, a view holds the name of a table: the create step
  // passes over it and the index on it fails, so the tables before it exist and those after it
  // don't. In the third, the repair fails but the old table is still there.
  const std::vector<Case> cases = {
      {"wireless script",
       {{"internal/db/migrations/create_wireless_configs_tables_by_device_type.sql",
         "CREATE TABLE IF NOT EXISTS wireless_configs_2_0_mesh (device_id INTEGER PRIMARY KEY);\n"
         "CREATE TABLE broken (;\n"
         "CREATE TABLE IF NOT EXISTS wireless_configs_2_0_star (device_id INTEGER PRIMARY KEY);\n"}},
       "",
       "Warning: Failed to create wireless_configs tables: near \";\": syntax error",
       {"wireless_configs_2_0_mesh"},
       {"wireless_configs_2_0_star"}},
      {"built-in key/value definitions",
       {},
       "CREATE VIEW device_configs_2_0_star AS SELECT 1",
       "Warning: Failed to create device_configs tables: views may not be indexed",
       {"device_configs_2_0_mesh"},
       {"device_configs_2_0_star_2w_600", "device_configs_fpga"}},
      {"repair script",
       {{"internal/db/migrations/fix_device_configs_default_column.sql",
         "SELECT no_such_column FROM device_configs_2_0_mesh;"}},
       wrong_shape,
       "Warning: Failed to execute fix migration: no such column: no_such_column",
       {"device_configs_2_0_mesh"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Scripts and old file must be in place before InitOrDie, which reads them.
    for (const auto& [path, text] : c.files) dir.Write(path, text);
    if (!c.old_sql.empty()) WriteOldFile(dir.path(), c.old_sql);
    LogCapture log;
    auto db = InitOrDie(dir.path());
    ASSERT_TRUE(db);
    const auto lines = log.Lines();
    // The warning may stand anywhere in the log, while the completion line must be the last one,
    // which shows that start-up carried on to its end after the failure.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.warning), lines.end());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Database migration completed.");
    const auto tables = Tables(*db);
    for (const auto& t : c.made) EXPECT_NE(std::find(tables.begin(), tables.end(), t), tables.end()) << t;
    for (const auto& t : c.not_made) EXPECT_EQ(std::find(tables.begin(), tables.end(), t), tables.end()) << t;
  }
}

// Calls the table-making step directly on a bare database, without Init, to see the failure it
// returns. Under Init the same failure is visible just as a warning line.
TEST(Init, BuiltInDefinitionStopsAtTheFirstFailure) {
  TempDir dir;
  auto db = db::Database::Open(dir.path() / "t.db");
  ASSERT_TRUE(db);
  // A view in the way of the second table makes its definition fail.
  ASSERT_TRUE((*db)->Exec("CREATE VIEW device_configs_2_0_star AS SELECT 1"));
  // The two stars go from the result to the handle it holds and from there to the database itself.
  auto s = db::createDeviceConfigsTablesDirectly(**db);
  ASSERT_FALSE(s);
  const auto tables = Tables(**db);
  // The table made before the failure stays, so the step is not undone as a whole, and a later one
  // is never reached.
  EXPECT_NE(std::find(tables.begin(), tables.end(), "device_configs_2_0_mesh"), tables.end());
  EXPECT_EQ(std::find(tables.begin(), tables.end(), "device_configs_fpga"), tables.end());
}

// Both handles are held to the end of the test, so the two databases exist at the same time and
// cannot share an address. The pointer comparisons therefore tell them apart reliably.
TEST(Init, LastInitIsTheHandleGetDBGives) {
  TempDir one;
  TempDir two;
  auto a = InitOrDie(one.path());
  auto b = InitOrDie(two.path());
  EXPECT_EQ(db::GetDB(), b);
  EXPECT_NE(db::GetDB(), a);
}

// The suite's name ends in DeathTest, which makes gtest run it ahead of the ordinary suites.
TEST(GetDBDeathTest, WarnsWithoutInit) {
  // In this style the child process starts the test binary afresh and runs this test alone, so a
  // handle left by an Init in the parent process does not exist there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The result is passed out through the exit code, 0 for a null handle, because checks made in
  // the child don't reach the parent. The text is a regular expression matched against the child's
  // standard error, hence the escaped dots and parentheses.
  EXPECT_EXIT(
      {
        auto db = db::GetDB();
        std::exit(db == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "Warning: DB instance is nil\\. Ensure Init\\(\\) is called first\\.");
}

}  // namespace
