// The adapter message route: decoding, the validation order and its texts,
// the key table read from the settings file, the permission by operation
// name, the node id mapping, the dispatch by exact name and the answer's
// shape; and the two read-only routes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/orm.h"
#include "handler/adapter_support.h"
#include "model/inventory.h"
#include "support/log_capture.h"

namespace {

using namespace adaptertest;
using Reply = testsupport::ApiReply;

// Every test gets its own server, started in SetUp, and sends messages through Send, which goes
// the full way of the route. DB(), AddDevice and HasDevice work on the rows behind that server
// directly, so what a message did is checked apart from what it answered. Message builds a
// complete command with request id r1 and a valid key unless a test passes another, and Normalised
// puts T for the time, so whole bodies can be compared as text.
class AdapterMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  // This is the server's own database, not a second one: a row created through it is visible to
  // the next message, and a deletion by message shows up here.
  db::Database& DB() { return *server_.server().startup().db; }
  // The node id doubles as the name. ASSERT_TRUE leaves only this helper: when the insert fails,
  // the test is marked failed but the calling test body goes on.
  void AddDevice(const std::string& node_id, const std::string& board_type = "board_2.0_mesh") {
    model::Device d;
    d.NodeID = node_id;
    d.Name = node_id;
    d.BoardType = board_type;
    d.IP = "127.0.0.1";
    d.Status = "Online";
    ASSERT_TRUE(db::Create(DB(), d));
  }
  bool HasDevice(const std::string& node_id) {
    return db::First<model::Device>(DB(), "node_id = ?", {node_id}).has_value();
  }

  // Starting waits for SetUp because a fatal assertion cannot be used in a constructor. gtest
  // builds a new fixture object for every test, so no test meets a server another one has used.
  testsupport::TestServer server_{ServerConfig()};
};

// An empty `want` does not mean an empty body: it selects the looser check of the error's
// beginning and end in the loop below.
struct Case {
  std::string name;
  std::string body;
  std::string want;  // status 200 unless `status` says otherwise
  long status = 200;
};

// Many rows break several rules at once, and the text that comes back shows which check runs
// first. `{}` lacks everything but is told only about the type; a reboot with neither device id
// nor request id is told about the device; with a device id it is told about the request id. A row
// that mends the earlier gap but keeps the later one therefore guards the order, not just the
// wording.
TEST_F(AdapterMessageTest, EveryDecodingAndValidationCaseHasItsExactAnswer) {
  // This operation needs neither a device id nor a stored device, so a message that passes the key
  // checks always reaches a successful answer.
  const std::string nodes = R"("parameters":{"board_type":"board_1.0_star"})";
  // No device is stored in this test, so the list is null, not [], and the total is 0. The text
  // stops before the closing brace because rows with a client id append client_type after the
  // timestamp.
  const std::string empty_nodes =
      R"("success":true,"data":{"board_type":"board_1.0_star","nodes":null,"total":0},"timestamp":"T")";
  // Only a body that cannot be decoded gives status 400 and an explicit `"success":false`. Every
  // later refusal has status 200, carries the error and leaves success out. The client id comes
  // back as client_type, except for internal_client, which is left out both when it is accepted
  // and when it is refused.
  const Case cases[] = {
      {"not JSON", "{", "", 400},
      {"a number for type", R"({"type":5})",
       R"({"error":"消息格式错误: json: cannot unmarshal number into field AdapterMessage.type of type string","success":false})",
       400},
      {"a list for parameters", R"({"type":"c","parameters":[1]})",
       R"({"error":"消息格式错误: json: cannot unmarshal array into field AdapterMessage.parameters of type map[string]interface {}","success":false})",
       400},
      {"a text for retention_days", R"({"retention_days":"5"})",
       R"({"error":"消息格式错误: json: cannot unmarshal string into field AdapterMessage.retention_days of type int","success":false})",
       400},
      {"a fraction for retention_days", R"({"retention_days":1.5})",
       R"({"error":"消息格式错误: json: cannot unmarshal number 1.5 into field AdapterMessage.retention_days of type int","success":false})",
       400},
      {"a list body", "[]",
       R"({"error":"消息格式错误: json: cannot unmarshal array into value of type AdapterMessage","success":false})",
       400},
      {"empty object", "{}", R"({"request_id":"","error":"消息类型不能为空","timestamp":"T"})"},
      {"nulls leave fields empty", R"({"type":null,"operation":null,"request_id":"r9","parameters":null})",
       R"({"request_id":"r9","error":"消息类型不能为空","timestamp":"T"})"},
      {"no operation", R"({"type":"command","request_id":"r1","client_id":"c7"})",
       R"({"request_id":"r1","error":"操作类型不能为空","timestamp":"T","client_type":"c7"})"},
      {"device id before request id", R"({"type":"command","operation":"reboot"})",
       R"({"request_id":"","error":"设备操作需要提供device_id或nodeid","timestamp":"T"})"},
      {"unknown name without device id", R"({"type":"command","operation":"frobnicate","request_id":"r1"})",
       R"({"request_id":"r1","error":"设备操作需要提供device_id或nodeid","timestamp":"T"})"},
      {"no request id", R"({"type":"command","operation":"reboot","device_id":"d1"})",
       R"({"request_id":"","error":"请求ID不能为空","timestamp":"T"})"},
      {"no request id for a device-free operation", R"({"type":"command","operation":"add_device"})",
       R"({"request_id":"","error":"请求ID不能为空","timestamp":"T"})"},
      {"empty key", Message("query_nodes_by_board_type", nodes, ""),
       R"({"request_id":"r1","error":"API密钥验证失败: 无效的API密钥","timestamp":"T"})"},
      {"unknown key", Message("query_nodes_by_board_type", nodes, "partner_access_token_ab8"),
       R"({"request_id":"r1","error":"API密钥验证失败: 无效的API密钥","timestamp":"T"})"},
      {"inactive key", Message("query_nodes_by_board_type", nodes, kInactiveKey),
       R"({"request_id":"r1","error":"API密钥验证失败: API密钥已停用","timestamp":"T"})"},
      {"expired key", Message("query_nodes_by_board_type", nodes, kExpiredKey),
       R"({"request_id":"r1","error":"API密钥验证失败: API密钥已过期","timestamp":"T"})"},
      {"other client", Message("query_nodes_by_board_type", nodes + R"(,"client_id":"other")"),
       R"({"request_id":"r1","error":"API密钥验证失败: 客户端ID不匹配，期望: external_client, 实际: other","timestamp":"T","client_type":"other"})"},
      {"internal client on another's key", Message("query_nodes_by_board_type", nodes + R"(,"client_id":"internal_client")"),
       R"({"request_id":"r1","error":"API密钥验证失败: 客户端ID不匹配，期望: external_client, 实际: internal_client","timestamp":"T"})"},
      {"read-only key writing", Message("delete_device", R"("device_id":"d1")", kReadOnlyKey),
       R"({"request_id":"r1","error":"API密钥验证失败: 该密钥没有write权限","timestamp":"T"})"},
      {"read-only key reading", Message("query_nodes_by_board_type", nodes, kReadOnlyKey),
       R"({"request_id":"r1",)" + empty_nodes + "}"},
      {"key without client id", Message("query_nodes_by_board_type", nodes),
       R"({"request_id":"r1",)" + empty_nodes + "}"},
      {"right client", Message("query_nodes_by_board_type", nodes + R"(,"client_id":"external_client")"),
       R"({"request_id":"r1",)" + empty_nodes + R"(,"client_type":"external_client"})"},
      {"second client", Message("query_nodes_by_board_type", nodes + R"(,"client_id":"partner_b")", kSecondKey),
       R"({"request_id":"r1",)" + empty_nodes + R"(,"client_type":"partner_b"})"},
      {"second client's key under the first's id",
       Message("query_nodes_by_board_type", nodes + R"(,"client_id":"external_client")", kSecondKey),
       R"({"request_id":"r1","error":"API密钥验证失败: 客户端ID不匹配，期望: partner_b, 实际: external_client","timestamp":"T","client_type":"external_client"})"},
      {"internal client", Message("query_nodes_by_board_type", nodes + R"(,"client_id":"internal_client")", kInternalKey),
       R"({"request_id":"r1",)" + empty_nodes + "}"},
      {"wrong-case name", Message("Delete_Device", R"("device_id":"d1","client_id":"external_client")"),
       R"({"request_id":"r1","error":"不支持的操作类型: Delete_Device","timestamp":"T","client_type":"external_client"})"},
      {"unknown name", Message("frobnicate", R"("nodeid":"d1")"),
       R"({"request_id":"r1","error":"不支持的操作类型: frobnicate","timestamp":"T"})"},
      {"monitoring finds its node its own way", Message("start_radio_monitoring", R"("device_id":"d1")"),
       R"({"request_id":"r1","error":"设备不存在: d1","timestamp":"T"})"},
      {"unknown device", Message("query_bandwidth", R"("device_id":"ghost")"),
       R"({"request_id":"r1","error":"设备不存在 (NodeID: ghost): record not found","timestamp":"T"})"},
      {"nodeid wins for the look-up", Message("query_bandwidth", R"("device_id":"d1","nodeid":"ghost2")"),
       R"({"request_id":"r1","error":"设备不存在 (NodeID: ghost2): record not found","timestamp":"T"})"},
      {"unknown keys ignored", Message("query_nodes_by_board_type", nodes + R"(,"extra":[1,{"a":null}])"),
       R"({"request_id":"r1",)" + empty_nodes + "}"},
  };
  // EXPECT is used throughout the loop, so one wrong row does not hide the rows after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = Send(server_, c.body);
    EXPECT_EQ(reply.status, c.status);
    // For `{` the middle of the message is the parser's own wording, so only the fixed text around
    // it is checked. The `continue` is needed: the comparison below would fail against an empty
    // `want`.
    if (c.want.empty()) {
      EXPECT_TRUE(reply.body.starts_with(R"({"error":"消息格式错误: )")) << reply.body;
      EXPECT_TRUE(reply.body.ends_with(R"(","success":false})")) << reply.body;
      continue;
    }
    // Comparing the whole body also pins the order of the members and catches one that should be
    // absent, such as client_type without a client id.
    EXPECT_EQ(Normalised(reply), c.want);
  }
}

// Both ids are given with different values, so the surviving row tells which one was used.
TEST_F(AdapterMessageTest, NodeidReplacesDeviceIdButNotForAddingADevice) {
  AddDevice("a");
  AddDevice("b");
  Reply reply = Send(server_, Message("delete_device", R"("device_id":"a","nodeid":"b")"));
  EXPECT_EQ(Normalised(reply), R"({"request_id":"r1","success":true,"timestamp":"T"})");
  // Without this check, a message that deleted both devices would pass.
  EXPECT_TRUE(HasDevice("a"));
  EXPECT_FALSE(HasDevice("b"));

  // One capture serves both log checks below. Finding the line for n5 shows that such lines are
  // seen here, which gives the missing line for zz its meaning.
  testsupport::LogCapture log;
  // Three ids compete here: zz, a and c. The new device takes its id from the parameters, so the
  // answer names c, and the nodeid zz is neither mapped nor stored.
  reply = Send(server_, Message("add_device",
                                R"("nodeid":"zz","device_id":"a","ip_address":"127.0.0.9","parameters":{"node_id":"c"})"));
  EXPECT_EQ(Normalised(reply), R"({"request_id":"r1","success":true,"timestamp":"T","node_id":"c"})");
  EXPECT_FALSE(log.Contains("将NodeID zz 映射到DeviceID"));
  EXPECT_FALSE(HasDevice("zz"));
  (void)Send(server_, Message("delete_device", R"("device_id":"c")"));

  // The mapping happens before the operation is chosen and needs no stored device, so it is logged
  // even for an operation that works without one. Status 200 proves little, since refused messages
  // have it too; the log line is the real check.
  reply = Send(server_, Message("query_nodes_by_board_type", R"("nodeid":"n5","parameters":{"board_type":"board_fpga"})"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(log.Contains("将NodeID n5 映射到DeviceID"));
}

TEST_F(AdapterMessageTest, TheMessageIsLoggedWithItsFieldsAndAStampWhenItHadNone) {
  testsupport::LogCapture log;
  (void)Send(server_, Message("query_nodes_by_board_type",
                              R"("parameters":{"board_type":"board_fpga","n":5},"client_id":"external_client")"));
  std::string line;
  // If several lines match, the last one is kept. With none, `line` stays empty and the assertion
  // after the loop ends the test before the text is cut up.
  for (const std::string& l : log.Lines()) {
    if (l.starts_with("处理客户端消息: ")) line = l;
  }
  ASSERT_FALSE(line.empty());
  EXPECT_TRUE(line.starts_with("处理客户端消息: {Type:command Operation:query_nodes_by_board_type DeviceID: NodeID: "
                               "Parameters:map[board_type:board_fpga n:5] RequestID:r1 Timestamp:"))
      << line;
  // The message was sent with a valid key, yet the place after `APIKey:` is empty. Fields that
  // were not sent are printed with their zero values.
  EXPECT_TRUE(line.ends_with(" APIKey: ClientID:external_client RetentionDays:0 IPAddress: BoardType:}")) << line;
  // The stamp filled in: whole seconds with the offset.
  const std::size_t at = line.find("Timestamp:") + 10;
  // `Timestamp:` has 10 characters, so `at` is the first one of the value. The stamp holds no
  // space, so it ends at the blank before `APIKey:`.
  auto stamp = core::ParseRFC3339(line.substr(at, line.find(' ', at) - at));
  ASSERT_TRUE(stamp.has_value()) << line;
  // A stamp with a fraction of a second would parse as well, so the missing fraction needs its own
  // check.
  EXPECT_EQ(stamp->Nanos(), 0);
}

// The members of both answers come in alphabetical order, such as description before operation,
// unlike the message route, whose answers start with request_id.
TEST_F(AdapterMessageTest, HealthAndOperationsAreMapsWithTheFixedList) {
  Reply health = testsupport::Call(server_, "", "GET", "/api/adapter/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(Normalised(health), R"({"message":"Adapter service is healthy","success":true,"timestamp":"T"})");

  Reply ops = testsupport::Call(server_, "", "GET", "/api/adapter/operations");
  EXPECT_EQ(ops.status, 200);
  // This is fatal because the code below indexes into the parsed list, which a wrong body might
  // not have.
  ASSERT_TRUE(ops.body.starts_with(R"({"operations":[{"description":"添加设备","operation":"add_device"},)")) << ops.body;
  EXPECT_TRUE(ops.body.contains(R"(,"success":true,"timestamp":")"));
  std::vector<std::string> names;
  // The names are gathered in the order of the answer, so the comparison below finds a moved entry
  // as well as a missing or an extra one.
  for (const auto& entry : ops.json["operations"]) names.push_back(entry["operation"].get<std::string>());
  const std::vector<std::string> want{
      "add_device", "delete_device", "modify_ip", "flight_mode", "reboot", "frequency_band", "set_standard_mode",
      "set_frequency_segment", "bandwidth", "tx_power", "frequency_hopping", "algorithm", "key", "send_at",
      "query_frequency_band", "query_bandwidth", "query_tx_power", "query_frequency_hopping", "query_algorithm",
      "query_key", "query_nodes_by_board_type", "start_radio_monitoring", "stop_radio_monitoring",
      "set_radio_monitor_targets", "get_radio_monitor_status", "get_radio_quality_reports",
      "get_radio_quality_alerts", "get_radio_alert_statistics"};
  EXPECT_EQ(names, want);
  // Positions count from 0: 7 is set_frequency_segment and 20 is query_nodes_by_board_type. These
  // are samples; inserting an operation earlier in the list shifts them.
  EXPECT_EQ(ops.json["operations"][7]["description"], "设置分频段（A/B/C/D）");
  EXPECT_EQ(ops.json["operations"][20]["description"], "根据板子类型查询节点");
  // The expected ending is 16 characters long. It shows that the timestamp is the last member and
  // nothing follows it.
  EXPECT_EQ(Normalised(ops).substr(Normalised(ops).size() - 16), R"("timestamp":"T"})");
}

}  // namespace
