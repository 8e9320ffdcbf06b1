// Category reads: rows first, then the category's record, then the
// defaults; only the debug and security defaults are ever stored.
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "support/log_capture.h"

namespace {

using configtest::ConfigServiceTest;

// Plants setting rows and category records for a device, reads a category through the fixture's
// Read and compares the answer as JSON text. Counts of the tables before and after a read show
// whether reading wrote anything. Update times carry a chosen offset so that the order of their
// texts and of their instants can disagree: hour 10 at offset 8 is 02:00 UTC. Records must be
// planted before the first debug or security read, because that read creates a record where none
// exists and later reads find it.
core::Time At(int hour, int offset_hours) {
  return core::Time::FromCivil(2025, 1, 31, hour, 0, 0, 0, offset_hours * 3600);
}

using ReadTest = ConfigServiceTest;

// Every category of a device with nothing stored: the defaults exactly, and
// the debug and security records created once.
TEST_F(ReadTest, DefaultsOfEveryCategory) {
  const uint32_t id = AddDevice("board_2.0_star");
  const std::string id_text = std::to_string(id);
  struct Case {
    std::string category;
    std::string json;  // "" when checked below
    std::map<std::string, int64_t> created;
  } cases[] = {
      {"uart",
       R"({"uartBaudrate0":"115200","uartBaudrate1":"115200","uartBaudrate2":"115200","uartDebugPort":"1024",)"
       R"("uartIP0":"192.168.10.235","uartIP1":"192.168.10.235","uartIP2":"192.168.10.235","uartMode0":"1",)"
       R"("uartMode1":"1","uartMode2":"1","uartPort0":"1024","uartPort1":"1025","uartPort2":"1026"})",
       {}},
      {"system",
       R"({"device_id":)" + id_text +
           R"(,"timezone":"Asia/Shanghai","language":"en_US","auto_update":true,"update_schedule":"daily",)"
           R"("log_level":"info","log_retention":30,"backup_enabled":true,"backup_schedule":"daily",)"
           R"("backup_retention":30,"remote_access":false,"remote_access_port":22,"remote_access_ssl":false,)"
           R"("snmp_enabled":false,"snmp_community":")" + testsupport::kTestSnmpCommunity + R"(","snmp_trap_server":"",)"
           R"("power_management":false,"power_schedule":"","temperature_unit":"celsius","fan_control":false,)"
           R"("fan_speed_profile":"","led_control":true,"led_brightness":50,"reset_to_defaults":false,)"
           R"("factory_reset":false})",
       {}},
      {"up_down", R"({"current_setting":""})", {}},
      {"net_setting", R"({"gateway":"","ip":"192.168.1.100","subnet_mask":""})", {}},
      {"device_type", R"({"current_type":"0","device_type":"0","working_type":""})", {}},
      {"security", R"({"access_password":"","encryption_algorithm":0,"encryption_key":""})", {{"security_configs", 1}}},
      {"debug", "", {{"debug_configs", 1}}},
  };
  for (const Case& c : cases) {
    const auto before = TableCounts();
    // Two reads per category: the second must give the same answer and must not create a second
    // record.
    for (int read = 0; read < 2; ++read) {
      const std::string answer = Read(id, c.category);
      // The debug answer carries a generated id and creation time, so it has no fixed text to
      // compare.
      if (!c.json.empty()) {
        EXPECT_EQ(answer, c.json) << c.category << " read " << read;
      }
    }
    auto expected = before;
    // Tables not named in the case must keep their counts, so a stray insert anywhere in the
    // database fails the comparison. For debug, two reads may add one row in all.
    for (const auto& [table, added] : c.created) expected[table] += added;
    EXPECT_EQ(TableCounts(), expected) << c.category;
  }

  // The debug default is the created record itself, answered again later.
  auto debug = svc_->GetDeviceConfigs(id, "debug");
  ASSERT_TRUE(debug);
  // get_if gives null when the answer holds another alternative, so the pointer is asserted before
  // its use.
  const auto* record = std::get_if<model::DebugConfig>(&*debug);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->ID, 0u);
  EXPECT_EQ(record->DeviceID, id);
  EXPECT_EQ(record->DebugSwitch, "inactive");
  EXPECT_EQ(record->DrprReporting, "inactive");
  EXPECT_EQ(record->ActiveEscalationCheck, "inactive");
  auto stored = db::First<model::DebugConfig>(*db_, "device_id = ?", {id});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ID, record->ID);
  const std::string json = core::json::Write(service::ToJSON(*debug));
  // Compared only up to the creation time, whose value changes from run to run.
  EXPECT_TRUE(json.starts_with(R"({"id":)" + std::to_string(record->ID) + R"(,"device_id":)" + id_text +
                               R"(,"debug_switch":"inactive","drpr_reporting":"inactive",)"
                               R"("active_escalation_check":"inactive","created_at":")"))
      << json;

  auto security = db::First<model::SecurityConfig>(*db_, "device_id = ?", {id});
  ASSERT_TRUE(security);
  EXPECT_EQ(security->EncryptionAlgorithm, 0);
  EXPECT_EQ(security->EncryptionKey, "");

  // The unsaved system default is a record, not a map.
  auto system = svc_->GetDeviceConfigs(id, "system");
  ASSERT_TRUE(system);
  EXPECT_TRUE(std::holds_alternative<model::SystemConfig>(*system));
}

// Rows answer first, per category, with each category's key mapping.
TEST_F(ReadTest, SettingRowsPerCategory) {
  // Each row names its own category because it can differ from the one read: the board_fpga
  // security cases plant "net_setting" rows.
  struct Row {
    std::string category, key, value;
  };
  // Known keys are renamed, uart_ip_1 to uartIP1, and others such as uart_flow pass through as
  // they are. For up_down, tdd_config "1" gives the number 1 and the description 3D2U, and "7"
  // gives Unknown(7). A text that is not a number is kept as it is, with no description. Without a
  // tdd_config row the answer is just an empty current_setting, and even the "frame" row is left
  // out.
  struct Case {
    std::string board;
    std::string category;
    std::vector<Row> rows;
    std::string json;
  } cases[] = {
      {"board_2.0_star", "uart", {{"uart", "uart_ip_1", "10.0.0.7"}}, R"({"uartIP1":"10.0.0.7"})"},
      {"board_1.0_mesh",
       "uart",
       {{"uart", "uart_port_0", "9"}, {"uart", "uart_debug_port", "7"}, {"uart", "uart_flow", "none"}},
       R"({"uartDebugPort":"7","uartPort0":"9","uart_flow":"none"})"},
      {"board_2.0_star", "debug", {{"debug", "debug_switch", "active"}}, R"({"debug_switch":"active"})"},
      {"board_2.0_star",
       "system",
       {{"system", "device_version", "V2.1"}, {"system", "timezone", "UTC"}},
       R"({"device_version":"V2.1","timezone":"UTC","version":"V2.1"})"},
      {"board_2.0_star", "up_down", {{"up_down", "tdd_config", "1"}},
       R"({"current_setting":"3D2U","tdd":1,"tdd_description":"3D2U"})"},
      {"board_2.0_star", "up_down", {{"up_down", "tdd_config", "0"}, {"up_down", "frame", "x"}},
       R"({"current_setting":"2D3U","frame":"x","tdd":0,"tdd_description":"2D3U"})"},
      {"board_2.0_star", "up_down", {{"up_down", "tdd_config", "7"}},
       R"x({"current_setting":"Unknown(7)","tdd":7,"tdd_description":"Unknown(7)"})x"},
      {"board_2.0_star", "up_down", {{"up_down", "tdd_config", "3D2U"}}, R"({"current_setting":"3D2U","tdd":"3D2U"})"},
      {"board_2.0_star", "up_down", {{"up_down", "tdd_description", "4D1U"}, {"up_down", "frame", "x"}},
       R"({"current_setting":""})"},
      {"board_2.0_star", "security", {{"security", "encryption_algorithm", "2"}, {"security", "encryption_key", "k1"}},
       R"({"access_password":"k1","encryption_algorithm":2,"encryption_key":"k1"})"},
      {"board_2.0_mesh", "security", {{"security", "encryption_key", "k1"}},
       R"({"access_password":"k1","encryption_key":"k1"})"},
      {"board_2.0_star", "security", {{"security", "encryption_key", "k1"}, {"security", "access_password", "pw"}},
       R"({"access_password":"pw","encryption_key":"k1"})"},
      {"board_2.0_star", "security", {{"security", "encryption_key", ""}}, R"({"encryption_key":""})"},
      {"board_1.0_star", "security", {{"security", "encryption_key", "k1"}}, R"({"encryption_key":"k1"})"},
      {"board_1.0_star", "security", {{"security", "encryption_algorithm", "aes"}}, R"({"encryption_algorithm":0})"},
      {"board_fpga",
       "security",
       {{"net_setting", "dataEncryptionKey", "00ff"}, {"net_setting", "dataEncryptionMode", "3"},
        {"net_setting", "frequency", "5660"}, {"security", "encryption_key", "k1"}},
       R"({"dataEncryptionKey":"00ff","dataEncryptionMode":3,"frequency":"5660"})"},
      {"board_fpga", "security", {{"net_setting", "dataEncryptionMode", "AES"}}, R"({"dataEncryptionMode":0})"},
      {"board_fpga", "security", {{"security", "encryption_algorithm", "1"}}, R"({"encryption_algorithm":1})"},
      {"board_2.0_star",
       "net_setting",
       {{"net_setting", "interface_4_master_ip", "10.1.1.1"}, {"net_setting", "interface_4_subnet_mask", "255.0.0.0"},
        {"net_setting", "interface_4_gateway", "10.0.0.254"}, {"net_setting", "dhcp", "off"}},
       R"({"dhcp":"off","gateway":"10.0.0.254","ip":"10.1.1.1","subnet_mask":"255.0.0.0"})"},
      {"board_2.0_star", "device_type", {{"device_type", "device_type", "2"}, {"device_type", "working_type", "relay"}},
       R"({"device_type":"2","working_type":"relay"})"},
  };
  for (const Case& c : cases) {
    // A new device for each case keeps the rows of earlier cases out of the answer, since boards
    // repeat and share a table.
    const uint32_t id = AddDevice(c.board);
    for (const Row& r : c.rows) {
      // Uart rows go to the plain table and the rest to the board's own. In the wrong table they
      // would not be found, and the read would fall through to records or defaults.
      const std::string table = c.category == "uart" ? "device_configs" : model::GetDeviceConfigTableName(c.board);
      AddRow(table, id, r.category, r.key, r.value);
    }
    // Taken after the rows are planted: a debug or security read answered from rows must not
    // create the default record.
    const auto before = TableCounts();
    // On the 2.0 boards a key that is not empty also fills access_password, unless a row of that
    // name exists; board_1.0_star adds no such copy. An algorithm text that is not a number reads
    // as 0. On board_fpga the net_setting rows win, so the "k1" of its security row does not
    // appear, but without them its security rows are used.
    EXPECT_EQ(Read(id, c.category), c.json) << c.board << " " << c.category;
    EXPECT_EQ(TableCounts(), before) << c.board << " " << c.category;
  }
}

// "uart" reads the plain table whatever the board; other categories never do.
TEST_F(ReadTest, UartReadsThePlainTableOnEveryBoard) {
  const uint32_t star = AddDevice("board_2.0_star");
  // The board's own table is not consulted for "uart", so this row changes nothing and the default
  // address is answered.
  AddRow("device_configs_2_0_star", star, "uart", "uart_ip_0", "10.0.0.1");
  EXPECT_TRUE(Read(star, "uart").contains(R"("uartIP0":"192.168.10.235")"));
  AddRow("device_configs", star, "uart", "uart_ip_0", "10.0.0.2");
  // One row is enough to replace the defaults altogether; the other uart keys are not filled in
  // beside it.
  EXPECT_EQ(Read(star, "uart"), R"({"uartIP0":"10.0.0.2"})");
  // The reverse case: a system row in the plain table is ignored for this board, and the default
  // timezone is answered.
  AddRow("device_configs", star, "system", "timezone", "UTC");
  EXPECT_TRUE(Read(star, "system").contains(R"("timezone":"Asia/Shanghai")"));
}

// Newest per key compares the instants, not the stored texts; a row of an
// equal instant does not replace the one walked first (the text-newest).
TEST_F(ReadTest, NewestPerKeyComparesInstants) {
  const uint32_t id = AddDevice("board_x");  // plain device_configs: no unique key
  // Text order puts 10:00+08:00 (02:00 UTC) first; 09:00+00:00 is later.
  AddRow("device_configs", id, "system", "log_level", "text-newest", At(10, 8));
  AddRow("device_configs", id, "system", "log_level", "instant-newest", At(9, 0));
  // Both timezone rows lie at 09:00 UTC. As text, 17:00+08:00 sorts above 09:00+00:00, so that row
  // is walked first, and the equal instant of this one does not replace it.
  AddRow("device_configs", id, "system", "timezone", "walked-second", At(9, 0));
  AddRow("device_configs", id, "system", "timezone", "walked-first", At(17, 8));
  EXPECT_EQ(Read(id, "system"), R"({"log_level":"instant-newest","timezone":"walked-first"})");
}

// Debug and up-down walk the rows as stored: the later row wins whatever its time.
TEST_F(ReadTest, TableOrderCategoriesTakeTheLaterRow) {
  const uint32_t id = AddDevice("board_x");
  AddRow("device_configs", id, "debug", "debug_switch", "first", At(12, 0));
  AddRow("device_configs", id, "debug", "debug_switch", "later-but-older", At(1, 0));
  EXPECT_EQ(Read(id, "debug"), R"({"debug_switch":"later-but-older"})");
  AddRow("device_configs", id, "up_down", "tdd_config", "2", At(12, 0));
  // Setting 3 reads as 1D4U. If time decided, the 12:00 row would win and tdd would be 2.
  AddRow("device_configs", id, "up_down", "tdd_config", "3", At(1, 0));
  EXPECT_EQ(Read(id, "up_down"), R"({"current_setting":"1D4U","tdd":3,"tdd_description":"1D4U"})");
}

// Without rows, the category's record; its lowest id where there are several.
TEST_F(ReadTest, RecordsWithoutRows) {
  const uint32_t id = AddDevice("board_2.0_mesh");
  model::SystemConfig system;
  system.DeviceID = id;
  system.Timezone = "UTC";
  system.LogRetention = 7;
  ASSERT_TRUE(db::Create(*db_, system));
  // The first record created has the lower id, so 3D2U is expected below. The debug records follow
  // the same pattern with "active".
  for (const char* setting : {"3D2U", "4D1U"}) {
    model::UpDownConfig u;
    u.DeviceID = id;
    u.CurrentSetting = setting;
    ASSERT_TRUE(db::Create(*db_, u));
  }
  for (const char* sw : {"active", "inactive"}) {
    model::DebugConfig d;
    d.DeviceID = id;
    d.DebugSwitch = sw;
    d.DrprReporting = "inactive";
    d.ActiveEscalationCheck = "inactive";
    ASSERT_TRUE(db::Create(*db_, d));
  }
  model::SecurityConfig security{.DeviceID = id, .EncryptionAlgorithm = 3, .EncryptionKey = "k9"};
  ASSERT_TRUE(db::Create(*db_, security));
  model::NetworkConfig network{.DeviceID = id, .IP = "10.0.0.5", .SubnetMask = "255.255.255.0", .Gateway = ""};
  ASSERT_TRUE(db::Create(*db_, network));

  // With records present, the debug and security reads have nothing to create, so no count may
  // change.
  const auto before = TableCounts();
  // A stored record is answered as it stands: its unset language stays empty and is not replaced
  // by the default en_US.
  EXPECT_TRUE(Read(id, "system").starts_with(R"({"device_id":)" + std::to_string(id) +
                                             R"(,"timezone":"UTC","language":"","auto_update":false,)"));
  EXPECT_TRUE(Read(id, "system").contains(R"("log_retention":7,)"));
  EXPECT_EQ(Read(id, "up_down"), R"({"current_setting":"3D2U"})");
  EXPECT_TRUE(Read(id, "debug").contains(R"("debug_switch":"active")"));
  // The password is copied from the record's key, just as it is from rows on this board.
  EXPECT_EQ(Read(id, "security"), R"({"access_password":"k9","encryption_algorithm":3,"encryption_key":"k9"})");
  EXPECT_EQ(Read(id, "net_setting"), R"({"gateway":"","ip":"10.0.0.5","subnet_mask":"255.255.255.0"})");
  EXPECT_EQ(TableCounts(), before);
}

// A failing row query counts as no rows; a failing record query is the
// category's own error (or, for the network record, the default).
TEST_F(ReadTest, FailingQueries) {
  const uint32_t id = AddDevice("board_2.0_star");
  AddRow("device_configs_2_0_star", id, "system", "timezone", "UTC");
  // The UTC row goes with the table. The read finds no rows and no system record, so it ends at
  // the default timezone.
  ASSERT_TRUE(db_->Exec("DROP TABLE device_configs_2_0_star"));
  EXPECT_TRUE(Read(id, "system").contains(R"("timezone":"Asia/Shanghai")"));
  EXPECT_EQ(Read(id, "device_type"), R"({"current_type":"0","device_type":"0","working_type":""})");

  // Dropped only now, because the system read above still needed its record table to reach the
  // default.
  for (const char* table : {"debug_configs", "system_configs", "up_down_configs", "security_configs", "network_configs"}) {
    ASSERT_TRUE(db_->Exec(std::string("DROP TABLE ") + table)) << table;
  }
  // Debug, system and up_down pass the database error on unchanged, while security puts its own
  // text in front. The network read hides the failure and answers its default address.
  EXPECT_EQ(Read(id, "debug"), "ERR:no such table: debug_configs");
  EXPECT_EQ(Read(id, "system"), "ERR:no such table: system_configs");
  EXPECT_EQ(Read(id, "up_down"), "ERR:no such table: up_down_configs");
  EXPECT_EQ(Read(id, "security"), "ERR:failed to fetch security config: no such table: security_configs");
  EXPECT_EQ(Read(id, "net_setting"), R"({"gateway":"","ip":"192.168.1.100","subnet_mask":""})");
}

TEST_F(ReadTest, CreatingADefaultThatFailsIsReported) {
  const uint32_t id = AddDevice("board_2.0_star");
  // The triggers refuse only inserts. Looking for a record still works and finds none, so the
  // error must come from creating the default. "refused" is the database's own message, appended
  // to the service's text.
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER no_debug BEFORE INSERT ON debug_configs BEGIN SELECT RAISE(FAIL, 'refused'); END"));
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER no_security BEFORE INSERT ON security_configs BEGIN SELECT RAISE(FAIL, 'refused'); END"));
  EXPECT_EQ(Read(id, "debug"), "ERR:failed to create default debug config: refused");
  EXPECT_EQ(Read(id, "security"), "ERR:failed to create default security config: refused");
}

TEST_F(ReadTest, UnknownCategoryAndMissingDevice) {
  const uint32_t id = AddDevice("board_2.0_star");
  // Category names are matched by exact case, so "UART" is unknown although "uart" is read.
  EXPECT_EQ(Read(id, "UART"), "ERR:unknown config category: UART");
  EXPECT_EQ(Read(id, ""), "ERR:unknown config category: ");
  EXPECT_EQ(Read(id + 100, "system"), "ERR:failed to get device: record not found");
  ASSERT_TRUE(db::Delete<model::Device>(*db_, "id = ?", {id}));
  // Even "uart", whose table does not depend on the board, needs the device to be found first.
  EXPECT_EQ(Read(id, "uart"), "ERR:failed to get device: record not found");
}

TEST_F(ReadTest, LogLinesOfTheRead) {
  const uint32_t id = AddDevice("board_2.0_mesh");
  AddRow("device_configs_2_0_mesh", id, "net_setting", "interface_4_master_ip", "10.1.1.1");
  // Set up after the row is planted, just before the read whose lines are checked.
  testsupport::LogCapture log;
  (void)svc_->GetDeviceConfigs(id, "net_setting");
  // The line has to name the board's own table, which shows where the rows were looked up.
  EXPECT_TRUE(log.Contains("[GetDeviceConfigs] 设备ID: " + std::to_string(id) +
                           ", 设备类型: board_2.0_mesh, category: net_setting, 使用device_configs表: device_configs_2_0_mesh"));
  // The count is the one row planted above, and a query without an error is logged as <nil>.
  EXPECT_TRUE(log.Contains("DeviceConfig query for device " + std::to_string(id) +
                           ", category net_setting: found 1 records, err: <nil>"));
}

}  // namespace
