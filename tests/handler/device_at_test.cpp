// The AT command, reboot, login and key endpoints over HTTP against fake boards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "db/orm.h"
#include "model/inventory.h"
#include "support/board/fake_board.h"
#include "support/log_capture.h"
#include "support/server/boards_api_test.h"

namespace {

using fake::BoardReply;
using fake::FakeBoards;
using Reply = testsupport::ApiReply;
using core::json::Value;

// Sends commands, reboots, logins and keys through the HTTP API and follows them to the fake board
// and back into the two log tables. Script sets what the board answers at a path, Device stores a
// row whose board type selects the command dialect, and Sent() shows what arrived and in which
// order. DeviceLogs and CommandLogs then show what was recorded, with key values masked. Board
// history and unspent scripts carry over between the cases of a test, hence the calls to
// ClearRequests in the loops.
class DeviceAtTest : public testsupport::BoardsApiTest<2> {
 protected:
  // An empty ip becomes nullopt and leaves the address to StoreDevice. Passing one is how a test
  // points a device away from the fake board.
  uint32_t Device(const std::string& board_type, const std::string& ip = "") {
    return StoreDevice("at", board_type, ip.empty() ? std::nullopt : std::optional(ip));
  }
  std::string Path(uint32_t id, std::string_view tail) { return "/api/devices/" + std::to_string(id) + std::string(tail); }
  std::vector<std::string> DeviceLogs(uint32_t id) {
    std::vector<std::string> out;
    // Ordered by id so that the result can be compared with the sequence of requests.
    const auto rows = db::Find<model::DeviceLog>(DB(), "device_id = ?", {id}, "id").value();
    for (const auto& l : rows) {
      out.push_back(l.Type + "|" + l.Message);
    }
    return out;
  }
  std::vector<std::string> CommandLogs(uint32_t id) {
    std::vector<std::string> out;
    const auto rows = db::Find<model::CommandLog>(DB(), "device_id = ?", {id}, "id").value();
    for (const auto& l : rows) {
      out.push_back(l.Command);
    }
    return out;
  }
  // Scripts the first board. With times set to 1 the answer is used up after one match and later
  // commands succeed again, which the bracket test depends on. An empty command matches whatever
  // is sent to that path.
  void Script(const std::string& path, const std::string& command, BoardReply reply, int times = 0) {
    boards_->Script(boards_->Address(0), path, command, std::move(reply), times);
  }

};

TEST_F(DeviceAtTest, RawCommandRepliesAndLogsWithTheKeyMasked) {
  const uint32_t id = Device("board_2.0_mesh");
  Script("/atservice.fcgi", "AT^DACS?", BoardReply::Json(1, "^DACS: 1,1\r\nOK"));
  Reply r = Call("POST", Path(id, "/at"), R"({"command":"AT^DACS?"})");
  EXPECT_EQ(r.status, 200);
  // In the raw literal, \r\n stands for the JSON escapes as they appear in the body, not for real
  // line breaks.
  EXPECT_EQ(r.body, R"({"message":"AT command sent successfully","response":"^DACS: 1,1\r\nOK"})");

  // Nothing is scripted for this command, and the fake board still answers with success.
  r = Call("POST", Path(id, "/at"), R"({"command":"AT^DAPI=\"00ff\""})");
  EXPECT_EQ(r.status, 200) << r.body;
  // The board must get the real key. The masking applies to the two logs checked next, not to the
  // command on its way out.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"AT^DACS?", "AT^DAPI=\"00ff\""}));
  EXPECT_EQ(DeviceLogs(id), (std::vector<std::string>{"at_command|AT command sent: AT^DACS?",
                                                      "at_command|AT command sent: AT^DAPI=***masked***"}));
  EXPECT_EQ(CommandLogs(id), (std::vector<std::string>{"AT^DACS?", "AT^DAPI=***masked***"}));
}

// A device-log row that cannot be stored leaves the raw command's success
// reply as it is and is reported on the log; the named command's reply too.
TEST_F(DeviceAtTest, LostDeviceLogRowKeepsTheSuccessReply) {
  const uint32_t id = Device("board_2.0_mesh");
  // Dropping the table makes the device-log insert fail while the device lookup and the send go on
  // working.
  ASSERT_TRUE(DB().Exec("DROP TABLE device_logs"));
  testsupport::LogCapture log;
  Script("/atservice.fcgi", "AT^DACS?", BoardReply::Json(1, "^DACS: 1"));
  Reply raw = Call("POST", Path(id, "/at"), R"({"command":"AT^DACS?"})");
  Reply named = Call("POST", Path(id, "/at/command"), R"({"commandName":"get_device_info"})");
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, R"({"message":"AT command sent successfully","response":"^DACS: 1"})");
  EXPECT_EQ(named.status, 200) << named.body;
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Warning: Failed to create device log: no such table: device_logs"),
            lines.end());
}

// Flight mode is entered with AT+CFUN=0 and left with AT+CFUN=1 around certain commands. In these
// cases board_1.0_star brackets the query as well as the write, the board_2.0_star types bracket
// the write but not the query, and the mesh and fpga boards send the command bare. The lower-case
// "at^drpc=1" is recognised too and goes out unchanged.
TEST_F(DeviceAtTest, FlightModeBracketByBoardFamily) {
  struct Case {
    std::string board, command;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"board_1.0_star", "AT^DDTC?", {"AT+CFUN=0", "AT^DDTC?", "AT+CFUN=1"}},
      {"board_1.0_star", "at^drpc=1", {"AT+CFUN=0", "at^drpc=1", "AT+CFUN=1"}},
      {"board_2.0_star", "AT^DDTC?", {"AT^DDTC?"}},
      {"board_2.0_star", "AT^DDTC=1", {"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}},
      {"board_2.0_star_2w_600", "AT^DDTC=1", {"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}},
      {"board_2.0_mesh", "AT^DDTC=1", {"AT^DDTC=1"}},
      {"board_fpga", "AT^DAPI=\"00\"", {"AT^DAPI=\"00\""}},
  };
  for (const auto& c : cases) {
    // The cases share one fake board, so without this Sent() would still hold the commands of the
    // cases before.
    boards_->ClearRequests();
    const uint32_t id = Device(c.board);
    // Built through Value so that the quotes inside AT^DAPI="00" are escaped.
    Reply r = Call("POST", Path(id, "/at"), Value{{"command", c.command}}.dump());
    EXPECT_EQ(r.status, 200) << c.board << " " << r.body;
    EXPECT_EQ(Sent(), c.sent) << c.board << " " << c.command;
  }
}

TEST_F(DeviceAtTest, BracketClosesEvenWhenTheCommandFails) {
  const uint32_t id = Device("board_2.0_star");
  // A retcode of 0 is the board's failure and 1 its success, the reverse of the usual exit-code
  // habit.
  Script("/atservice.fcgi", "AT^DDTC=1", BoardReply::Json(0, ""), 1);
  Reply r = Call("POST", Path(id, "/at"), R"({"command":"AT^DDTC=1"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Error(), "failed to send AT command to device: device returned error retcode: 0");
  // AT+CFUN=1 is still sent after the failed command; otherwise the board would stay in flight
  // mode. The error answered is that of the command.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}));

  boards_->ClearRequests();
  Script("/atservice.fcgi", "AT+CFUN=0", BoardReply::Json(2, ""), 1);
  r = Call("POST", Path(id, "/at"), R"({"command":"AT^DDTC=1"})");
  EXPECT_EQ(r.Error(), "Failed to enter flight mode: failed to send AT command to device: device returned error retcode: 2");
  // When entering fails, the command is not sent and neither is AT+CFUN=1, as there is nothing to
  // leave.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"AT+CFUN=0"}));

  // The command itself succeeds this time, its failing script being spent, yet a failed exit turns
  // the whole request into an error.
  Script("/atservice.fcgi", "AT+CFUN=1", BoardReply::Json(2, ""), 1);
  r = Call("POST", Path(id, "/at"), R"({"command":"AT^DDTC=1"})");
  EXPECT_EQ(r.Error(), "Failed to exit flight mode: failed to send AT command to device: device returned error retcode: 2");
  // None of the three failed requests leaves a device-log row, not even the last one, whose
  // command went through.
  EXPECT_TRUE(DeviceLogs(id).empty());
}

TEST_F(DeviceAtTest, RawCommandRefusals) {
  const uint32_t id = Device("board_2.0_mesh");
  EXPECT_EQ(Call("POST", "/api/devices/x1/at", R"({"command":"AT"})").Error(), "Invalid device ID");
  // The binder's refusal is answered and also printed on standard output.
  testing::internal::CaptureStdout();
  Reply r = Call("POST", Path(id, "/at"), R"({"command":""})");
  // Capture ends before the assertions, so that a failure message from them is not swallowed.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string required =
      "Key: 'ATCommandRequest.Command' Error:Field validation for 'Command' failed on the 'required' tag";
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Error(), required);
  EXPECT_NE(out.find("JSON binding error: " + required + "\n"), std::string::npos) << out;
  r = Call("POST", Path(9999, "/at"), R"({"command":"AT"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Error(), "Device not found");
  // Mixed case is refused although "at" in lower case passes in the flight mode test. The format
  // is judged before a send, so the board sees nothing.
  r = Call("POST", Path(id, "/at"), R"({"command":"At+CFUN?"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Error(), "invalid AT command format: At+CFUN?");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(DeviceAtTest, NamedCommandWithJsonNumbers) {
  const uint32_t id = Device("board_2.0_mesh");
  // A named write is followed by its query, and the reply joins both. The scripts match only if
  // the JSON number 1 is formatted as "1", not as "1.0".
  Script("/atservice.fcgi", "AT^DFHC=1", BoardReply::Json(1, "OK"));
  Script("/atservice.fcgi", "AT^DFHC?", BoardReply::Json(1, "^DFHC: 1"));
  Reply r = Call("POST", Path(id, "/at/command"), R"({"commandName":"set_frequency_hopping","params":{"n":1}})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Text("response"), "OK\nVerification: ^DFHC: 1");
  EXPECT_EQ(DeviceLogs(id), (std::vector<std::string>{"at_command|AT command sent by name: set_frequency_hopping"}));

  // 1.5 must be refused and not cut down to the allowed 1.
  r = Call("POST", Path(id, "/at/command"), R"({"commandName":"set_frequency_hopping","params":{"n":1.5}})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Error(), "failed to format AT command: invalid parameter n: value 1.5 not in allowed values [0 1]");
  // A missing commandName is a 400 from the request check, while a bad value inside params is a
  // 500 from formatting the command.
  r = Call("POST", Path(id, "/at/command"), R"({"params":{}})");
  EXPECT_EQ(r.status, 400);
  r = Call("POST", Path(id, "/at/command"), R"({"commandName":"x","params":"no"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Error(), "json: cannot unmarshal string into field NamedATCommandRequest.params of type object");
  r = Call("POST", Path(id, "/at/command"), R"({"commandName":"x","params":[1]})");
  EXPECT_EQ(r.Error(), "json: cannot unmarshal array into field NamedATCommandRequest.params of type object");
}

// Parameter kinds are checked before anything is sent: a switch takes
// true or false, and a value outside quotes no "," or ";".
TEST_F(DeviceAtTest, NamedCommandValuesAreCheckedBeforeSending) {
  // One request to a board type, with the commands it should cause. Rows with an error expect an
  // empty list.
  struct Case {
    std::string board, body;
    std::string error;  // empty: 200
    std::vector<std::string> sent;
  };
  // Parameters belong to the board: set_frequency_hopping takes "enabled" here but "n" on
  // board_2.0_mesh. A boolean is also written in two ways, as the word in AT^FLIGHTMODE=true and
  // as a digit in FormDfhc_Param_Control=0. The key goes out unquoted, so "00;AT+CFUN=0" would put
  // a second command on the line.
  const std::vector<Case> cases = {
      {"board_1.0_star", R"({"commandName":"set_flight_mode","params":{"enabled":1}})",
       "failed to format AT command: invalid parameter enabled: expected bool, got float64", {}},
      {"board_1.0_star", R"({"commandName":"set_flight_mode","params":{"enabled":"true"}})",
       "failed to format AT command: invalid parameter enabled: expected bool, got string", {}},
      {"board_1.0_star", R"({"commandName":"set_flight_mode","params":{"enabled":true}})", "",
       {"AT^FLIGHTMODE=true", "AT^FLIGHTMODE?"}},
      {"board_1.0_star", R"({"commandName":"set_frequency_hopping","params":{"enabled":0}})",
       "failed to format AT command: invalid parameter enabled: expected bool, got float64", {}},
      {"board_1.0_star", R"({"commandName":"set_frequency_hopping","params":{"enabled":false}})", "",
       {"FormDfhc_Param_Control=0", "AT^DFHC?"}},
      {"board_1.0_mesh", R"({"commandName":"set_security_config","params":{"encryption":"AES","key":"00,ff"}})",
       "failed to format AT command: invalid parameter key: value must not contain \",\" or \";\"", {}},
      {"board_1.0_mesh", R"({"commandName":"set_security_config","params":{"encryption":"AES","key":"00;AT+CFUN=0"}})",
       "failed to format AT command: invalid parameter key: value must not contain \",\" or \";\"", {}},
  };
  for (const auto& c : cases) {
    boards_->ClearRequests();
    const uint32_t id = Device(c.board);
    Reply r = Call("POST", Path(id, "/at/command"), c.body);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200) << c.body << " " << r.body;
    } else {
      EXPECT_EQ(r.status, 500) << c.body;
      EXPECT_EQ(r.Error(), c.error) << c.body;
    }
    EXPECT_EQ(Sent(), c.sent) << c.body;
  }
}

TEST_F(DeviceAtTest, CommandListOfTheBoard) {
  const uint32_t id = Device("board_2.0_star");
  Reply r = Get(Path(id, "/commands"));
  ASSERT_EQ(r.status, 200) << r.body;
  // A command without parameters lists null, not an empty array.
  EXPECT_EQ(r.json["commands"]["reboot_device"],
            Value({{"at_command", "AT^POWERCTL=1"}, {"description", "Restart the board"},
                   {"parameters", nullptr}, {"response_format", ""}}));
  // The limits of a parameter sit under capitalised keys, unlike the names around them; a
  // parameter bound to a list of values has a null Range.
  EXPECT_EQ(r.json["commands"]["set_powerctl"]["parameters"][0]["Values"], Value::array({1}));
  EXPECT_EQ(r.json["commands"]["set_powerctl"]["parameters"][0]["Range"], nullptr);
  r = Get(Path(31337, "/commands"));
  // An unknown device is a 500 here, whereas the raw command route answers 404.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Error(), "failed to get device: record not found");
}

TEST_F(DeviceAtTest, RebootByBoardType) {
  struct Case {
    std::string board;
    std::vector<std::string> sent;
  };
  // The reboot command depends on both generation and family. The board_2.0_star types send a
  // query after it, as a named write does, while board_2.0_mesh sends the same reboot command
  // without one.
  const std::vector<Case> cases = {
      {"board_1.0_star", {"FormPowerctl_Param_Value=1"}},
      {"board_1.0_mesh", {"AT+REBOOT"}},
      {"board_2.0_mesh", {"AT^POWERCTL=1"}},
      {"board_2.0_star", {"AT^POWERCTL=1", "AT^POWERCTL?"}},
      {"board_2.0_star_2w_600", {"AT^POWERCTL=1", "AT^POWERCTL?"}},
  };
  for (const auto& c : cases) {
    boards_->ClearRequests();
    const uint32_t id = Device(c.board);
    Reply r = Call("POST", Path(id, "/reboot"), "");
    EXPECT_EQ(r.status, 200) << c.board << " " << r.body;
    EXPECT_EQ(r.Text("message"), "Device reboot command sent successfully");
    EXPECT_EQ(Sent(), c.sent) << c.board;
    EXPECT_EQ(DeviceLogs(id), (std::vector<std::string>{"reboot|Device reboot command sent successfully"}));
  }
  // board_fpga can take raw commands but has no reboot, and "board_1.0" lacks the star or mesh
  // part that would pick a command. Both are refused before a send.
  for (const char* board : {"board_fpga", "board_1.0"}) {
    boards_->ClearRequests();
    Reply r = Call("POST", Path(Device(board), "/reboot"), "");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Error(), "Unsupported device type for reboot");
    EXPECT_TRUE(Sent().empty());
  }
  // Scripted for one use, so just this reboot fails; the board types above ran on the default
  // success.
  Script("/atservice.fcgi", "AT^POWERCTL=1", BoardReply::Json(0, ""), 1);
  Reply r = Call("POST", Path(Device("board_2.0_mesh"), "/reboot"), "");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Error(), "Failed to reboot device: Failed to execute AT command: device returned error retcode: 0");
}

TEST_F(DeviceAtTest, DeviceLogin) {
  const uint32_t id = Device("board_2.0_mesh");
  BoardReply ok = BoardReply::Text("welcome");
  ok.headers = {{"Set-Cookie", "sid=1"}};
  // Limited to one use so that the 401 scripted further down answers the second login.
  Script("/login", "", ok, 1);
  Reply r = Call("POST", Path(id, "/login"), R"({"username":"admin","password":"secret"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"message":"Device logged in successfully"})");
  // The board gets a form, not JSON: the two credentials plus a submit field, with the names in
  // alphabetical order.
  EXPECT_EQ(boards_->Requests().back().body, "password=secret&submit=Login&username=admin");

  Script("/login", "", BoardReply::Text("Unauthorized", 401), 1);
  r = Call("POST", Path(id, "/login"), R"({"username":"admin","password":"bad"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Error(), "login failed with status 401: Unauthorized");
  // Without a password the request is refused by its own check, before a login is tried.
  EXPECT_EQ(Call("POST", Path(id, "/login"), R"({"username":"admin"})").status, 400);
  r = Call("POST", Path(4444, "/login"), R"({"username":"a","password":"b"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Error(), "record not found");
  // Neither the successful login nor the failed ones are written to the device log.
  EXPECT_TRUE(DeviceLogs(id).empty());
}

TEST_F(DeviceAtTest, ReadingTheKeyAlwaysAnswersEmpty) {
  // 777 has no device row, yet it gets the same answer as the stored device: reading a key reports
  // neither its value nor whether the device exists.
  for (const uint32_t id : {Device("board_2.0_mesh"), 777u}) {
    Reply r = Get(Path(id, "/key"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"key":""})");
  }
  EXPECT_EQ(Get("/api/devices/-1/key").Error(), "Invalid device ID");
}

TEST_F(DeviceAtTest, SettingTheKeyPerBoardFamily) {
  struct Case {
    std::string board, key;
    std::string sent;
  };
  // Star boards take the key quoted in AT^DAPI and mesh boards take it bare in AT^KEY, in both
  // generations. An empty key is allowed and gives "AT^KEY=", and 64 characters is the longest
  // accepted length, one below the refusal in the next test.
  const std::vector<Case> cases = {
      {"board_2.0_star", "00ff", "AT^DAPI=\"00ff\""},
      {"board_1.0_star", "00ff", "AT^DAPI=\"00ff\""},
      {"board_1.0_mesh", "00ff", "AT^KEY=00ff"},
      {"board_2.0_mesh", "", "AT^KEY="},
      {"board_2.0_mesh", std::string(64, 'a'), "AT^KEY=" + std::string(64, 'a')},
  };
  for (const auto& c : cases) {
    boards_->ClearRequests();
    const uint32_t id = Device(c.board);
    Reply r = Call("POST", Path(id, "/key"), Value{{"key", c.key}}.dump());
    EXPECT_EQ(r.status, 200) << c.board << " " << r.body;
    EXPECT_EQ(r.Text("message"), "Key updated successfully");
    EXPECT_EQ(Sent(), (std::vector<std::string>{c.sent})) << c.board;
    // Unlike the raw command route, setting a key writes no device-log row. Its one trace is the
    // command log, with the value masked.
    EXPECT_TRUE(DeviceLogs(id).empty());
    ASSERT_EQ(CommandLogs(id).size(), 1u);
    EXPECT_TRUE(CommandLogs(id)[0].ends_with("=***masked***")) << CommandLogs(id)[0];
  }
}

TEST_F(DeviceAtTest, KeyRefusals) {
  const uint32_t id = Device("board_2.0_mesh");
  // 65 characters are too long and also odd, so the expected text fixes the order: length limit
  // first, then even length, then hex digits. "abc" is valid hex but odd. The last key is two
  // accented letters in four bytes, even by either count, so it reaches the hex check.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(65, 'a'), "Key must be no more than 32 bytes (64 hex chars)"},
      {"abc", "Key length must be even"},
      {"00fg", "Key must be hex (0-9, a-f, A-F)"},
      {"\xC3\xA9\xC3\xA9", "Key must be hex (0-9, a-f, A-F)"},
  };
  for (const auto& [key, error] : cases) {
    Reply r = Call("POST", Path(id, "/key"), Value{{"key", key}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Error(), error);
  }
  // The device is looked up before the body is read: the same broken body gives 404 for an unknown
  // id and 400 for a known one.
  EXPECT_EQ(Call("POST", Path(4321, "/key"), "not json").status, 404);
  Reply r = Call("POST", Path(id, "/key"), "not json");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Error(), "Invalid request body");
  EXPECT_TRUE(Sent().empty());

  // The board's own refusal is a failure too.
  Script("/atservice.fcgi", "AT^KEY=00ff", BoardReply::Json(1, "+CME ERROR: 4"), 1);
  r = Call("POST", Path(id, "/key"), R"({"key":"00ff"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Error(), "Failed to send AT command: 设备返回错误：操作不支持");
}

// A send that fails on the way answers the judged reason, as a refusing
// board does; the command log keeps its "Error: " row with the key masked.
TEST_F(DeviceAtTest, KeyTransportFailuresAnswerTheJudgedText) {
  // Each case sends the key "00ff" to a board that fails in its own way, either by a scripted
  // reply or by not being reachable.
  struct Case {
    std::string board;
    std::optional<BoardReply> reply;  // none: the device's address has no listener
    std::string error;
  };
  // Shared by two cases: a retcode of 0 and a JSON reply without a retcode are reported alike, so
  // a missing code counts as 0.
  const std::string retcode0 =
      "Failed to send AT command: 设备返回错误：failed to send AT command to device: device returned error retcode: 0";
  const std::string timeout = "Failed to send AT command: 设备响应超时，请检查设备状态后重试";
  const std::vector<Case> cases = {
      {"board_2.0_mesh", BoardReply::Json(0, ""), retcode0},
      {"board_2.0_star", BoardReply::Text(R"({"msg":"no code"})"), retcode0},
      {"board_2.0_mesh", std::nullopt, timeout},
      {"board_1.0_star", std::nullopt, timeout},
      {"board_1.0_mesh", std::nullopt, timeout},
      {"board_1.0_mesh", BoardReply::Text("gone", 404),
       "Failed to send AT command: 设备命令执行失败：failed to send AT command to device: device returned HTTP "
       "404: gone"},
  };
  for (const auto& c : cases) {
    const uint32_t id = Device(c.board, c.reply ? "" : FakeBoards::SilentAddress());
    // The two generations take commands at different paths, so the script has to follow the board
    // type. The empty command matches whichever key command that board is sent.
    if (c.reply) Script(c.board.starts_with("board_2.0") ? "/atservice.fcgi" : "/boafrm/formAtcmdProcess", "", *c.reply, 1);
    Reply r = Call("POST", Path(id, "/key"), R"({"key":"00ff"})");
    EXPECT_EQ(r.status, 500) << c.board;
    EXPECT_EQ(r.Error(), c.error) << c.board;
    const auto rows = db::Find<model::CommandLog>(DB(), "device_id = ?", {id}, "id").value();
    // Exactly one row, so a failed send is logged once and is not repeated as a second logged
    // command.
    ASSERT_EQ(rows.size(), 1u) << c.board;
    EXPECT_TRUE(rows[0].Command.ends_with("=***masked***")) << rows[0].Command;
    EXPECT_TRUE(rows[0].Response.starts_with("Error: ")) << rows[0].Response;
  }
}

// A board that never answers: the 30 s limit of the send runs out.
TEST_F(DeviceAtTest, KeyTimeOutAnswersTheTimeOutText) {
  const uint32_t id = Device("board_2.0_mesh");
  // The answer is due after 40 s, past the limit of the send, so the success it carries must not
  // be seen.
  Script("/atservice.fcgi", "AT^KEY=00ff", BoardReply::Json(1, "OK").After(std::chrono::seconds(40)), 1);
  // A steady clock, since a change of the system time during the long wait would distort the
  // measurement.
  const auto start = std::chrono::steady_clock::now();
  Reply r = Call("POST", Path(id, "/key"), R"({"key":"00ff"})");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Error(), "Failed to send AT command: 设备响应超时，请检查设备状态后重试");
  // The lower bound proves that the request waited for the limit instead of failing early. The
  // upper bound stays below the 40 s of the scripted answer and leaves no room for a second full
  // wait of 30 s.
  EXPECT_GE(took, std::chrono::seconds(29));
  EXPECT_LT(took, std::chrono::seconds(38));
}

}  // namespace
