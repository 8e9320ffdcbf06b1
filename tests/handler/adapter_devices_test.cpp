// The adapter's device record operations over HTTP: add_device with its
// checks, stored values and delayed status probe; delete_device with the
// history rows; modify_ip; query_nodes_by_board_type.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/background_tasks.h"
#include "db/orm.h"
#include "handler/adapter_support.h"
#include "model/inventory.h"
#include "support/board/fake_board.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/stub_ping.h"

namespace {

using namespace adaptertest;
using namespace std::chrono_literals;
using Reply = testsupport::ApiReply;

// Runs a server of its own for each test and drives it with adapter messages over HTTP. The
// helpers reach into that same server's database and task registry, so a test can prepare rows
// behind the handlers and look at what they stored.
class AdapterDevicesTest : public ::testing::Test {
 protected:
  // A failed start is fatal here, which makes the framework skip the test body instead of running
  // it against no server.
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  db::Database& DB() { return *server_.server().startup().db; }
  core::BackgroundTasks& Tasks() { return *server_.server().startup().tasks; }

  // Pastes its arguments into the message unescaped: the address must be valid inside a JSON text,
  // and extra must be complete members without a leading comma.
  Reply Add(const std::string& ip, const std::string& extra = "") {
    std::string members = R"("ip_address":")" + ip + "\"";
    if (!extra.empty()) members += "," + extra;
    return Send(server_, Message("add_device", members));
  }
  // A failed lookup and a missing row both come back empty.
  std::optional<model::Device> Stored(const std::string& node_id) {
    auto d = db::First<model::Device>(DB(), "node_id = ?", {node_id});
    if (!d) return std::nullopt;
    return *d;
  }
  // A failed count gives -1, which can never pass for a real number of rows.
  int64_t Devices() { return db::Count<model::Device>(DB()).value_or(-1); }
  // A missing device gives a marker that also differs from "offline". A wait for "not offline"
  // therefore ends when the row disappears, and the tests check the exact status afterwards.
  std::string StatusOf(const std::string& node_id) {
    auto d = Stored(node_id);
    return d ? d->Status : "<gone>";
  }
  // Writes the row directly, past the checks of add_device and without scheduling a probe, so its
  // status stays "Online" unless a test changes it. The returned key is the numeric one that
  // history rows refer to, not the node id.
  uint32_t Insert(const std::string& node_id, const std::string& ip, const std::string& board = "board_2.0_mesh") {
    model::Device d;
    d.NodeID = node_id;
    d.Name = "Name_" + node_id;
    d.BoardType = board;
    d.IP = ip;
    d.Status = "Online";
    EXPECT_TRUE(db::Create(DB(), d));
    return d.ID;
  }

  testsupport::TestServer server_{ServerConfig()};
};

// Pins the order of the checks: address form, then the node id parameter, then uniqueness.
TEST_F(AdapterDevicesTest, AddressFormIsCheckedBeforeTheNodeIdAndNothingIsStored) {
  Insert("taken", "127.0.0.200");
  const int64_t before = Devices();
  const std::pair<std::string, std::string> cases[] = {
      {"", "设备IP地址不能为空"},
      {"10", "IP地址格式无效: 必须包含点号"},
      {"10.0.0", "IP地址格式无效: 必须是有效的IPv4地址"},
      {"10..0.1", "IP地址格式无效: 不能包含空段"},
      {"10.0.0.", "IP地址格式无效: 不能包含空段"},
      {"10.0.0.a1", "IP地址格式无效: 每段必须是数字"},
      {"1.2.3.4.5", "IP地址格式无效: 必须是有效的IPv4地址"},
      {"1.2.3.-4", "IP地址格式无效: 每段必须是数字"},
      {" 1.2.3.4", "IP地址格式无效: 每段必须是数字"},
      {"1.2.3.4:80", "IP地址格式无效: 每段必须是数字"},
  };
  for (const auto& [ip, error] : cases) {
    // Each bad address comes with a node id already in use. If uniqueness were checked first, the
    // reply would complain about the node id and the comparison would fail.
    Reply reply = Add(ip, R"("parameters":{"node_id":"taken"})");
    EXPECT_EQ(Normalised(reply), R"({"request_id":"r1","error":")" + error + R"(","timestamp":"T"})") << ip;
  }
  // A node id that is given must be a text with content; a null counts as invalid and does not
  // fall back to a generated id.
  for (const std::string params : {R"({"node_id":42})", R"({"node_id":""})", R"({"node_id":null})"}) {
    Reply reply = Add("127.0.0.201", R"("parameters":)" + params);
    EXPECT_EQ(reply.Error(), "自定义NodeID参数无效") << params;
  }
  // A well-formed address reaches the uniqueness checks.
  EXPECT_EQ(Add("127.0.0.201", R"("parameters":{"node_id":"taken"})").Error(),
            "添加设备失败: NodeID taken 已被设备 Name_taken (IP: 127.0.0.200) 使用");
  // Here the node id is free, so only the address can clash, and the error names the device that
  // holds it.
  EXPECT_EQ(Add("127.0.0.200", R"("parameters":{"node_id":"fresh"})").Error(),
            "添加设备失败: IP地址 127.0.0.200 已被设备 Name_taken (NodeID: taken) 使用");
  // None of the refused additions left a row behind.
  EXPECT_EQ(Devices(), before);
}

TEST_F(AdapterDevicesTest, BoardTypesAndRolesAreStoredWithAnOfflineStatus) {
  testsupport::StubPing ping(server_.base_dir() / "bin");
  // A slow, failing ping keeps a probe from changing a status while the rows below are still being
  // checked.
  ping.Script("sleep 2; exit 1");
  struct Row {
    std::string board;  // "" = not given
    std::string stored;
    std::string role;
  };
  // Short names are mapped to stored ones whatever their case, a missing board type becomes the
  // 2.0 mesh board, and an unknown name such as "Gateway X" is stored as given. The star boards
  // get the role "master", the others "auto".
  const Row rows[] = {
      {"2.0 star 2w", "board_2.0_star_2w_600", "master"},
      {"", "board_2.0_mesh", "auto"},
      {"board_fpga", "board_fpga", "auto"},
      {"1.0 Star", "board_1.0_star", "master"},
      {"BOARD_2.0_STAR", "board_2.0_star", "master"},
      {"Gateway X", "Gateway X", "auto"},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string node = "bt" + std::to_string(++n);
    const std::string ip = "127.0.0." + std::to_string(210 + n);
    std::string extra = R"("parameters":{"node_id":")" + node + "\"}";
    if (!row.board.empty()) extra += R"(,"board_type":")" + row.board + "\"";
    Reply reply = Add(ip, extra);
    EXPECT_EQ(Normalised(reply), R"({"request_id":"r1","success":true,"timestamp":"T","node_id":")" + node + "\"}");
    auto d = Stored(node);
    ASSERT_TRUE(d) << node;
    EXPECT_EQ(d->BoardType, row.stored);
    EXPECT_EQ(d->Type, row.role);
    EXPECT_EQ(d->Name, "Device_" + ip);
    EXPECT_EQ(d->IP, ip);
    // The answer did not wait for the probe (which sleeps 2 s first).
    EXPECT_EQ(d->Status, "offline");
    // A new device already has a last-seen time although nothing has answered from it yet.
    EXPECT_FALSE(d->LastSeen.IsZero());
  }
}

// With no node id given the server makes one that repeats within a second, so the second of two
// quick additions is refused and no two devices share an id.
TEST_F(AdapterDevicesTest, GeneratedNodeIdsOfOneSecondCollide) {
  testsupport::StubPing ping(server_.base_dir() / "bin");
  ping.Script("exit 1");
  // Retried until both fall within one second.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Fresh addresses for each attempt, .1 and .2 first and .9 and .10 last, because devices added
    // by an earlier attempt still hold theirs.
    const std::string a = "127.0.1." + std::to_string(2 * attempt + 1);
    const std::string b = "127.0.1." + std::to_string(2 * attempt + 2);
    Reply first = Add(a);
    Reply second = Add(b);
    ASSERT_TRUE(first.json["success"].get<bool>()) << first.body;
    const std::string node = first.json["node_id"].get<std::string>();
    ASSERT_TRUE(node.starts_with("device_"));
    // If the second addition succeeded, the clock moved on between the two, and the loop tries
    // another pair.
    if (second.json.contains("error")) {
      EXPECT_EQ(second.Error(), "添加设备失败: NodeID " + node + " 已被设备 Device_" + a + " (IP: " + a + ") 使用");
      return;
    }
  }
  ADD_FAILURE() << "two additions never fell within one second";
}

// Follows one probe from the stored "offline" to "Online", then checks that its background task is
// gone.
TEST_F(AdapterDevicesTest, TheProbeSetsOnlineForALoopbackAddress) {
  const std::string ip = fake::FakeBoards::SilentAddress();
  // Taken before the addition, because the server may already have tasks of its own; the end of
  // the test waits for this number, not for zero.
  const int64_t baseline = static_cast<int64_t>(Tasks().TaskCount());
  Reply reply = Add(ip, R"("parameters":{"node_id":"live"})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(StatusOf("live"), "offline");
  // The clock starts once the reply is in, a little after the probe was scheduled, so the lower
  // bound below sits under a full second.
  const auto added = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return StatusOf("live") != "offline"; }, 30s));
  EXPECT_EQ(StatusOf("live"), "Online");
  // About one second later (generous on a loaded machine), not at once.
  EXPECT_GE(std::chrono::steady_clock::now() - added, 900ms);
  // The finished probe leaves no task behind.
  EXPECT_TRUE(Eventually([&] { return static_cast<int64_t>(Tasks().TaskCount()) == baseline; }, 10s));
}

// The spelling tells who wrote the status: "offline" comes from the addition, "Offline" from a
// probe that got no answer. Changing either spelling would make the waits here meaningless.
TEST_F(AdapterDevicesTest, TheProbeSetsOfflineFromTheStubAndReachesNoOtherAddress) {
  testsupport::StubPing ping(server_.base_dir() / "bin");
  ping.Script("echo 'no answer'; exit 1");
  ASSERT_EQ(Add("127.0.0.77", R"("parameters":{"node_id":"dark"})").status, 200);
  // An address that is odd but of the accepted form: only the stub sees it.
  ASSERT_EQ(Add("300.1.1.1", R"("parameters":{"node_id":"odd"})").status, 200);
  EXPECT_EQ(StatusOf("odd"), "offline");
  // Each device has its own probe, so both must have written before the stub's recorded arguments
  // are complete enough to check.
  ASSERT_TRUE(Eventually([&] { return StatusOf("dark") != "offline" && StatusOf("odd") != "offline"; }, 30s));
  EXPECT_EQ(StatusOf("dark"), "Offline");
  EXPECT_EQ(StatusOf("odd"), "Offline");
  // The form check wants four numeric parts but does not limit them to 255, so this address is
  // stored and handed to ping.
  EXPECT_TRUE(ping.Args().contains("300.1.1.1")) << ping.Args();
  EXPECT_TRUE(ping.Args().contains("127.0.0.77")) << ping.Args();
}

// The probe finishes after the row is gone, and its write must fail instead of creating the device
// again.
TEST_F(AdapterDevicesTest, ADeviceDeletedBeforeItsProbeStaysDeleted) {
  testsupport::StubPing ping(server_.base_dir() / "bin");
  // The stub answers like a reachable host, so the missing row cannot be put down to a failed
  // ping.
  ping.Script("echo '64 bytes from x: ttl=64 time=0.1 ms'");
  testsupport::LogCapture log;
  ASSERT_EQ(Add("127.0.0.78", R"("parameters":{"node_id":"brief"})").status, 200);
  Reply deleted = Send(server_, Message("delete_device", R"("device_id":"brief")"));
  EXPECT_EQ(Normalised(deleted), R"({"request_id":"r1","success":true,"timestamp":"T"})");
  // The warning marks the moment the probe has finished. Checking earlier would pass even if the
  // probe restored the row later.
  ASSERT_TRUE(Eventually([&] { return log.Contains("警告：检查新添加设备 brief 状态失败: record not found"); }, 30s));
  EXPECT_EQ(StatusOf("brief"), "<gone>");
  // Counts unscoped, so a row merely marked as deleted would be found too.
  EXPECT_EQ(db::Count<model::Device>(DB(), db::Query{.where = "node_id = ?", .args = {"brief"}, .unscoped = true})
                .value_or(-1),
            0);
}

// Stopping the server must cancel a probe that is still waiting out its delay, not sit through it
// or let it run later.
TEST_F(AdapterDevicesTest, AStopBeforeTheProbeEndsPromptlyAndLeavesNothing) {
  testsupport::StubPing ping(server_.base_dir() / "bin");
  ping.Script("echo 'time=0.1 ms'");
  ASSERT_EQ(Add("127.0.0.79", R"("parameters":{"node_id":"late"})").status, 200);
  const auto begin = std::chrono::steady_clock::now();
  server_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
  // The probe never ran: nothing pinged.
  std::this_thread::sleep_for(1500ms);
  // The pause above is longer than the probe's delay of about one second, so a probe that outlived
  // the stop would have left its arguments here.
  EXPECT_EQ(ping.Args(), "");
}

TEST_F(AdapterDevicesTest, DeleteRemovesTheHistoryRows) {
  // The history rows below hang on this numeric key, while the request names the device by its
  // node id.
  const uint32_t id = Insert("gone", "127.0.0.80");
  model::DeviceLog log_row;
  log_row.DeviceID = id;
  log_row.Type = "at";
  log_row.Message = "m";
  ASSERT_TRUE(db::Create(DB(), log_row));
  model::CommandLog command;
  command.DeviceID = id;
  command.Command = "AT";
  ASSERT_TRUE(db::Create(DB(), command));
  // Uses the "nodeid" member where the other deletions in these tests use "device_id"; either one
  // names the device.
  Reply reply = Send(server_, Message("delete_device", R"("nodeid":"gone")"));
  EXPECT_EQ(Normalised(reply), R"({"request_id":"r1","success":true,"timestamp":"T"})");
  EXPECT_EQ(Devices(), 0);
  EXPECT_EQ(db::Count<model::DeviceLog>(DB(), db::Query{.where = "device_id = ?", .args = {id}}).value_or(-1), 0);
  // Unscoped, so command rows that were only marked as deleted would still be counted.
  EXPECT_EQ(db::Count<model::CommandLog>(DB(), db::Query{.where = "device_id = ?", .args = {id}, .unscoped = true})
                .value_or(-1),
            0);
  // A second deletion is an error, not a silent success.
  EXPECT_EQ(Send(server_, Message("delete_device", R"("nodeid":"gone")")).Error(),
            "设备不存在 (NodeID: gone): record not found");
}

TEST_F(AdapterDevicesTest, ModifyIpChecksTheFormAndWritesOnlyTheAddress) {
  Insert("m1", "127.0.0.81");
  Insert("m2", "127.0.0.82");
  // The parameters are raw JSON, which lets the same helper send malformed addresses, values of
  // another kind and an empty object.
  auto modify = [&](const std::string& params) {
    return Send(server_, Message("modify_ip", R"("device_id":"m1","parameters":)" + params));
  };
  // These are texts of the wrong form and get the form error. Each carries its own quotes because
  // it is pasted in as a JSON value.
  for (const std::string bad : {"\"10.0.0\"", "\"abc.d\"", "\"127.0.0.1:80\"", "\"nodot\"", "\"1..2.3\"",
                                "\"::1\"", "\"127.0.0.1 \""}) {
    EXPECT_EQ(modify(R"({"new_ip":)" + bad + "}").Error(), "新IP地址格式无效") << bad;
  }
  // A missing value or one that is not a text gets a different error from a badly formed address.
  for (const std::string bad : {"{}", R"({"new_ip":12})", R"({"new_ip":null})"}) {
    EXPECT_EQ(modify(bad).Error(), "新IP地址参数无效") << bad;
  }
  EXPECT_EQ(modify(R"({"new_ip":"127.0.0.82"})").Error(), "IP地址 127.0.0.82 已被设备 m2 使用");
  // After these refusals the old address is still stored.
  EXPECT_EQ(Stored("m1")->IP, "127.0.0.81");

  // A status written meanwhile by someone else survives the change.
  ASSERT_TRUE(db::UpdateColumns<model::Device>(DB(), db::Query{.where = "node_id = ?", .args = {"m1"}},
                                               {{"status", "flight_mode"}}));
  // A device's own current address is no conflict, so setting it again succeeds and reports the
  // same address twice.
  Reply same = modify(R"({"new_ip":"127.0.0.81"})");
  EXPECT_EQ(Normalised(same),
            R"({"request_id":"r1","success":true,"data":"Device IP modified successfully, from 127.0.0.81 to 127.0.0.81","timestamp":"T"})");
  Reply moved = modify(R"({"new_ip":"127.0.0.83"})");
  EXPECT_EQ(moved.json["data"], "Device IP modified successfully, from 127.0.0.81 to 127.0.0.83");
  EXPECT_EQ(Stored("m1")->IP, "127.0.0.83");
  // Neither of the two changes wrote the status back. Saving a whole device record read earlier
  // could overwrite what another writer stored in between.
  EXPECT_EQ(Stored("m1")->Status, "flight_mode");
}

// Sends a change and a deletion of the same device at once. Whichever comes first, the row must be
// gone at the end; a save that inserts when no row matches would bring it back.
TEST_F(AdapterDevicesTest, ADeleteRacingModifyIpNeverBringsTheDeviceBack) {
  for (int round = 0; round < 20; ++round) {
    const std::string node = "race" + std::to_string(round);
    Insert(node, "127.0.2." + std::to_string(round + 1));
    // Each reply is written by one thread and read only after both joins, so no lock is needed.
    Reply modified, deleted;
    std::thread a([&] {
      modified = Send(server_, Message("modify_ip", R"("device_id":")" + node +
                                                       R"(","parameters":{"new_ip":"127.0.3.)" +
                                                       std::to_string(round + 1) + "\"}"));
    });
    std::thread b([&] { deleted = Send(server_, Message("delete_device", R"("device_id":")" + node + "\"")); });
    a.join();
    b.join();
    // The device exists until this deletion removes it, so the deletion succeeds in either order.
    EXPECT_TRUE(deleted.json["success"] == true) << deleted.body;
    const std::string error = modified.json.contains("error") ? modified.Error() : "";
    // Three outcomes are allowed: the change finished first, the row vanished before its write, or
    // it was already gone at the lookup.
    EXPECT_TRUE(error.empty() || error == "修改设备IP失败: record not found" ||
                error == "设备不存在 (NodeID: " + node + "): record not found")
        << modified.body;
    EXPECT_FALSE(Stored(node)) << node;
    EXPECT_EQ(db::Count<model::Device>(DB(), db::Query{.where = "node_id = ?", .args = {node}, .unscoped = true})
                  .value_or(-1),
              0);
  }
}

TEST_F(AdapterDevicesTest, QueryNodesByBoardType) {
  Insert("q1", "127.0.0.91", "board_2.0_star");
  Insert("q2", "127.0.0.92", "board_2.0_star");
  Insert("q3", "127.0.0.93", "board_2.0_mesh");
  // Sends the parameters as raw JSON, so that wrong kinds can be tried as well.
  auto query = [&](const std::string& params) {
    return Send(server_, Message("query_nodes_by_board_type", R"("parameters":)" + params));
  };
  EXPECT_EQ(Normalised(query(R"({"board_type":"board_2.0_star"})")),
            R"({"request_id":"r1","success":true,"data":{"board_type":"board_2.0_star","nodes":[)"
            R"({"node_id":"q1","ip":"127.0.0.91","status":"Online"},{"node_id":"q2","ip":"127.0.0.92","status":"Online"}],)"
            R"("total":2},"timestamp":"T"})");
  // The query wants the exact stored name. Neither another case nor a short form is mapped here,
  // unlike in add_device.
  EXPECT_EQ(query(R"({"board_type":"Board_2.0_Mesh"})").Error(), "不支持的板子类型: Board_2.0_Mesh");
  EXPECT_EQ(query(R"({"board_type":"2.0_mesh"})").Error(), "不支持的板子类型: 2.0_mesh");
  EXPECT_EQ(query(R"({"board_type":5})").Error(), "板子类型参数无效");
  EXPECT_EQ(query("{}").Error(), "板子类型参数无效");
  // A supported board type without devices is a success with a total of 0, and its node list is
  // null, not an empty array.
  EXPECT_EQ(Normalised(query(R"({"board_type":"board_1.0_mesh"})")),
            R"({"request_id":"r1","success":true,"data":{"board_type":"board_1.0_mesh","nodes":null,"total":0},"timestamp":"T"})");
}

}  // namespace
