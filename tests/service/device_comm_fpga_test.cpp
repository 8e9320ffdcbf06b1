// The FPGA settings post and update trigger of DeviceCommService against
// fake boards on loopback port 80. Uploads and discovery need a network of
// their own and are tested in tests/netns.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/orm.h"
#include "service/device_comm/device_comm_service.h"
#include "support/board/fake_board.h"
#include "support/log_capture.h"
#include "support/service/service_test.h"

namespace {

using namespace std::chrono_literals;
using core::json::Value;
using fake::BoardReply;
using fake::FakeBoards;

// One fake board serves the whole suite, so the requests it has recorded outlive a test and are
// cleared before the next one. Tests that count requests depend on that.
class FpgaServiceTest : public testsupport::ServiceTest {
 protected:
  static void SetUpTestSuite() { boards_ = FakeBoards::OnFreeAddresses(1); }
  static void TearDownTestSuite() { boards_.reset(); }
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function alone. The wrapper makes this
    // SetUp return too, instead of going on with a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    boards_->ClearRequests();
  }

  // An empty ip stands for the fake board's own address. The counter keeps node ids apart (fpga-1,
  // fpga-2), and the id returned is the one present in the record once Create has run.
  uint32_t AddDevice(const std::string& board_type, std::string ip = "") {
    model::Device d;
    d.NodeID = "fpga-" + std::to_string(++nodes_);
    d.Name = d.NodeID;
    d.BoardType = board_type;
    d.IP = ip.empty() ? Ip() : ip;
    d.Status = "Online";
    EXPECT_TRUE(db::Create(*db_, d));
    return d.ID;
  }
  static std::string Ip() { return boards_->Address(0); }
  service::DeviceCommService& Comm() { return *services_.device_comm; }
  // The text must be valid JSON, because the parse result is unwrapped without a check.
  static Value Doc(std::string_view text) { return core::json::ParseGeneric(text).value(); }

  static std::unique_ptr<FakeBoards> boards_;
  int nodes_ = 0;
};
std::unique_ptr<FakeBoards> FpgaServiceTest::boards_;

// Keys in byte order at every depth, whole numbers without a point, "<",
// ">" and "&" escaped, and exactly one header of the caller's own.
TEST_F(FpgaServiceTest, SettingsArePostedAsSortedJson) {
  const uint32_t id = AddDevice("board_fpga");
  // The first row turns 5.0 into 5 and keeps the null. In the third, "A" sorts before "z" by byte
  // value, the object inside the array is sorted as well, and 2.5 keeps its fraction.
  const struct {
    std::string settings, posted;
  } cases[] = {
      {R"({"b":1,"a":"x<y","n":5.0,"z":null})", R"({"a":"x\u003cy","b":1,"n":5,"z":null})"},
      {R"({})", R"({})"},
      {R"({"z":{"y":[{"b":2.5,"a":"&"}],"x":true},"A":">"})", R"({"A":"\u003e","z":{"x":true,"y":[{"a":"\u0026","b":2.5}]}})"},
  };
  for (const auto& c : cases) {
    // Without this the second round would find two requests and the size check below would fail.
    boards_->ClearRequests();
    ASSERT_TRUE(Comm().UpdateFPGAConfig(id, Doc(c.settings))) << c.settings;
    const auto got = boards_->Requests();
    ASSERT_EQ(got.size(), 1u) << c.settings;
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/config");
    EXPECT_EQ(got[0].port, 80);
    EXPECT_EQ(got[0].body, c.posted);
    EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
    // The length counts the escaped bytes: the first posted body is 37 bytes long, where a plain
    // "<" in place of its six-character escape would give 32.
    EXPECT_EQ(got[0].Header("Content-Length"), std::to_string(c.posted.size()));
  }
}

TEST_F(FpgaServiceTest, AnyTwoHundredAnswerIsASuccessAndOthersCarryTheirBody) {
  const uint32_t id = AddDevice("board_fpga");
  // 299 and 300 sit on the two sides of the upper limit of success. The large body is 9 << 20 =
  // 9437184 bytes, and it must not turn a 200 into an error.
  const struct {
    BoardReply reply;
    std::string error;  // empty: success
  } cases[] = {
      {BoardReply::Text("", 204), ""},
      {BoardReply::Text("saved", 200), ""},
      {BoardReply::Text("odd", 299), ""},
      // A success's body is not the point: even one over the reply cap.
      {BoardReply::Text(std::string(9 << 20, 'x'), 200), ""},
      {BoardReply::Text("bad", 400), "post /config status 400: bad"},
      {BoardReply::Text("", 500), "post /config status 500: "},
      {BoardReply::Text("moved?", 300), "post /config status 300: moved?"},
  };
  for (const auto& c : cases) {
    // The last argument limits the script to one answer, so a round's reply is used up by its own
    // post and does not carry over to the next.
    boards_->Script(Ip(), "/config", "", c.reply, 1);
    auto done = Comm().UpdateFPGAConfig(id, Doc(R"({"a":1})"));
    // An empty expected text can mark success because a failure has text even when the board sends
    // no body: the 500 row still expects its prefix, up to the space after the colon.
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.reply.status << ": " << done.error().message();
    } else {
      ASSERT_FALSE(done) << c.reply.status;
      EXPECT_EQ(done.error().message(), c.error);
    }
  }
}

TEST_F(FpgaServiceTest, UpdateAnswersTheBoardsTextOrItsFailure) {
  const uint32_t id = AddDevice("board_fpga");
  // A 202 counts as success here just as a 200 would, and the body comes back to the caller word
  // for word.
  boards_->Script(Ip(), "/update", "", BoardReply::Text("updating to 2.1", 202), 1);
  auto ok = Comm().TriggerFPGAUpdate(id);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, "updating to 2.1");
  const auto got = boards_->Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/update");
  EXPECT_EQ(got[0].port, 80);

  boards_->Script(Ip(), "/update", "", BoardReply::Text("flash busy", 500), 1);
  auto failed = Comm().TriggerFPGAUpdate(id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "update status 500: flash busy");

  // This device passes the type and address checks, so the failure comes from the connection
  // itself. The message is matched by its start and by the refusal text, leaving the rest of the
  // wording open.
  const uint32_t silent = AddDevice("board_fpga", FakeBoards::SilentAddress());
  auto refused = Comm().TriggerFPGAUpdate(silent);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("update failed: Get \"http://")) << refused.error().message();
  EXPECT_NE(refused.error().message().find("connection refused"), std::string::npos);
}

// Only "board_fpga" itself passes, a missing id fails with the store's own
// text, and an address that fails the check is never contacted: in every
// case nothing reaches a board.
TEST_F(FpgaServiceTest, DevicesThatAreNoFpgaBoardGetNothingSent) {
  // Three stored devices fail for different reasons: another type, the right type in the wrong
  // case, and the right type with a port in its address. The fourth id has no row at all.
  const uint32_t mesh = AddDevice("board_2.0_mesh");
  const uint32_t upper = AddDevice("BOARD_FPGA");
  const uint32_t ported = AddDevice("board_fpga", Ip() + ":80");
  const uint32_t missing = 4242;
  // Type and lookup failures read the same from both calls. The address failure differs, because
  // each call puts its own prefix before the shared "invalid device address" text.
  const struct {
    uint32_t id;
    std::string config_error, update_error;
  } cases[] = {
      {mesh, "device " + std::to_string(mesh) + " is not board_fpga", "device " + std::to_string(mesh) + " is not board_fpga"},
      {upper, "device " + std::to_string(upper) + " is not board_fpga", "device " + std::to_string(upper) + " is not board_fpga"},
      {missing, "record not found", "record not found"},
      {ported, "failed to create request: invalid device address: " + Ip() + ":80",
       "update failed: invalid device address: " + Ip() + ":80"},
  };
  for (const auto& c : cases) {
    auto config = Comm().UpdateFPGAConfig(c.id, Doc(R"({"a":1})"));
    ASSERT_FALSE(config) << c.id;
    EXPECT_EQ(config.error().message(), c.config_error);
    auto update = Comm().TriggerFPGAUpdate(c.id);
    ASSERT_FALSE(update) << c.id;
    EXPECT_EQ(update.error().message(), c.update_error);
  }
  // The error keeps its not-found kind as well as its text, so a caller can tell a missing device
  // from other failures without comparing strings.
  EXPECT_TRUE(Comm().UpdateFPGAConfig(missing, Doc("{}")).error().IsNotFound());
  // One count at the end covers the nine calls above: two for each of the four rows, plus the
  // extra one for the missing id.
  EXPECT_EQ(boards_->Requests().size(), 0u);
}

// Every step of the settings post is logged, and a key or password in the
// settings is masked in the log but posted as it is.
TEST_F(FpgaServiceTest, TheSettingsPostLogsEachStepWithSecretsMasked) {
  const uint32_t id = AddDevice("board_fpga");
  const std::string settings =
      R"({"dataEncryptionKey":"00112233","net":{"adminPassword":"hunter2","mode":"ap"},"KEYS":[1],"name":"x"})";
  testsupport::LogCapture log;
  ASSERT_TRUE(Comm().UpdateFPGAConfig(id, Doc(settings)));
  // The script is set after the first post, so that post gets the board's default 200 and the
  // second one gets the 422.
  boards_->Script(Ip(), "/config", "", BoardReply::Text("no such mode", 422), 1);
  ASSERT_FALSE(Comm().UpdateFPGAConfig(id, Doc(R"({"mode":"x"})")));
  const uint32_t mesh = AddDevice("board_2.0_mesh");
  ASSERT_FALSE(Comm().UpdateFPGAConfig(mesh, Doc("{}")));
  ASSERT_FALSE(Comm().UpdateFPGAConfig(999, Doc("{}")));

  const std::string n = std::to_string(id);
  const std::string url = "http://" + Ip() + "/config";
  // Order matters: six lines for the successful post, six for the refused one, then two each for
  // the wrong type and the missing device. "KEYS" shows that key names match in either case and
  // that a whole array is replaced by the mask, while "name" stays readable.
  const std::vector<std::string> expected = {
      "UpdateFPGAConfig: Starting config update for device " + n,
      "UpdateFPGAConfig: Device " + n + " (IP: " + Ip() + ") is board_fpga, proceeding with config update",
      "UpdateFPGAConfig: Sending POST request to " + url +
          R"( with body: {"KEYS":"***masked***","dataEncryptionKey":"***masked***","name":"x","net":{"adminPassword":"***masked***","mode":"ap"}})",
      "UpdateFPGAConfig: Request headers: map[Content-Type:[application/json]]",
      "UpdateFPGAConfig: Received response status 200 for device " + n,
      "UpdateFPGAConfig: Successfully updated config for device " + n,
      "UpdateFPGAConfig: Starting config update for device " + n,
      "UpdateFPGAConfig: Device " + n + " (IP: " + Ip() + ") is board_fpga, proceeding with config update",
      "UpdateFPGAConfig: Sending POST request to " + url + R"( with body: {"mode":"x"})",
      "UpdateFPGAConfig: Request headers: map[Content-Type:[application/json]]",
      "UpdateFPGAConfig: Received response status 422 for device " + n,
      "UpdateFPGAConfig: Error response body: no such mode",
      "UpdateFPGAConfig: Starting config update for device " + std::to_string(mesh),
      "UpdateFPGAConfig: Device " + std::to_string(mesh) + " is not board_fpga (type: board_2.0_mesh)",
      "UpdateFPGAConfig: Starting config update for device 999",
      "UpdateFPGAConfig: Failed to get device 999: record not found",
  };
  std::vector<std::string> lines = log.Lines();
  // Other code may log during these calls, so the exact comparison looks at lines with this
  // prefix. The search for secrets below goes through the unfiltered capture instead.
  std::erase_if(lines, [](const std::string& line) { return !line.starts_with("UpdateFPGAConfig: "); });
  EXPECT_EQ(lines, expected);
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find("00112233"), std::string::npos) << line;
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  }
  // Request 0 is the first post of the test. It shows that masking works on a text made for the
  // log and leaves the posted document as it was.
  EXPECT_NE(boards_->Requests().at(0).body.find(R"("dataEncryptionKey":"00112233")"), std::string::npos);
}

TEST_F(FpgaServiceTest, AFailedTransportIsLoggedAndWrapped) {
  const uint32_t id = AddDevice("board_fpga", FakeBoards::SilentAddress());
  testsupport::LogCapture log;
  // An empty settings object is enough, since the device is valid and the connection fails before
  // a board could answer. The log line adds the device id and address, which place the failure.
  auto done = Comm().UpdateFPGAConfig(id, Doc("{}"));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message().starts_with("post /config failed: Post \"http://")) << done.error().message();
  EXPECT_NE(done.error().message().find("connection refused"), std::string::npos);
  EXPECT_TRUE(log.Contains("UpdateFPGAConfig: POST /config failed for device " + std::to_string(id) + " (IP: "));
}

}  // namespace
