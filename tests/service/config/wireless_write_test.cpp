// The wireless write: a first save creates the row from the current view
// (repairing a per-board table that lacks columns), later saves update
// exactly the request's columns.
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "support/log_capture.h"
#include "support/statements/statement_counter.h"

namespace {

using configtest::ConfigServiceTest;

// The helpers read the tables directly. A failed query is reported with EXPECT and gives an empty
// result, since ASSERT cannot be used in a function that returns a value.
class WirelessWriteTest : public ConfigServiceTest {
 protected:
  bool HasColumn(const std::string& table, const std::string& column) {
    auto info = db_->Query("SELECT name FROM pragma_table_info(?)", {table});
    EXPECT_TRUE(info) << info.error().message();
    if (!info) return false;
    return std::ranges::any_of(info->rows, [&](const auto& row) { return row[0].text_value() == column; });
  }
  model::WirelessConfig Stored(const std::string& table, uint32_t id) {
    // The table is passed explicitly because one record type is stored in a separate table for
    // each board family.
    auto w = db::First<model::WirelessConfig>(*db_, db::Query{.where = "device_id = ?", .args = {id}, .table = table});
    EXPECT_TRUE(w) << table << ": " << w.error().message();
    return w ? *w : model::WirelessConfig{};
  }
  // The raw stored text of one column (SQLite keeps what was bound).
  std::string Column(const std::string& table, uint32_t id, const std::string& column) {
    // SQLite's quote() shows the kind of value stored: text comes in single quotes, integers bare,
    // and a real NULL as NULL, so the text 'null' can be told from it. Names cannot be bound as
    // parameters and are joined into the statement.
    auto rows = db_->Query("SELECT quote(`" + column + "`) FROM `" + table + "` WHERE device_id = ?", {id});
    EXPECT_TRUE(rows && !rows->empty());
    return rows && !rows->empty() ? rows->rows[0][0].text_value() : "";
  }
};

TEST_F(WirelessWriteTest, FirstSaveOfA2_0StarDeviceAddsSubBandRange) {
  const uint32_t id = AddDevice("board_2.0_star");
  // The repair runs only when the insert fails on a missing column, so the column has to be absent
  // at the start.
  ASSERT_FALSE(HasColumn("wireless_configs_2_0_star", "sub_band_range"));
  testsupport::LogCapture log;
  // The first insert fails, the missing columns are added and the insert is tried again; the
  // caller sees a plain success. The log lines below confirm those three steps.
  EXPECT_EQ(Save(id, "wireless", R"({"secondary_bandwidth":"3M","frequency_band":["1.4G"],"freq":"2400"})"), "");
  EXPECT_TRUE(HasColumn("wireless_configs_2_0_star", "sub_band_range"));
  EXPECT_TRUE(log.Contains("Error creating wireless config in table wireless_configs_2_0_star: table "
                           "wireless_configs_2_0_star has no column named sub_band_range"));
  EXPECT_TRUE(log.Contains("Detected missing column error when creating, attempting to add columns manually to table "
                           "wireless_configs_2_0_star"));
  EXPECT_TRUE(log.Contains("Successfully created wireless config for device " + std::to_string(id) +
                           " in table wireless_configs_2_0_star after adding columns"));

  const model::WirelessConfig w = Stored("wireless_configs_2_0_star", id);
  EXPECT_EQ(w.DeviceID, id);
  EXPECT_EQ(w.Bandwidth, "1.4M");  // from the default view
  EXPECT_EQ(w.SecondaryBandwidth, "3M");
  EXPECT_EQ(w.FrequencyBand, R"(["1.4G"])");
  // Also from the default view, where this band is an empty string and not "[]".
  EXPECT_EQ(w.PrimaryFrequencyBand, "");
  EXPECT_EQ(w.Frequency, "");  // a create ignores "freq"
  // The read now answers the stored row.
  EXPECT_TRUE(Read(id, "wireless").contains(R"("bandwidth":"1.4M")"));
  // Stored as JSON text, answered as a list.
  EXPECT_TRUE(Read(id, "wireless").contains(R"("frequency_band":["1.4G"])"));

  // The second device's first save needs no repair.
  const uint32_t second = AddDevice("board_2.0_star");
  // A capture of its own, because the first one already holds the repair message this device must
  // not cause. The added column belongs to the table and so serves the second device too.
  testsupport::LogCapture second_log;
  EXPECT_EQ(Save(second, "wireless", R"({"frequency_band":[]})"), "");
  EXPECT_FALSE(second_log.Contains("Detected missing column"));
  // A create stores an empty list as "[]", while an update with the same value stores the text
  // null.
  EXPECT_EQ(Stored("wireless_configs_2_0_star", second).FrequencyBand, "[]");
}

TEST_F(WirelessWriteTest, TablesPerBoardFamily) {
  struct Case {
    // board_2.0_star_2w_600 has a table of its own although its name begins like board_2.0_star,
    // so the longer name has to be told apart. A name of no known family falls back to the plain
    // table.
    std::string board, table;
  } cases[] = {
      {"board_2.0_mesh", "wireless_configs_2_0_mesh"},
      {"board_2.0_star_2w_600", "wireless_configs_2_0_star_2w_600"},
      {"board_1.0_star", "wireless_configs_1_0_star"},
      {"board_1.0_mesh", "wireless_configs_1_0_mesh"},
      {"board_x", "wireless_configs"},
  };
  for (const Case& c : cases) {
    const uint32_t id = AddDevice(c.board);
    EXPECT_EQ(Save(id, "wireless", R"({"bandwidth":"10M","mode":"2"})"), "") << c.board;
    const model::WirelessConfig w = Stored(c.table, id);
    EXPECT_EQ(w.Bandwidth, "10M") << c.board;
    EXPECT_EQ(w.Mode, "2") << c.board;
  }
}

// FPGA boards write the plain table; of their view only the keys named like
// columns reach the new row.
TEST_F(WirelessWriteTest, FPGACreateFromItsView) {
  const uint32_t id = AddDevice("board_fpga");
  AddRow("device_configs_fpga", id, "net_setting", "bandwidth", "10M");
  AddRow("device_configs_fpga", id, "net_setting", "frequency", "5660");
  AddRow("device_configs_fpga", id, "net_setting", "frequency_hopping", "1");
  AddRow("device_configs_fpga", id, "net_setting", "frequency_band", "1.4G, 600M");
  // The request brings the ssid alone; the other values checked below come from the setting rows
  // by way of the view.
  EXPECT_EQ(Save(id, "wireless", R"({"ssid":"mesh"})"), "");
  const model::WirelessConfig w = Stored("wireless_configs", id);
  EXPECT_EQ(w.SSID, "mesh");
  EXPECT_EQ(w.Bandwidth, "10M");
  EXPECT_EQ(w.Frequency, "5660");
  // The view holds this flag under two names; frequency_hopping, with the text "1", is the one
  // that matches a column.
  EXPECT_TRUE(w.FrequencyHopping);
  // The view split the text at the comma and trimmed it, and the save writes the resulting list as
  // JSON.
  EXPECT_EQ(w.FrequencyBand, R"(["1.4G","600M"])");
  EXPECT_EQ(w.PrimaryFrequencyBand, "");
}

TEST_F(WirelessWriteTest, UpdatesWriteExactlyTheRequestsColumns) {
  struct Case {
    // Elements that are not strings are dropped from a list: ["B1",5] keeps ["B1"], and [1,null]
    // is left empty and ends as the text null, just like []. If both freq and frequency are given,
    // freq wins.
    std::string body;
    // The two flags convert differently: the text "True" is 1 for frequency_hopping but 0 for
    // fixed_power_enabled. The number 2 is 1 for both.
    std::string column;
    // 'null' is text, NULL is a missing value. The case with DEVICE_ID and the row id names, and
    // the one with {}, expect the old '5M', as there is nothing left to update.
    std::string stored;  // SQL quote() of the column
  } cases[] = {
      {R"({"frequency_band":[]})", "frequency_band", "'null'"},
      {R"({"frequency_band":[1,null]})", "frequency_band", "'null'"},
      {R"({"primary_frequency_band":["B1",5]})", "primary_frequency_band", R"('["B1"]')"},
      {R"({"secondary_frequency_band":"[\"B3\"]"})", "secondary_frequency_band", R"('["B3"]')"},
      {R"({"fixed_power_enabled":"True"})", "fixed_power_enabled", "0"},
      {R"({"fixed_power_enabled":"1"})", "fixed_power_enabled", "1"},
      {R"({"fixed_power_enabled":2})", "fixed_power_enabled", "1"},
      {R"({"frequency_hopping":"True"})", "frequency_hopping", "1"},
      {R"({"frequency_hopping":2})", "frequency_hopping", "1"},
      {R"({"frequency_hopping":"yes"})", "frequency_hopping", "0"},
      {R"({"freq":"2400","frequency":"2300"})", "frequency", "'2400'"},
      {R"({"frequency":"2300"})", "frequency", "'2300'"},
      {R"({"channel":6})", "channel", "6"},
      {R"({"ssid":null})", "ssid", "NULL"},
      {R"({"device_id":999,"bandwidth":"20M"})", "bandwidth", "'20M'"},
      {R"({"DEVICE_ID":999,"rowid":999,"OID":999,"_rowid_":999})", "bandwidth", "'5M'"},
      {R"({})", "bandwidth", "'5M'"},
  };
  for (const Case& c : cases) {
    const uint32_t id = AddDevice("board_2.0_mesh");
    // The starting row. Its ssid and band are the values that must survive an update of some other
    // column.
    ASSERT_EQ(Save(id, "wireless", R"({"bandwidth":"5M","ssid":"keep","frequency_band":["1.4G"]})"), "");
    EXPECT_EQ(Save(id, "wireless", c.body), "") << c.body;
    EXPECT_EQ(Column("wireless_configs_2_0_mesh", id, c.column), c.stored) << c.body;
    // The row stays the device's own, and other columns keep their values.
    auto count = db_->Query("SELECT count(*) FROM wireless_configs_2_0_mesh WHERE device_id = ?", {id});
    // Had 999 been written to device_id, this count would be 0; a second insert would make it 2.
    EXPECT_EQ(count->rows[0][0].int_value(), 1) << c.body;
    // Skipped for the case that sets ssid itself, as is the band check below for cases that set
    // frequency_band.
    if (c.column != "ssid") {
      EXPECT_EQ(Column("wireless_configs_2_0_mesh", id, "ssid"), "'keep'") << c.body;
    }
    if (c.column != "frequency_band") {
      EXPECT_EQ(Column("wireless_configs_2_0_mesh", id, "frequency_band"), R"('["1.4G"]')") << c.body;
    }
  }
}

TEST_F(WirelessWriteTest, UnknownKeyFailsAfterOneRepair) {
  const uint32_t id = AddDevice("board_1.0_star");
  ASSERT_EQ(Save(id, "wireless", R"({"bandwidth":"5M"})"), "");
  // Gives the repair something to add, so that its run can be seen even though the save fails.
  ASSERT_TRUE(db_->Exec("ALTER TABLE wireless_configs_1_0_star DROP COLUMN mode"));
  testsupport::LogCapture log;
  // The repair adds the record's own columns, and foo is not one of them. The retry therefore
  // fails on foo again, and the message carries both the second error and the original one.
  EXPECT_EQ(Save(id, "wireless", R"({"foo":1,"bandwidth":"3M"})"),
            "failed to update wireless configuration after adding columns: no such column: foo (original error: no "
            "such column: foo)");
  // The added columns stay in place although the save itself failed.
  EXPECT_TRUE(HasColumn("wireless_configs_1_0_star", "mode"));
  EXPECT_TRUE(HasColumn("wireless_configs_1_0_star", "sub_band_range"));
  EXPECT_TRUE(log.Contains("Detected missing column error, attempting to add columns manually to table "
                           "wireless_configs_1_0_star"));
  // The request also held bandwidth 3M; neither attempt wrote it.
  EXPECT_EQ(Stored("wireless_configs_1_0_star", id).Bandwidth, "5M");

  // A missing column that the repair adds: the retry succeeds.
  ASSERT_TRUE(db_->Exec("ALTER TABLE wireless_configs_1_0_star DROP COLUMN mode"));
  // This time the missing column is one the repair knows, so the second attempt goes through and
  // the caller sees no error.
  EXPECT_EQ(Save(id, "wireless", R"({"mode":"1"})"), "");
  EXPECT_EQ(Stored("wireless_configs_1_0_star", id).Mode, "1");
}

TEST_F(WirelessWriteTest, WrongValueKindsFailBeforeAnyWrite) {
  const uint32_t id = AddDevice("board_2.0_star");
  // A known value to compare with after each refused request.
  ASSERT_EQ(Save(id, "wireless", R"({"bandwidth":"5M"})"), "");
  struct Case {
    // The request is decoded into the typed record first, and the message names the offending
    // field. Flags are not equally strict: the text "true" is refused for hidden_ssid, while the
    // update test has frequency_hopping accept "True".
    std::string body, error;
  } cases[] = {
      {R"({"bandwidth":5})",
       "invalid wireless configuration: failed to unmarshal JSON to struct: json: cannot unmarshal number into field "
       "bandwidth of type string"},
      {R"({"channel":1.5})",
       "invalid wireless configuration: failed to unmarshal JSON to struct: json: cannot unmarshal number 1.5 into "
       "field channel of type int64"},
      {R"({"hidden_ssid":"true"})",
       "invalid wireless configuration: failed to unmarshal JSON to struct: json: cannot unmarshal string into field "
       "hidden_ssid of type bool"},
  };
  for (const Case& c : cases) {
    const auto before = TableCounts();
    EXPECT_EQ(Save(id, "wireless", c.body), c.error) << c.body;
    // Together with the unchanged bandwidth this shows that a refused request neither adds nor
    // changes a row.
    EXPECT_EQ(TableCounts(), before);
    EXPECT_EQ(Stored("wireless_configs_2_0_star", id).Bandwidth, "5M");
  }
}

TEST_F(WirelessWriteTest, LogsNeverShowAPassword) {
  const uint32_t id = AddDevice("board_2.0_mesh");
  testsupport::LogCapture log;
  // The four saves take different paths, each with its own log lines: a create, an update with
  // other letter case, an update that fails on an unknown column, and a request refused for a
  // wrong type.
  EXPECT_EQ(Save(id, "wireless", R"({"password":"s3cret-1","guest_password":"s3cret-2","ssid":"net"})"), "");
  EXPECT_EQ(Save(id, "wireless", R"({"Password":"s3cret-3","GUEST_PASSWORD":"s3cret-4"})"), "");
  EXPECT_NE(Save(id, "wireless", R"({"password":"s3cret-5","nope":1})"), "");
  EXPECT_NE(Save(id, "wireless", R"({"password":"s3cret-6","channel":"x"})"), "");
  const auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  // The passwords share the start "s3cret", so one search finds each of them, even cut short.
  for (const std::string& line : lines) EXPECT_FALSE(line.contains("s3cret")) << line;
  // Keys are printed as the request spelled them and in byte order, so the upper-case one comes
  // first.
  EXPECT_TRUE(log.Contains("Update data: map[GUEST_PASSWORD:***masked*** Password:***masked***]"));
  // Stored as given.
  const model::WirelessConfig w = Stored("wireless_configs_2_0_mesh", id);
  // SQLite compares column names without regard to case, so "Password" updates the password
  // column. The fifth and sixth values belong to failed saves and must not appear.
  EXPECT_EQ(w.Password, "s3cret-3");
  EXPECT_EQ(w.GuestPassword, "s3cret-4");
}

TEST_F(WirelessWriteTest, VerificationAfterAnUpdate) {
  const uint32_t id = AddDevice("board_2.0_star_2w_600");
  ASSERT_EQ(Save(id, "wireless", R"({"bandwidth":"5M"})"), "");
  // Started after the create, so the lines found below come from the update.
  testsupport::LogCapture log;
  EXPECT_EQ(Save(id, "wireless", R"({"bandwidth":"20M","secondary_bandwidth":"10M"})"), "");
  // After writing, the save reads the row back and logs the value it found for each of the two
  // bandwidths.
  EXPECT_TRUE(log.Contains("确认: bandwidth已正确保存为: 20M"));
  EXPECT_TRUE(log.Contains("确认: secondary_bandwidth已正确保存为: 10M"));
  EXPECT_TRUE(log.Contains("Successfully updated wireless config for device " + std::to_string(id) +
                           " in table wireless_configs_2_0_star_2w_600, rows affected: 1"));
}

// A save looks the device up once and reads the board's row once for the
// current view; an update reads it once more to verify what was stored.
TEST_F(WirelessWriteTest, EachSaveReadsTheDeviceAndTheRowOnce) {
  const uint32_t id = AddDevice("board_2.0_mesh");
  // The steps share one device and depend on their order: the first creates the row that the other
  // two update.
  struct Step {
    std::string body;
    int row_reads;
    std::string branch;
  } steps[] = {
      {R"({"bandwidth":"5M"})", 1, "Creating new wireless config for device "},
      {R"({"bandwidth":"10M"})", 2, "Updating existing wireless config for device "},
      {R"({"primary_frequency_band":["1.4G"]})", 2, "Updating existing wireless config for device "},
  };
  for (const Step& s : steps) {
    // Counters and capture are made inside the loop, so each covers a single save.
    testsupport::StatementCounter device_reads("SELECT * FROM `devices`");
    testsupport::StatementCounter row_reads("SELECT * FROM `wireless_configs_2_0_mesh`");
    testsupport::LogCapture log;
    EXPECT_EQ(Save(id, "wireless", s.body), "") << s.body;
    EXPECT_EQ(device_reads.Count(), 1) << s.body;
    EXPECT_EQ(row_reads.Count(), s.row_reads) << s.body;
    // Confirms that the save took the expected branch, so a matching count cannot come from the
    // wrong one.
    EXPECT_TRUE(log.Contains(s.branch + std::to_string(id))) << s.body;
  }
  // Stored reads the same row, so it is called after the loop, where no counter is alive. The 10M
  // also shows that the third save, which named only a band, kept the bandwidth.
  EXPECT_EQ(Stored("wireless_configs_2_0_mesh", id).Bandwidth, "10M");
  EXPECT_EQ(Stored("wireless_configs_2_0_mesh", id).PrimaryFrequencyBand, R"(["1.4G"])");
}

// The FPGA view is made of setting rows alone, so the save still looks for
// the board's row itself: a second save updates it.
TEST_F(WirelessWriteTest, FPGASecondSaveUpdatesItsRow) {
  const uint32_t id = AddDevice("board_fpga");
  // Creates the row in wireless_configs. The FPGA view draws on device_configs_fpga and so gives
  // no hint that this row exists.
  ASSERT_EQ(Save(id, "wireless", R"({"ssid":"mesh"})"), "");
  testsupport::LogCapture log;
  EXPECT_EQ(Save(id, "wireless", R"({"ssid":"star"})"), "");
  EXPECT_TRUE(log.Contains("Updating existing wireless config for device " + std::to_string(id)));
  auto count = db_->Query("SELECT count(*) FROM wireless_configs WHERE device_id = ?", {id});
  ASSERT_TRUE(count);
  // Taking the view's word would lead to another insert; a count of one shows that the existing
  // row was found and updated.
  EXPECT_EQ(count->rows[0][0].int_value(), 1);
  EXPECT_EQ(Stored("wireless_configs", id).SSID, "star");
}

}  // namespace
