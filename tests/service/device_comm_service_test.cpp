/*
 * Drives the device communication service against three fake boards on loopback and compares what
 * the caller gets, what went over the wire and what the command log holds. A typical test stores a
 * device row, scripts the board's replies, sends a raw or named command, then reads back the
 * recorded requests and the log rows. The stored board type decides the wire form, and the board's
 * definition file turns a command name and its parameters into an AT line. Status probes run
 * against a stubbed ping, and logins are checked through the cookie manager. The boards are shared
 * by the suite, so their recorded requests are cleared before each test.
 */
#include "service/device_comm/device_comm_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/log.h"
#include "db/orm.h"
#include "service/device.h"
#include "service/device_comm/device_comm_text.h"
#include "support/board/fake_board.h"
#include "support/log_capture.h"
#include "support/service/service_test.h"
#include "support/stub_ping.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::json::Value;
using fake::BoardReply;
using fake::FakeBoards;

class DeviceCommTest : public testsupport::ServiceTest {
 protected:
  // Tests get their own copy of the board definition files, because one of them overwrites a file
  // under base_ and must not change the definitions used elsewhere.
  DeviceCommTest() : ServiceTest({.copy_boards = true}) {}
  static void SetUpTestSuite() { boards_ = FakeBoards::OnFreeAddresses(3); }
  static void TearDownTestSuite() { boards_.reset(); }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    svc_ = services_.device_comm;
    boards_->ClearRequests();
  }

  uint32_t AddDevice(const std::string& board_type, const std::string& ip) {
    model::Device d;
    d.NodeID = "node-" + std::to_string(++next_node_);
    d.Name = d.NodeID;
    d.BoardType = board_type;
    d.IP = ip;
    d.Status = "Offline";
    EXPECT_TRUE(db::Create(*db_, d));
    return d.ID;
  }
  // Rows come back in id order, which is the order they were written in, so tests can address them
  // by index.
  std::vector<model::CommandLog> Logs(uint32_t id) {
    return db::Find<model::CommandLog>(*db_, "device_id = ?", {id}, "id").value();
  }
  // Every request to `ip` for `command` gets `reply` from now on.
  void Reply(const std::string& ip, const std::string& path, const std::string& command, BoardReply reply,
             int times = 0) {
    // A times of 0 leaves the reply in force, and 1 answers a single request. An empty command
    // matches whatever command arrives on that path, as the masking tests need.
    boards_->Script(ip, path, command, std::move(reply), times);
  }
  static std::string Ip(size_t i) { return boards_->Address(i); }

  static std::unique_ptr<FakeBoards> boards_;
  std::shared_ptr<service::DeviceCommService> svc_;
  int next_node_ = 0;
};
std::unique_ptr<FakeBoards> DeviceCommTest::boards_;

// Folds a result into one string so that a single comparison checks both outcome and text: "ERR:"
// in front marks a failure.
std::string Text(const core::Result<std::string>& r) { return r ? *r : "ERR:" + r.error().message(); }

TEST_F(DeviceCommTest, RawCommandsAndTheirLogRows) {
  const uint32_t id = AddDevice("board_1.0_mesh", Ip(0));
  Reply(Ip(0), "/boafrm/formAtcmdProcess", "ATI", BoardReply::Text("Model X\r\nOK"));
  EXPECT_EQ(Text(svc_->SendATCommand(id, "ATI")), "OK: ATI executed successfully");
  // The two leading letters may be both upper or both lower case. Mixed case and a lone "A" are
  // refused before anything is sent, so four calls leave two board commands and two rows.
  EXPECT_EQ(Text(svc_->SendATCommand(id, "at+cfun?")), "OK: at+cfun? executed successfully");
  EXPECT_EQ(Text(svc_->SendATCommand(id, "At+CFUN?")), "ERR:invalid AT command format: At+CFUN?");
  EXPECT_EQ(Text(svc_->SendATCommand(id, "A")), "ERR:invalid AT command format: A");
  EXPECT_EQ(boards_->Commands(Ip(0)), (std::vector<std::string>{"ATI", "at+cfun?"}));

  auto logs = Logs(id);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].Command, "ATI");
  EXPECT_EQ(logs[0].ATCommand, "ATI");
  EXPECT_EQ(logs[0].Response, "OK: ATI executed successfully");
  EXPECT_FALSE(logs[0].ExecutedAt.IsZero());

  Reply(Ip(0), "/boafrm/formAtcmdProcess", "AT^X?", BoardReply::Text("gone", 404));
  EXPECT_EQ(Text(svc_->SendATCommand(id, "AT^X?")),
            "ERR:failed to send AT command to device: device returned HTTP 404: gone");
  // The row holds the inner cause behind "Error: ", while the caller's message above wraps the
  // same cause in "failed to send AT command to device: ".
  EXPECT_EQ(Logs(id).back().Response, "Error: device returned HTTP 404: gone");
}

// Form-variant boards answer "OK: <command> executed successfully" and
// failures can repeat the command too: every text of the row is masked.
// Rows handed back and written together are the rows the sends write one
// by one: same texts, same order; a group that is not a log row is
// written as it is, and an empty one (nothing sent) is skipped.
TEST_F(DeviceCommTest, LogRowsWrittenTogetherAreTheRowsOfSeparateSends) {
  Reply(Ip(1), "/atservice.fcgi", "ATI", BoardReply::Json(1, "Model X\r\nOK"));
  Reply(Ip(1), "/atservice.fcgi", "AT^DAOCNDI=0004", BoardReply::Json(0, "ERROR"));
  Reply(Ip(1), "/atservice.fcgi", "AT^DAPI=\"k3y\"", BoardReply::Json(1, "OK"));
  // Five commands cover a success, a board failure, a refused format, a key and a repeat. Four
  // rows are expected, since "A" is refused before it is sent.
  const std::vector<std::string> commands = {"ATI", "AT^DAOCNDI=0004", "A", "AT^DAPI=\"k3y\"", "ATI"};
  const uint32_t one_by_one = AddDevice("board_2.0_mesh", Ip(1));
  // Both devices point at the same board and so get the same scripted replies. Their rows are told
  // apart by device id.
  const uint32_t together = AddDevice("board_2.0_mesh", Ip(1));
  std::vector<std::string> replies_one_by_one, replies_together;
  for (const auto& command : commands) replies_one_by_one.push_back(Text(svc_->SendATCommand(one_by_one, command)));

  std::vector<db::StatementGroup> rows;
  for (const auto& command : commands) {
    auto sent = svc_->SendATCommandWithLogRow(together, command);
    replies_together.push_back(Text(sent.reply));
    rows.push_back(std::move(sent.log_row));
    // A refused command hands back an empty group, which stays in the list so that the write below
    // has to cope with it.
    if (command == "A") {
      EXPECT_TRUE(rows.back().empty());
    }
  }
  // The sixth group updates the device table. The rename is checked at the end to show that the
  // writer runs groups that are not log rows.
  rows.push_back({{"UPDATE devices SET name = ? WHERE id = ?", {std::string("renamed"), int64_t{together}}}});
  EXPECT_TRUE(Logs(together).empty());  // nothing written before
  svc_->writeLogRows(std::move(rows));

  EXPECT_EQ(replies_together, replies_one_by_one);
  const auto expected = Logs(one_by_one);
  const auto written = Logs(together);
  ASSERT_EQ(expected.size(), 4u);
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(written[i].Command, expected[i].Command) << i;
    EXPECT_EQ(written[i].ATCommand, expected[i].ATCommand) << i;
    EXPECT_EQ(written[i].Response, expected[i].Response) << i;
  }
  EXPECT_EQ(written[1].Response, "Error: device returned error retcode: 0");
  // Index 2 is the key command, although it is fourth in the list: the refused "A" before it left
  // no row.
  EXPECT_FALSE(written[2].Command.contains("k3y")) << written[2].Command;
  EXPECT_EQ(db::First<model::Device>(*db_, "id = ?", {together})->Name, "renamed");
}

TEST_F(DeviceCommTest, KeyNeverReachesTheCommandLog) {
  struct Case {
    std::string board, command, reply_body;
    int status;
    std::string response;  // as stored
  };
  // The mask replaces everything after the marker, which is why " executed successfully" is
  // missing from the stored successes. In the fifth row the echoed key and the OK on the next line
  // both fall behind the mask, leaving "AT^KEY=***masked***".
  const std::vector<Case> cases = {
      {"board_1.0_mesh", "AT^DAPI=\"5ec7e7\"", "OK", 200, "OK: AT^DAPI=***masked***"},
      {"board_fpga", "AT^KEY=5ec7e7", "OK", 200, "OK: AT^KEY=***masked***"},
      {"board_unknown", "at+config=0,0,0,0,AES,5ec7e7", "SUCCESS", 200, "OK: at+config=***masked***"},
      {"board_1.0_star", "AT+CONFIG=0,0,0,0,AES,5ec7e7", "OK", 200, "OK: AT+CONFIG=***masked***"},
      {"board_1.0_star", "AT^KEY=5ec7e7", "AT^KEY=5ec7e7\r\nOK", 200, "AT^KEY=***masked***"},
      {"board_1.0_mesh", "AT^KEY=5ec7e7", "AT^KEY=5ec7e7 ERROR", 500,
       "Error: device returned HTTP 500: AT^KEY=***masked***"},
      {"board_1.0_mesh", "AT+CONFIG=0,0,0,0,AES,5ec7e7", "AT+CONFIG=0,0,0,0,AES,5ec7e7 FAIL", 200,
       "device command failed: AT+CONFIG=***masked***"},
  };
  for (const auto& c : cases) {
    // A new device per case keeps its log down to exactly one row, whatever earlier cases wrote.
    const uint32_t id = AddDevice(c.board, Ip(0));
    Reply(Ip(0), "/boafrm/formAtcmdProcess", "", BoardReply::Text(c.reply_body, c.status), 1);
    (void)svc_->SendATCommand(id, c.command);
    const auto logs = Logs(id);
    ASSERT_EQ(logs.size(), 1u) << c.board << " " << c.command;
    EXPECT_EQ(logs[0].Command, service::MaskATCommand(c.command));
    EXPECT_EQ(logs[0].ATCommand, logs[0].Command);
    EXPECT_EQ(logs[0].Response, c.response) << c.board << " " << c.command;
  }
}

TEST_F(DeviceCommTest, MissingOrDeletedDeviceIsRecordNotFound) {
  const uint32_t id = AddDevice("board_1.0_mesh", Ip(0));
  ASSERT_TRUE(db::Delete<model::Device>(*db_, "id = ?", {id}));
  // Two ways of being missing must look alike: an id whose row was deleted and one that was never
  // stored. Both send paths put "failed to get device: " before the store's text, while the status
  // call passes it on bare.
  for (uint32_t missing : {id, 9999u}) {
    auto sent = svc_->SendATCommand(missing, "ATI");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "failed to get device: record not found");
    EXPECT_TRUE(sent.error().IsNotFound());
    EXPECT_EQ(Text(svc_->SendATCommandByName(missing, "reboot_device", nullptr)),
              "ERR:failed to get device: record not found");
    auto status = svc_->GetDeviceStatus(missing);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "record not found");
  }
  EXPECT_TRUE(boards_->Requests().empty());
}

TEST_F(DeviceCommTest, OneStarWordingOnlyForNamedCommands) {
  const uint32_t id = AddDevice("board_1.0_star", FakeBoards::SilentAddress());
  // For this board type a named command turns the connection failure into a fixed sentence for the
  // user. The raw send below keeps the technical chain, and the log row of the named command still
  // holds the real cause.
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "get_device_info", nullptr)),
            "ERR:Device response timeout. Please check device status and try again.");
  auto raw = svc_->SendATCommand(id, "AT^DGMR?");
  ASSERT_FALSE(raw);
  EXPECT_TRUE(raw.error().message().starts_with(
      "failed to send AT command to device: failed to send AT command via raw TCP: failed to connect to "));
  auto logs = Logs(id);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_TRUE(logs[0].Response.starts_with("Error: failed to send AT command via raw TCP: "));
}

TEST_F(DeviceCommTest, NamedFailuresAndFormatting) {
  const uint32_t id = AddDevice("board_2.0_mesh", Ip(1));
  Reply(Ip(1), "/atservice.fcgi", "AT^DGMR?", BoardReply::Text(R"({"retcode":0})"));
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "get_device_info", nullptr)),
            "ERR:Failed to execute AT command: device returned error retcode: 0");
  // The number 7.0 is printed as 7 in the message. Formatting fails before the send, as does the
  // unknown name below, so the board's own failure above is the one row in the log.
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "set_frequency_hopping", Value{{"n", 7.0}})),
            "ERR:failed to format AT command: invalid parameter n: value 7 not in allowed values [0 1]");
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "no_such", nullptr)),
            "ERR:failed to format AT command: command no_such not found in board type board_2.0_mesh");
  EXPECT_EQ(Logs(id).size(), 1u);
}

TEST_F(DeviceCommTest, SetCommandIsReadBackThroughItsTwin) {
  const uint32_t id = AddDevice("board_2.0_star", Ip(1));
  Reply(Ip(1), "/atservice.fcgi", "AT^POWERCTL=1", BoardReply::Json(1, "OK"));
  Reply(Ip(1), "/atservice.fcgi", "AT^POWERCTL?", BoardReply::Json(1, "^POWERCTL: 1"));
  // Star boards keep the msg value as it stands, quotes included.
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "set_powerctl", Value{{"value", 1}})),
            "\"OK\"\nVerification: \"^POWERCTL: 1\"");
  auto logs = Logs(id);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].Command, "AT^POWERCTL=1");
  EXPECT_EQ(logs[1].Command, "AT^POWERCTL?");

  // A failing read-back is dropped; the set's reply stands alone.
  Reply(Ip(1), "/atservice.fcgi", "AT^POWERCTL?", BoardReply::Json(0, ""));
  // The parameter is 1.0 this time and must still match the script for AT^POWERCTL=1, so a whole
  // number given as a double is formatted as an integer.
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "set_powerctl", Value{{"value", 1.0}})), "\"OK\"");
  // Two earlier rows plus the new set make three: the failed read-back leaves no row, unlike a
  // failed query sent by name.
  EXPECT_EQ(Logs(id).size(), 3u);
}

TEST_F(DeviceCommTest, KeyOfTwoPointZeroBoardsIsSentInFlightMode) {
  const uint32_t id = AddDevice("board_2.0_mesh", Ip(1));
  Reply(Ip(1), "/atservice.fcgi", "AT^DAPI=\"00ff\"", BoardReply::Json(1, "OK"));
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "set_encryption_key", Value{{"key", "00ff"}})), "OK");
  // The key goes between switching the radio off and on again. The order matters, as the key has
  // to arrive while the board is in flight mode.
  EXPECT_EQ(boards_->Commands(Ip(1)),
            (std::vector<std::string>{"AT+CFUN=0", "AT^DAPI=\"00ff\"", "AT+CFUN=1"}));
  auto logs = Logs(id);
  // Three commands went out but one row is kept. It names the switch-off and the masked key
  // command and leaves out the switch-on.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Command, "AT+CFUN=0; AT^DAPI=***masked***");
  EXPECT_EQ(logs[0].ATCommand, logs[0].Command);
}

TEST_F(DeviceCommTest, FlightModeBracketAlwaysClosesOnceOpened) {
  const uint32_t id = AddDevice("board_2.0_star", Ip(1));
  const Value key{{"key", "00ff"}};

  // The key command fails after the radio went off: one row for the
  // bracket, its response the failure.
  Reply(Ip(1), "/atservice.fcgi", "AT^DAPI=\"00ff\"", BoardReply::Json(0, ""), 1);
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "set_encryption_key", key)),
            "ERR:failed to send AT^DAPI: device returned error retcode: 0");
  // The switch-on still goes out after the key failed. Without it the board would be left with its
  // radio off.
  EXPECT_EQ(boards_->Commands(Ip(1)),
            (std::vector<std::string>{"AT+CFUN=0", "AT^DAPI=\"00ff\"", "AT+CFUN=1"}));
  auto logs = Logs(id);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Command, "AT+CFUN=0; AT^DAPI=***masked***");
  EXPECT_EQ(logs[0].ATCommand, logs[0].Command);
  EXPECT_EQ(logs[0].Response, "Error: device returned error retcode: 0");

  // Refused before the radio went off: no row.
  boards_->ClearRequests();
  // When the switch-off itself is refused, neither the key nor the switch-on is sent. The count
  // stays at the one row from the first part.
  Reply(Ip(1), "/atservice.fcgi", "AT+CFUN=0", BoardReply::Json(0, ""), 1);
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "set_encryption_key", key)),
            "ERR:failed to send AT+CFUN=0: device returned error retcode: 0");
  EXPECT_EQ(boards_->Commands(Ip(1)), (std::vector<std::string>{"AT+CFUN=0"}));
  EXPECT_EQ(Logs(id).size(), 1u);

  boards_->ClearRequests();
  Reply(Ip(1), "/atservice.fcgi", "AT+CFUN=1", BoardReply::Json(3, ""), 1);
  // The key was already accepted when the switch-on failed, so the caller still gets the key's
  // reply. The failure shows up as a warning row of its own, written before the bracket's row.
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "set_encryption_key", key)), "\"OK\"");
  logs = Logs(id);
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[1].Command, "AT+CFUN=1");
  EXPECT_EQ(logs[1].Response, "Warning: Failed to send AT+CFUN=1: device returned error retcode: 3");
  EXPECT_EQ(logs[2].Command, "AT+CFUN=0; AT^DAPI=***masked***");
}

// The raw bracket is three raw sends: each line leaves its own row, the
// failed command its "Error: " row, and the radio goes on again after it.
TEST_F(DeviceCommTest, RawCommandInFlightModeLogsEachLine) {
  const uint32_t id = AddDevice("board_2.0_star", Ip(1));
  Reply(Ip(1), "/atservice.fcgi", "AT^DDTC=1", BoardReply::Json(0, ""), 1);
  const service::FlightModeSteps steps = svc_->SendATCommandInFlightMode(id, "AT^DDTC=1");
  EXPECT_EQ(boards_->Commands(Ip(1)), (std::vector<std::string>{"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}));
  ASSERT_TRUE(steps.enter);
  // The command and exit results are optional and are filled in only if the switch-off succeeded,
  // so they are checked here before being dereferenced.
  ASSERT_TRUE(steps.command && steps.exit);
  EXPECT_EQ(Text(*steps.command), "ERR:failed to send AT command to device: device returned error retcode: 0");
  EXPECT_TRUE(*steps.exit);
  std::vector<std::string> rows;
  for (const auto& l : Logs(id)) rows.push_back(l.Command + "|" + l.Response);
  EXPECT_EQ(rows, (std::vector<std::string>{"AT+CFUN=0|\"OK\"", "AT^DDTC=1|Error: device returned error retcode: 0",
                                            "AT+CFUN=1|\"OK\""}));

  // Refused switch-off: one row, nothing else sent.
  boards_->ClearRequests();
  Reply(Ip(1), "/atservice.fcgi", "AT+CFUN=0", BoardReply::Json(2, ""), 1);
  const service::FlightModeSteps refused = svc_->SendATCommandInFlightMode(id, "AT^DDTC=1");
  EXPECT_EQ(boards_->Commands(Ip(1)), (std::vector<std::string>{"AT+CFUN=0"}));
  ASSERT_FALSE(refused.enter);
  EXPECT_FALSE(refused.command || refused.exit);
  // Three rows from the full bracket plus one for the refused switch-off.
  EXPECT_EQ(Logs(id).size(), 4u);
}

// A key command that fails on the wire after the radio went off: the
// bracket's row holds the transport failure, the key masked in both texts.
TEST_F(DeviceCommTest, FailedKeyInFlightModeLeavesItsErrorRow) {
  const uint32_t id = AddDevice("board_fpga", Ip(2));
  // The standard form variant of an fpga board repeats the command in its
  // error text when the page answers 500.
  Reply(Ip(2), "/boafrm/formAtcmdProcess", "AT^DAPI=\"5ec7e7\"", BoardReply::Text("AT^DAPI=\"5ec7e7\" FAIL", 500), 1);
  // The parameter picks the definition file that supplies this key command, while the stored
  // board_fpga type still decides how it is sent.
  const Value params{{"board_type", "board_2.0_star"}, {"key", "5ec7e7"}};
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "set_encryption_key", params)),
            "ERR:failed to send AT^DAPI: device returned HTTP 500: AT^DAPI=\"5ec7e7\" FAIL");
  EXPECT_EQ(boards_->Commands(Ip(2)),
            (std::vector<std::string>{"AT+CFUN=0", "AT^DAPI=\"5ec7e7\"", "AT+CFUN=1"}));
  auto logs = Logs(id);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Command, "AT+CFUN=0; AT^DAPI=***masked***");
  // The board's text repeats the command, so the response needs masking as much as the command
  // does. Everything from the key onward is replaced, including the word FAIL.
  EXPECT_EQ(logs[0].Response, "Error: device returned HTTP 500: AT^DAPI=***masked***");
}

TEST_F(DeviceCommTest, BoardTypeParameterPicksTheFileButNotTheWire) {
  const uint32_t id = AddDevice("board_1.0_star", Ip(2));
  const Value params{{"board_type", "board_2.0_mesh"}, {"key", "00ff"}};
  // The answer has the form variant's wording because the device is stored as a 1.0 star. A device
  // stored as 2.0 mesh would return the board's own text, a plain OK.
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "set_encryption_key", params)), "OK: AT^DAPI=\"00ff\" executed successfully");
  auto got = boards_->RequestsTo(Ip(2));
  ASSERT_EQ(got.size(), 3u);
  // Index 1 is the middle of the bracket. In the encoded body ^ becomes %5E, = becomes %3D and
  // each quote %22.
  EXPECT_EQ(got[1].body, "FormAtcmd_Param_Atcmd=AT%5EDAPI%3D%2200ff%22");  // raw TCP form of the stored 1.0 star
  EXPECT_EQ(got[0].command, "AT+CFUN=0");
  EXPECT_EQ(got[2].command, "AT+CFUN=1");
}

TEST_F(DeviceCommTest, AvailableCommandsOfTheStoredBoardType) {
  const uint32_t id = AddDevice("board_2.0_star", Ip(1));
  auto cmds = svc_->GetAvailableCommands(id);
  ASSERT_TRUE(cmds) << cmds.error().message();
  ASSERT_TRUE(cmds->contains("set_powerctl"));
  // The template is returned unformatted, with its %d still in place. A command without parameters
  // gives null for them, not an empty list, and a parameter without a range gives null for that
  // too.
  EXPECT_EQ((*cmds)["set_powerctl"]["at_command"], "AT^POWERCTL=%d");
  EXPECT_EQ((*cmds)["get_band_config"]["parameters"], nullptr);
  EXPECT_EQ((*cmds)["set_powerctl"]["parameters"][0]["Range"], nullptr);

  EXPECT_EQ(svc_->GetAvailableCommands(4242).error().message(), "failed to get device: record not found");
  // A device can be stored with a type that has no definition file; the failure comes when its
  // commands are asked for.
  const uint32_t odd = AddDevice("board_9.9", Ip(1));
  // The file is named as the working directory sees it, not by the server's absolute path.
  EXPECT_EQ(svc_->GetAvailableCommands(odd).error().message(),
            "failed to get available commands: failed to read board config file config/boards/board_9.9.yaml: "
            "open config/boards/board_9.9.yaml: no such file or directory");
}

class StatusProbeTest : public DeviceCommTest {
 protected:
  void StubPing(const std::string& body) { ping_.Script(body); }
  std::string PingArgs() { return ping_.Args(); }
  model::Device Row(uint32_t id) { return db::First<model::Device>(*db_, "id = ?", {id}).value(); }

  // The initializer runs while the fixture is being constructed, so base_ must already be set by
  // the base class constructor.
  testsupport::StubPing ping_{base_ / "stub"};
};

TEST_F(StatusProbeTest, OutcomesOfThePing) {
  struct Case {
    std::string stub;
    std::string want;
  };
  // Online needs both a reply time in the output and exit code 0: the third case lacks the first,
  // the fourth the second. Error output counts as well, as the last case shows.
  const std::vector<Case> cases = {
      {"echo 'Reply from 10.0.0.5: bytes=32 time<1ms TTL=64'", "Online"},
      {"echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.03 ms'", "Online"},
      {"echo 'Destination host unreachable'", "Offline"},
      {"echo 'time=1 ms'; exit 1", "Offline"},
      {"echo 'time=1 ms' >&2", "Online"},
  };
  for (const auto& c : cases) {
    StubPing(c.stub);
    // Rows start as Offline, so an Online read back can only have been written by the probe.
    const uint32_t id = AddDevice("board_2.0_mesh", "127.0.0.1");
    EXPECT_EQ(Text(svc_->GetDeviceStatus(id)), c.want) << c.stub;
    const auto row = Row(id);
    EXPECT_EQ(row.Status, c.want);
    // The last-seen time is set whatever the outcome, so it records the probe and not a successful
    // contact.
    EXPECT_FALSE(row.LastSeen.IsZero());
  }
  // These are the arguments of the probe: numeric output, one packet, a three second wait, and the
  // address last.
  EXPECT_NE(PingArgs().find("-n -c 1 -W 3 127.0.0.1\n"), std::string::npos) << PingArgs();
}

TEST_F(StatusProbeTest, PingThatHangsIsKilledAtFiveSeconds) {
  // The stub prints a good reply line before it hangs, so the test also shows that output from a
  // killed ping does not count as Online.
  StubPing("echo 'time=1 ms'; sleep 20");
  const uint32_t id = AddDevice("board_2.0_mesh", "127.0.0.1");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Text(svc_->GetDeviceStatus(id)), "Offline");
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms for timer tolerance. The upper one stays far below the stub's 20
  // seconds, so waiting for the process to end by itself would fail.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 7s);
}

TEST_F(StatusProbeTest, BadAddressNeverReachesPing) {
  StubPing("echo 'time=1 ms'");
  // Ping would read "-c" as an option, and the second address carries a port. Both are turned down
  // before the process starts, yet the row is still updated as for a failed probe.
  for (const char* ip : {"-c", "127.0.0.1:80"}) {
    const uint32_t id = AddDevice("board_2.0_mesh", ip);
    EXPECT_EQ(Text(svc_->GetDeviceStatus(id)), "Offline") << ip;
    EXPECT_EQ(Row(id).Status, "Offline");
    EXPECT_FALSE(Row(id).LastSeen.IsZero());
  }
  EXPECT_EQ(PingArgs(), "");
}

TEST_F(DeviceCommTest, RealPingOfLoopbackIsOnline) {
  // No stub here: the host's own ping runs, so the machine needs one that may send echo requests
  // to loopback.
  const uint32_t id = AddDevice("board_2.0_mesh", "127.0.0.1");
  EXPECT_EQ(Text(svc_->GetDeviceStatus(id)), "Online");
}

TEST_F(DeviceCommTest, LoginStoresTheFinalReplyCookies) {
  const uint32_t id = AddDevice("board_2.0_mesh", Ip(0));
  // The redirect carries a cookie of its own. One cookie is expected in the session further down,
  // which shows that those of the intermediate reply are not kept.
  BoardReply moved = BoardReply::Text("", 302);
  moved.headers = {{"Location", "/index"}, {"Set-Cookie", "first=1"}};
  Reply(Ip(0), "/login", "", moved, 1);
  BoardReply page = BoardReply::Text("<html>ok</html>");
  page.headers = {{"Set-Cookie", "SESSION=abc123; Path=/; HttpOnly"}};
  Reply(Ip(0), "/index", "", page, 1);
  ASSERT_TRUE(svc_->LoginDevice(id, "admin", "p@ss word"));

  auto got = boards_->RequestsTo(Ip(0));
  ASSERT_EQ(got.size(), 2u);
  // Fields are sent in name order, and form encoding turns "@" into %40 and the space into a plus
  // sign.
  EXPECT_EQ(got[0].body, "password=p%40ss+word&submit=Login&username=admin");
  EXPECT_EQ(got[0].Header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
  EXPECT_EQ(got[0].Header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_EQ(got[0].Header("Accept-Language"), "en-US,en;q=0.5");
  EXPECT_EQ(got[0].Header("Accept-Encoding"), "gzip, deflate");
  EXPECT_EQ(got[0].Header("Connection"), "keep-alive");
  EXPECT_EQ(got[0].Header("Upgrade-Insecure-Requests"), "1");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded");

  // Sessions are looked up by the device's address. Path and HttpOnly are attributes of the cookie
  // and must not end up in its value.
  auto session = svc_->cookieManager().Session(Ip(0));
  ASSERT_TRUE(session);
  ASSERT_EQ(session->Cookies.size(), 1u);
  EXPECT_EQ(session->Cookies[0].Name, "SESSION");
  EXPECT_EQ(session->Cookies[0].Value, "abc123");
  EXPECT_TRUE(session->SessionValid);

  // A refused login keeps the earlier one; a later success replaces it.
  Reply(Ip(0), "/login", "", BoardReply::Text("Unauthorized", 401), 1);
  auto refused = svc_->LoginDevice(id, "admin", "wrong");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "login failed with status 401: Unauthorized");
  // The failed attempt must leave the stored session alone, or one mistyped password would log out
  // a working device.
  EXPECT_EQ(svc_->cookieManager().Session(Ip(0))->Cookies[0].Value, "abc123");
  BoardReply again = BoardReply::Text("ok");
  again.headers = {{"Set-Cookie", "SESSION=second"}};
  Reply(Ip(0), "/login", "", again, 1);
  ASSERT_TRUE(svc_->LoginDevice(id, "admin", "p"));
  EXPECT_EQ(svc_->cookieManager().Session(Ip(0))->Cookies[0].Value, "second");

  EXPECT_EQ(svc_->LoginDevice(777, "a", "b").error().message(), "record not found");
}

// A login that never reaches a board: the address check refuses before
// any request is built; a board that is not there fails the send.
TEST_F(DeviceCommTest, LoginThatCannotBeSent) {
  const std::string silent = FakeBoards::SilentAddress();
  struct Case {
    std::string ip, want;
  };
  // The first two addresses fail while the request is being created and the third while it is
  // being sent, which is why the prefixes differ. None of them may leave a session behind.
  const std::vector<Case> cases = {
      {"-x", "failed to create login request: invalid device address: -x"},
      {Ip(0) + ":80", "failed to create login request: invalid device address: " + Ip(0) + ":80"},
      {silent, "failed to send login request: Post \"http://" + silent + "/login\": connect: connection refused"},
  };
  for (const auto& c : cases) {
    const uint32_t id = AddDevice("board_2.0_mesh", c.ip);
    auto done = svc_->LoginDevice(id, "admin", "secret");
    ASSERT_FALSE(done) << c.ip;
    EXPECT_EQ(done.error().message(), c.want);
    EXPECT_FALSE(svc_->cookieManager().Session(c.ip));
  }
}


// Radio parameter commands are logged with their formatted line; the raw TCP
// exchange logs its steps but never the form body or the board's reply,
// which can carry a key.
TEST_F(DeviceCommTest, LogLinesOfNamedRadioCommandsAndRawExchanges) {
  const uint32_t star2 = AddDevice("board_2.0_star", Ip(2));
  {
    // The inner block ends this capture before the second one further down is created, so the two
    // do not overlap.
    testsupport::LogCapture log;
    ASSERT_TRUE(svc_->SendATCommandByName(star2, "set_radio_params",
                                          Value{{"freq", 5660}, {"bandwidth", 5}, {"power", "20"}}));
    ASSERT_TRUE(svc_->SendATCommandByName(star2, "get_device_info", nullptr));
    const std::string sent = boards_->Commands(Ip(2)).front();
    std::vector<std::string> named;
    for (const auto& line : log.Lines()) {
      if (line.starts_with("[SendATCommandByName]")) named.push_back(line);
    }
    // Two named commands were sent but one line is expected: the device info query writes no line
    // with this prefix. The line is compared with what the board received, so it must show the
    // formatted command.
    EXPECT_EQ(named, (std::vector<std::string>{"[SendATCommandByName] Device " + std::to_string(star2) +
                                               ", command: set_radio_params, AT command: " + sent}));
  }

  const uint32_t star1 = AddDevice("board_1.0_star", Ip(2));
  // The scripted reply has no Content-Length, so its body runs until the connection closes.
  Reply(Ip(2), "/boafrm/formAtcmdProcess", "", BoardReply::Raw("HTTP/1.1 200 OK\r\n\r\nsecret-reply OK"), 1);
  testsupport::LogCapture log;
  ASSERT_TRUE(svc_->SendATCommand(star1, "AT^DAPI=\"c0ffee\""));
  int steps = 0;
  for (const auto& line : log.Lines()) {
    if (!line.starts_with("sendATCommandRawTCP: ")) continue;
    ++steps;
    EXPECT_NE(line.find(Ip(2) + ":80"), std::string::npos) << line;
    EXPECT_NE(line.find("/boafrm/formAtcmdProcess"), std::string::npos) << line;
    EXPECT_EQ(line.find("c0ffee"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-reply"), std::string::npos) << line;
  }
  // The checks sit inside a filtered loop and would pass if nothing matched. Asking for two steps
  // or more rules that out.
  EXPECT_GE(steps, 2);
}

TEST(MaskATCommand, HidesKeysAfterTheirMarker) {
  // Markers match in either case and the mask runs to the end of the text, so in the fourth row
  // the closing AT+CFUN=1 disappears too. Queries have no "=" after the name and pass unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AT^DAPI=\"00ff\"", "AT^DAPI=***masked***"},
      {"at^key=abc", "at^key=***masked***"},
      {"AT+CONFIG=security,AES,k", "AT+CONFIG=***masked***"},
      {"AT+CFUN=0; AT^DAPI=\"00ff\"; AT+CFUN=1", "AT+CFUN=0; AT^DAPI=***masked***"},
      {"AT^DAPI?", "AT^DAPI?"},
      {"AT+CONFIG?key,true", "AT+CONFIG?key,true"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(service::MaskATCommand(in), want);
}

TEST(MaskKeyReply, HidesWhatAKeyQueryReadsBack) {
  // For a key query the text up to "^DAPI:" is kept and the rest masked; the echoed "AT^DAPI?" has
  // no colon and stays. With no marker the whole reply is masked, even an error. Other command
  // names pass through, whatever their reply contains.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"get_access_password", "AT^DAPI?\r\n^DAPI: \"k3y\"\r\nOK", "AT^DAPI?\r\n^DAPI:***masked***"},
      {"get_access_password", "+CME ERROR: 3", "***masked***"},
      {"get_security_config", "encryption: AES, key: k3y\r\nOK", "***masked***"},
      {"get_encryption_algorithm", "^DCIAC: 1\r\nOK", "^DCIAC: 1\r\nOK"},
      {"get_radio_params", "^DAPI: \"x\"", "^DAPI: \"x\""},
  };
  for (const auto& [name, reply, want] : cases) EXPECT_EQ(service::MaskKeyReply(name, reply), want) << name;
}

TEST_F(DeviceCommTest, KeyQueryRepliesAreMaskedInTheCommandLog) {
  const uint32_t id = AddDevice("board_2.0_mesh", Ip(1));
  Reply(Ip(1), "/atservice.fcgi", "AT^DAPI?", BoardReply::Json(1, "^DAPI: \"k3ysecret\"\r\nOK"));
  // The caller gets the full reply, since reading the value is the point of the query. Masking
  // applies to the stored row, as checked below.
  EXPECT_EQ(Text(svc_->SendATCommandByName(id, "get_access_password", nullptr)), "^DAPI: \"k3ysecret\"\r\nOK");
  const auto logs = Logs(id);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].Response, "^DAPI:***masked***");
}

TEST_F(DeviceCommTest, RegistryPassThroughUsesAFreshService) {
  const uint32_t id = AddDevice("board_2.0_mesh", Ip(1));
  service::DeviceService registry(db_);
  Reply(Ip(1), "/atservice.fcgi", "AT^DCIAC?", BoardReply::Json(1, "^DCIAC: 2\r\nOK"));
  EXPECT_EQ(Text(registry.SendATCommand(id, "AT^DCIAC?")), "^DCIAC: 2\r\nOK");
  EXPECT_EQ(Text(registry.SendATCommandByName(id, "get_encryption_algorithm", nullptr)), "^DCIAC: 2\r\nOK");
  EXPECT_EQ(Text(registry.SendATCommand(id, "xx")), "ERR:invalid AT command format: xx");
  EXPECT_EQ(Text(registry.SendATCommandByName(4040, "reboot_device", nullptr)),
            "ERR:failed to get device: record not found");
  // Each call reads the definition file afresh: an edit shows at once.
  const auto file = base_ / "config" / "boards" / "board_2.0_mesh.yaml";
  // The stream is a temporary that is flushed and closed at the end of this statement, so the next
  // call reads the complete file. Without that the edit might not be visible yet.
  std::ofstream(file) << "board_type: board_2.0_mesh\ncommands:\n  get_encryption_algorithm:\n    at_command: 'AT^DCIAC=?'\n";
  EXPECT_TRUE(registry.SendATCommandByName(id, "get_encryption_algorithm", nullptr));
  EXPECT_EQ(boards_->Commands(Ip(1)).back(), "AT^DCIAC=?");
  // Three sends reached the board and left rows. The badly formed command and the unknown device
  // left none.
  EXPECT_EQ(Logs(id).size(), 3u);
}

}  // namespace
