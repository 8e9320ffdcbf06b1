// The health information endpoint and the FPGA settings and update
// endpoints over HTTP against fake boards on loopback (ports 80 and 35677).
// Uploads and discovery need a network of their own: tests/netns.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "db/orm.h"
#include "model/inventory.h"
#include "support/board/fake_board.h"
#include "support/server/boards_api_test.h"

namespace {

using namespace std::chrono_literals;
using fake::BoardReply;
using fake::FakeBoards;
using Reply = testsupport::ApiReply;

// Health requests go to this port, so it needs a listener besides the ordinary board port. The
// time-out test and the address with a port below spell the number out as text, so a change here
// must be made there too.
constexpr uint16_t kHealthPort = 35677;

// One fake board serves the whole suite, and the tests script its replies one request ahead. They
// compare exact request counts, so a test has to begin with an empty request list.
class DeviceFpgaTest : public testsupport::BoardsApiTest<1> {
 protected:
  // The base set-up has to run first because boards_ is used right after it. ADD_FAILURE records a
  // failed listen without ending the function.
  static void SetUpTestSuite() {
    BoardsApiTest::SetUpTestSuite();
    if (!boards_->Listen({Ip(), kHealthPort})) ADD_FAILURE() << "no health port";
  }

  // Leaving ip out is not the same as passing "": nullopt leaves the address to StoreDevice, while
  // "" stores a device whose address is empty. The refusal test needs that difference.
  uint32_t Device(const std::string& board_type, std::optional<std::string> ip = std::nullopt) {
    return StoreDevice("fpga", board_type, std::move(ip));
  }
  static std::string Path(uint32_t id, std::string_view tail) {
    return "/api/devices/" + std::to_string(id) + std::string(tail);
  }
  void Health(BoardReply reply) { boards_->Script(Ip(), "/getHealthInfo", "", std::move(reply), 1); }
};

TEST_F(DeviceFpgaTest, HealthAnswersTheBoardsObjectWrittenAnew) {
  const uint32_t id = Device("board_2.0_mesh");
  // One body holds every rewriting rule checked here: keys out of order at two depths, numbers
  // with spare digits or an exponent, a "<", an integer above the signed 64-bit range, and a
  // repeated key.
  Health(BoardReply::Text(R"({"z":1, "a":{"d":2.0,"c":[1,2.50,3e2,"<"]}, "big":12345678901234567890, "dup":1, "dup":2})"));
  Reply r = Get(Path(id, "/health-info"));
  EXPECT_EQ(r.status, 200);
  // Keys come out sorted and the later "dup" wins. Numbers pass through a double: 3e2 becomes 300,
  // and the large integer keeps 17 significant digits, so its tail 890 turns into 000.
  EXPECT_EQ(r.body, R"({"a":{"c":[1,2.5,300,"\u003c"],"d":2},"big":12345678901234567000,"dup":2,"z":1})");
  const auto got = boards_->Requests();
  // A single health call must cost the board exactly one request, with no probe or retry around
  // it.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/getHealthInfo");
  EXPECT_EQ(got[0].port, kHealthPort);
}

TEST_F(DeviceFpgaTest, HealthAnswersByWhatTheServiceReplied) {
  const uint32_t id = Device("board_2.0_star");
  // The status is judged before the body: 9 MiB of blanks with status 500 still gives the status
  // text, while the same amount inside a 200 reply is a read failure. A bare null passes, but
  // arrays, strings, an empty body and a second value after the object do not. The raw reply
  // promises 50 bytes and ends after 7.
  const struct {
    BoardReply reply;
    long status;
    std::string body;
  } cases[] = {
      {BoardReply::Text("null"), 200, "null"},
      {BoardReply::Text(" null \n"), 200, "null"},
      {BoardReply::Text("{}"), 200, "{}"},
      {BoardReply::Text("not found", 404), 502, R"({"error":"Device returned status: 404"})"},
      {BoardReply::Text("", 204), 502, R"({"error":"Device returned status: 204"})"},
      {BoardReply::Text(std::string(9 << 20, ' '), 500), 502, R"({"error":"Device returned status: 500"})"},
      {BoardReply::Text("[1]"), 500, R"({"error":"Failed to parse JSON response"})"},
      {BoardReply::Text("\"up\""), 500, R"({"error":"Failed to parse JSON response"})"},
      {BoardReply::Text("{\"a\":1} {}"), 500, R"({"error":"Failed to parse JSON response"})"},
      {BoardReply::Text(""), 500, R"({"error":"Failed to parse JSON response"})"},
      {BoardReply::Text("{" + std::string(9 << 20, ' ') + "}"), 500, R"({"error":"Failed to read response body"})"},
      {BoardReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"cut\":"), 500,
       R"({"error":"Failed to read response body"})"},
  };
  for (const auto& c : cases) {
    Health(c.reply);
    Reply r = Get(Path(id, "/health-info"));
    // Some bodies are 9 MiB long, so a failure prints just their first 20 characters.
    EXPECT_EQ(r.status, c.status) << c.reply.body.substr(0, 20);
    EXPECT_EQ(r.body, c.body) << c.reply.body.substr(0, 20);
  }
}

// A service that stays silent past 10 s is a failed request, answered with
// the transport's time-out text.
TEST_F(DeviceFpgaTest, HealthOfASilentServiceTimesOutAfterTenSeconds) {
  const uint32_t id = Device("board_2.0_mesh");
  // 13 s lies beyond both the 10 s limit and the 12 s upper bound below, so a handler that simply
  // waited for the reply would fail the test.
  Health(BoardReply::Text("{}").After(13s));
  const auto start = std::chrono::steady_clock::now();
  Reply r = Get(Path(id, "/health-info"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.Error().starts_with("Failed to get health info: Get \"http://" + Ip() + ":35677/getHealthInfo\": "))
      << r.Error();
  EXPECT_NE(r.Error().find("timeout"), std::string::npos) << r.Error();
  // The lower bound leaves 100 ms of slack for timer differences; it proves that the request was
  // given its full time and did not fail early.
  EXPECT_GE(took, 9900ms);
  EXPECT_LT(took, 12s);
}

TEST_F(DeviceFpgaTest, HealthRefusesWhatItCannotAsk) {
  const uint32_t empty_ip = Device("board_2.0_mesh", "");
  // The address is the live board's with a port already attached. If it were used as it stands,
  // the board would record a request and the count below would show it.
  const uint32_t ported = Device("board_2.0_mesh", Ip() + ":35677");
  // Nothing answers at this address and port, so the connection is refused at once and does not
  // run into the time-out.
  const uint32_t silent = Device("board_2.0_mesh", FakeBoards::SilentAddress(kHealthPort));
  const struct {
    std::string path;
    long status;
    std::string error;
  } cases[] = {
      {"/api/devices/abc/health-info", 400, "Invalid device ID"},
      {"/api/devices/4242/health-info", 404, "Device not found"},
      {Path(empty_ip, "/health-info"), 400, "Device IP not available"},
      {Path(ported, "/health-info"), 500, "Failed to get health info: invalid device address: " + Ip() + ":35677"},
  };
  for (const auto& c : cases) {
    Reply r = Get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.Error(), c.error) << c.path;
  }
  // The four refusals above come before any traffic. This has to be checked before the call to the
  // silent address.
  EXPECT_EQ(boards_->Requests().size(), 0u);

  Reply refused = Get(Path(silent, "/health-info"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_TRUE(refused.Error().starts_with("Failed to get health info: Get \"http://")) << refused.Error();
  EXPECT_NE(refused.Error().find("connection refused"), std::string::npos) << refused.Error();
}

TEST_F(DeviceFpgaTest, SettingsArePassedOnAndFailuresAre502) {
  const uint32_t id = Device("board_fpga");
  // The settings are parsed and written anew before they are sent: keys sorted, "<" escaped, 5.0
  // shortened to 5. A null member is kept and not dropped.
  Reply ok = Call("POST", Path(id, "/fpga/config"), R"({"b":1,"a":"x<y","n":5.0,"z":null})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"message":"FPGA config updated"})");
  ASSERT_EQ(boards_->Requests().size(), 1u);
  EXPECT_EQ(boards_->Requests()[0].body, R"({"a":"x\u003cy","b":1,"n":5,"z":null})");

  // The board's own status and text both end up in the error, so the caller can see why the board
  // refused.
  boards_->Script(Ip(), "/config", "", BoardReply::Text("bad", 400), 1);
  Reply refused = Call("POST", Path(id, "/fpga/config"), R"({"a":1})");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.body, R"({"error":"post /config status 400: bad"})");

  // Forgets the two requests made so far, so that the zero at the end speaks for the cases below
  // alone.
  boards_->ClearRequests();
  const uint32_t mesh = Device("board_2.0_mesh");
  // Unlike the health route, a missing device is a 502 here with the look-up's own text. A
  // malformed id is still a 400.
  const struct {
    std::string path;
    long status;
    std::string error;
  } cases[] = {
      {Path(mesh, "/fpga/config"), 502, "device " + std::to_string(mesh) + " is not board_fpga"},
      {"/api/devices/4242/fpga/config", 502, "record not found"},
      {"/api/devices/x/fpga/config", 400, "Invalid device ID"},
  };
  for (const auto& c : cases) {
    Reply r = Call("POST", c.path, R"({"a":1})");
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.Error(), c.error) << c.path;
  }
  EXPECT_EQ(boards_->Requests().size(), 0u);
}

TEST_F(DeviceFpgaTest, ASettingsBodyThatIsNoObjectIsRefused) {
  const uint32_t id = Device("board_fpga");
  // Null is refused here although the health route lets it through. The last body is 513 arrays
  // deep and fails on its depth, not on being an array.
  const struct {
    std::string body, error;
  } cases[] = {
      {"", "EOF"},
      {"[1]", "json: cannot unmarshal array into value of type map[string]interface {}"},
      {"null", "json: cannot unmarshal null into value of type map[string]interface {}"},
      {"5", "json: cannot unmarshal number into value of type map[string]interface {}"},
      {"\"s\"", "json: cannot unmarshal string into value of type map[string]interface {}"},
      {std::string(513, '[') + std::string(513, ']'), "exceeded max depth"},
  };
  for (const auto& c : cases) {
    Reply r = Call("POST", Path(id, "/fpga/config"), c.body);
    EXPECT_EQ(r.status, 400) << c.body.substr(0, 10);
    // The expected text is searched for, not compared whole, so wording around it may vary.
    EXPECT_NE(r.Error().find(c.error), std::string::npos) << r.Error();
  }
  // Truncated JSON is kept out of the table because its message is matched by its beginning.
  Reply broken = Call("POST", Path(id, "/fpga/config"), "{\"a\":");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(broken.Error().starts_with("parse error")) << broken.Error();
  EXPECT_EQ(boards_->Requests().size(), 0u);
}

TEST_F(DeviceFpgaTest, UpdateAnswersTheBoardsTextOr502) {
  const uint32_t id = Device("board_fpga");
  // The board answers in plain text, which the route wraps as a JSON string under "result".
  boards_->Script(Ip(), "/update", "", BoardReply::Text("update started"), 1);
  Reply ok = Call("POST", Path(id, "/fpga/update"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"result":"update started"})");

  boards_->Script(Ip(), "/update", "", BoardReply::Text("flash busy", 500), 1);
  Reply failed = Call("POST", Path(id, "/fpga/update"));
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body, R"({"error":"update status 500: flash busy"})");

  // A second device is needed because the first one's address is served by the fake board. A
  // failed connection is a 502 on this route, whereas the health route answers 500.
  const uint32_t silent = Device("board_fpga", FakeBoards::SilentAddress());
  Reply refused = Call("POST", Path(silent, "/fpga/update"));
  EXPECT_EQ(refused.status, 502);
  EXPECT_TRUE(refused.Error().starts_with("update failed: ")) << refused.Error();
  EXPECT_NE(refused.Error().find("connection refused"), std::string::npos);

  // The board type is checked before sending: this device has the live board's address, yet the
  // error names the type and not a board status.
  const uint32_t mesh = Device("board_2.0_mesh");
  Reply wrong = Call("POST", Path(mesh, "/fpga/update"));
  EXPECT_EQ(wrong.status, 502);
  EXPECT_EQ(wrong.Error(), "device " + std::to_string(mesh) + " is not board_fpga");
  EXPECT_EQ(Call("POST", "/api/devices/4242/fpga/update").Error(), "record not found");
}

}  // namespace
