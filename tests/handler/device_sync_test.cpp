// The settings synchronisation endpoints over HTTP against fake boards on
// loopback: full synchronisations compared exactly, FPGA documents, and the
// by-type synchronisation with its wireless mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "db/orm.h"
#include "model/inventory.h"
#include "model/settings.h"
#include "support/board/board_scripts.h"
#include "support/board/fake_board.h"
#include "support/repository_root.h"
#include "support/server/api_client.h"

namespace {

namespace fs = std::filesystem;
using core::json::Value;
using fake::BoardReply;
using fake::FakeBoards;
using fake::ReplyWire;
using Reply = testsupport::ApiReply;
using Names = std::vector<std::string>;

// The 1.0 mesh board of these tests defines these queries (and one setting).
constexpr const char* kMeshBoardFile = R"(board_type: board_1.0_mesh
description: 'test board'
version: '1.0'
commands:
  get_net_setting: {at_command: 'AT^DNETSET?', description: 'n'}
  get_device_info: {at_command: 'AT^DGMR?', description: 'n'}
  get_tdd_config: {at_command: 'AT^DSTC?', description: 'n'}
  get_encryption_algorithm: {at_command: 'AT^DCIAC?', description: 'n'}
  get_radio_params: {at_command: 'AT^DRPC?', description: 'n'}
  get_frequency_hopping: {at_command: 'AT^DFHC?', description: 'n'}
  get_band_config: {at_command: 'AT^DAOCNDI?', description: 'n'}
  get_uart_baud_rate: {at_command: 'AT^DUBR?', description: 'n'}
)";

// The 2W 600 board of these tests: a few queries, one the board rejects.
constexpr const char* kStarBoardFile = R"(board_type: board_2.0_star_2w_600
description: 'test board'
version: '2.0'
commands:
  get_radio_params_current: {at_command: 'AT^DRPC?', description: 'n'}
  get_band_config: {at_command: 'AT^DAOCNDI?', description: 'n'}
  get_access_password: {at_command: 'AT^DAPI?', description: 'n'}
  get_fixed_tx_power: {at_command: 'AT^DSONSFTP?', description: 'n'}
  get_ue_type: {at_command: 'AT^DUET?', description: 'n'}
)";

// Takes its list by value, so the caller's copy keeps its order. Rows() returns its entries
// sorted, and an expected list written by category has to go through here before the two can be
// compared.
Names Sorted(Names names) {
  std::ranges::sort(names);
  return names;
}

// Matches a whole entry, so for Rows() the category, key, value and type must all agree; a
// fragment of a row is not found.
bool Has(const Names& names, const std::string& name) { return std::ranges::find(names, name) != names.end(); }

// Fixture that runs a real server against one fake board. A test creates a device row with
// Device(), scripts the board's replies, posts through Sync(), then reads the outcome back from
// the response, the database and the requests the board recorded.
class DeviceSyncTest : public ::testing::Test {
 protected:
  // The token comes from registering over HTTP, so the server must be up first. The fatal
  // assertions stop a test here rather than let each later call fail for want of a login.
  void SetUp() override {
    // A board of its own per test: scripts never carry over.
    boards_ = FakeBoards::OnFreeAddresses(1);
    ASSERT_TRUE(server_.Start());
    token_ = testsupport::Register(server_, "syncer", "s3cret-pass");
    ASSERT_FALSE(token_.empty());
  }
  // Runs as the server's prepare hook. An ofstream creates no directories, so config/boards must
  // already exist under base. The star file is removed here, which is why the star test copies it
  // back itself; copy_file without options fails if the target exists.
  static void WriteBoards(const fs::path& base) {
    std::ofstream(base / "config/boards/board_1.0_mesh.yaml") << kMeshBoardFile;
    std::ofstream(base / "config/boards/board_2.0_star_2w_600.yaml") << kStarBoardFile;
    fs::remove(base / "config/boards/board_2.0_star.yaml");
  }

  // Gives the server's own database, so tests can seed devices and read stored rows without going
  // through the API.
  db::Database& DB() { return *server_.server().startup().db; }
  // Inserts a device and returns its ID. An empty ip means the fake board's address. Node IDs
  // count up within a test (sync-1, sync-2), so two devices stay distinct even when they share an
  // address.
  uint32_t Device(const std::string& board_type, std::string status = "Online", std::string ip = "") {
    if (ip.empty()) ip = Ip();
    model::Device d;
    d.NodeID = "sync-" + std::to_string(++nodes_);
    d.Name = d.NodeID;
    d.Type = "master";
    d.BoardType = board_type;
    d.IP = std::move(ip);
    d.Status = std::move(status);
    // A marker that no board reply produces: finding it later proves that a sync left the stored
    // text alone.
    d.Config = "{\"before\":1}";
    // EXPECT is used because a fatal ASSERT returns void and cannot stand in a function that
    // returns an ID.
    EXPECT_TRUE(db::Create(DB(), d));
    return d.ID;
  }
  // An empty type asks for the full sync, otherwise the type becomes the last path segment: id 7
  // with "tdd" posts to /api/devices/7/sync-config/tdd. The type is passed on in the case given,
  // which the recased test relies on.
  Reply Sync(uint32_t id, std::string_view type = "") {
    std::string path = "/api/devices/" + std::to_string(id) + "/sync-config";
    if (!type.empty()) path += "/" + std::string(type);
    return testsupport::Call(server_, token_, "POST", path);
  }
  std::string ConfigText(uint32_t id) {
    // The value is taken without a check, so the device must exist.
    return db::First<model::Device>(DB(), "id = ?", {id}).value().Config;
  }
  Names SyncLogs(uint32_t id) {
    Names out;
    // Filtering on the config_sync type keeps other log entries of the device out, so tests can
    // compare the whole list with a single expected message.
    const auto logs = db::Find<model::DeviceLog>(DB(), "device_id = ? AND type = ?", {id, "config_sync"}).value();
    for (const auto& log : logs) out.push_back(log.Message);
    return out;
  }
  // category|key|value|type, sorted.
  Names Rows(const std::string& table, uint32_t id) {
    Names out;
    // The table is named explicitly because settings are kept in a separate table per board type;
    // the device ID alone would not find them.
    const auto rows =
        db::Find<model::DeviceConfig>(DB(), db::Query{.where = "device_id = ?", .args = {id}, .table = table}).value();
    for (const auto& r : rows) out.push_back(r.Category + "|" + r.Key + "|" + r.Value + "|" + r.Type);
    std::ranges::sort(out);
    return out;
  }
  std::string Ip() const { return boards_->Address(0); }
  // The wire must suit the board type under test: these tests pair kForm with the 1.0 mesh board,
  // kStarJson with the star boards and kMeshJson with the 2.0 mesh board.
  void Script(ReplyWire wire, const fake::ReplyTable& table) { fake::ScriptReplies(*boards_, Ip(), wire, table); }

  // Members are destroyed in reverse order, so being declared before server_ keeps the fake boards
  // alive until the server is gone.
  std::unique_ptr<FakeBoards> boards_;
  // Constructed with the hook but started in SetUp(), so the board files can be replaced before
  // the server runs.
  testsupport::TestServer server_{testsupport::TestServerConfig{.prepare = WriteBoards}};
  std::string token_;
  int nodes_ = 0;
};

// Follows eight successful replies through each place a full sync writes to: the per-command
// entries, the merged config_data, the device's config text, the settings rows and the sync log.
TEST_F(DeviceSyncTest, FullSyncOfAOnePointZeroMeshBoard) {
  const uint32_t id = Device("board_1.0_mesh");
  // One reply can fill many keys. From 5800,3,"23" the first field becomes freq, frequency and
  // secondary_frequency, the second both bandwidth keys, and the third, with its quotes stripped,
  // power, tx_power and fixed_power.
  Script(ReplyWire::kForm, {{"AT^DNETSET?", "^DNETSET: 1,192.0.2.10,255.255.255.0\r\nOK"},
                            {"AT^DGMR?", "^DGMR: \"V2.1\"\r\nOK"},
                            {"AT^DSTC?", "^DSTC: 2\r\nOK"},
                            {"AT^DCIAC?", "^DCIAC: 1\r\nOK"},
                            {"AT^DRPC?", "^DRPC: 5800,3,\"23\"\r\nOK"},
                            {"AT^DFHC?", "^DFHC: 1,10\r\nOK"},
                            {"AT^DAOCNDI?", "^DAOCNDI: 0404,0004\r\nOK"},
                            {"AT^DUBR?", "^DUBR: 115200\r\nOK"}});
  const Reply r = Sync(id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Text("message"), "Device configuration synchronized successfully");
  const Value& result = r.json["result"];
  EXPECT_EQ(result["device_id"], id);
  EXPECT_EQ(result["board_type"], "board_1.0_mesh");
  // Equals the number of commands in kMeshBoardFile. Adding one there changes this count, the 8/8
  // log message and the list of sent commands.
  EXPECT_EQ(result["total_commands"], 8);
  EXPECT_EQ(result["success_count"], 8);
  // A note marks a sync that was skipped, as in the 2.0 mesh test, so a real run must not carry
  // one.
  EXPECT_FALSE(result.contains("note"));
  // The entries' configs merged into one flat object with sorted keys. The two bitmaps and the
  // plural band keys are added in the merge: they are missing from the get_band_config entry
  // below. Types differ by key, so encryption_algorithm is a number while net_type is a string.
  const std::string config_data =
      R"({"bandwidth":"3","device_version":"V2.1","encryption_algorithm":1,"fixed_power":"23",)"
      R"("fixed_power_enabled":true,"fixed_power_mode":"1","freq":"5800","frequency":"5800",)"
      R"("frequency_hopping":true,"hop_interval":"10","master_ip":"192.0.2.10","net_type":"1",)"
      R"("pcell_band_bitmap":"0404","power":"23","primary_frequency_band":["600M","1.4G"],)"
      R"("primary_frequency_bands":["600M","1.4G"],"scell_band_bitmap":"0004","secondary_bandwidth":"3",)"
      R"("secondary_frequency":"5800","secondary_frequency_band":["1.4G"],"secondary_frequency_bands":["1.4G"],)"
      R"("sub_mask":"255.255.255.0","tdd_config":2,"tdd_description":"4D1U","tx_power":"23",)"
      R"("uart_baud_rate":"115200","version":"V2.1"})";
  EXPECT_EQ(core::json::Write(result["config_data"]), config_data);
  // The stored text is replaced as a whole, which is why the "before" marker is gone.
  EXPECT_EQ(ConfigText(id), config_data);
  EXPECT_EQ(core::json::Write(result["sync_results"]),
            R"({"get_band_config":{"config":{"primary_frequency_band":["600M","1.4G"],)"
            R"("secondary_frequency_band":["1.4G"]},"success":true},)"
            R"("get_device_info":{"config":{"device_version":"V2.1","version":"V2.1"},"success":true},)"
            R"("get_encryption_algorithm":{"config":{"encryption_algorithm":1},"success":true},)"
            R"("get_frequency_hopping":{"config":{"frequency_hopping":true,"hop_interval":"10"},"success":true},)"
            R"("get_net_setting":{"config":{"master_ip":"192.0.2.10","net_type":"1","sub_mask":"255.255.255.0"},)"
            R"("success":true},"get_radio_params":{"config":{"bandwidth":"3","fixed_power":"23",)"
            R"("fixed_power_enabled":true,"fixed_power_mode":"1","freq":"5800","frequency":"5800","power":"23",)"
            R"("secondary_bandwidth":"3","secondary_frequency":"5800","tx_power":"23"},"success":true},)"
            R"("get_tdd_config":{"config":{"tdd_config":2,"tdd_description":"4D1U"},"success":true},)"
            R"("get_uart_baud_rate":{"config":{"uart_baud_rate":"115200"},"success":true}})");
  // Rows flatten the types: numbers and booleans are stored as text of type string, and arrays are
  // joined with a comma and a space under type array. Not every merged key gets a row: config_data
  // has 27 keys, and uart_baud_rate is the one without.
  const Names rows = Rows("device_configs_1_0_mesh", id);
  EXPECT_EQ(rows, Sorted(Names{"net_setting|master_ip|192.0.2.10|string", "net_setting|net_type|1|string",
                         "net_setting|sub_mask|255.255.255.0|string", "security|encryption_algorithm|1|string",
                         "system|device_version|V2.1|string", "system|version|V2.1|string",
                         "up_down|tdd_config|2|string", "up_down|tdd_description|4D1U|string",
                         "wireless|bandwidth|3|string", "wireless|fixed_power|23|string",
                         "wireless|fixed_power_enabled|true|string", "wireless|fixed_power_mode|1|string",
                         "wireless|freq|5800|string", "wireless|frequency|5800|string",
                         "wireless|frequency_hopping|true|string", "wireless|hop_interval|10|string",
                         "wireless|pcell_band_bitmap|0404|string", "wireless|power|23|string",
                         "wireless|primary_frequency_band|600M, 1.4G|array",
                         "wireless|primary_frequency_bands|600M, 1.4G|array",
                         "wireless|scell_band_bitmap|0004|string", "wireless|secondary_bandwidth|3|string",
                         "wireless|secondary_frequency|5800|string",
                         "wireless|secondary_frequency_band|1.4G|array",
                         "wireless|secondary_frequency_bands|1.4G|array", "wireless|tx_power|23|string"}));
  EXPECT_EQ(rows.size(), 26u);
  EXPECT_EQ(SyncLogs(id), Names{"Device configuration synchronized from board. Success: 8/8"});
  // Only the queries were sent.
  Names sent = boards_->Commands(Ip());
  // Sorting leaves the sending order open. The exact comparison still requires that each query
  // went out once, since a repeated command would lengthen the list.
  std::ranges::sort(sent);
  EXPECT_EQ(sent, (Names{"AT^DAOCNDI?", "AT^DCIAC?", "AT^DFHC?", "AT^DGMR?", "AT^DNETSET?", "AT^DRPC?", "AT^DSTC?",
                         "AT^DUBR?"}));
}

// One rejected command must cost only its own entry: the request still answers 200, and the other
// four replies are merged and stored.
TEST_F(DeviceSyncTest, FullSyncOfATwoWattStarBoardWithARejectedCommand) {
  const uint32_t id = Device("board_2.0_star_2w_600");
  // These replies repeat the command on their first line, so the parser has to get past that echo
  // to reach the values.
  Script(ReplyWire::kStarJson, {{"AT^DRPC?", "AT^DRPC?\r\n^DRPC: 580,1,23\r\nOK"},
                                {"AT^DAOCNDI?", "AT^DAOCNDI?\r\n^DAOCNDI: 6\r\nOK"},
                                {"AT^DAPI?", "AT^DAPI?\r\n^DAPI: \"k3ysecret\"\r\nOK"},
                                {"AT^DUET?", "AT^DUET?\r\n^DUET: 1\r\nOK"}});
  // Scripted directly rather than through the table because this reply needs a return code of its
  // own; the 0 comes back in the error text as "retcode: 0".
  boards_->Script(Ip(), "/atservice.fcgi", "AT^DSONSFTP?", BoardReply::Json(0, ""));
  const Reply r = Sync(id);
  ASSERT_EQ(r.status, 200) << r.body;
  const Value& result = r.json["result"];
  EXPECT_EQ(result["total_commands"], 5);
  EXPECT_EQ(result["success_count"], 4);
  const Value& failed = result["sync_results"]["get_fixed_tx_power"];
  EXPECT_EQ(failed["success"], false);
  EXPECT_NE(failed["error"].get<std::string>().find("retcode: 0"), std::string::npos) << failed;
  EXPECT_FALSE(failed.contains("config"));
  // The reply carries 23, yet each power key reads 40, while the 1.0 mesh board keeps 23 as 23.
  // The power value is thus translated by board type, and a change to that mapping must not leak
  // between boards.
  EXPECT_EQ(core::json::Write(result["sync_results"]["get_radio_params_current"]["config"]),
            R"({"bandwidth":"1","fixed_power":"40","fixed_power_enabled":true,"fixed_power_mode":"1","freq":"580",)"
            R"("frequency":"580","power":"40","secondary_bandwidth":"1","secondary_frequency":"580","tx_power":"40"})");
  // This board reports a single bitmap, 6, and it fills both the primary and the secondary bands.
  // The 1.0 mesh board sends two fields, one for each.
  EXPECT_EQ(core::json::Write(result["sync_results"]["get_band_config"]["config"]),
            R"({"primary_frequency_band":["600M","1.4G"],"secondary_frequency_band":["600M","1.4G"]})");
  // The one password reply is kept under two keys, access_password and encryption_key, and both
  // also end up as security rows.
  const std::string config_data =
      R"({"access_password":"k3ysecret","bandwidth":"1","encryption_key":"k3ysecret","fixed_power":"40",)"
      R"("fixed_power_enabled":true,"fixed_power_mode":"1","freq":"580","frequency":"580","pcell_band_bitmap":"6",)"
      R"("power":"40","primary_frequency_band":["600M","1.4G"],"primary_frequency_bands":["600M","1.4G"],)"
      R"("scell_band_bitmap":"6","secondary_bandwidth":"1","secondary_frequency":"580",)"
      R"("secondary_frequency_band":["600M","1.4G"],"secondary_frequency_bands":["600M","1.4G"],"tx_power":"40",)"
      R"("ue_type":"1"})";
  EXPECT_EQ(core::json::Write(result["config_data"]), config_data);
  EXPECT_EQ(ConfigText(id), config_data);
  const Names rows = Rows("device_configs_2_0_star_2w_600", id);
  // One fewer than the 19 keys of config_data, so here too a merged key can lack a row.
  EXPECT_EQ(rows.size(), 18u);
  EXPECT_TRUE(Has(rows, "security|access_password|k3ysecret|string"));
  EXPECT_TRUE(Has(rows, "security|encryption_key|k3ysecret|string"));
  EXPECT_TRUE(Has(rows, "wireless|power|40|string"));
  EXPECT_EQ(SyncLogs(id), Names{"Device configuration synchronized from board. Success: 4/5"});
  // The key read back is kept in the settings but never in the command log.
  const auto command_logs = db::Find<model::CommandLog>(DB(), "device_id = ?", {id}).value();
  for (const auto& log : command_logs) {
    EXPECT_EQ(log.Response.find("k3ysecret"), std::string::npos) << log.Response;
  }
}

// A full sync of this board type is a success that does nothing: status 200 with zero commands and
// a note pointing to the by-type endpoints. It is still logged, as 0/0.
TEST_F(DeviceSyncTest, TheTwoPointZeroMeshBoardIsSkippedWithoutTraffic) {
  const uint32_t id = Device("board_2.0_mesh");
  const Reply r = Sync(id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(core::json::Write(r.json["result"]),
            R"({"board_type":"board_2.0_mesh","config_data":{},"device_id":)" + std::to_string(id) +
                R"(,"note":"Full sync skipped for board_2.0_mesh - use sync-config-by-type endpoints instead",)"
                R"("success_count":0,"sync_results":{},"total_commands":0})");
  EXPECT_TRUE(boards_->Requests().empty());
  // The empty config_data in the response must not be written over the stored text.
  EXPECT_EQ(ConfigText(id), "{\"before\":1}");
  EXPECT_EQ(SyncLogs(id), Names{"Device configuration synchronized from board. Success: 0/0"});
}

// The refusal covers both the full and the by-type endpoint, and it leaves neither board traffic
// nor a sync log behind.
TEST_F(DeviceSyncTest, OfflineDevicesAreRefusedBeforeAnyTraffic) {
  const uint32_t offline = Device("board_1.0_mesh", "Offline");
  const Reply r = Sync(offline);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Error(), "Device is offline. Cannot sync configuration from offline device.");
  EXPECT_EQ(Sync(offline, "wireless").Error(), "Device is offline. Cannot sync configuration from offline device.");
  EXPECT_TRUE(boards_->Requests().empty());
  EXPECT_TRUE(SyncLogs(offline).empty());
  // The status is compared by exact case, so a lowercase "offline" is let through. This comes
  // after the no-traffic check because a sync that is let through may query the board.
  EXPECT_EQ(Sync(Device("board_1.0_mesh", "offline")).status, 200);
  EXPECT_EQ(Sync(4242).Error(), "Device not found");
  // Called directly because Sync() takes a number and could not form this path.
  EXPECT_EQ(testsupport::Call(server_, token_, "POST", "/api/devices/x/sync-config").Error(), "Invalid device ID");
}

// Each of the four documents succeeds or fails alone. An array where an object is expected is an
// error, whereas a null document counts as success with a null config, giving 3 of 4.
TEST_F(DeviceSyncTest, FpgaDocumentsAreDecodedOneByOne) {
  const uint32_t id = Device("board_fpga");
  boards_->Script(Ip(), "/config", "", BoardReply::Text("[1,2]"));
  boards_->Script(Ip(), "/status", "", BoardReply::Text("null"));
  // The HTTP status of 500 does not matter here: the body holds a valid object, so the entry still
  // succeeds.
  boards_->Script(Ip(), "/statusadvanced", "", BoardReply::Text(R"({"temp":41.5,"key":"x"})", 500));
  boards_->Script(Ip(), "/spectrum", "", BoardReply::Text(R"({"bins":[1,2]})"));
  const Reply r = Sync(id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(core::json::Write(r.json["result"]["sync_results"]),
            R"({"get_network_config":{"error":"invalid JSON from /config","success":false},)"
            R"("get_noise_spectrum":{"config":{"bins":[1,2]},"success":true},)"
            R"("get_status":{"config":null,"success":true},)"
            R"("get_status_advanced":{"config":{"key":"x","temp":41.5},"success":true}})");
  EXPECT_EQ(r.json["result"]["total_commands"], 4);
  EXPECT_EQ(r.json["result"]["success_count"], 3);
  // Empty although two documents delivered data: the advanced status and the spectrum are left out
  // of config_data. With nothing merged, the device's config text also stays as it was.
  EXPECT_EQ(core::json::Write(r.json["result"]["config_data"]), "{}");
  EXPECT_EQ(ConfigText(id), "{\"before\":1}");
  for (const auto& req : boards_->Requests()) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.port, 80);
  }
  // What config_data leaves out is still stored, under the debug category, with the array joined
  // as "1, 2".
  EXPECT_EQ(Rows(model::GetDeviceConfigTableName("board_fpga"), id),
            (Names{"debug|bins|1, 2|array", "debug|key|x|string", "debug|temp|41.5|string"}));
}

// Both /config and /status supply ip, and the value "a" from /config wins; up, found only in
// /status, is added beside it. The adv and spec keys stay out of the merged object.
TEST_F(DeviceSyncTest, FpgaConfigWinsOverStatusAndFillsTheConfigText) {
  const uint32_t id = Device("board_fpga");
  boards_->Script(Ip(), "/config", "", BoardReply::Text(R"({"ip":"a","n":5800000})"));
  boards_->Script(Ip(), "/status", "", BoardReply::Text(R"({"ip":"b","up":true})"));
  boards_->Script(Ip(), "/statusadvanced", "", BoardReply::Text(R"({"adv":1})"));
  boards_->Script(Ip(), "/spectrum", "", BoardReply::Text(R"({"spec":1})"));
  const Reply r = Sync(id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(core::json::Write(r.json["result"]["config_data"]), R"({"ip":"a","n":5800000,"up":true})");
  EXPECT_EQ(ConfigText(id), R"({"ip":"a","n":5800000,"up":true})");
  // The JSON text keeps 5800000 in full, but the settings row holds the number in short
  // floating-point form, 5.8e+06. Code that reads rows back must expect that form.
  EXPECT_TRUE(Has(Rows(model::GetDeviceConfigTableName("board_fpga"), id), "net_setting|n|5.8e+06|string"));
}

// A board that cannot be reached does not fail the request. The answer is still 200, with one
// failed entry per document and the stored text untouched.
TEST_F(DeviceSyncTest, AnUnreachableFpgaBoardGivesFourFailedEntries) {
  const uint32_t id = Device("board_fpga", "Online", FakeBoards::SilentAddress());
  const Reply r = Sync(id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["result"]["success_count"], 0);
  EXPECT_EQ(r.json["result"]["total_commands"], 4);
  for (const auto& [name, entry] : r.json["result"]["sync_results"].items()) {
    EXPECT_EQ(entry["success"], false);
    EXPECT_TRUE(entry["error"].get<std::string>().starts_with("fetch /")) << entry;
  }
  EXPECT_EQ(ConfigText(id), "{\"before\":1}");
}

TEST_F(DeviceSyncTest, AMissingBoardFileFailsBeforeAnyRequest) {
  // The file is removed after the server has started, so the failure shows that the sync depends
  // on the file at the time of the request.
  fs::remove(server_.base_dir() / "config/boards/board_fpga.yaml");
  const uint32_t id = Device("board_fpga");
  const Reply r = Sync(id);
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.Error().starts_with("failed to get board config: ")) << r.Error();
  EXPECT_TRUE(boards_->Requests().empty());
  // A sync that fails outright writes no log, unlike a skipped one, which logs 0/0.
  EXPECT_TRUE(SyncLogs(id).empty());
}

// 2.0 mesh wireless replies; the radio parameters carry bandwidth codes 3 and 4.
void ScriptMeshWireless(FakeBoards& boards, const std::string& ip, const std::string& access_state) {
  // The access_state argument, "1" or "0", decides which radio query the sync sends. Both AT^DRPC?
  // and AT^DRPS? get replies with different bandwidth codes, 3 and 5, so the mirrored bandwidth
  // reveals which one was used.
  fake::ScriptReplies(boards, ip, ReplyWire::kMeshJson,
                      {{"AT^DACS?", "^DACS: 1," + access_state + "\r\nOK"},
                       {"AT^DSONSCAP?", "^DSONSCAP: 2,1\r\nOK"},
                       {"AT^DAOCNDI?", "^DAOCNDI: 0406\r\nOK"},
                       {"AT^DFHC?", "^DFHC: 1,5\r\nOK"},
                       {"AT^DRPC?", "^DRPC: (5800,3,23),(600,4,20)\r\nOK"},
                       {"AT^DRPS?", "^DRPS: 5800,5,23\r\nOK"},
                       {"AT^DSONSFTP?", "^DSONSFTP: 1,23\r\nOK"},
                       {"AT^DSONSBR?", "^DSONSBR: 66,1,2\r\nOK"}});
}

// With access state 1 the radio values come from AT^DRPC?, whose reply lists two carriers. The
// sync also fills the wireless table that serves as a mirror of these settings.
TEST_F(DeviceSyncTest, MeshWirelessSyncWhenAttachedMirrorsTheCurrentRadio) {
  const uint32_t id = Device("board_2.0_mesh");
  ScriptMeshWireless(*boards_, Ip(), "1");
  const Reply r = Sync(id, "wireless");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Text("message"), "Device wireless configuration synchronized successfully");
  const Value& result = r.json["result"];
  EXPECT_EQ(result["config_type"], "wireless");
  EXPECT_EQ(result["total_commands"], 6);
  EXPECT_EQ(result["success_count"], 6);
  Names entries;
  for (const auto& [name, entry] : result["sync_results"].items()) entries.push_back(name);
  // Iterating the object yields its keys in sorted order, so the expected names are listed
  // alphabetically and need no Sorted().
  EXPECT_EQ(entries, (Names{"get_band_config", "get_ca_mimo_capability", "get_fixed_tx_power", "get_frequency_hopping",
                            "get_radio_params_current", "get_sub_band_range"}));
  EXPECT_EQ(result["config_data"]["access_state"], "1");  // merged, not counted
  EXPECT_EQ(result["sync_results"]["get_radio_params_current"]["response"], "^DRPC: (5800,3,23),(600,4,20)\r\nOK");
  EXPECT_FALSE(Has(boards_->Commands(Ip()), "AT^DRPS?"));
  // The category follows the key, not the requested type: a wireless sync stores access_state
  // under system.
  EXPECT_TRUE(Has(Rows("device_configs_2_0_mesh", id), "system|access_state|1|string"));
  EXPECT_EQ(SyncLogs(id), Names{"Device wireless configuration synchronized from board. Success: 6/6"});

  const auto w = db::First<model::WirelessConfig>(
      DB(), db::Query{.where = "device_id = ?", .args = {id}, .table = model::GetWirelessConfigTableName("board_2.0_mesh")});
  ASSERT_TRUE(w) << w.error().message();
  // The first carrier's code 3 is turned into the label 10M, while the second carrier's code stays
  // as the bare "4". Frequencies come from the same two groups, 5800 and 600.
  EXPECT_EQ(w->Bandwidth, "10M");
  EXPECT_EQ(w->SecondaryBandwidth, "4");
  EXPECT_EQ(w->Frequency, "5800");
  EXPECT_EQ(w->SecondaryFrequency, "600");
  EXPECT_TRUE(w->FrequencyHopping);
  EXPECT_EQ(w->Mode, "2");
  EXPECT_EQ(w->GetPrimaryFrequencyBandArray(), (Names{"600M", "1.4G"}));
  // The device's `config` text is not the by-type sync's to write.
  EXPECT_EQ(ConfigText(id), "{\"before\":1}");
}

// With access state 0 the sync sends AT^DRPS? instead and reports it as get_radio_params. The
// total stays at six because one radio query takes the place of the other.
TEST_F(DeviceSyncTest, MeshWirelessSyncWhenDetachedReadsTheRadioParameters) {
  const uint32_t id = Device("board_2.0_mesh");
  ScriptMeshWireless(*boards_, Ip(), "0");
  const Reply r = Sync(id, "wireless");
  ASSERT_EQ(r.status, 200) << r.body;
  const Value& entries = r.json["result"]["sync_results"];
  EXPECT_TRUE(entries.contains("get_radio_params"));
  EXPECT_FALSE(entries.contains("get_radio_params_current"));
  EXPECT_FALSE(entries.contains("get_radio_params_store"));
  EXPECT_EQ(r.json["result"]["total_commands"], 6);
  EXPECT_EQ(std::ranges::count(boards_->Commands(Ip()), std::string("AT^DRPS?")), 1);
  const auto w = db::First<model::WirelessConfig>(
      DB(), db::Query{.where = "device_id = ?", .args = {id}, .table = model::GetWirelessConfigTableName("board_2.0_mesh")});
  ASSERT_TRUE(w) << w.error().message();
  // The label for code 5 in the AT^DRPS? reply; 10M here would mean the value came from AT^DRPC?.
  EXPECT_EQ(w->Bandwidth, "20M");
}

TEST_F(DeviceSyncTest, StarWirelessSyncMirrorsTheStoredFormRadio) {
  // Puts back the repository's star definition that WriteBoards() removed. It must be in place
  // before the sync, which needs the board file.
  fs::copy_file(testsupport::RepositoryRoot() / "config/boards/board_2.0_star.yaml",
                server_.base_dir() / "config/boards/board_2.0_star.yaml");
  const uint32_t id = Device("board_2.0_star");
  // The mode is the first field of the capability reply, 2. From 5800,1,23 the mirror takes
  // frequency 5800 and turns bandwidth code 1 into 3M.
  Script(ReplyWire::kStarJson, {{"AT^DSONSCAP?", "AT^DSONSCAP?\r\n^DSONSCAP: 2,1\r\nOK"},
                                {"AT^DRPS?", "AT^DRPS?\r\n^DRPS: 5800,1,23\r\nOK"}});
  const Reply r = Sync(id, "wireless");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json["result"]["sync_results"]["get_ca_mimo_capability"]["config"]["mode"], "2");
  const auto w = db::First<model::WirelessConfig>(
      DB(), db::Query{.where = "device_id = ?", .args = {id}, .table = model::GetWirelessConfigTableName("board_2.0_star")});
  ASSERT_TRUE(w) << w.error().message();
  // The carrier mode reaches the wireless view from the stored settings, not from the mirror.
  EXPECT_EQ(w->Bandwidth, "3M");
  EXPECT_EQ(w->Frequency, "5800");
}

// Covers the forms a by-type entry can take: a command error with its own wording, raw text
// accepted with or without an OK, and a reply that yields no settings.
TEST_F(DeviceSyncTest, ByTypeEntryShapes) {
  const uint32_t mesh = Device("board_2.0_mesh");
  fake::ScriptReplies(*boards_, Ip(), ReplyWire::kMeshJson, {{"AT^DSTC?", "+CME ERROR: 100"}});
  Reply r = Sync(mesh, "tdd");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(core::json::Write(r.json["result"]["sync_results"]),
            R"({"get_tdd_config":{"error":"TDD configuration is not supported by this device or device is not in the )"
            R"(correct state","note":"This device may not support TDD configuration, or the device needs to be )"
            R"(powered on/connected properly","success":false}})");
  EXPECT_TRUE(Rows("device_configs_2_0_mesh", mesh).empty());

  // A reply that reads as raw text and says OK counts, unstored; one that parses to nothing fails.
  fake::ScriptReplies(*boards_, Ip(), ReplyWire::kMeshJson,
                      {{"AT^DGMR?", "fine, ok"}, {"AT^DACS?", "^DACS: 1\r\nOK"}, {"AT^NETIFCFG?", "nothing"}});
  r = Sync(mesh, "basic");
  ASSERT_EQ(r.status, 200) << r.body;
  // This refers into r, so r must not be assigned again while e is in use.
  const Value& e = r.json["result"]["sync_results"];
  EXPECT_EQ(core::json::Write(e["get_device_info"]),
            R"({"config":{"raw_response":"fine, ok"},"note":"Command executed successfully but response format not )"
            R"(recognized","response":"fine, ok","success":true})");
  EXPECT_EQ(core::json::Write(e["get_access_state"]),
            R"({"error":"No configuration data parsed","parsed_config":{},"response":"^DACS: 1\r\nOK","success":false})");
  EXPECT_EQ(e["get_network_config"]["success"], true);  // no OK: the raw text is stored
  const Names rows = Rows("device_configs_2_0_mesh", mesh);
  // The single row shows that the raw text accepted on its OK was not stored, and neither was
  // anything from the failed access state reply.
  EXPECT_EQ(rows, Names{"net_setting|raw_response|nothing|string"});
}

// Two types without commands on the same board end differently: debug is skipped with a note,
// status 200 and a 0/0 log, while tdd is an error of status 500 with no log.
TEST_F(DeviceSyncTest, ByTypeWithoutCommands) {
  const uint32_t fpga = Device("board_fpga");
  Reply r = Sync(fpga, "debug");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Text("message"), "Device debug configuration synchronized successfully");
  EXPECT_EQ(r.json["result"]["note"], "Debug configuration sync skipped: No debug commands available for this device type");
  EXPECT_EQ(r.json["result"]["total_commands"], 0);
  EXPECT_EQ(SyncLogs(fpga), Names{"Device debug configuration synchronized from board. Success: 0/0"});

  // A second device keeps the log check below apart from the entry the debug sync has just written
  // for the first.
  const uint32_t other = Device("board_fpga");
  r = Sync(other, "tdd");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Error(), "no commands available for config type 'tdd' on board type 'board_fpga'");
  EXPECT_TRUE(SyncLogs(other).empty());
  EXPECT_TRUE(boards_->Requests().empty());
}

// Type names are matched by exact case. "Wireless" is not refused but falls to the default rule,
// which queries device information and access state instead of the wireless set.
TEST_F(DeviceSyncTest, ARecasedTypeTakesTheDefaultRuleAndNoMirror) {
  const uint32_t id = Device("board_2.0_mesh");
  ScriptMeshWireless(*boards_, Ip(), "1");
  const Reply r = Sync(id, "Wireless");
  ASSERT_EQ(r.status, 200) << r.body;
  const Value& entries = r.json["result"]["sync_results"];
  EXPECT_TRUE(entries.contains("get_device_info"));
  EXPECT_TRUE(entries.contains("get_access_state"));
  EXPECT_FALSE(entries.contains("get_radio_params_store"));
  EXPECT_FALSE(entries.contains("get_ca_mimo_capability"));
  const auto w = db::First<model::WirelessConfig>(
      DB(), db::Query{.where = "device_id = ?", .args = {id}, .table = model::GetWirelessConfigTableName("board_2.0_mesh")});
  // No mirror row may exist: the wireless table is filled for the exact type "wireless", even
  // though the board was scripted with the same replies.
  EXPECT_FALSE(w);
}

}  // namespace
