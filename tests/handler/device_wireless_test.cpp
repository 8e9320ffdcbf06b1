// The wireless read and the frequency band, bandwidth, building chain and
// frequency hopping endpoints over HTTP against fake boards: the commands
// each family and radio mode gets, the settings then stored in the board's
// wireless table, and every refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "db/orm.h"
#include "model/inventory.h"
#include "service/board_family.h"
#include "support/board/fake_board.h"
#include "support/log_capture.h"
#include "support/server/boards_api_test.h"

namespace {

using fake::BoardReply;
using fake::FakeBoards;
using Reply = testsupport::ApiReply;
using Commands = std::vector<std::string>;
using Stored = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// Both query texts serve twice: as the key a scripted reply is stored under and as the entry
// expected in Sent(), so the two uses cannot drift apart.
constexpr const char* kCapability = "AT^DSONSCAP?";
constexpr const char* kAccess = "AT^DACS?";

// A test stores a device with Device(), scripts the board's replies with Answer(), posts through
// Call(), then compares Sent() with the expected commands and Row() or Changed() with the
// database. Scripts go to board address 0, so devices stored without an ip in one test share those
// replies.
class DeviceWirelessTest : public testsupport::BoardsApiTest<1> {
 protected:
  // An empty `ip` is handed on as no ip at all. The board type is remembered under the new id
  // because Row() needs it to find the table, so ids must come from here.
  uint32_t Device(const std::string& board_type, const std::string& ip = "") {
    const uint32_t id = StoreDevice("wl", board_type, ip.empty() ? std::nullopt : std::optional(ip));
    boards_types_[id] = board_type;
    return id;
  }
  // `tail` carries its own leading slash; an empty tail gives the path of the read endpoint.
  std::string Path(uint32_t id, std::string_view tail) {
    return "/api/devices/" + std::to_string(id) + "/wireless" + std::string(tail);
  }

  // `reply` to `command` in the form the board family answers in.
  void Answer(const std::string& board, const std::string& command, const std::string& reply, int times = 0) {
    // Replies are scripted for board 0 alone, so a device stored with the silent address is not
    // affected by them.
    const std::string address = boards_->Address(0);
    // The family decides both the URL path and the envelope. For the form boards in the default
    // branch, `command` must be the text as the form sends it, for instance
    // FormDfhc_Param_Control=0 rather than AT^DFHC=0. With `times` left at 0 the reply keeps
    // answering repeated sends; a test that passes 1 uses it up with the first match.
    switch (service::WireVariantOf(board)) {
      case service::WireVariant::kJson:
        if (service::is2_0MeshDevice(board)) {
          boards_->Script(address, "/atservice.fcgi", command, BoardReply::Json(1, reply), times);
        } else {
          boards_->Script(address, "/atservice.fcgi", command, BoardReply::StarJson(1, reply), times);
        }
        return;
      default:
        boards_->Script(address, "/boafrm/formAtcmdProcess", command, BoardReply::Text(reply), times);
    }
  }

  // The radio columns of the device's row in its board's wireless table,
  // each as SQLite quotes it; empty when there is no row.
  Stored Row(uint32_t id) {
    // A table name cannot be a bound parameter, so it is joined into the SQL, while the id is
    // bound. at() throws for an id that Device() did not create.
    const std::string table = service::WirelessConfigTableOf(boards_types_.at(id));
    // quote() keeps the SQLite type visible: the text 1.4M comes back as '1.4M', the number 0 as a
    // bare 0, and an empty text as '' rather than looking like NULL.
    auto rows = DB().Query("SELECT quote(bandwidth), quote(secondary_bandwidth), quote(frequency_band), "
                           "quote(primary_frequency_band), quote(secondary_frequency_band), quote(building_chain), "
                           "quote(frequency_hopping) FROM `" + table + "` WHERE device_id = ?",
                           {id});
    // A failed query marks the test failed here and still returns an empty map, so a caller that
    // expects no row cannot pass because of a broken query. ASSERT is not possible in a function
    // that returns a value.
    EXPECT_TRUE(rows) << rows.error().message();
    if (!rows || rows->empty()) return {};
    // These names are matched to the result by position, so their order and the count of seven in
    // the loop must follow the SELECT list.
    const char* names[] = {"bandwidth", "secondary_bandwidth", "frequency_band", "primary_frequency_band",
                           "secondary_frequency_band", "building_chain", "frequency_hopping"};
    Stored out;
    for (std::size_t i = 0; i < 7; ++i) out[names[i]] = rows->rows[0][i].text_value();
    return out;
  }
  // The stored columns that differ from a first save's defaults.
  Stored Changed(uint32_t id, const Stored& defaults) {
    // A column saved with the same value as its default is left out, and a missing row also gives
    // an empty map. Where the existence of a row matters, Row() has to be asked instead.
    Stored out;
    for (const auto& [key, value] : Row(id)) {
      if (defaults.contains(key) && defaults.at(key) == value) continue;
      out[key] = value;
    }
    return out;
  }

  // Device id to board type, filled by Device() and read by Row().
  std::map<uint32_t, std::string> boards_types_;
};

// What a first save leaves in the radio columns besides the request's own
// keys.
Stored Defaults() {
  // Bandwidth starts at 1.4M even when the request never named one, and hopping is a number, hence
  // no quotes around its 0.
  return {{"bandwidth", "'1.4M'"},
          {"secondary_bandwidth", "''"},
          {"frequency_band", "''"},
          {"primary_frequency_band", "''"},
          {"secondary_frequency_band", "''"},
          {"building_chain", "''"},
          {"frequency_hopping", "0"}};
}

// Each case posts one body to a fresh device and checks three things together: the reply, the
// exact commands including how often the capability is asked, and which band column was written.
TEST_F(DeviceWirelessTest, FrequencyBandCommandsAndSavedListsPerFamilyAndMode) {
  struct Case {
    std::string board, capability, body;
    Commands sent;
    Stored saved;
  };
  // The expected lists repeat this entry because the number of capability queries is checked too:
  // one for the 2w_600 board, two for the other 2.0 boards here, none for the 1.0 star board.
  const std::string cap = kCapability;
  // The masks are hexadecimal sums. On the star boards 1.4G gives 0004 and 600M gives 0002, so
  // both give 0006; on the mesh board 600M gives 0400, so with 1.4G it becomes 0404 and 2.4G adds
  // nothing. The lower-case "1.4g" adds no bit either, yet is saved as typed. The mesh board gets
  // a pair of masks when its capability starts with 1 and a single mask for 2,0 and 0,0. A list
  // without a type lands in the primary column on 2.0 boards.
  const std::vector<Case> cases = {
      {"board_2.0_star_2w_600", "^DSONSCAP: 2\r\nOK", R"({"bands":["1.4G","600M"]})",
       {cap, "AT^DAOCNDI=0006,0006;+CFUN=0;+CFUN=1"},
       {{"primary_frequency_band", R"('["1.4G","600M"]')"}}},
      {"board_2.0_mesh", "^DSONSCAP: 2,0\r\nOK", R"({"bands":["600M"],"type":"secondary"})",
       {cap, cap, "AT^DAOCNDI=0400;+CFUN=0;+CFUN=1"},
       {{"secondary_frequency_band", R"('["600M"]')"}}},
      {"board_2.0_mesh", "^DSONSCAP: 1,0\r\nOK", R"({"bands":["1.4G"]})",
       {cap, cap, "AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1"},
       {{"primary_frequency_band", R"('["1.4G"]')"}}},
      {"board_2.0_mesh", "^DSONSCAP: 0,0\r\nOK", R"({"bands":["1.4G","600M","2.4G"],"type":"primary"})",
       {cap, cap, "AT^DAOCNDI=0404;+CFUN=0;+CFUN=1"},
       {{"primary_frequency_band", R"('["1.4G","600M","2.4G"]')"}}},
      {"board_2.0_star", "^DSONSCAP: 1\r\nOK", R"({"primary_bands":["1.4G"],"secondary_bands":["600M"]})",
       {cap, cap, "AT^DAOCNDI=0004,0002;+CFUN=0;+CFUN=1"},
       {{"primary_frequency_band", R"('["1.4G"]')"}, {"secondary_frequency_band", R"('["600M"]')"}}},
      {"board_2.0_star", "^DSONSCAP: 1\r\nOK", R"({"bands":["1.4G"],"type":"primary"})",
       {cap, cap, "AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1"},
       {{"primary_frequency_band", R"('["1.4G"]')"}}},
      {"board_2.0_star", "^DSONSCAP: 2\r\nOK", R"({"bands":["600M","1.4g"],"type":"secondary"})",
       {cap, cap, "AT^DAOCNDI=0002,0002;+CFUN=0;+CFUN=1"},
       {{"secondary_frequency_band", R"('["600M","1.4g"]')"}}},
      {"board_1.0_star", "", R"({"bands":["800M","1.4G","2.4G"]})",
       {"FormDaocndi_Param_Band=0D"},  // the 1.0 star form field of "AT^DAOCNDI=0D"
       {{"frequency_band", R"('["800M","1.4G","2.4G"]')"}}},
  };
  for (const auto& c : cases) {
    // Without this, Sent() would also hold the commands of the cases before.
    boards_->ClearRequests();
    // A new device per case means its row is a first save, which is what Defaults() describes.
    const uint32_t id = Device(c.board);
    // The same command is scripted again for later cases, so the newest reply has to win. The band
    // line itself is not scripted and relies on the fake board's default answer being accepted.
    if (!c.capability.empty()) Answer(c.board, kCapability, c.capability);
    Reply r = Call("POST", Path(id, "/frequency-band"), c.body);
    EXPECT_EQ(r.status, 200) << c.board << " " << c.body << " " << r.body;
    EXPECT_EQ(r.body, R"({"message":"Frequency band set successfully"})");
    EXPECT_EQ(Sent(), c.sent) << c.board << " " << c.body;
    EXPECT_EQ(Changed(id, Defaults()), c.saved) << c.board << " " << c.body;
  }
}

// Carrier aggregation with nothing to save: the line still goes out, the
// warning is logged, the answer is a success and no row is made.
TEST_F(DeviceWirelessTest, FrequencyBandWithNothingToSave) {
  const uint32_t id = Device("board_2.0_star");
  Answer("board_2.0_star", kCapability, "^DSONSCAP: 1\r\nOK");
  // The capture has to exist before the call, as the warning is written while the request runs.
  testsupport::LogCapture log;
  Reply r = Call("POST", Path(id, "/frequency-band"), "{}");
  EXPECT_EQ(r.status, 200) << r.body;
  // The capability 1 selects the two-mask form, and with no bands given both masks are zero.
  EXPECT_EQ(Sent(), (Commands{kCapability, kCapability, "AT^DAOCNDI=0000,0000;+CFUN=0;+CFUN=1"}));
  EXPECT_TRUE(Row(id).empty());
  EXPECT_TRUE(log.Contains("[SetFrequencyBand] 警告：wirelessConfigs为空，未保存任何配置 - deviceID: " +
                           std::to_string(id) + ", boardType: board_2.0_star, req.Type: "));
}

// The frequency band's command-log rows are written together once the line
// is judged: still one row per send, in send order, with its reply or
// error, whether the line was taken, refused or never answered.
TEST_F(DeviceWirelessTest, FrequencyBandLeavesOneLogRowPerSendInOrder) {
  const std::string board = "board_2.0_mesh";
  // This must equal the line the service builds for 1.4G on a mesh board with capability 1,0,
  // because it is also the script key. If it differed, the "refused" reply would never be matched.
  const std::string line = "AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1";
  struct Case {
    std::string name, line_reply;
    bool silent;
    int status;
    std::vector<std::pair<std::string, std::string>> rows;  // command, response (or its start)
  };
  // In the silent case both capability queries fail, yet the band line still goes out in the
  // two-mask form, so three rows are expected there as well. Failure of the mode check does not
  // end the request.
  const std::vector<Case> cases = {
      {"taken", "OK", false, 200,
       {{kCapability, "^DSONSCAP: 1,0\r\nOK"}, {kCapability, "^DSONSCAP: 1,0\r\nOK"}, {line, "OK"}}},
      {"refused", "+CME ERROR: 100", false, 500,
       {{kCapability, "^DSONSCAP: 1,0\r\nOK"}, {kCapability, "^DSONSCAP: 1,0\r\nOK"}, {line, "+CME ERROR: 100"}}},
      {"silent", "", true, 500,
       {{kCapability, "Error: "}, {kCapability, "Error: "}, {line, "Error: "}}},
  };
  for (const auto& c : cases) {
    // The silent device needs its own address; with the default one it would reach the scripted
    // board and get answers.
    const uint32_t id = c.silent ? Device(board, FakeBoards::SilentAddress()) : Device(board);
    if (!c.silent) {
      Answer(board, kCapability, "^DSONSCAP: 1,0\r\nOK");
      Answer(board, line, c.line_reply);
    }
    Reply r = Call("POST", Path(id, "/frequency-band"), R"({"bands":["1.4G"]})");
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
    // Sorting by id gives the order of insertion, which is compared with the order of sending.
    auto logs = db::Find<model::CommandLog>(DB(), "device_id = ?", {id}, "id");
    ASSERT_TRUE(logs) << logs.error().message();
    // The size check is fatal because the loop below indexes the rows by the expected count.
    ASSERT_EQ(logs->size(), c.rows.size()) << c.name;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const model::CommandLog& row = (*logs)[i];
      EXPECT_EQ(row.Command, c.rows[i].first) << c.name << " row " << i;
      EXPECT_EQ(row.ATCommand, c.rows[i].first) << c.name << " row " << i;
      if (c.silent) {
        // Just the start of the text is fixed for a board that never answers, since the rest
        // depends on the transport error.
        EXPECT_TRUE(row.Response.starts_with(c.rows[i].second)) << c.name << " row " << i << ": " << row.Response;
      } else {
        EXPECT_EQ(row.Response, c.rows[i].second) << c.name << " row " << i;
      }
    }
  }
}

// Covers how three inputs shape the commands: the capability decides between one and two cells,
// the access reply between the live and the stored form, and the board name decides the empty
// fields inside the line.
TEST_F(DeviceWirelessTest, BandwidthCommandsPerModeAndAttachState) {
  struct Case {
    std::string board, capability, access, name;
    // The commands expected after the two queries, primary cell first; its line ends in 0 and the
    // secondary's in 1 when two are sent.
    Commands cells;
    // Whether about a second must pass between the two cell commands. It has an effect just in
    // cases with two cells.
    bool paused;
    Stored saved;
  };
  // The bandwidth becomes a number: 1.4M is 0, 3M is 1, 5M is 2, 10M is 3 and 20M is 5. A 1 as
  // second access value gives the live AT^DRPC; otherwise AT^DRPS goes out followed by a radio off
  // and on. Two cells fill both bandwidth columns, one cell fills `bandwidth` alone. In the 1.4M
  // case `bandwidth` equals its default, so Changed() reports the secondary column only.
  const std::vector<Case> cases = {
      {"board_2.0_star", "^DSONSCAP: 1\r\nOK", "^DACS: 0,1\r\nOK", "20M",
       {"AT^DRPC=,5,,0", "AT^DRPC=,5,,1"}, true,
       {{"bandwidth", "'20M'"}, {"secondary_bandwidth", "'20M'"}}},
      {"board_2.0_mesh", "^DSONSCAP: 1,0\r\nOK", "^DACS: 0,1\r\nOK", "3M",
       {"AT^DRPC=,1,0", "AT^DRPC=,1,1"}, true,
       {{"bandwidth", "'3M'"}, {"secondary_bandwidth", "'3M'"}}},
      {"board_2.0_star", "^DSONSCAP: 3\r\nOK", "^DACS: 0,0\r\nOK", "1.4M",
       {"AT^DRPS=,0,,0;+CFUN=0;+CFUN=1", "AT^DRPS=,0,,1;+CFUN=0;+CFUN=1"}, false,
       {{"secondary_bandwidth", "'1.4M'"}}},
      {"board_2.0_mesh", "^DSONSCAP: 1,0\r\nOK", "^DACS: 0,0\r\nOK", "10M",
       {"AT^DRPS=,3,,0;+CFUN=0;+CFUN=1", "AT^DRPS=,3,,1;+CFUN=0;+CFUN=1"}, false,
       {{"bandwidth", "'10M'"}, {"secondary_bandwidth", "'10M'"}}},
      {"board_2.0_star_2w_600", "^DSONSCAP: 1\r\nOK", "^DACS: 0,1\r\nOK", "5M",
       {"AT^DRPC=,2,,0", "AT^DRPC=,2,,1"}, true,
       {{"bandwidth", "'5M'"}, {"secondary_bandwidth", "'5M'"}}},
      // Read the star way, but no exact star name: the other boards' forms.
      {"board_2.0_star_x", "^DSONSCAP: 1\r\nOK", "^DACS: 0,1\r\nOK", "5M",
       {"AT^DRPC=,2,0", "AT^DRPC=,2,1"}, true,
       {{"bandwidth", "'5M'"}, {"secondary_bandwidth", "'5M'"}}},
      {"board_2.0_star", "^DSONSCAP: 1,1\r\nOK", "^DACS: 0,1\r\nOK", "5M", {"AT^DRPC=,2,,0"}, false,
       {{"bandwidth", "'5M'"}}},
      {"board_2.0_mesh", "^DSONSCAP: 2,0\r\nOK", "^DACS: 0,1\r\nOK", "10M", {"AT^DRPC=,3"}, false,
       {{"bandwidth", "'10M'"}}},
      {"board_2.0_mesh", "OK", "^DACS: 1\r\nOK", "5M", {"AT^DRPS=,2,;+CFUN=0;+CFUN=1"}, false,
       {{"bandwidth", "'5M'"}}},
  };
  for (const auto& c : cases) {
    boards_->ClearRequests();
    const uint32_t id = Device(c.board);
    Answer(c.board, kCapability, c.capability);
    Answer(c.board, kAccess, c.access);
    for (const auto& cell : c.cells) Answer(c.board, cell, "OK");
    Reply r = Call("POST", Path(id, "/bandwidth"), R"({"bandwidth":")" + c.name + R"("})");
    EXPECT_EQ(r.status, 200) << c.board << " " << c.capability << " " << r.body;
    EXPECT_EQ(r.body, R"({"message":"Bandwidth set successfully"})");
    // The capability is asked before the access state, and both come before any cell command.
    Commands want = {kCapability, kAccess};
    want.insert(want.end(), c.cells.begin(), c.cells.end());
    EXPECT_EQ(Sent(), want) << c.board << " " << c.capability;
    EXPECT_EQ(Changed(id, Defaults()), c.saved) << c.board << " " << c.capability;

    // Arrival times are taken at the fake board, so the gap measured is the one a real board would
    // see.
    const auto requests = boards_->RequestsTo(boards_->Address(0));
    // Four requests means two queries plus two cells. Single-cell cases have three, so the check
    // also keeps the indexes in range.
    if (requests.size() == 4) {
      const auto gap = requests[3].arrived - requests[2].arrived;
      // Live commands to two cells are spaced by at least a second, with an upper bound that
      // catches a longer wait. The stored form follows on without that pause.
      if (c.paused) {
        EXPECT_GE(gap, 1000ms) << c.board;
        EXPECT_LT(gap, 1500ms) << c.board;
      } else {
        EXPECT_LT(gap, 500ms) << c.board;
      }
    }
  }
}

// When the primary cell is taken and the secondary refused, the answer is status 200 with an error
// text and details, so a client must read the body. The test runs this once with a working store
// and then with one that refuses the write.
TEST_F(DeviceWirelessTest, BandwidthPartialSuccessTellsWhetherThePrimaryWasSaved) {
  const std::string board = "board_2.0_star";
  Answer(board, kCapability, "^DSONSCAP: 1\r\nOK");
  Answer(board, kAccess, "^DACS: 0,0\r\nOK");
  // Secondary cell lines are refused for 10M (3) and for 20M (5), which the second half posts. The
  // primary lines stay unscripted and are accepted.
  Answer(board, "AT^DRPS=,3,,1;+CFUN=0;+CFUN=1", "+CME ERROR: 4");
  Answer(board, "AT^DRPS=,5,,1;+CFUN=0;+CFUN=1", "+CME ERROR: 4");
  const uint32_t id = Device(board);
  Reply r = Call("POST", Path(id, "/bandwidth"), R"({"bandwidth":"10M"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"details":{"primary_cell":{"command":"AT^DRPS=,3,,0;+CFUN=0;+CFUN=1","saved":true,"success":true},)"
            R"("secondary_cell":{"command":"AT^DRPS=,3,,1;+CFUN=0;+CFUN=1","error":"设备返回错误：操作不支持",)"
            R"("saved":false,"success":false}},)"
            R"("error":"设置频宽部分成功：主小区设置成功并已保存，但辅小区设置失败：设备返回错误：操作不支持"})");
  // The secondary column keeps its default because that cell was refused.
  EXPECT_EQ(Changed(id, Defaults()), (Stored{{"bandwidth", "'10M'"}}));

  // A store that refuses the row: the reply says the primary was not kept.
  ASSERT_TRUE(DB().ExecScript(
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON wireless_configs_2_0_star BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON wireless_configs_2_0_star BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  // The first device already has a row and the second has none, which is why both an update and an
  // insert trigger exist. ABORT undoes the statement, so nothing of the 20M request can stay
  // behind.
  for (const uint32_t device : {id, Device(board)}) {
    testsupport::LogCapture log;
    r = Call("POST", Path(device, "/bandwidth"), R"({"bandwidth":"20M"})");
    EXPECT_EQ(r.status, 200);
    // "success" is about the board and "saved" about the database: the primary is now true and
    // false, and the message drops the words saying it was saved.
    EXPECT_EQ(r.body,
              R"({"details":{"primary_cell":{"command":"AT^DRPS=,5,,0;+CFUN=0;+CFUN=1","saved":false,"success":true},)"
              R"("secondary_cell":{"command":"AT^DRPS=,5,,1;+CFUN=0;+CFUN=1","error":"设备返回错误：操作不支持",)"
              R"("saved":false,"success":false}},)"
              R"("error":"设置频宽部分成功：主小区设置成功，但辅小区设置失败：设备返回错误：操作不支持"})");
    EXPECT_TRUE(log.Contains("[SetBandwidth] 保存主小区配置到数据库失败：")) << device;
  }
  // The earlier 10M survives the refused update.
  EXPECT_EQ(Changed(id, Defaults()), (Stored{{"bandwidth", "'10M'"}}));
}

// Three steps on one device, each scripting over the replies of the step before. The row stays at
// 3M after the first step, which shows that the later refusals save nothing.
TEST_F(DeviceWirelessTest, BandwidthJudgements) {
  const std::string board = "board_2.0_star";
  // The single stored-parameter line is not judged: "ERROR" still saves.
  Answer(board, kCapability, "^DSONSCAP: 2\r\nOK");
  // Capability 2 gives a single cell and a 0 in second place gives the stored form, so 3M becomes
  // the line scripted next.
  Answer(board, kAccess, "^DACS: 0,0\r\nOK");
  Answer(board, "AT^DRPS=,1,;+CFUN=0;+CFUN=1", "ERROR");
  const uint32_t id = Device(board);
  Reply r = Call("POST", Path(id, "/bandwidth"), R"({"bandwidth":"3M"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Changed(id, Defaults()), (Stored{{"bandwidth", "'3M'"}}));

  // A refused primary cell: no second command, nothing saved.
  boards_->ClearRequests();
  // Switches the board to two cells and the live form, so that the first of two commands can be
  // refused.
  Answer(board, kCapability, "^DSONSCAP: 1\r\nOK");
  Answer(board, kAccess, "^DACS: 0,1\r\nOK");
  Answer(board, "AT^DRPC=,5,,0", "+CME ERROR: 4");
  r = Call("POST", Path(id, "/bandwidth"), R"({"bandwidth":"20M"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"设置主小区频宽失败：设备返回错误：操作不支持"})");
  // The list ends at the primary cell: the secondary command is not sent after a refusal.
  EXPECT_EQ(Sent(), (Commands{kCapability, kAccess, "AT^DRPC=,5,,0"}));
  EXPECT_EQ(Changed(id, Defaults()), (Stored{{"bandwidth", "'3M'"}}));

  // A refused single live command.
  boards_->ClearRequests();
  // Only the capability goes back to one cell. The access reply 0,1 from the step above is still
  // scripted and keeps the live form.
  Answer(board, kCapability, "^DSONSCAP: 2\r\nOK");
  Answer(board, "AT^DRPC=,2,,0", "+CME ERROR: 4");
  r = Call("POST", Path(id, "/bandwidth"), R"({"bandwidth":"5M"})");
  EXPECT_EQ(r.status, 500);
  // With a single cell the message does not name the primary cell, unlike the step above.
  EXPECT_EQ(r.Error(), "设置频宽失败：设备返回错误：操作不支持");
  EXPECT_EQ(Changed(id, Defaults()), (Stored{{"bandwidth", "'3M'"}}));
}

TEST_F(DeviceWirelessTest, SilentBoard) {
  const std::string silent = FakeBoards::SilentAddress();
  const uint32_t mesh = Device("board_2.0_mesh", silent);
  // The warning of the mode check goes to standard output, not to the log, so it has to be
  // captured there. The capture is closed straight after the call, before anything is asserted.
  testing::internal::CaptureStdout();
  Reply band = Call("POST", Path(mesh, "/frequency-band"), R"({"bands":["1.4G"]})");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(band.status, 500);
  // The two endpoints treat a failed capability query differently. The band request only warns and
  // fails on the band line itself, while the bandwidth request below stops at the query and
  // reports that.
  EXPECT_TRUE(band.Error().starts_with("设置频段失败：")) << band.body;
  EXPECT_TRUE(out.contains("Warning: Failed to check MIMO mode: ")) << out;
  Reply bandwidth = Call("POST", Path(mesh, "/bandwidth"), R"({"bandwidth":"5M"})");
  EXPECT_EQ(bandwidth.status, 500);
  EXPECT_TRUE(bandwidth.Error().starts_with("查询CA模式状态失败: ")) << bandwidth.body;
  EXPECT_TRUE(Row(mesh).empty());
}

// Gathers invalid requests in one table and checks at the end that none of them reached a board.
// Several cases also fix the order of the checks, since they break two rules at once and expect
// one particular error.
TEST_F(DeviceWirelessTest, RefusalsSendNothing) {
  const uint32_t mesh = Device("board_2.0_mesh");
  const uint32_t star1 = Device("board_1.0_star");
  struct Case {
    std::string method, path, body;
    long status;
    std::string error;
  };
  std::vector<Case> cases;
  for (const char* tail : {"", "/frequency-band", "/bandwidth", "/building-chain", "/frequency-hopping"}) {
    // The empty tail is the read, the one endpoint here that is called with GET.
    const std::string method = *tail ? "POST" : "GET";
    // 4294967296 is 2^32, one more than a uint32_t can hold. "1a" makes sure that a number
    // followed by other characters is not cut down to 1.
    for (const char* bad : {"x", "4294967296", "-1", "1a"}) {
      cases.push_back({method, "/api/devices/" + std::string(bad) + "/wireless" + tail, "{}", 400, "Invalid device ID"});
    }
    // The body is broken as well, so the 404 shows that the device is looked up before the body is
    // parsed.
    cases.push_back({method, "/api/devices/99999/wireless" + std::string(tail), "not json", 404, "Device not found"});
    if (*tail) cases.push_back({method, Path(mesh, tail), "not json", 400, "Invalid request body"});
  }
  // The 1.0 board with 15M gets the value error, so the value is checked before the family. A text
  // of blanks and commas gets a different message from an empty one, and a single bad piece, as in
  // "5700-6700,abc", refuses the entire list.
  const std::vector<Case> more = {
      {"POST", Path(mesh, "/frequency-band"), R"({"bands":"1.4G"})", 400, "Invalid request body"},
      {"POST", Path(mesh, "/bandwidth"), R"({"bandwidth":"15M"})", 400, "Invalid bandwidth value"},
      {"POST", Path(mesh, "/bandwidth"), R"({"bandwidth":"10m"})", 400, "Invalid bandwidth value"},
      {"POST", Path(mesh, "/bandwidth"), R"({"bandwidth":" 5M"})", 400, "Invalid bandwidth value"},
      {"POST", Path(mesh, "/bandwidth"), "{}", 400, "Invalid bandwidth value"},
      {"POST", Path(mesh, "/bandwidth"), R"({"bandwidth":10})", 400, "Invalid request body"},
      {"POST", Path(star1, "/bandwidth"), R"({"bandwidth":"5M"})", 400,
       "Bandwidth setting is only supported for 2.0 devices"},
      {"POST", Path(star1, "/bandwidth"), R"({"bandwidth":"15M"})", 400, "Invalid bandwidth value"},
      {"POST", Path(mesh, "/frequency-hopping"), R"({"enabled":"yes"})", 400, "Invalid request body"},
      {"POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":5700})", 400, "Invalid request body"},
      {"POST", Path(mesh, "/building-chain"), R"({})", 400, "Frequency point cannot be empty"},
      {"POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":""})", 400, "Frequency point cannot be empty"},
      {"POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":" , "})", 400, "No valid frequency ranges provided"},
      {"POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":"5700"})", 400,
       "Invalid frequency range format. Expected format: start-end"},
      {"POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":"5700-6000-6500"})", 400,
       "Invalid frequency range format. Expected format: start-end"},
      {"POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":"a-6000"})", 400, "Invalid start frequency"},
      {"POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":"5700-b"})", 400, "Invalid end frequency"},
      {"POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":"5700-6700,abc"})", 400,
       "Invalid frequency range format. Expected format: start-end"},
      {"POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":"700-800"})", 400, "Frequency range not supported"},
      {"POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":"14100-15000"})", 400,
       "Frequency range not supported"},
      {"POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":"17850-18050"})", 400,
       "Frequency range not supported"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const auto& c : cases) {
    Reply r = Call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << " " << r.body;
    // Comparing the whole body also rules out extra keys beside "error".
    EXPECT_EQ(r.body, core::json::Write(core::json::Value{{"error", c.error}})) << c.path << " " << c.body;
  }
  // Requests are not cleared inside the loop, so a command sent by any case would show up here.
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Row(mesh).empty());
}

// A board that refuses a band, a chain or a bandwidth leaves what was
// stored before as it was.
TEST_F(DeviceWirelessTest, RefusedSettingsKeepTheStoredOnes) {
  const std::string board = "board_2.0_mesh";
  const uint32_t id = Device(board);
  // With 2,0 the mesh board is handled as a single cell, so the later lines take the one-mask and
  // one-cell forms, 0400 and AT^DRPC=,5.
  Answer(board, kCapability, "^DSONSCAP: 2,0\r\nOK");
  Answer(board, kAccess, "^DACS: 0,1\r\nOK");
  // These three saves are fatal on failure because the rest of the test compares against the
  // values they store.
  ASSERT_EQ(Call("POST", Path(id, "/frequency-band"), R"({"bands":["1.4G"]})").status, 200);
  ASSERT_EQ(Call("POST", Path(id, "/building-chain"), R"({"frequencyPoint":"5700-6700, 14200-15300"})").status, 200);
  ASSERT_EQ(Call("POST", Path(id, "/bandwidth"), R"({"bandwidth":"10M"})").status, 200);
  // Taken once before the refusals and compared once after all three, so a change made by any of
  // them is found.
  const Stored before = Row(id);
  EXPECT_EQ(before.at("building_chain"), "'5700-6700, 14200-15300'");
  EXPECT_EQ(before.at("primary_frequency_band"), R"('["1.4G"]')");
  EXPECT_EQ(before.at("bandwidth"), "'10M'");

  // The earlier save used 1.4G and so a different line; this script touches only the 600M request
  // that follows.
  Answer(board, "AT^DAOCNDI=0400;+CFUN=0;+CFUN=1", "+CME ERROR: 100");
  Reply r = Call("POST", Path(id, "/frequency-band"), R"({"bands":["600M"]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"设置频段失败：设备返回错误：设备不支持此操作或设备状态不正确"})");

  Answer(board, "AT^DSONSBR=71,5000,5600", "ERROR");
  r = Call("POST", Path(id, "/building-chain"), R"({"frequencyPoint":"5000-5600"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.Error().starts_with("设置建链频率点失败：")) << r.body;

  Answer(board, "AT^DRPC=,5", "+CME ERROR: 4");
  r = Call("POST", Path(id, "/bandwidth"), R"({"bandwidth":"20M"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Row(id), before);
  // Shows that the bandwidth request got as far as the board, so it failed on the board's refusal
  // and not on an earlier check.
  EXPECT_EQ(Sent().back(), "AT^DRPC=,5");
}

// Spaces around a range and empty pieces between commas are dropped from the command, but the
// stored text keeps them. A range given backwards, 6000-5700, is accepted and sent in that order.
TEST_F(DeviceWirelessTest, BuildingChainSendsTheTriplesAndSavesTheTextAsReceived) {
  const uint32_t id = Device("board_2.0_star");
  Reply r = Call("POST", Path(id, "/building-chain"), R"({"frequencyPoint":" 5700-6700, 14200-15300,,6000-5700"})");
  EXPECT_EQ(r.body, R"({"message":"Building chain set successfully"})");
  // Each range becomes three numbers, a code followed by start and end, all joined in one command;
  // 5700-6700 gives 71,5700,6700 and 14200-15300 gives 66,14200,15300. No capability query
  // precedes it.
  EXPECT_EQ(Sent(), (Commands{"AT^DSONSBR=71,5700,6700,66,14200,15300,71,6000,5700"}));
  EXPECT_EQ(Changed(id, Defaults()), (Stored{{"building_chain", "' 5700-6700, 14200-15300,,6000-5700'"}}));
}

// On these boards the switch is wrapped in radio off and radio on. The steps share one device and
// one row, starting with hopping enabled, so that a later refusal to switch it off is visible as a
// stored 1.
TEST_F(DeviceWirelessTest, FrequencyHoppingBracketOn1_0StarBoards) {
  const std::string board = "board_1.0_star";
  const uint32_t id = Device(board);
  Reply r = Call("POST", Path(id, "/frequency-hopping"), R"({"enabled":true})");
  EXPECT_EQ(r.body, R"({"message":"Frequency hopping set successfully"})");
  EXPECT_EQ(Sent(), (Commands{"AT+CFUN=0", "FormDfhc_Param_Control=1", "AT+CFUN=1"}));
  EXPECT_EQ(Changed(id, Defaults()), (Stored{{"frequency_hopping", "1"}}));

  // The switch refused: the radio still comes back on; nothing saved.
  boards_->ClearRequests();
  Answer(board, "FormDfhc_Param_Control=0", "ERROR", 1);  // "AT^DFHC=0" as the form sends it
  r = Call("POST", Path(id, "/frequency-hopping"), R"({"enabled":false})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Sent(), (Commands{"AT+CFUN=0", "FormDfhc_Param_Control=0", "AT+CFUN=1"}));
  // The wording of the reason is not fixed by this test. It is read from the reply and then
  // expected in both places where it must appear, in the details and in the closing error; the
  // check below rejects an empty one.
  const std::string reason = r.json["details"]["set_frequency_hopping"]["error"].get<std::string>();
  EXPECT_FALSE(reason.empty());
  // The details name the AT command, AT^DFHC=0, although the board received the form field.
  EXPECT_EQ(r.body, R"({"details":{"enter_flight_mode":{"command":"AT+CFUN=0","success":true},)"
                    R"("exit_flight_mode":{"command":"AT+CFUN=1","error":"","success":true},)"
                    R"("set_frequency_hopping":{"command":"AT^DFHC=0","error":")" + reason +
                        R"(","success":false}},"error":"设置跳频失败：)" + reason + R"("})");
  EXPECT_EQ(Changed(id, Defaults()), (Stored{{"frequency_hopping", "1"}}));

  // Entering flight mode refused: nothing else is sent, no details.
  boards_->ClearRequests();
  // Scripted for one use, so the step after this one can enter flight mode again.
  Answer(board, "AT+CFUN=0", "+CME ERROR: 4", 1);
  r = Call("POST", Path(id, "/frequency-hopping"), R"({"enabled":false})");
  EXPECT_EQ(r.body, R"({"error":"进入飞行模式失败：设备返回错误：操作不支持"})");
  EXPECT_EQ(Sent(), (Commands{"AT+CFUN=0"}));

  // Only leaving flight mode refused: the setting took, a success.
  boards_->ClearRequests();
  // The switch is sent unscripted this time, since its one-time refusal was used up earlier, so it
  // succeeds and only the last command fails.
  Answer(board, "AT+CFUN=1", "+CME ERROR: 4", 1);
  testsupport::LogCapture log;
  r = Call("POST", Path(id, "/frequency-hopping"), R"({"enabled":false})");
  EXPECT_EQ(r.body, R"({"message":"Frequency hopping set successfully"})");
  EXPECT_EQ(Sent(), (Commands{"AT+CFUN=0", "FormDfhc_Param_Control=0", "AT+CFUN=1"}));
  EXPECT_TRUE(log.Contains("[SetFrequencyHopping] 警告：设置跳频成功，但退出飞行模式失败：<nil>"));
  // The row still exists; hopping went from 1 back to 0, which is the default, so no difference is
  // left.
  EXPECT_EQ(Changed(id, Defaults()), Stored{});
}

TEST_F(DeviceWirelessTest, FrequencyHoppingOnOtherBoardsIsOneCommand) {
  const std::string board = "board_2.0_mesh";
  const uint32_t id = Device(board);
  // A body without "enabled" counts as false: 0 is sent and a row is stored.
  Reply r = Call("POST", Path(id, "/frequency-hopping"), "{}");
  EXPECT_EQ(r.body, R"({"message":"Frequency hopping set successfully"})");
  // There is no flight mode around the switch on this family.
  EXPECT_EQ(Sent(), (Commands{"AT^DFHC=0"}));
  // Reads the row directly because 0 is the default and Changed() would hide it. at() throws if no
  // row was saved.
  EXPECT_EQ(Row(id).at("frequency_hopping"), "0");

  Answer(board, "AT^DFHC=1", "+CME ERROR: 4");
  r = Call("POST", Path(id, "/frequency-hopping"), R"({"enabled":true})");
  EXPECT_EQ(r.body, R"({"error":"设置跳频失败：设备返回错误：操作不支持"})");
  EXPECT_EQ(Row(id).at("frequency_hopping"), "0");
}

// Without a stored row the read answers fixed defaults whose keys depend on the family; with one
// it answers from the row. In neither case does it ask the board.
TEST_F(DeviceWirelessTest, WirelessReadDefaultsAndStoredRecords) {
  const uint32_t mesh = Device("board_2.0_mesh");
  const uint32_t star = Device("board_2.0_star_2w_600");
  // The mesh board gets one empty `frequency_band` list, while the star board below gets null for
  // its primary and secondary lists and no `frequency_band` key.
  EXPECT_EQ(Get(Path(mesh, "")).body,
            R"({"config":{"bandwidth":"1.4M","building_chain":"","frequency_band":[],"frequency_hopping":false}})");
  EXPECT_EQ(Get(Path(star, "")).body,
            R"({"config":{"bandwidth":"1.4M","building_chain":"","frequency_hopping":false,)"
            R"("primary_frequency_band":null,"secondary_frequency_band":null}})");
  EXPECT_TRUE(Sent().empty());

  // A stored row answers the stored map key for key; a band text that is
  // no JSON stays a text.
  ASSERT_EQ(Call("POST", Path(mesh, "/building-chain"), R"({"frequencyPoint":"5700-6700"})").status, 200);
  // Written straight to the table because the band endpoint stores lists as JSON text. The chain
  // request before it is what creates the row to update.
  ASSERT_TRUE(DB().Exec("UPDATE wireless_configs_2_0_mesh SET frequency_band = 'not json', "
                        "primary_frequency_band = '[\"1.4G\"]' WHERE device_id = ?",
                        {mesh}));
  // The chain request sent a command, which would otherwise spoil the check that reading sends
  // nothing.
  boards_->ClearRequests();
  Reply r = Get(Path(mesh, ""));
  EXPECT_EQ(r.status, 200);
  const auto& config = r.json["config"];
  EXPECT_EQ(config["building_chain"], "5700-6700");
  EXPECT_EQ(config["frequency_band"], "not json");
  // A column holding valid JSON comes back as a real array, in contrast to the unreadable text
  // above.
  EXPECT_EQ(config["primary_frequency_band"], core::json::Value::array({"1.4G"}));
  EXPECT_GT(config.size(), 6u);  // the whole stored map, not the radio keys only
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
