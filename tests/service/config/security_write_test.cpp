// The security write against fake boards: each family's command sequence,
// the stored record and setting rows, the read afterwards, the key kept out
// of the command log, the tolerated and the fatal key refusals, values
// refused before anything is sent, and FPGA boards, which take no command.
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "support/log_capture.h"

namespace {

using configtest::ConfigServiceTest;
using configtest::kFormPath;
using configtest::kJsonPath;
using fake::BoardReply;
using Commands = std::vector<std::string>;
using RowMap = std::map<std::string, std::string>;

// Refuse plants this text as a board's answer. The expected error texts below are a Chinese prefix
// naming the failed step, followed by kRefusalReason, so the two constants have to change
// together.
constexpr const char* kRefusal = "+CME ERROR: 3";
constexpr const char* kRefusalReason = "设备返回错误：操作未完成";

// Records and CommandLogTexts query the database directly, not through the service's read, so a
// fault in the read path cannot hide what a save stored. They return values, and gtest's ASSERT
// macros work only in void functions, so they check with EXPECT and return an empty list when a
// query fails.
class SecurityWriteTest : public ConfigServiceTest {
 protected:
  // Makes the fake board answer one command with kRefusal. Call it before the save and give the
  // command in full, quoted key included: "AT^DAPI=\"new\"" is refused while a save that sends
  // "old" still goes through.
  void Refuse(const std::string& board_type, const std::string& command) {
    // The board name picks both the path and the shape of the answer. "board_2.0_mesh" contains
    // "2.0" and answers JSON with code 1 on kJsonPath; "board_1.0_star" and "board_1.0_mesh"
    // answer plain text on kFormPath.
    const bool json = board_type.contains("2.0");
    Reply(json ? kJsonPath : kFormPath, command, json ? BoardReply::Json(1, kRefusal) : BoardReply::Text(kRefusal));
  }
  // The device's security_configs rows as "algorithm/key".
  std::vector<std::string> Records(uint32_t id) {
    auto rows = db::Find<model::SecurityConfig>(*db_, "device_id = ?", {id});
    // gtest evaluates the streamed message only when the check fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::string> out;
    if (rows) {
      // An empty key leaves the slash at the end: algorithm 3 without a key gives "3/".
      for (const auto& r : *rows) out.push_back(std::to_string(r.EncryptionAlgorithm) + "/" + r.EncryptionKey);
    }
    return out;
  }
  // Every text of every command-log row.
  std::vector<std::string> CommandLogTexts() {
    // No device filter: the rows of every board a test has used are returned, which the masking
    // test relies on.
    auto rows = db_->Query("SELECT command, at_command, response FROM command_logs");
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::string> out;
    if (rows) {
      for (const auto& row : rows->rows) {
        // Command, AT command and response are flattened into one list, so a search covers the
        // three columns alike.
        for (const auto& v : row) out.push_back(v.text_value());
      }
    }
    return out;
  }
};

TEST_F(SecurityWriteTest, EachFamilySendsItsSequenceAndStoresRecordAndRows) {
  // How the algorithm is converted: "AES" and "aes" give 2, "snow3g" gives 1, "zuc" gives 3, 3.9
  // is cut to 3 and the text "1" gives 1. With a 1.0 mesh board and "aes", AT^DCIAC carries the
  // converted 2 while AT+CONFIG carries "aes".
  struct Case {
    std::string board;
    std::string body;
    // The exact commands in sending order. A 1.0 star board takes its key between AT+CFUN=0 and
    // AT+CFUN=1; a save without a key leaves that whole part out and sends just the form
    // parameter.
    Commands sent;
    std::string record;
    // The complete set of setting rows: without a key there must be no encryption_key row, not
    // even an empty one.
    RowMap rows;
    // The read after the save, as exact text. For the 2.0 boards that were given a key it repeats
    // the key as access_password; the 1.0 boards show no such entry.
    std::string read;
  } cases[] = {
      {"board_1.0_star", R"({"encryption_algorithm":"AES","encryption_key":"k1"})",
       {"FormDciac_Param_Algorithm=2", "AT+CFUN=0", "AT^DAPI=\"k1\"", "AT+CFUN=1"}, "2/k1",
       {{"encryption_algorithm", "2"}, {"encryption_key", "k1"}},
       R"({"encryption_algorithm":2,"encryption_key":"k1"})"},
      {"board_1.0_star", R"({"encryption_algorithm":0})", {"FormDciac_Param_Algorithm=0"}, "0/",
       {{"encryption_algorithm", "0"}}, R"({"encryption_algorithm":0})"},
      {"board_2.0_mesh", R"({"encryption_algorithm":"snow3g","encryption_key":"k2"})",
       {"AT^DCIAC=1", "AT^DAPI=\"k2\""}, "1/k2", {{"encryption_algorithm", "1"}, {"encryption_key", "k2"}},
       R"({"access_password":"k2","encryption_algorithm":1,"encryption_key":"k2"})"},
      {"board_2.0_star", R"({"encryption_algorithm":3.9,"encryption_key":"k3"})", {"AT^DCIAC=3", "AT^DAPI=\"k3\""},
       "3/k3", {{"encryption_algorithm", "3"}, {"encryption_key", "k3"}},
       R"({"access_password":"k3","encryption_algorithm":3,"encryption_key":"k3"})"},
      {"board_2.0_star_2w_600", R"({"encryption_algorithm":"zuc"})", {"AT^DCIAC=3"}, "3/",
       {{"encryption_algorithm", "3"}}, R"({"encryption_algorithm":3})"},
      // Other boards send the algorithm as the request spelled it.
      {"board_1.0_mesh", R"({"encryption_algorithm":2})", {"AT^DCIAC=2", "AT+CONFIG=0,0,0,0,2,"}, "2/",
       {{"encryption_algorithm", "2"}}, R"({"encryption_algorithm":2})"},
      {"board_1.0_mesh", R"({"encryption_algorithm":"aes","encryption_key":"k4"})",
       {"AT^DCIAC=2", "AT+CONFIG=0,0,0,0,aes,k4"}, "2/k4", {{"encryption_algorithm", "2"}, {"encryption_key", "k4"}},
       R"({"encryption_algorithm":2,"encryption_key":"k4"})"},
      {"board_unknown", R"({"encryption_algorithm":"1"})", {"AT^DCIAC=1", "AT+CONFIG=0,0,0,0,1,"}, "1/",
       {{"encryption_algorithm", "1"}}, R"({"encryption_algorithm":1})"},
  };
  for (const Case& c : cases) {
    // Sent() is compared as a whole, so commands left over from the previous case would fail this
    // one.
    NewBoard();
    const uint32_t id = AddDevice(c.board);
    // Save answers an empty string on success and the error text otherwise.
    EXPECT_EQ(Save(id, "security", c.body), "") << c.board << " " << c.body;
    EXPECT_EQ(Sent(), c.sent) << c.board << " " << c.body;
    // Comparing with a list of one also catches a second record for the same device.
    EXPECT_EQ(Records(id), std::vector<std::string>{c.record}) << c.board << " " << c.body;
    EXPECT_EQ(Rows(model::GetDeviceConfigTableName(c.board), id, "security"), c.rows) << c.board << " " << c.body;
    EXPECT_EQ(Read(id, "security"), c.read) << c.board << " " << c.body;
  }
}

// The key reaches no command-log text; the rows show where it was masked.
TEST_F(SecurityWriteTest, KeyNeverReachesTheCommandLog) {
  // The three boards cover AT^DAPI over the form path, AT^DAPI over JSON, and AT+CONFIG, where the
  // key is an unquoted last field. Their log rows gather in one database and are searched together
  // after the loop.
  for (const char* board : {"board_1.0_star", "board_2.0_mesh", "board_1.0_mesh"}) {
    NewBoard();
    const uint32_t id = AddDevice(board);
    // A save that failed early would log no key and let the search below pass for nothing, hence
    // ASSERT.
    ASSERT_EQ(Save(id, "security", R"({"encryption_algorithm":"aes","encryption_key":"s3cret-Key"})"), "") << board;
  }
  const auto texts = CommandLogTexts();
  ASSERT_FALSE(texts.empty());
  // The search uses the start of "s3cret-Key", so a key cut short in the log is found as well.
  for (const std::string& text : texts) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  // The mask replaces the whole argument: the quotes around the key are gone here, and so are the
  // algorithm and the zeros of AT+CONFIG below.
  EXPECT_NE(std::ranges::find(texts, "AT^DAPI=***masked***"), texts.end());
  EXPECT_NE(std::ranges::find(texts, "AT+CONFIG=***masked***"), texts.end());
}

// Without a key in the request the stored one is sent again.
TEST_F(SecurityWriteTest, StoredKeyIsSentAgainOnASaveWithoutOne) {
  const uint32_t star = AddDevice("board_1.0_star");
  ASSERT_EQ(Save(star, "security", R"({"encryption_algorithm":2,"encryption_key":"kept"})"), "");
  // Drops the commands of the first save, so that Sent() below shows the second save alone.
  Boards().ClearRequests();
  EXPECT_EQ(Save(star, "security", R"({"encryption_algorithm":1})"), "");
  // A changed algorithm alone still runs the full sequence with the radio off and on, because the
  // stored key goes out again.
  EXPECT_EQ(Sent(), (Commands{"FormDciac_Param_Algorithm=1", "AT+CFUN=0", "AT^DAPI=\"kept\"", "AT+CFUN=1"}));
  EXPECT_EQ(Records(star), std::vector<std::string>{"1/kept"});

  NewBoard();
  const uint32_t mesh = AddDevice("board_1.0_mesh");
  ASSERT_EQ(Save(mesh, "security", R"({"encryption_algorithm":"aes","encryption_key":"kept"})"), "");
  Boards().ClearRequests();
  // With an empty body both values come from storage. The first save kept "aes" as 2, so AT+CONFIG
  // now carries 2 and not the original spelling.
  EXPECT_EQ(Save(mesh, "security", "{}"), "");
  EXPECT_EQ(Sent(), (Commands{"AT^DCIAC=2", "AT+CONFIG=0,0,0,0,2,kept"}));
}

// A 2.0 board's refused key leaves the algorithm saved and the stored key
// as it was.
TEST_F(SecurityWriteTest, RefusedKeyOnA2_0BoardSavesTheAlgorithmOnly) {
  const uint32_t fresh = AddDevice("board_2.0_mesh");
  // Only the key command is refused. The algorithm goes out before it, so by the time of the
  // refusal the board has already accepted the algorithm.
  Refuse("board_2.0_mesh", "AT^DAPI=\"new\"");
  {
    // The block ends the capture before the second device's saves.
    testsupport::LogCapture log;
    // The save still counts as successful; the warnings checked next are what tells of the lost
    // key.
    EXPECT_EQ(Save(fresh, "security", R"({"encryption_algorithm":"aes","encryption_key":"new"})"), "");
    EXPECT_TRUE(log.Contains("[SaveDeviceConfigs] 警告：设置加密密钥失败，但加密算法已成功设置。将只保存算法配置。"));
    EXPECT_TRUE(log.Contains("[SaveDeviceConfigs] 部分成功：加密算法设置成功，但加密密钥设置失败。将只保存算法配置。"));
    EXPECT_TRUE(log.Contains(std::string("[SaveDeviceConfigs] 部分成功：已保存加密算法配置，但加密密钥设置失败：") +
                             kRefusalReason));
  }
  EXPECT_EQ(Sent(), (Commands{"AT^DCIAC=2", "AT^DAPI=\"new\""}));
  EXPECT_EQ(Records(fresh), std::vector<std::string>{"2/"});
  // No encryption_key row appears, so a later read does not report a key the board turned down.
  EXPECT_EQ(Rows("device_configs_2_0_mesh", fresh, "security"), (RowMap{{"encryption_algorithm", "2"}}));

  const uint32_t keyed = AddDevice("board_2.0_mesh");
  // The refusal planted above names the key "new", so "old" is accepted here and gives the next
  // save a stored key to keep.
  ASSERT_EQ(Save(keyed, "security", R"({"encryption_algorithm":1,"encryption_key":"old"})"), "");
  EXPECT_EQ(Save(keyed, "security", R"({"encryption_algorithm":3,"encryption_key":"new"})"), "");
  // Algorithm 3 comes from the second request and the key from the first, as the board now holds
  // them.
  EXPECT_EQ(Records(keyed), std::vector<std::string>{"3/old"});
  EXPECT_EQ(Rows("device_configs_2_0_mesh", keyed, "security"),
            (RowMap{{"encryption_algorithm", "3"}, {"encryption_key", "old"}}));
}

// On a 1.0 star board a refused key ends the save with nothing stored, and
// the radio is switched on again all the same.
TEST_F(SecurityWriteTest, RefusedKeyOnA1_0StarBoardStoresNothing) {
  const uint32_t id = AddDevice("board_1.0_star");
  ASSERT_NE(Read(id, "security").substr(0, 4), "ERR:");  // the read creates the default row
  Refuse("board_1.0_star", "AT^DAPI=\"k\"");
  // Counted after the read has created its default row; counted earlier, that row would look like
  // something the save had stored.
  const auto before = StoredCounts();
  testsupport::LogCapture log;
  EXPECT_EQ(Save(id, "security", R"({"encryption_algorithm":"aes","encryption_key":"k"})"),
            std::string("设置加密密钥失败：") + kRefusalReason);
  // AT+CFUN=1 follows the refused key. Ending the sequence at the refusal would leave the board
  // with its radio off.
  EXPECT_EQ(Sent(), (Commands{"FormDciac_Param_Algorithm=2", "AT+CFUN=0", "AT^DAPI=\"k\"", "AT+CFUN=1"}));
  EXPECT_TRUE(log.Contains("[SaveDeviceConfigs] 警告：设置加密密钥失败，但已进入飞行模式。不保存配置。"));
  EXPECT_EQ(StoredCounts(), before);
  // The board took algorithm 2 before it refused the key, yet the record still holds the default 0
  // with an empty key.
  EXPECT_EQ(Records(id), std::vector<std::string>{"0/"});
  EXPECT_TRUE(Rows("device_configs_1_0_star", id, "security").empty());
}

TEST_F(SecurityWriteTest, RefusedStepsEndTheSave) {
  // In each case the refused command is also the last one in the expected list, which shows that
  // nothing is sent after it. A refused AT+CFUN=0 is therefore not followed by AT+CFUN=1, unlike a
  // refused key, which comes after the radio went off.
  struct Case {
    std::string board, refused, body;
    Commands sent;
    // The prefix names the step that failed; the reason after it is the same for the three.
    std::string error;
  } cases[] = {
      {"board_2.0_star", "AT^DCIAC=2", R"({"encryption_algorithm":2,"encryption_key":"k"})", {"AT^DCIAC=2"},
       std::string("设置加密算法失败：") + kRefusalReason},
      {"board_1.0_star", "AT+CFUN=0", R"({"encryption_algorithm":2,"encryption_key":"k"})",
       {"FormDciac_Param_Algorithm=2", "AT+CFUN=0"}, std::string("进入飞行模式失败：") + kRefusalReason},
      {"board_1.0_mesh", "AT+CONFIG=0,0,0,0,2,k", R"({"encryption_algorithm":2,"encryption_key":"k"})",
       {"AT^DCIAC=2", "AT+CONFIG=0,0,0,0,2,k"}, std::string("设置安全配置失败：") + kRefusalReason},
  };
  for (const Case& c : cases) {
    NewBoard();
    const uint32_t id = AddDevice(c.board);
    Refuse(c.board, c.refused);
    EXPECT_EQ(Save(id, "security", c.body), c.error) << c.board;
    EXPECT_EQ(Sent(), c.sent) << c.board;
    EXPECT_EQ(Records(id), std::vector<std::string>{"0/"}) << c.board;  // the merge read's default row
    // No setting row is written for the steps that did succeed, such as the algorithm accepted
    // before a refused AT+CONFIG.
    EXPECT_TRUE(Rows(model::GetDeviceConfigTableName(c.board), id, "security").empty()) << c.board;
  }
}

// A refused switch-on after the key was taken is only a warning.
TEST_F(SecurityWriteTest, RefusedSwitchOnStillSaves) {
  const uint32_t id = AddDevice("board_1.0_star");
  // The key has been accepted by the time this command is sent, so record and board agree although
  // the last step fails.
  Refuse("board_1.0_star", "AT+CFUN=1");
  testsupport::LogCapture log;
  EXPECT_EQ(Save(id, "security", R"({"encryption_algorithm":2,"encryption_key":"k"})"), "");
  EXPECT_TRUE(log.Contains("[SaveDeviceConfigs] 警告：设置加密密钥成功，但退出飞行模式失败：<nil>"));
  EXPECT_EQ(Records(id), std::vector<std::string>{"2/k"});
}

// Conversion errors and values that would break the command line are
// refused before anything is sent; a refusal never quotes the key.
TEST_F(SecurityWriteTest, RefusedValuesSendNothing) {
  // The limits follow from how the key is sent. AT^DAPI puts it in double quotes, so a quote
  // inside would end it early. AT+CONFIG sends it bare: "ab,c" would give AT+CONFIG=0,0,0,0,2,ab,c
  // with seven fields instead of six, and a semicolon separates commands on one AT line. CR or LF
  // would end the line on either.
  struct Case {
    std::string board, body, error;
  } cases[] = {
      {"board_2.0_star", R"({"encryption_algorithm":"des"})",
       "failed to map security config: invalid encryption_algorithm value: des"},
      {"board_1.0_mesh", R"({"encryption_algorithm":true})",
       "failed to map security config: invalid type for encryption_algorithm: bool"},
      {"board_2.0_star", R"({"encryption_algorithm":2,"encryption_key":"ab\"c"})",
       "invalid security configuration: encryption_key must not contain a double quote"},
      {"board_1.0_star", R"({"encryption_algorithm":2,"encryption_key":"ab\r\nAT+CFUN=0"})",
       "invalid security configuration: encryption_key must not contain CR, LF or NUL"},
      {"board_2.0_mesh", R"({"encryption_algorithm":2,"encryption_key":"ab\u0000"})",
       "invalid security configuration: encryption_key must not contain CR, LF or NUL"},
      {"board_1.0_mesh", R"({"encryption_algorithm":2,"encryption_key":"ab,c"})",
       R"(invalid security configuration: encryption_key must not contain "," or ";")"},
      {"board_1.0_mesh", R"({"encryption_algorithm":2,"encryption_key":"ab;+CFUN=0"})",
       R"(invalid security configuration: encryption_key must not contain "," or ";")"},
      {"board_1.0_mesh", R"({"encryption_algorithm":2,"encryption_key":"ab\n"})",
       "invalid security configuration: encryption_key must not contain CR, LF or NUL"},
  };
  for (const Case& c : cases) {
    NewBoard();
    const uint32_t id = AddDevice(c.board);
    EXPECT_EQ(Save(id, "security", c.body), c.error) << c.body;
    // The check has to run before the first command: the algorithm goes out ahead of the key, so a
    // later check would leave the board half changed.
    EXPECT_TRUE(Sent().empty()) << c.body;
    EXPECT_TRUE(Rows(model::GetDeviceConfigTableName(c.board), id, "security").empty()) << c.body;
    // The save reads the current settings to merge with before it checks the value, and that read
    // leaves the default row.
    EXPECT_EQ(Records(id), std::vector<std::string>{"0/"}) << c.body;
  }
}

TEST_F(SecurityWriteTest, MissingDeviceStoresNothing) {
  // An id well past the one just created, so no device has it.
  const uint32_t missing = AddDevice("board_2.0_star") + 1000;
  // Taken after AddDevice, so the device row itself is in both counts.
  const auto before = TableCounts();
  EXPECT_EQ(Save(missing, "security", R"({"encryption_algorithm":2})"), "failed to get device info: device not found");
  EXPECT_EQ(TableCounts(), before);
  EXPECT_TRUE(Sent().empty());
}

// FPGA boards take no command; only the non-zero fields are written, and a
// save with none changes nothing.
TEST_F(SecurityWriteTest, FpgaWritesOnlyTheRecord) {
  testsupport::LogCapture log;
  const uint32_t stored = AddDevice("board_fpga");
  ASSERT_EQ(Save(stored, "security", R"({"encryption_algorithm":2,"encryption_key":"k"})"), "");
  EXPECT_EQ(Records(stored), std::vector<std::string>{"2/k"});
  // Zero and empty count as absent here, so this save neither resets the algorithm nor clears the
  // key.
  EXPECT_EQ(Save(stored, "security", R"({"encryption_algorithm":0,"encryption_key":""})"), "");
  EXPECT_EQ(Records(stored), std::vector<std::string>{"2/k"});
  // A key alone updates just the key; the stored algorithm 2 stays.
  EXPECT_EQ(Save(stored, "security", R"({"encryption_key":"k2"})"), "");
  EXPECT_EQ(Records(stored), std::vector<std::string>{"2/k2"});
  EXPECT_TRUE(log.Contains("FPGA device detected, skipping AT commands for security config"));

  // Saved twice on a fresh device: the default row that the first read
  // created is kept, no duplicate insert fails.
  const uint32_t fresh = AddDevice("board_fpga");
  // "none" converts to 0, a zero field, so there is nothing to write and the default row stands.
  EXPECT_EQ(Save(fresh, "security", R"({"encryption_algorithm":"none"})"), "");
  EXPECT_EQ(Save(fresh, "security", R"({"encryption_algorithm":"none"})"), "");
  EXPECT_EQ(Records(fresh), std::vector<std::string>{"0/"});

  // Setting rows answer the read, so no row exists until the save inserts it.
  const uint32_t rows_only = AddDevice("board_fpga");
  // A net_setting row is enough for the security read to answer from, so it creates no default
  // record and the save below has to insert one with 3 for "zuc".
  AddRow("device_configs_fpga", rows_only, "net_setting", "dataEncryptionMode", "1");
  EXPECT_EQ(Save(rows_only, "security", R"({"encryption_algorithm":"zuc"})"), "");
  EXPECT_EQ(Records(rows_only), std::vector<std::string>{"3/"});

  // The requests were not cleared anywhere in this test, so this covers the saves of the three
  // devices.
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Rows("device_configs_fpga", stored, "security").empty());
}

}  // namespace
