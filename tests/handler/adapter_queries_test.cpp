// The adapter's setting queries against fake boards of each family: the
// command the board receives, the setting rows filed from its reply, the
// answer; unsupported board types, offline devices and transport failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/orm.h"
#include "handler/adapter_support.h"
#include "model/inventory.h"
#include "model/settings.h"
#include "service/board_family.h"
#include "support/board/board_scripts.h"
#include "support/board/fake_board.h"
#include "support/log_capture.h"

namespace {

using namespace adaptertest;
using fake::FakeBoards;
using fake::ReplyWire;
using Reply = testsupport::ApiReply;
using Rows = std::vector<std::string>;

// Each test gets its own server and its own fake boards. Members are destroyed in reverse order,
// so server_ goes before boards_ and no board disappears under a server that is still running.
class AdapterQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boards_ = FakeBoards::OnFreeAddresses(2);
    ASSERT_TRUE(server_.Start());
  }

  // This is the database the running server opened at start-up, so a device stored here is the one
  // the handler finds. Use it only after SetUp has started the server.
  db::Database& DB() { return *server_.server().startup().db; }
  uint32_t Device(const std::string& node_id, const std::string& board, const std::string& ip,
                  const std::string& status = "Online") {
    return StoreDevice(DB(), node_id, board, ip, status);
  }
  // The device's setting rows as "category key=value (type)", in id order.
  Rows SettingRows(uint32_t id, const std::string& board) {
    Rows rows;
    // The table depends on the board type, so `board` has to be the type the device was stored
    // with.
    auto found = db::Find<model::DeviceConfig>(
        DB(), db::Query{.where = "device_id = ?", .args = {id}, .order = "id", .table = service::DeviceConfigTableOf(board)});
    EXPECT_TRUE(found.has_value());
    // EXPECT_TRUE records the failure but does not stop the helper; without this return the loop
    // would dereference an empty result.
    if (!found) return rows;
    for (const auto& r : *found) rows.push_back(r.Category + " " + r.Key + "=" + r.Value + " (" + r.Type + ")");
    return rows;
  }
  // `extra` is spliced in as raw JSON members without a leading comma, for example
  // "parameters":{"board_type":""}. The node id is not escaped either, so it must hold no quotes.
  Reply Query(const std::string& op, const std::string& node, const std::string& extra = "") {
    std::string members = R"("device_id":")" + node + "\"";
    if (!extra.empty()) members += "," + extra;
    return Send(server_, Message(op, members));
  }
  // `data` is raw JSON too. The fixed "T" stands where the reply has its timestamp, so compare
  // this text with Normalised(reply), not with the plain body.
  std::string Ok(const std::string& data) {
    return R"({"request_id":"r1","success":true,"data":)" + data + R"(,"timestamp":"T"})";
  }

  std::unique_ptr<FakeBoards> boards_;
  testsupport::TestServer server_{ServerConfig()};
};

TEST_F(AdapterQueriesTest, TwoZeroMeshBandIsReadAndFiled) {
  const std::string ip = boards_->Address(0);
  const uint32_t id = Device("mesh", "board_2.0_mesh", ip);
  // The reply holds one bitmap for each of the two cells. 0400 is read as 600M, which the answer
  // gives as 600MHz and the rows keep as 600M.
  fake::ScriptReplies(*boards_, ip, ReplyWire::kMeshJson, {{"AT^DAOCNDI?", "^DAOCNDI: 0400,0400\r\nOK"}});
  Reply reply = Query("query_frequency_band", "mesh");
  EXPECT_EQ(Normalised(reply), Ok(R"({"frequency_band":"600MHz"})"));
  EXPECT_EQ(boards_->Commands(ip), std::vector<std::string>{"AT^DAOCNDI?"});
  // One reading files six rows: each cell's bitmap as received, then each cell's band under both a
  // singular and a plural key. SettingRows sorts by id, so the comparison also fixes the order in
  // which the rows are created.
  EXPECT_EQ(SettingRows(id, "board_2.0_mesh"),
            (Rows{"wireless pcell_band_bitmap=0400 (string)", "wireless scell_band_bitmap=0400 (string)",
                  "wireless primary_frequency_band=600M (array)", "wireless primary_frequency_bands=600M (array)",
                  "wireless secondary_frequency_band=600M (array)",
                  "wireless secondary_frequency_bands=600M (array)"}));
  // A second reading files the same keys again, without new rows.
  fake::ScriptReplies(*boards_, ip, ReplyWire::kMeshJson, {{"AT^DAOCNDI?", "^DAOCNDI: 0004,0004\r\nOK"}});
  EXPECT_EQ(Normalised(Query("query_frequency_band", "mesh")), Ok(R"({"frequency_band":"1400MHz"})"));
  // The first row still being the primary bitmap, now 0004, shows that the value was replaced in
  // place; a delete and re-insert would have moved it behind the others.
  EXPECT_EQ(SettingRows(id, "board_2.0_mesh").front(), "wireless pcell_band_bitmap=0004 (string)");
  EXPECT_EQ(SettingRows(id, "board_2.0_mesh").size(), 6u);
}

TEST_F(AdapterQueriesTest, TwoZeroStarPowerAndBandwidthFromOneStoredRead) {
  const std::string ip = boards_->Address(0);
  const uint32_t id = Device("star", "board_2.0_star", ip);
  // Each bracket is a frequency, bandwidth, power triple. From 14300,5,"23" the power query
  // answers 23dBm and the bandwidth query turns code 5 into "wide".
  fake::ScriptReplies(*boards_, ip, ReplyWire::kStarJson,
                      {{"AT^DRPS?", "^DRPS: (14300,5,\"23\"),(14500,5,\"23\")\r\nOK"}});
  EXPECT_EQ(Normalised(Query("query_tx_power", "star")), Ok(R"({"tx_power":"23dBm"})"));
  EXPECT_EQ(Normalised(Query("query_bandwidth", "star")), Ok(R"({"bandwidth":"wide"})"));
  // The second query asks the board again although the first one already filed the bandwidth;
  // stored rows do not serve as a cache.
  EXPECT_EQ(boards_->Commands(ip), (std::vector<std::string>{"AT^DRPS?", "AT^DRPS?"}));
  // Six rows after two queries: both file the whole reply under the same keys. The first triple
  // becomes stored_*, the second stored_secondary_*, and the quotes around the power are dropped.
  EXPECT_EQ(SettingRows(id, "board_2.0_star"),
            (Rows{"wireless stored_frequency=14300 (string)", "wireless stored_bandwidth=5 (string)",
                  "wireless stored_power=23 (string)", "wireless stored_secondary_frequency=14500 (string)",
                  "wireless stored_secondary_bandwidth=5 (string)", "wireless stored_secondary_power=23 (string)"}));
}

TEST_F(AdapterQueriesTest, TwoWattHoppingUsesItsNamedCommand) {
  const std::string ip = boards_->Address(0);
  const uint32_t id = Device("tw", "board_2.0_star_2w_600", ip);
  // Of "1,3" the first field is the switch and comes back both as enabled:true and as n:1. The
  // second is filed as hop_interval=3 but is not part of the answer.
  fake::ScriptReplies(*boards_, ip, ReplyWire::kStarJson, {{"AT^DFHC?", "^DFHC: 1,3\r\nOK"}});
  EXPECT_EQ(Normalised(Query("query_frequency_hopping", "tw")), Ok(R"({"enabled":true,"n":1})"));
  EXPECT_EQ(boards_->Commands(ip), std::vector<std::string>{"AT^DFHC?"});
  EXPECT_EQ(SettingRows(id, "board_2.0_star_2w_600"),
            (Rows{"wireless frequency_hopping=true (string)", "wireless hop_interval=3 (string)"}));
}

TEST_F(AdapterQueriesTest, OneZeroMeshAlgorithmThroughTheGroupedQuery) {
  const std::string ip = boards_->Address(0);
  const uint32_t id = Device("m1", "board_1.0_mesh", ip);
  // The trailing comma belongs to the command. The script and the check on Commands both spell it
  // out, so dropping it in the definition file would fail here.
  fake::ScriptReplies(*boards_, ip, ReplyWire::kForm, {{"AT+CONFIG?encryption,", "^CONFIG: encryption=AES256\r\nOK"}});
  EXPECT_EQ(Normalised(Query("query_algorithm", "m1")), Ok(R"({"algorithm":"AES"})"));
  EXPECT_EQ(boards_->Commands(ip), std::vector<std::string>{"AT+CONFIG?encryption,"});
  // The answer shortens AES256 to AES, while the filed row keeps the complete reply text, line
  // break and OK included, under the single key raw_response.
  EXPECT_EQ(SettingRows(id, "board_1.0_mesh"), (Rows{"security raw_response=^CONFIG: encryption=AES256\r\nOK (string)"}));
}

TEST_F(AdapterQueriesTest, OneZeroStarKeyIsAlwaysMasked) {
  const std::string ip = boards_->Address(0);
  Device("s1", "board_1.0_star", ip);
  fake::ScriptReplies(*boards_, ip, ReplyWire::kForm, {{"AT+CONFIG?key,true", "^DAPI: \"Sup3rSecretKey\"\r\nOK"}});
  Reply reply = Query("query_key", "s1");
  EXPECT_EQ(Normalised(reply), Ok(R"({"key":"***masked***"})"));
  // Searches the whole body, so the key would also be caught in a member that the comparison above
  // does not expect.
  EXPECT_FALSE(reply.body.contains("Sup3rSecretKey"));
  EXPECT_EQ(boards_->Commands(ip), std::vector<std::string>{"AT+CONFIG?key,true"});
}

TEST_F(AdapterQueriesTest, TheBoardTypeParameterPicksOnlyTheCommandName) {
  const std::string ip = boards_->Address(0);
  Device("fp", "board_fpga", ip);
  EXPECT_EQ(Query("query_key", "fp").Error(), "不支持的板子类型: board_fpga");
  EXPECT_EQ(Query("query_frequency_hopping", "fp").Error(), "不支持的板子类型: board_fpga");
  // An empty board_type counts as not given: the error names the device's own type. In the next
  // case a non-empty value replaces that type, and the error names "Gateway X" instead.
  EXPECT_EQ(Query("query_algorithm", "fp", R"("parameters":{"board_type":""})").Error(),
            "不支持的板子类型: board_fpga");
  EXPECT_EQ(Query("query_algorithm", "fp", R"("parameters":{"board_type":"Gateway X"})").Error(),
            "不支持的板子类型: Gateway X");
  // All four refusals come before any traffic; the address belongs to a live fake board that would
  // have recorded a request.
  EXPECT_TRUE(boards_->Requests().empty());

  // A 2.0 mesh device read as a 1.0 board: the 1.0 command name, looked up
  // in the device's own definition file, on the device's own wire.
  const std::string mesh_ip = boards_->Address(1);
  Device("mm", "board_2.0_mesh", mesh_ip);
  // The reply has no numeric switch. The text "mode: hopping" alone yields enabled:true, and the
  // mode is passed on in the answer.
  fake::ScriptReplies(*boards_, mesh_ip, ReplyWire::kMeshJson, {{"AT^NETIFCFG?", "mode: hopping\r\nOK"}});
  testsupport::LogCapture log;
  EXPECT_EQ(Normalised(Query("query_frequency_hopping", "mm", R"("parameters":{"board_type":"1.0 mesh"})")),
            Ok(R"({"enabled":true,"mode":"hopping"})"));
  EXPECT_EQ(boards_->Commands(mesh_ip), std::vector<std::string>{"AT^NETIFCFG?"});
  EXPECT_TRUE(log.Contains("使用参数指定的板子类型: 1.0 mesh (原类型: board_2.0_mesh)"));
}

TEST_F(AdapterQueriesTest, OfflineDevicesAreQueriedAndRepliesAreNotJudged) {
  const std::string ip = boards_->Address(0);
  Device("off", "board_2.0_mesh", ip, "Offline");
  // The wire reports success and only the text says ERROR, so neither query fails. Bandwidth finds
  // no triple to read and answers "unknown"; the algorithm query hands the text through as its
  // value.
  fake::ScriptReplies(*boards_, ip, ReplyWire::kMeshJson, {{"AT^DRPS?", "ERROR"}, {"AT^DCIAC?", "ERROR"}});
  EXPECT_EQ(Normalised(Query("query_bandwidth", "off")), Ok(R"({"bandwidth":"unknown"})"));
  EXPECT_EQ(Normalised(Query("query_algorithm", "off")), Ok(R"({"algorithm":"ERROR"})"));
  EXPECT_EQ(boards_->Commands(ip), (std::vector<std::string>{"AT^DRPS?", "AT^DCIAC?"}));
}

TEST_F(AdapterQueriesTest, TransportFailuresAnswerTheirTexts) {
  // Nothing listens at this address, so the connection is refused at once and the loop does not
  // have to sit out a timeout for each operation.
  const std::string silent = FakeBoards::SilentAddress();
  Device("mute", "board_2.0_mesh", silent);
  const std::pair<std::string, std::string> cases[] = {
      {"query_frequency_band", "查询频段失败: "},    {"query_bandwidth", "查询频宽失败: "},
      {"query_tx_power", "查询发射功率失败: "},      {"query_frequency_hopping", "查询跳频机制失败: "},
      {"query_algorithm", "查询算法失败: "},         {"query_key", "查询密钥失败: "},
  };
  // Only the prefix and the cause are compared, because the text between them can vary with the
  // address. The prefix differs by operation, so a message copied to the wrong query is noticed.
  for (const auto& [op, prefix] : cases) {
    Reply reply = Query(op, "mute");
    EXPECT_TRUE(reply.Error().starts_with(prefix)) << op << ": " << reply.body;
    EXPECT_TRUE(reply.Error().contains("connection refused")) << op << ": " << reply.body;
    // A failed answer leaves the success member out altogether instead of setting it to false;
    // clients have to test for error.
    EXPECT_FALSE(reply.json.contains("success")) << reply.body;
  }
  // A board that answers with the failure code of its service.
  const std::string ip = boards_->Address(0);
  Device("sad", "board_2.0_mesh", ip);
  // The empty command makes this the reply to whatever is sent. Here the transport works and
  // retcode 0 is the failure, so the error quotes the code and not the board's text "busy".
  boards_->Script(ip, "/atservice.fcgi", "", fake::BoardReply::Json(0, "busy"));
  EXPECT_EQ(Query("query_tx_power", "sad").Error(), "查询发射功率失败: failed to send AT command to device: device returned error retcode: 0");
}

}  // namespace
