// Category writes against fake boards: the commands each board family
// receives, the replies that end a save, and what is stored.
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "support/log_capture.h"
#include "support/statements/statement_counter.h"

namespace {

using configtest::ConfigServiceTest;
using configtest::kFormPath;
using configtest::kJsonPath;
using fake::BoardReply;
using Commands = std::vector<std::string>;

// The raw answer of a refusing board, and below it the reason that the service makes of it.
// Expected errors are built as a prefix for the failed step followed by that reason.
constexpr const char* kRefusal = "+CME ERROR: 3";
constexpr const char* kRefusalReason = "设备返回错误：操作未完成";

// Adds a way to make one command fail and a way to fetch a device's single up-down row.
class WriteTest : public ConfigServiceTest {
 protected:
  // The board of `board_type` refuses `command` as the board reads it.
  void Refuse(const std::string& board_type, const std::string& command) {
    // Boards with "2.0" in their type are answered on the JSON path and all others on the form
    // path. The refusal has to be placed on the path that the board family uses, in that path's
    // reply format.
    const bool json = board_type.contains("2.0");
    Reply(json ? kJsonPath : kFormPath, command, json ? BoardReply::Json(1, kRefusal) : BoardReply::Text(kRefusal));
  }
  // The row count is checked with EXPECT, since a function that returns a value cannot use ASSERT.
  // If the count is wrong, the caller still gets the first row or a default one and goes on to its
  // own checks.
  model::UpDownConfig OnlyUpDownRow(uint32_t id) {
    auto rows = db::Find<model::UpDownConfig>(*db_, "device_id = ?", {id});
    EXPECT_TRUE(rows && rows->size() == 1) << (rows ? rows->size() : 0);
    return rows && !rows->empty() ? rows->front() : model::UpDownConfig{};
  }
};

// The name alone decides: the body is a valid device_type request, yet nothing is done with it.
// Names are compared with their case, so "Security" and "SYSTEM" are unknown, and the empty name
// gives a message that ends after the colon and space.
TEST_F(WriteTest, UnsupportedCategoriesTouchNothing) {
  const uint32_t id = AddDevice("board_2.0_star");
  const auto before = TableCounts();
  // Created after the device is added, so the check for no log lines concerns the saves alone.
  testsupport::LogCapture log;
  for (const char* category : {"uart", "", "Security", "SYSTEM", "wifi"}) {
    EXPECT_EQ(Save(id, category, R"({"device_type":"1"})"), std::string("unsupported config category: ") + category);
  }
  EXPECT_EQ(TableCounts(), before);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_TRUE(Sent().empty());
}

// Star boards get the type command between AT+CFUN=0 and AT+CFUN=1, mesh boards get it alone. The
// 1.0 star board reads it as FormDdtc_Param_Type instead of AT^DDTC. A string is sent as it is,
// the number 1 becomes "1.000000" and true becomes "true", and the same text is stored. Without a
// device_type key no command goes out, but the other keys are still stored.
TEST_F(WriteTest, DeviceTypePerBoardFamily) {
  struct Case {
    std::string board;
    std::string body;
    Commands sent;
    std::map<std::string, std::string> rows;
  } cases[] = {
      {"board_2.0_star_2w_600", R"({"device_type":"1"})", {"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}, {{"device_type", "1"}}},
      {"board_2.0_star", R"({"device_type":"2","working_type":"relay"})", {"AT+CFUN=0", "AT^DDTC=2", "AT+CFUN=1"},
       {{"device_type", "2"}, {"working_type", "relay"}}},
      {"board_1.0_star", R"({"device_type":"1"})", {"AT+CFUN=0", "FormDdtc_Param_Type=1", "AT+CFUN=1"},
       {{"device_type", "1"}}},
      {"board_2.0_mesh", R"({"device_type":1})", {"AT^DDTC=1.000000"}, {{"device_type", "1.000000"}}},
      {"board_1.0_mesh", R"({"device_type":true})", {"AT^DDTC=true"}, {{"device_type", "true"}}},
      {"board_2.0_mesh", R"({"working_type":"relay","current_type":2})", {}, {{"current_type", "2.000000"}, {"working_type", "relay"}}},
  };
  for (const Case& c : cases) {
    // Each case starts on a fresh board, so that Sent() can be compared with this case's commands
    // alone.
    NewBoard();
    const uint32_t id = AddDevice(c.board);
    EXPECT_EQ(Save(id, "device_type", c.body), "") << c.board;
    EXPECT_EQ(Sent(), c.sent) << c.board;
    // The rows live in a table chosen by board type, for example device_configs_2_0_mesh for
    // board_2.0_mesh, so the name is derived for each case.
    EXPECT_EQ(Rows(model::GetDeviceConfigTableName(c.board), id, "device_type"), c.rows) << c.board;
  }
}

// A second save updates the rows in place; the read answers them.
TEST_F(WriteTest, DeviceTypeRowsAreUpdatedInPlace) {
  const uint32_t id = AddDevice("board_2.0_mesh");
  ASSERT_EQ(Save(id, "device_type", R"({"device_type":"1"})"), "");
  ASSERT_EQ(Save(id, "device_type", R"({"device_type":"2"})"), "");
  EXPECT_EQ(Rows("device_configs_2_0_mesh", id, "device_type"), (std::map<std::string, std::string>{{"device_type", "2"}}));
  EXPECT_EQ(Read(id, "device_type"), R"({"device_type":"2"})");
}

// A refused switch-off ends the save at once: the type command is not sent. A refused type is
// still followed by AT+CFUN=1, since the board would otherwise stay in flight mode, and the error
// reported is the one of the type command. In every case nothing is stored.
TEST_F(WriteTest, DeviceTypeFlightModeBracketFailures) {
  struct Case {
    std::string name;
    std::string board;
    std::string refused;
    Commands sent;
    std::string error;
  } cases[] = {
      {"switch-off refused", "board_2.0_star", "AT+CFUN=0", {"AT+CFUN=0"},
       std::string("进入飞行模式失败：") + kRefusalReason},
      {"type refused", "board_2.0_star_2w_600", "AT^DDTC=1", {"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"},
       std::string("设置设备类型失败：") + kRefusalReason},
      {"type refused on 1.0 star", "board_1.0_star", "FormDdtc_Param_Type=1",
       {"AT+CFUN=0", "FormDdtc_Param_Type=1", "AT+CFUN=1"}, std::string("设置设备类型失败：") + kRefusalReason},
      {"type refused without bracket", "board_2.0_mesh", "AT^DDTC=1", {"AT^DDTC=1"},
       std::string("设置设备类型失败：") + kRefusalReason},
  };
  for (const Case& c : cases) {
    NewBoard();
    const uint32_t id = AddDevice(c.board);
    // The refusal is set after NewBoard so that it applies to the board of this case. Each save
    // below sends type 1, so the refused text in the table has to end in 1 to match.
    Refuse(c.board, c.refused);
    const auto before = StoredCounts();
    EXPECT_EQ(Save(id, "device_type", R"({"device_type":"1"})"), c.error) << c.name;
    EXPECT_EQ(Sent(), c.sent) << c.name;
    EXPECT_EQ(StoredCounts(), before) << c.name;
  }
}

// A refused switch-on after the type was taken is only a warning.
TEST_F(WriteTest, DeviceTypeRefusedSwitchOnStillSaves) {
  const uint32_t id = AddDevice("board_2.0_star");
  // By the time this command is refused the board has already taken the new type, so the row must
  // be stored for the database to agree with the board.
  Refuse("board_2.0_star", "AT+CFUN=1");
  testsupport::LogCapture log;
  EXPECT_EQ(Save(id, "device_type", R"({"device_type":"1"})"), "");
  EXPECT_EQ(Sent(), (Commands{"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}));
  EXPECT_TRUE(log.Contains("Warning: Failed to exit flight mode: <nil>"));
  EXPECT_EQ(Rows("device_configs_2_0_star", id, "device_type"), (std::map<std::string, std::string>{{"device_type", "1"}}));
}

// Values that would end the line or add a field are refused before anything
// is sent, and nothing is stored.
TEST_F(WriteTest, RefusedValuesSendAndStoreNothing) {
  // A comma would add a parameter and a semicolon would chain another command, as in "1;+CFUN=0".
  // A double quote would close the quoted address, so the ip row would turn one argument of
  // AT^NETIFCFG into two. In the first debug row elog_function is valid, yet AT^ELFUN=1 is not
  // sent either: all values are checked before the first command. Fields of the wrong JSON type
  // are refused at the same early point, including 30.5 for an integer field.
  struct Case {
    std::string board, category, body, error;
  } cases[] = {
      {"board_2.0_star", "device_type", R"({"device_type":"1,2"})",
       R"(invalid device type configuration: device_type must not contain "," or ";")"},
      {"board_2.0_mesh", "device_type", R"({"device_type":"1;+CFUN=0"})",
       R"(invalid device type configuration: device_type must not contain "," or ";")"},
      {"board_1.0_star", "device_type", R"({"device_type":"1\r\nAT+CFUN=0"})",
       "invalid device type configuration: device_type must not contain CR, LF or NUL"},
      {"board_2.0_mesh", "device_type", R"({"device_type":"1\u0000"})",
       "invalid device type configuration: device_type must not contain CR, LF or NUL"},
      {"board_2.0_star", "debug", R"({"uart_baud_rate":"115200;+CFUN=0","elog_function":true})",
       R"(invalid debug configuration: uart_baud_rate must not contain "," or ";")"},
      {"board_2.0_mesh", "debug", R"({"uart_baud_rate":"115200\n"})",
       "invalid debug configuration: uart_baud_rate must not contain CR, LF or NUL"},
      {"board_2.0_star", "net_setting", R"({"ip":"10.0.0.1\",\"x","subnet_mask":"255.0.0.0"})",
       "invalid network setting configuration: ip must not contain a double quote"},
      {"board_2.0_star", "net_setting", R"({"ip":"10.0.0.1","subnet_mask":"255.0.0.0\r"})",
       "invalid network setting configuration: subnet_mask must not contain CR, LF or NUL"},
      {"board_1.0_mesh", "net_setting", R"({"ip":"10.0.0.1","gateway":"10.0.0.254\""})",
       "invalid network setting configuration: gateway must not contain a double quote"},
      {"board_2.0_star", "net_setting", R"({"ip":5})",
       "invalid network setting configuration: failed to unmarshal JSON to struct: json: cannot unmarshal number into "
       "field ip of type string"},
      {"board_2.0_star", "up_down", R"({"setting":"Uplink"})", "unknown up-down setting: Uplink"},
      {"board_2.0_star", "up_down", R"({"setting":1})",
       "invalid up-down configuration: failed to unmarshal JSON to struct: json: cannot unmarshal number into field "
       "setting of type string"},
      {"board_2.0_star", "system", R"({"auto_update":"yes"})",
       "invalid system configuration: failed to unmarshal JSON to struct: json: cannot unmarshal string into field "
       "auto_update of type bool"},
      {"board_2.0_star", "system", R"({"log_retention":30.5})",
       "invalid system configuration: failed to unmarshal JSON to struct: json: cannot unmarshal number 30.5 into "
       "field log_retention of type int64"},
  };
  for (const Case& c : cases) {
    NewBoard();
    const uint32_t id = AddDevice(c.board);
    const auto before = TableCounts();
    // Both counters start after the device is added, so its own INSERT is not counted. They also
    // catch an UPDATE, which would leave the table counts unchanged.
    testsupport::StatementCounter inserts("INSERT"), updates("UPDATE");
    EXPECT_EQ(Save(id, c.category, c.body), c.error) << c.category << " " << c.body;
    EXPECT_TRUE(Sent().empty()) << c.category << " " << c.body;
    EXPECT_EQ(inserts.Count() + updates.Count(), 0) << c.category << " " << c.body;
    EXPECT_EQ(TableCounts(), before) << c.category << " " << c.body;
  }
}

// The setting maps to the same number on all four boards: uplink 1, downlink 2, bidirectional 3.
// Unlike the device type, this command needs no flight mode bracket.
TEST_F(WriteTest, UpDownCommands) {
  struct Case {
    std::string board, setting, command;
  } cases[] = {
      {"board_2.0_star", "uplink", "AT^DTC=1"},
      {"board_2.0_mesh", "downlink", "AT^DTC=2"},
      {"board_1.0_star", "bidirectional", "AT^DTC=3"},
      {"board_1.0_mesh", "uplink", "AT^DTC=1"},
  };
  for (const Case& c : cases) {
    NewBoard();
    const uint32_t id = AddDevice(c.board);
    EXPECT_EQ(Save(id, "up_down", R"({"setting":")" + c.setting + R"(","current_setting":"3D2U"})"), "") << c.board;
    EXPECT_EQ(Sent(), Commands{c.command}) << c.board;
    const model::UpDownConfig row = OnlyUpDownRow(id);
    EXPECT_EQ(row.Setting, c.setting);
    EXPECT_EQ(row.CurrentSetting, "3D2U");
    // The read answers current_setting only, although the row also holds the setting that was
    // sent.
    EXPECT_EQ(Read(id, "up_down"), R"({"current_setting":"3D2U"})");
  }
}

// A refused command ends the save before the row is written. Without a setting key there is no
// command to refuse, so the row is stored directly.
TEST_F(WriteTest, UpDownRefusedOrEmpty) {
  const uint32_t id = AddDevice("board_2.0_star");
  Refuse("board_2.0_star", "AT^DTC=2");
  const auto before = StoredCounts();
  EXPECT_EQ(Save(id, "up_down", R"({"setting":"downlink"})"), std::string("设置上下行配置失败：") + kRefusalReason);
  EXPECT_EQ(StoredCounts(), before);

  // Drops the refused command from the record, so that the empty Sent() below speaks for the
  // second save only.
  Boards().ClearRequests();
  EXPECT_EQ(Save(id, "up_down", R"({"current_setting":"2D3U"})"), "");
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(OnlyUpDownRow(id).CurrentSetting, "2D3U");
}

TEST_F(WriteTest, NetworkForms) {
  struct Case {
    std::string board, body;
    Commands sent;
  } cases[] = {
      {"board_2.0_star", R"({"ip":"10.0.0.1","subnet_mask":"255.255.255.0","gateway":"10.0.0.254"})",
       {R"(AT^NETIFCFG=4,"10.0.0.1","255.255.255.0","10.0.0.254")"}},
      {"board_2.0_mesh", R"({"ip":"10.0.0.1","subnet_mask":"255.255.255.0"})",
       {R"(AT^NETIFCFG=3,"10.0.0.1","255.255.255.0")"}},
      {"board_1.0_mesh", R"({"ip":"10.0.0.1","gateway":"10.0.0.254"})", {R"(AT^NETIFCFG=2,"10.0.0.1")"}},
      {"board_1.0_star", R"({"ip":"10.0.0.1"})", {R"(AT^NETIFCFG=2,"10.0.0.1")"}},
      {"board_2.0_star", R"({"subnet_mask":"255.0.0.0","gateway":"10.0.0.254"})", {}},
  };
  for (const Case& c : cases) {
    NewBoard();
    const uint32_t id = AddDevice(c.board);
    EXPECT_EQ(Save(id, "net_setting", c.body), "") << c.body;
    EXPECT_EQ(Sent(), c.sent) << c.body;
    auto stored = db::First<model::NetworkConfig>(*db_, "device_id = ?", {id});
    ASSERT_TRUE(stored) << c.body;
    // The expected columns are taken from the request itself; a key that it leaves out must be
    // stored as an empty string.
    auto body = *core::json::ParseGeneric(c.body);
    EXPECT_EQ(stored->IP, body.value("ip", ""));
    EXPECT_EQ(stored->SubnetMask, body.value("subnet_mask", ""));
    EXPECT_EQ(stored->Gateway, body.value("gateway", ""));
  }
}

TEST_F(WriteTest, NetworkRefused) {
  const uint32_t id = AddDevice("board_2.0_mesh");
  // The refusal is matched by the full command, including the count 2 and the quotes, so it has to
  // follow the form used for a lone address.
  Refuse("board_2.0_mesh", R"(AT^NETIFCFG=2,"10.0.0.1")");
  const auto before = StoredCounts();
  EXPECT_EQ(Save(id, "net_setting", R"({"ip":"10.0.0.1"})"), std::string("设置网络配置失败：") + kRefusalReason);
  EXPECT_EQ(StoredCounts(), before);
}

// The whole record is written: a field the request leaves out is reset.
TEST_F(WriteTest, SystemWritesTheWholeRecord) {
  const uint32_t id = AddDevice("board_2.0_star");
  // Sets fields that the second save leaves out, so that the false and empty values checked below
  // can show a reset.
  ASSERT_EQ(Save(id, "system", R"({"timezone":"UTC","log_retention":7,"led_control":true,"TEMPERATURE_UNIT":"kelvin"})"),
            "");
  // 30.0 is accepted for the integer field because it has no fractional part, whereas 30.5 is
  // refused in the table of refused values above.
  ASSERT_EQ(Save(id, "system", R"({"timezone":"Europe/Berlin","log_retention":30.0})"), "");
  auto rows = db::Find<model::SystemConfig>(*db_, "device_id = ?", {id});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().Timezone, "Europe/Berlin");
  EXPECT_EQ(rows->front().LogRetention, 30);
  EXPECT_FALSE(rows->front().LEDControl);
  EXPECT_EQ(rows->front().TemperatureUnit, "");
  // Only the start of the answer is compared: it fixes the field order and shows that empty and
  // false fields are written out, not dropped.
  EXPECT_TRUE(Read(id, "system").starts_with(R"({"device_id":)" + std::to_string(id) +
                                             R"(,"timezone":"Europe/Berlin","language":"","auto_update":false,)"));
  // System settings are kept in the database only; no board command belongs to them.
  EXPECT_TRUE(Sent().empty());
}

// Each setting is sent and judged by itself. If at least one is taken, the save succeeds, stores
// the taken ones and only logs the others. If all are refused, the save fails with every reason
// joined by "; " in sending order, and stores nothing.
TEST_F(WriteTest, DebugCommandsAllNoneOrSomeFailing) {
  const std::string board = "board_2.0_mesh";
  const std::string body = R"({"elog_function":true,"aplog_function":"Enabled","uart_baud_rate":115200})";
  // The commands go out in this order. Both true and "Enabled" are sent as 1. The numeric baud
  // rate is sent as 115200 but stored as "115200.000000", so the command text and the row text
  // differ.
  const Commands all = {"AT^ELFUN=1", "AT^APLFUN=1", "AT^DUBR=115200"};
  struct Case {
    std::string name;
    Commands refused;
    std::string error;
    std::map<std::string, std::string> rows;
  } cases[] = {
      {"none failing", {}, "",
       {{"aplog_function", "Enabled"}, {"elog_function", "true"}, {"uart_baud_rate", "115200.000000"}}},
      {"some failing", {"AT^APLFUN=1"}, "", {{"elog_function", "true"}, {"uart_baud_rate", "115200.000000"}}},
      {"all failing", all,
       std::string("所有配置设置失败：elog_function失败：") + kRefusalReason + "; aplog_function失败：" + kRefusalReason +
           "; uart_baud_rate失败：" + kRefusalReason,
       {}},
  };
  for (const Case& c : cases) {
    NewBoard();
    const uint32_t id = AddDevice(board);
    // Read before the counts are taken: the first read creates the default record, and if that
    // happened during the save the counts of the failing case would not match.
    ASSERT_NE(Read(id, "debug").substr(0, 4), "ERR:");  // the default record, as a first read leaves it
    for (const std::string& command : c.refused) Refuse(board, command);
    const auto before = StoredCounts();
    testsupport::LogCapture log;
    EXPECT_EQ(Save(id, "debug", body), c.error) << c.name;
    EXPECT_EQ(Sent(), all) << c.name;  // every command is sent whatever the others gave
    EXPECT_EQ(Rows("device_configs_2_0_mesh", id, "debug"), c.rows) << c.name;
    // Counts are compared only when the save fails, because the other two cases do add setting
    // rows.
    if (!c.error.empty()) {
      EXPECT_EQ(StoredCounts(), before) << c.name;
    }
    // Two of the three settings are stored here, hence the 2 in the summary line. As the save
    // returns no error, the log is where the refused one is named.
    if (c.name == "some failing") {
      EXPECT_TRUE(log.Contains("[SaveDeviceConfigs] aplog_function配置设置失败，不保存到数据库：" + std::string(kRefusalReason)));
      EXPECT_TRUE(log.Contains("[SaveDeviceConfigs] 部分成功：已保存2个配置，但以下配置设置失败：[aplog_function]"));
    }
  }
}

// A fractional switch number is cut, so 2.7 is sent as 2. Text is compared without regard to case:
// "TRUE" gives 1 and "yes", which is not recognised, gives 0. A baud rate given as a string is
// sent unchanged, while a number is written in the short floating-point form, which turns 1000000
// into 1e+06 but leaves 115200 as it is.
TEST_F(WriteTest, DebugSwitchNumbersAndValues) {
  struct Case {
    std::string body;
    Commands sent;
  } cases[] = {
      {R"({"elog_function":2.7})", {"AT^ELFUN=2"}},
      {R"({"elog_function":"TRUE","aplog_function":"yes"})", {"AT^ELFUN=1", "AT^APLFUN=0"}},
      {R"({"aplog_function":false,"uart_baud_rate":"9600"})", {"AT^APLFUN=0", "AT^DUBR=9600"}},
      {R"({"uart_baud_rate":1000000})", {"AT^DUBR=1e+06"}},
  };
  for (const Case& c : cases) {
    NewBoard();
    const uint32_t id = AddDevice("board_2.0_star");
    EXPECT_EQ(Save(id, "debug", c.body), "") << c.body;
    EXPECT_EQ(Sent(), c.sent) << c.body;
  }
}

// Keys that reach the device by no command are only stored in the record;
// FPGA boards get no command at all.
TEST_F(WriteTest, DebugRecordOnlyKeys) {
  for (const std::string board : {"board_2.0_star", "board_fpga"}) {
    NewBoard();
    const uint32_t id = AddDevice(board);
    EXPECT_EQ(Save(id, "debug", R"({"drpr_reporting":"active","elog_function":true})"), "") << board;
    // The same request is used on both boards: elog_function yields a command on the star board
    // and none on the FPGA board, while drpr_reporting yields none on either.
    EXPECT_EQ(Sent(), board == "board_fpga" ? Commands{} : Commands{"AT^ELFUN=1"}) << board;
    auto rows = db::Find<model::DebugConfig>(*db_, "device_id = ?", {id});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u) << board;
    EXPECT_EQ(rows->front().DrprReporting, "active");
    EXPECT_EQ(rows->front().DebugSwitch, "inactive");  // merged from the current settings
  }
}

// Once a command's setting row answers the debug read, a later save of one
// switch keeps the record's other switches.
TEST_F(WriteTest, DebugSaveAfterSettingRowsKeepsTheRecordsOtherSwitches) {
  const uint32_t id = AddDevice("board_2.0_star");
  // The order of these steps matters. This save puts "active" in the record; the next one adds a
  // setting row, after which the read answers that row alone and no longer mentions
  // drpr_reporting.
  ASSERT_EQ(Save(id, "debug", R"({"drpr_reporting":"active"})"), "");
  ASSERT_EQ(Save(id, "debug", R"({"elog_function":true})"), "");
  ASSERT_EQ(Read(id, "debug"), R"({"elog_function":"true"})");  // the rows answer now
  // This save has to merge with the stored record. Had it started from what the read now answers,
  // DrprReporting would be lost.
  ASSERT_EQ(Save(id, "debug", R"({"debug_switch":"active"})"), "");
  auto rows = db::Find<model::DebugConfig>(*db_, "device_id = ?", {id});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().DebugSwitch, "active");
  EXPECT_EQ(rows->front().DrprReporting, "active");
  // Set by none of the saves, so it must still have its default.
  EXPECT_EQ(rows->front().ActiveEscalationCheck, "inactive");
}

// A device id without a device stores nothing, whatever the branch.
TEST_F(WriteTest, MissingDeviceStoresNothing) {
  // An id well beyond that of a device just added, so the table is not empty and the lookup itself
  // has to fail.
  const uint32_t missing = AddDevice("board_2.0_star") + 1000;
  // The message shows where the missing device is noticed. Up-down and network saves that have a
  // command fail while sending it and carry the command's prefix; without a command they fail
  // later, when the device is looked up for storing. A device_type save looks the device up first,
  // since the board type decides which commands are sent, so its error has no such prefix even
  // though a type is given.
  struct Case {
    std::string category, body, error;
  } cases[] = {
      {"system", R"({"timezone":"UTC"})", "failed to get device info: device not found"},
      {"up_down", R"({"current_setting":"3D2U"})", "failed to get device info: device not found"},
      {"net_setting", R"({"gateway":"10.0.0.254"})", "failed to get device info: device not found"},
      {"up_down", R"({"setting":"uplink"})",
       "设置上下行配置失败：设备命令执行失败：failed to get device: record not found"},
      {"net_setting", R"({"ip":"10.0.0.1"})",
       "设置网络配置失败：设备命令执行失败：failed to get device: record not found"},
      {"device_type", R"({"device_type":"1"})", "failed to get device info: device not found"},
      {"debug", R"({"debug_switch":"active"})", "failed to get old debug config: failed to get device: record not found"},
      {"wireless", R"({"bandwidth":"5M"})", "failed to get device info: record not found"},
  };
  const auto before = TableCounts();
  for (const Case& c : cases) EXPECT_EQ(Save(missing, c.category, c.body), c.error) << c.category << " " << c.body;
  EXPECT_EQ(TableCounts(), before);
  EXPECT_TRUE(Sent().empty());
}

// Up-down and debug saves write the device's own lowest-id row; an id in the
// request or in the current settings never picks it.
TEST_F(WriteTest, RepeatedSavesKeepOneRowWhichTheReadShows) {
  // This device is saved first and gets its own rows, so a save that picked its row by a foreign
  // id or without the device filter would show up as a change here.
  const uint32_t other = AddDevice("board_2.0_star");
  const uint32_t id = AddDevice("board_2.0_star");
  ASSERT_EQ(Save(other, "up_down", R"({"current_setting":"other"})"), "");
  ASSERT_EQ(Save(other, "debug", R"({"debug_switch":"other"})"), "");
  const model::UpDownConfig other_up_down = OnlyUpDownRow(other);

  // Each request carries the row id of the other device. It must be ignored: the three saves end
  // in one row for this device, holding the last value.
  for (const char* setting : {"2D3U", "3D2U", "4D1U"}) {
    ASSERT_EQ(Save(id, "up_down", R"({"current_setting":")" + std::string(setting) + R"(","id":)" +
                                      std::to_string(other_up_down.ID) + "}"),
              "");
  }
  const model::UpDownConfig row = OnlyUpDownRow(id);
  EXPECT_EQ(row.CurrentSetting, "4D1U");
  EXPECT_EQ(Read(id, "up_down"), R"({"current_setting":"4D1U"})");
  EXPECT_EQ(OnlyUpDownRow(other).CurrentSetting, "other");

  // The values alternate so that each save changes the row, and the last one differs from the one
  // before it.
  for (const char* sw : {"active", "inactive", "active"}) {
    ASSERT_EQ(Save(id, "debug", R"({"debug_switch":")" + std::string(sw) + R"(","id":1})"), "");
  }
  auto debug_rows = db::Find<model::DebugConfig>(*db_, "device_id = ?", {id});
  ASSERT_TRUE(debug_rows);
  ASSERT_EQ(debug_rows->size(), 1u);
  // The service is called directly because the row id is needed, to show that the record read is
  // the one written. The result is a DebugConfig as long as no command has left setting rows;
  // debug_switch sends no command, so that holds here.
  auto read = svc_->GetDeviceConfigs(id, "debug");
  ASSERT_TRUE(read);
  ASSERT_TRUE(std::holds_alternative<model::DebugConfig>(*read));
  EXPECT_EQ(std::get<model::DebugConfig>(*read).ID, debug_rows->front().ID);
  EXPECT_EQ(std::get<model::DebugConfig>(*read).DebugSwitch, "active");
  auto other_debug = db::Find<model::DebugConfig>(*db_, "device_id = ?", {other});
  ASSERT_TRUE(other_debug && other_debug->size() == 1u);
  EXPECT_EQ(other_debug->front().DebugSwitch, "other");

  // A device that already holds two rows: the lowest id is written, the
  // other stays as it was, and its creation time is kept.
  const uint32_t twice = AddDevice("board_2.0_star");
  // Both rows are inserted directly, because saves through the service keep a device at one row.
  model::UpDownConfig first, second;
  first.DeviceID = second.DeviceID = twice;
  first.CurrentSetting = "first";
  second.CurrentSetting = "second";
  // A fixed past time, so that a save which replaced the creation time with the current one would
  // be noticed.
  first.CreatedAt = core::Time::FromCivil(2024, 1, 2, 3, 4, 5);
  ASSERT_TRUE(db::Create(*db_, first));
  ASSERT_TRUE(db::Create(*db_, second));
  ASSERT_EQ(Save(twice, "up_down", R"({"current_setting":"new"})"), "");
  // Sorted by id so that index 0 is the row which the save must have picked.
  auto both = db::Find<model::UpDownConfig>(*db_, db::Query{.where = "device_id = ?", .args = {twice}, .order = "id"});
  ASSERT_TRUE(both && both->size() == 2u);
  EXPECT_EQ((*both)[0].CurrentSetting, "new");
  EXPECT_EQ(core::FormatRFC3339((*both)[0].CreatedAt), "2024-01-02T03:04:05Z");
  EXPECT_EQ((*both)[1].CurrentSetting, "second");
}

}  // namespace
