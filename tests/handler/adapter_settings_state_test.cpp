// The adapter's setting operations around the device's state: offline
// devices, flight mode and its status, the cell pause, the link key and the
// raw command's log rows.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "db/orm.h"
#include "handler/adapter_support.h"
#include "model/inventory.h"
#include "support/board/board_scripts.h"
#include "support/board/fake_board.h"
#include "support/log_capture.h"

namespace {

using namespace adaptertest;
using fake::FakeBoards;
using fake::ReplyWire;
using Commands = std::vector<std::string>;

// Each test has its own server and two board addresses. server_ is declared last and so destroyed
// first, which keeps the boards alive for as long as the server may call them.
class AdapterSettingsStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boards_ = FakeBoards::OnFreeAddresses(2);
    ASSERT_TRUE(server_.Start());
  }

  db::Database& DB() { return *server_.server().startup().db; }
  uint32_t Device(const std::string& node_id, const std::string& board, const std::string& ip,
                  const std::string& status = "Online") {
    return StoreDevice(DB(), node_id, board, ip, status);
  }
  // Reads the row afresh on each call, so a test sees what the server wrote and not an earlier
  // copy. If the row is missing it returns an empty device, and the caller's comparisons fail
  // without a crash.
  model::Device Stored(uint32_t id) {
    auto d = db::First<model::Device>(DB(), db::Query{.where = "id = ?", .args = {id}});
    EXPECT_TRUE(d.has_value());
    return d ? *d : model::Device{};
  }
  // `params` is the complete JSON object for "parameters", braces included; pass "{}" for none.
  testsupport::ApiReply Op(const std::string& op, const std::string& node, const std::string& params) {
    return Send(server_, Message(op, R"("device_id":")" + node + R"(","parameters":)" + params));
  }
  // In id order, so the first element is the earliest row. A failed query marks the test and gives
  // an empty list.
  std::vector<model::CommandLog> CommandLogs(uint32_t id) {
    auto rows = db::Find<model::CommandLog>(DB(), db::Query{.where = "device_id = ?", .args = {id}, .order = "id"});
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<model::CommandLog>{};
  }

  std::unique_ptr<FakeBoards> boards_;
  testsupport::TestServer server_{ServerConfig()};
};

// The online test comes before every parameter; the whole-device
// operations and the raw command do not make it.
TEST_F(AdapterSettingsStateTest, OfflineDevicesAreRefusedBeforeTheirParameters) {
  const std::string ip = boards_->Address(0);
  // Only the exact text "Online" counts as online: a different case, an empty status and
  // flight_mode are all refused like "Offline".
  for (const char* status : {"Offline", "flight_mode", "ONLINE", ""}) {
    SCOPED_TRACE(status);
    const std::string node = std::string("off-") + status;
    Device(node, "board_fpga", ip, status);
    for (const char* op : {"frequency_band", "set_standard_mode", "set_frequency_segment", "reset_frequency_segment",
                           "bandwidth", "tx_power", "frequency_hopping", "algorithm", "key"}) {
      EXPECT_EQ(Op(op, node, "{}").Error(), "Device is offline") << op;
      // These values have the wrong form or type, such as a number for the bandwidth. Getting the
      // offline text for them, and for the empty object above, shows that no parameter is looked
      // at first.
      EXPECT_EQ(Op(op, node, R"({"power":"x","bandwidth":7,"key":"1"})").Error(), "Device is offline") << op;
    }
  }
  EXPECT_TRUE(boards_->Requests().empty());

  Device("off", "board_2.0_mesh", ip, "Offline");
  fake::ScriptReplies(*boards_, ip, ReplyWire::kMeshJson, {{"AT^DGMR?", "^DGMR: 1.2\r\nOK"}});
  EXPECT_EQ(Normalised(Op("send_at", "off", R"({"at_command":"AT^DGMR?"})")),
            R"({"request_id":"r1","success":true,"data":"AT command sent successfully, response: ^DGMR: 1.2\r\nOK","timestamp":"T"})");
  EXPECT_TRUE(Op("reboot", "off", "{}").json["success"].get<bool>());
  EXPECT_TRUE(Op("flight_mode", "off", R"({"enabled":false})").json["success"].get<bool>());
  // The order is part of the check. Leaving flight mode sends two commands, the switch AT+CFUN=1
  // and the read-back AT+CFUN?, while the raw command and the reboot send one each.
  EXPECT_EQ(boards_->Commands(ip), (Commands{"AT^DGMR?", "AT^POWERCTL=1", "AT+CFUN=1", "AT+CFUN?"}));
}

TEST_F(AdapterSettingsStateTest, FlightModeWritesOnlyTheStatus) {
  const std::string ip = boards_->Address(0);
  const uint32_t id = Device("fm", "board_2.0_star", ip);
  // An empty command matches whatever has no reply of its own, so the switch and its read-back
  // both get OK.
  boards_->Script(ip, "/atservice.fcgi", "", fake::BoardReply::StarJson(1, "OK"));
  const std::string seen = "2026-03-04 05:06:07+00:00";
  // Status polling writes last_seen while the command is on its way.
  boards_->AddHandler([&](const fake::BoardRequest& r) -> std::optional<fake::BoardReply> {
    // Changes last_seen after the operation has loaded the device and before it stores the new
    // status. An operation that saved the whole loaded row would put the old time back, and the
    // checks on `seen` would fail.
    if (r.command == "AT+CFUN=0" || r.command == "AT+CFUN=1") {
      EXPECT_TRUE(DB().Exec("UPDATE devices SET last_seen = ? WHERE id = ?", {seen, id}));
    }
    // No reply from the handler means that the scripted OK still answers the command.
    return std::nullopt;
  });

  auto on = Op("flight_mode", "fm", R"({"enabled":true})");
  EXPECT_TRUE(on.json["success"].get<bool>()) << on.body;
  EXPECT_EQ(Stored(id).Status, "flight_mode");
  EXPECT_EQ(core::FormatStoredTime(Stored(id).LastSeen), seen);
  // Drops the commands of the switch, so the empty list checked below speaks only for the refused
  // bandwidth change.
  boards_->ClearRequests();
  // The stored flight_mode status is what blocks this setting: the same board answered a moment
  // ago.
  EXPECT_EQ(Op("bandwidth", "fm", R"({"bandwidth":"20M"})").Error(), "Device is offline");
  EXPECT_TRUE(boards_->Requests().empty());

  auto off = Op("flight_mode", "fm", R"({"enabled":false})");
  // The text joins both replies, first that of the switch and then, after "Verification:", that of
  // the read-back.
  EXPECT_EQ(off.json["data"], "Flight mode 禁用, response: OK\nVerification: OK") << off.body;
  EXPECT_EQ(Stored(id).Status, "Online");
  EXPECT_EQ(core::FormatStoredTime(Stored(id).LastSeen), seen);
  // Hopping is read back after it is set, so this command needs a reply that shows it switched on;
  // the general OK holds no such value.
  boards_->Script(ip, "/atservice.fcgi", "AT^DFHC?", fake::BoardReply::StarJson(1, "^DFHC: 1"));
  // Leaving flight mode stored "Online" again, so a setting is accepted without any further step.
  EXPECT_EQ(Normalised(Op("frequency_hopping", "fm", R"({"enabled":true})")),
            R"({"request_id":"r1","success":true,"timestamp":"T"})");
}

TEST_F(AdapterSettingsStateTest, AFailedSwitchLeavesTheStatus) {
  const uint32_t id = Device("mute", "board_2.0_mesh", FakeBoards::SilentAddress());
  // The status is written only once the board has taken the switch. With the connection refused
  // the device stays "Online" and can still be given settings.
  const std::string error = Op("flight_mode", "mute", R"({"enabled":true})").Error();
  EXPECT_TRUE(error.starts_with("设置飞行模式失败: ")) << error;
  EXPECT_EQ(Stored(id).Status, "Online");
  EXPECT_TRUE(Op("reboot", "mute", "{}").Error().starts_with("发送重启命令失败: "));
}

// The live change of two cells waits one second between them, measured
// where the board received them; the stored change does not wait.
TEST_F(AdapterSettingsStateTest, OnlyAttachedTwoCellChangesPause) {
  // Both cells report bandwidth code 3, while a request for 20M sends code 5. The value therefore
  // differs from the current one in both cells.
  const std::string narrow = "^DRPS: (14300,3,\"20\"),(14500,3,\"20\")\r\nOK";
  struct Row {
    std::string board;
    std::string attach;
    std::string primary;
    bool pause;
  };
  // The second number of the DACS reply decides the path. With 1 each cell gets its own live
  // AT^DRPC; with 0 one AT^DRPS line stores the change and restarts the radio through CFUN. Mesh
  // and star differ in the commas before the closing 0.
  const Row rows[] = {
      {"board_2.0_mesh", "^DACS: 0,1\r\nOK", "AT^DRPC=,5,0", true},
      {"board_2.0_star", "^DACS: 0,1\r\nOK", "AT^DRPC=,5,,0", true},
      {"board_2.0_mesh", "^DACS: 0,0\r\nOK", "AT^DRPS=,5,,0;+CFUN=0;+CFUN=1", false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.board + " " + row.attach);
    // New boards for each row, so the request list starts empty and the indexes below hold.
    auto boards = FakeBoards::OnFreeAddresses(1);
    const std::string ip = boards->Address(0);
    const std::string node = "p" + std::to_string(++n);
    Device(node, row.board, ip);
    const bool mesh = row.board == "board_2.0_mesh";
    // The two families wrap the same text in different JSON, so the reply has to match the board
    // type of the row.
    const auto reply = [&](const std::string& text) {
      return mesh ? fake::BoardReply::Json(1, text) : fake::BoardReply::StarJson(1, text);
    };
    // This general OK answers the write commands; the three scripts after it give the reads their
    // own replies.
    boards->Script(ip, "/atservice.fcgi", "", reply("OK"));
    boards->Script(ip, "/atservice.fcgi", "AT^DSONSCAP?", reply(mesh ? "^DSONSCAP: 1,0\r\nOK" : "^DSONSCAP: 1\r\nOK"));
    boards->Script(ip, "/atservice.fcgi", "AT^DRPS?", reply(narrow));
    boards->Script(ip, "/atservice.fcgi", "AT^DACS?", reply(row.attach));
    EXPECT_EQ(Normalised(Op("bandwidth", node, R"({"bandwidth":"20M"})")),
              R"({"request_id":"r1","success":true,"timestamp":"T"})");
    const auto requests = boards->Requests();
    // Five requests: three before the first change, that change at index 3 and one more at index
    // 4. This has to be an ASSERT, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].command, row.primary);
    // Time from the previous arrival to this one, so `i` must be at least 1.
    const auto gap = [&](std::size_t i) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].arrived - requests[i - 1].arrived);
    };
    if (row.pause) {
      // The pause lies between the two cell changes. One second is the rule; the upper limit of
      // six only allows for a slow machine.
      EXPECT_GE(gap(4).count(), 1000);
      EXPECT_LT(gap(4).count(), 6000);
    } else {
      // 900 ms is below the one-second pause, so a pause added to the stored path by mistake
      // cannot slip through.
      EXPECT_LT(gap(4).count(), 900);
    }
    // The requests before index 4 must follow each other without a wait, so a pause placed before
    // the first cell's change fails as well.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_LT(gap(i).count(), 900) << i;
  }
}

TEST_F(AdapterSettingsStateTest, TheRawCommandIsCheckedAndItsKeyMasked) {
  const std::string ip = boards_->Address(0);
  const uint32_t id = Device("raw", "board_2.0_mesh", ip);
  // The format check comes before both the sending and the logging, so a refused command leaves
  // neither a request nor a log row.
  EXPECT_EQ(Op("send_at", "raw", R"({"at_command":"hello"})").Error(),
            "发送AT指令失败: invalid AT command format: hello");
  EXPECT_TRUE(boards_->Requests().empty());
  EXPECT_TRUE(CommandLogs(id).empty());

  testsupport::LogCapture log;
  auto reply = Op("send_at", "raw", R"({"at_command":"AT^DAPI=\"Raw-Key-4455\""})");
  EXPECT_TRUE(reply.json["success"].get<bool>()) << reply.body;
  // Masking applies only to what is recorded. The board must receive the real key, or the command
  // would set the mask text as its key.
  EXPECT_EQ(boards_->Commands(ip), Commands{"AT^DAPI=\"Raw-Key-4455\""});
  const auto rows = CommandLogs(id);
  // Needed before rows[0] is read. It also shows that the refused "hello" was not logged later.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Command, "AT^DAPI=***masked***");
  // The row keeps the command in two fields and the reply in a third; all of them have to be free
  // of the key.
  EXPECT_FALSE(rows[0].ATCommand.contains("Raw-Key-4455"));
  EXPECT_FALSE(rows[0].Response.contains("Raw-Key-4455"));
  // The request's parameters are logged too, before the command is formatted, and need masking of
  // their own.
  EXPECT_TRUE(log.Contains("Parameters:map[at_command:AT^DAPI=***masked***]"));
  for (const std::string& line : log.Lines()) EXPECT_FALSE(line.contains("Raw-Key-4455")) << line;
}

TEST_F(AdapterSettingsStateTest, TheKeyIsInNoLogLine) {
  const std::string ip = boards_->Address(0);
  Device("k1", "board_1.0_star", ip);
  testsupport::LogCapture log;
  auto reply = Op("key", "k1", R"({"key":"abcdef0123456789"})");
  EXPECT_EQ(Normalised(reply), R"({"request_id":"r1","success":true,"timestamp":"T"})");
  // The key is written in quotes and then read back.
  EXPECT_EQ(boards_->Commands(ip), (Commands{"AT^DAPI=\"abcdef0123456789\"", "AT^DAPI?"}));
  // Without this check an empty capture would let the loop below pass without testing anything.
  EXPECT_FALSE(log.Lines().empty());
  for (const std::string& line : log.Lines()) EXPECT_FALSE(line.contains("abcdef0123456789")) << line;
}

// A server whose settings file names its own link key.
testsupport::TestServerConfig WithLinkKey(const std::string& key) {
  // `key` is captured by value because the callback runs after this function has returned.
  // Delaying the status polling by an hour keeps its requests out of the boards' command lists.
  return {.prepare =
              [key](const std::filesystem::path& base) {
                WriteSettings(base);
                // Append mode keeps the settings written just before. The quotes make YAML read
                // the key as one string even with a comma or semicolon in it.
                std::ofstream(base / "config/settings.yaml", std::ios::app) << "link_key: \"" << key << "\"\n";
              },
          .status_polling_delay = std::chrono::hours(1)};
}

// A link key that would start another field or command of the unquoted
// line is refused before anything is sent.
TEST(AdapterLinkKey, ALinkKeyThatWouldSplitTheLineIsRefused) {
  // In AT+CONFIG=0,0,0,0,AES,bad,key the comma would make "key" a field of its own, and a
  // semicolon would start a second command. The settings belong to the server, so each key needs
  // its own.
  for (const std::string key : {"bad,key", "bad;AT+REBOOT"}) {
    testsupport::TestServer server(WithLinkKey(key));
    ASSERT_TRUE(server.Start());
    auto boards = FakeBoards::OnFreeAddresses(1);
    model::Device d;
    d.NodeID = "lk";
    d.Name = "lk";
    d.BoardType = "board_1.0_mesh";
    d.IP = boards->Address(0);
    d.Status = "Online";
    ASSERT_TRUE(db::Create(*server.server().startup().db, d));
    auto reply = Send(server, Message("algorithm", R"("device_id":"lk","parameters":{"algorithm":"AES"})"));
    // The message names the parameter but does not repeat the key's value, and it says which two
    // characters are not allowed.
    EXPECT_EQ(reply.Error(),
              "设置算法失败: failed to format AT command: invalid parameter key: value must not contain \",\" or \";\"")
        << key;
    EXPECT_TRUE(boards->Requests().empty()) << key;
  }
}

// A settings file with a link key of its own: the 1.0 mesh board receives
// it with the algorithm, and only masked does it reach any log.
TEST(AdapterLinkKey, TheSettingsLinkKeyGoesToTheBoardAndNowhereElse) {
  const std::string key = "Mesh-Link-Key-77";
  testsupport::TestServer server(WithLinkKey(key));
  ASSERT_TRUE(server.Start());
  auto boards = FakeBoards::OnFreeAddresses(1);
  const std::string ip = boards->Address(0);
  model::Device d;
  d.NodeID = "lk";
  d.Name = "lk";
  d.BoardType = "board_1.0_mesh";
  d.IP = ip;
  d.Status = "Online";
  ASSERT_TRUE(db::Create(*server.server().startup().db, d));
  // The board's read-back repeats the command, key included.
  fake::ScriptReplies(*boards, ip, ReplyWire::kForm, {{"AT+CONFIG?,", "OK: AT+CONFIG=0,0,0,0,ZUC," + key}});

  // Opened before the request, so it takes in everything the operation logs, including the reply
  // that repeats the key.
  testsupport::LogCapture log;
  auto reply = Send(server, Message("algorithm", R"("device_id":"lk","parameters":{"algorithm":"ZUC"})"));
  EXPECT_TRUE(reply.json["success"].get<bool>()) << reply.body;
  // The board receives the key in clear and unquoted as the last field. The read-back ends in a
  // comma that belongs to the command.
  EXPECT_EQ(boards->Commands(ip), (Commands{"AT+CONFIG=0,0,0,0,ZUC," + key, "AT+CONFIG?,"}));

  auto rows = db::Find<model::CommandLog>(*server.server().startup().db,
                                          db::Query{.where = "device_id = ?", .args = {d.ID}, .order = "id"});
  ASSERT_TRUE(rows.has_value());
  // front() on an empty list is undefined, so this has to stop the test.
  ASSERT_FALSE(rows->empty());
  // The whole argument list is masked, not only the key: the algorithm ZUC is hidden from this
  // field as well.
  EXPECT_EQ(rows->front().Command, "AT+CONFIG=***masked***");
  // Covers each row the operation left, so a read-back reply logged in a later row cannot carry
  // the key either.
  for (const model::CommandLog& row : *rows) {
    EXPECT_FALSE(row.Command.contains(key) || row.ATCommand.contains(key) || row.Response.contains(key))
        << row.Command << " | " << row.Response;
  }
  EXPECT_FALSE(log.Lines().empty());
  for (const std::string& line : log.Lines()) EXPECT_FALSE(line.contains(key)) << line;
}

}  // namespace
