/*
 * Drives the AT command transport against a fake board and checks both the bytes that reach the
 * board and the text or error that comes back. The fixture shares one fake board across its tests.
 * A test scripts a reply for a path, sends a command for some board type, then looks at the result
 * and at the recorded requests. The plain tests after the fixture's need no network: they pin the
 * reply parser, the board family checks and the judgement that turns replies and errors into
 * user-facing wording. Those steps meet in plain strings, so the exact texts here are what the
 * next step searches.
 */
#include "service/device_comm/device_comm_transport.h"

#include <gtest/gtest.h>

#include "service/device_comm/device_comm_judge.h"
#include "support/board/fake_board.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using fake::BoardReply;
using fake::FakeBoards;
using service::ATCommandRequest;

// The board is static, so requests recorded by one test would still be there in the next; SetUp
// clears them so that counts such as "exactly one request" hold per test.
class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { boards_ = FakeBoards::OnFreeAddresses(1); }
  static void TearDownTestSuite() { boards_.reset(); }
  void SetUp() override { boards_->ClearRequests(); }
  static std::string Ip() { return boards_->Address(0); }
  // The time-out is in seconds. Tests that wait for a slow board pass 1 against a reply held back
  // for 3 s.
  core::Result<std::string> Send(std::string_view board_type, std::string command, int timeout = 5) {
    return service::sendHTTPRequestToDevice(Ip(), board_type, ATCommandRequest{std::move(command), nullptr, timeout});
  }
  // Replies to every request on `path` from now on (a fresh script wins).
  void Reply(std::string path, BoardReply reply, int times = 0) {
    // Scripts for the same path stack up, and the latest is used first. For two successive
    // requests, script the second answer before the first, each with a `times` of 1. With the
    // default of 0 a script keeps answering until a newer one covers it.
    boards_->Script(Ip(), std::move(path), "", std::move(reply), times);
  }
  static std::unique_ptr<FakeBoards> boards_;
};
std::unique_ptr<FakeBoards> TransportTest::boards_;

// Builds the full request expected from the raw TCP variant, byte for byte, so header order and
// the lack of extra headers are checked too. `body` must already be percent-encoded, since
// Content-Length counts its encoded bytes.
std::string RawRequest(const std::string& ip, const std::string& body) {
  return "POST /boafrm/formAtcmdProcess HTTP/1.1\r\nHost: " + ip +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(TransportTest, BoardTypeChoosesTheWireVariant) {
  struct Case {
    std::string board;
    std::string variant;  // json, raw, standard
  };
  // Case matters for some families only: BOARD_1.0_STAR still goes raw, while board_2.0_Star
  // misses the JSON family and falls to the standard form. A bare "1.0" counts as a star board,
  // but board_1.0_mesh does not. Unknown and empty types also use the standard form.
  const std::vector<Case> cases = {
      {"board_2.0_star_2w_600", "json"}, {"2.0_star", "json"}, {"2.0_mesh", "json"},
      {"board_2.0_mesh", "json"},        {"board_2.0_star", "json"}, {"BOARD_1.0_STAR", "raw"},
      {"1.0", "raw"},                    {"board_1.0_star", "raw"},  {"board_1.0_mesh", "standard"},
      {"board_fpga", "standard"},        {"", "standard"},           {"board_2.0_Star", "standard"},
  };
  for (const auto& c : cases) {
    boards_->ClearRequests();
    ASSERT_TRUE(Send(c.board, "AT^DACS?")) << c.board;
    auto got = boards_->Requests();
    ASSERT_EQ(got.size(), 1u) << c.board;
    std::string variant;
    // The JSON variant is known by its path alone. The other two share a path, so raw is told by
    // its complete bytes and standard by its field name. A request that fits none leaves `variant`
    // empty and fails the comparison below.
    if (got[0].path == "/atservice.fcgi") variant = "json";
    else if (got[0].raw == RawRequest(Ip(), "FormAtcmd_Param_Atcmd=AT%5EDACS%3F")) variant = "raw";
    else if (got[0].path == "/boafrm/formAtcmdProcess" && got[0].body == "atcmd=AT%5EDACS%3F") variant = "standard";
    EXPECT_EQ(variant, c.variant) << c.board << "\n" << got[0].raw;
  }
}

TEST_F(TransportTest, ExactBytesOfTheExamples) {
  ASSERT_TRUE(Send("board_2.0_star", "AT^DAPI=\"00ff\""));
  ASSERT_TRUE(Send("board_1.0_star", "AT^DAPI=\"00ff\""));
  // DSSMTP keeps only its first two values: quotes, blanks and the third value go, giving 23,20,
  // and the comma is then sent as %2C.
  ASSERT_TRUE(Send("board_1.0_star", "AT^DSSMTP=\"23\", \"20\", \"5\""));
  ASSERT_TRUE(Send("board_1.0_star", "AT^DRPC=\"5660\",\"3\""));
  ASSERT_TRUE(Send("board_1.0_mesh", "AT^DACS?"));
  auto got = boards_->Requests();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].body, R"({"action":"sendcmd","AT":"AT^DAPI=\"00ff\""})");
  EXPECT_EQ(got[0].Header("Content-Type"), "text/plain");
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[1].raw, RawRequest(Ip(), "FormAtcmd_Param_Atcmd=AT%5EDAPI%3D%2200ff%22"));
  EXPECT_EQ(got[2].raw, RawRequest(Ip(), "FormDssmtp_Param_Power=23%2C20"));
  // The length is taken after encoding: "FormDssmtp_Param_Power=" is 23 bytes and "23%2C20" is 7,
  // which makes 30.
  EXPECT_EQ(got[2].Header("Content-Length"), "30");
  EXPECT_EQ(got[3].body, "FormDrpc_Param_Config=5660%2C3");
  EXPECT_EQ(got[4].body, "atcmd=AT%5EDACS%3F");
  EXPECT_EQ(got[4].Header("Content-Type"), "application/x-www-form-urlencoded");
}

// The function returns field name and value before percent-encoding, so the commas and the caret
// appear here as they are.
TEST_F(TransportTest, RawFieldsByPrefix) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(service::RawTCPFormField("AT^DDTC=1"), P("FormDdtc_Param_Type", "1"));
  EXPECT_EQ(service::RawTCPFormField("AT^DSSMTP=\"23\""), P("FormDssmtp_Param_Power", "23"));
  // Blanks around unquoted values are trimmed as well, and the third value is dropped just as in
  // the quoted form.
  EXPECT_EQ(service::RawTCPFormField("AT^DSSMTP= 23 , 20 ,5"), P("FormDssmtp_Param_Power", "23,20"));
  EXPECT_EQ(service::RawTCPFormField("AT^MACCFG=\"a\",\"b\""), P("FormMaccfg_Param_Config", "a,b"));
  EXPECT_EQ(service::RawTCPFormField("AT^DACS?"), P("FormAtcmd_Param_Atcmd", "AT^DACS?"));
  // The prefix match is case-sensitive. A lower-case command is not taken apart but travels whole
  // in the general command field.
  EXPECT_EQ(service::RawTCPFormField("at^ddtc=1"), P("FormAtcmd_Param_Atcmd", "at^ddtc=1"));
}

TEST_F(TransportTest, JsonBodyEscapesTheWholeCommand) {
  EXPECT_EQ(service::JsonVariantBody("AT^X=\"a\\b\"\r\n\x01"),
            R"({"action":"sendcmd","AT":"AT^X=\"a\\b\"\r\n\u0001"})");
  EXPECT_EQ(service::JsonVariantBody("AT^DACS?"), R"({"action":"sendcmd","AT":"AT^DACS?"})");
}

TEST_F(TransportTest, JsonRepliesByBoardFamily) {
  struct Case {
    std::string board;
    BoardReply reply;
    std::string want;  // reply text, or "ERR:" and the error
  };
  const std::string escaped_msg = R"({"retcode":1,"msg":"^DACS: 1\r\nOK"})";
  // Mesh boards get `msg` decoded, while 2.0 star boards get its source text, with the quotes and
  // the backslash escapes still in it. The HTTP status does not decide the outcome: a 500 or 502
  // is reported through its retcode, and a body without one, such as an HTML page, reads as
  // retcode 0. An unquoted `msg` ends at the next comma and is trimmed. A whole object wrapped in
  // a JSON string is unwrapped first, and a missing `msg` with retcode 1 is a success with empty
  // text.
  const std::vector<Case> cases = {
      {"board_2.0_mesh", BoardReply::Text(escaped_msg), "^DACS: 1\r\nOK"},
      {"2.0_mesh", BoardReply::Text(escaped_msg), "^DACS: 1\r\nOK"},
      {"board_2.0_star", BoardReply::Text(escaped_msg), R"("^DACS: 1\r\nOK")"},
      {"board_2.0_mesh", BoardReply::Text(R"({"retcode":0})", 500), "ERR:device returned error retcode: 0"},
      {"board_2.0_star", BoardReply::Text("<html>oops</html>", 502), "ERR:device returned error retcode: 0"},
      {"board_2.0_star", BoardReply::Text(R"({"retcode": 7,"msg":"x"})"), "ERR:device returned error retcode: 7"},
      {"board_2.0_mesh", BoardReply::Text(R"(  "{\"retcode\":1,\"msg\":\"^DCIAC: 2\"}"  )"), "^DCIAC: 2"},
      {"board_2.0_mesh", BoardReply::Text(R"({"retcode":1,"msg":"a \"q\" \\ b"})"), R"(a "q" \ b)"},
      {"board_2.0_mesh", BoardReply::Text(R"({"retcode":1,"msg": OK\r\n ,"extra":2})"), "OK\r\n"},
      {"board_2.0_star", BoardReply::Text(R"({"retcode":1,"msg": OK\r\n ,"extra":2})"), R"(OK\r\n)"},
      {"board_2.0_star", BoardReply::Text(R"({"retcode":1})"), ""},
      {"board_2.0_mesh", BoardReply::Text(R"({"msg":"^DACS: 1","retcode":1})"), "^DACS: 1"},
      // Text that is not UTF-8 (GBK) is taken byte for byte, by both message rules.
      {"board_2.0_mesh", BoardReply::Text("{\"retcode\":1,\"msg\":\"\xc4\xe3 OK\"}"), "\xc4\xe3 OK"},
      {"board_2.0_star", BoardReply::Text("{\"retcode\":1,\"msg\":\xc4\xe3 OK}"), "\xc4\xe3 OK"},
  };
  for (const auto& c : cases) {
    // Scripted without a limit, so it stays in force, but the next row's script takes precedence
    // over it.
    Reply("/atservice.fcgi", c.reply);
    auto got = Send(c.board, "AT^DACS?");
    EXPECT_EQ(got ? *got : "ERR:" + got.error().message(), c.want) << c.board << " " << c.reply.body;
  }
}

TEST_F(TransportTest, StandardFormRepliesAndFallback) {
  // A well-formed reply with an error status is final: it gives an error holding status and body,
  // with no second try over raw TCP.
  Reply("/boafrm/formAtcmdProcess", BoardReply::Text("page missing", 404), 1);
  auto not_found = Send("board_1.0_mesh", "AT+CFUN=1");
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message(), "device returned HTTP 404: page missing");

  Reply("/boafrm/formAtcmdProcess", BoardReply::Text("\r\nOK\r\n"), 1);
  EXPECT_EQ(Send("board_1.0_mesh", "AT+CFUN=1").value(), "OK: AT+CFUN=1 executed successfully");

  // A malformed header makes the client give up; the same form then goes over raw TCP.
  boards_->ClearRequests();
  Reply("/boafrm/formAtcmdProcess", BoardReply::Text("^DACS: 1,1\r\nOK"), 1);
  // Scripted last, so it answers the first request; the good reply above it is left for the raw
  // TCP retry.
  Reply("/boafrm/formAtcmdProcess", BoardReply::Raw("HTTP/1.1 200 OK\r\nBad Header\r\n\r\nOK"), 1);
  EXPECT_EQ(Send("board_fpga", "AT^DACS?").value(), "^DACS: 1,1\r\nOK");
  auto got = boards_->Requests();
  ASSERT_EQ(got.size(), 2u);
  // The retry keeps the standard form's `atcmd` field; only the way of sending changes, not the
  // body to that of the 1.0 star boards.
  EXPECT_EQ(got[1].raw, RawRequest(Ip(), "atcmd=AT%5EDACS%3F"));

  // The HTTP attempt meets the malformed header and the raw retry meets a closed connection. When
  // both fail, the error must carry both causes, joined by "; raw tcp: ".
  Reply("/boafrm/formAtcmdProcess", BoardReply::Close(), 1);
  Reply("/boafrm/formAtcmdProcess", BoardReply::Raw("HTTP/1.1 200 OK\r\nBad Header\r\n\r\nOK"), 1);
  auto both = Send("board_1.0_mesh", "AT^DACS?");
  ASSERT_FALSE(both);
  EXPECT_TRUE(both.error().message().starts_with("standard: Post \"http://" + Ip() +
                                                 "/boafrm/formAtcmdProcess\": net/http: HTTP/1.x "
                                                 "transport connection broken: malformed MIME header line"))
      << both.error().message();
  EXPECT_NE(both.error().message().find("; raw tcp: failed to read header: "), std::string::npos)
      << both.error().message();
}

// Reply headers of the standard form variant: a header block that starts
// with a continuation line is malformed, so the form goes once more over raw
// TCP and that reply is used; a fold further down is a valid header and
// the board is asked once.
TEST_F(TransportTest, ContinuationLinesInReplyHeaders) {
  struct Case {
    std::string head;
    std::vector<std::string> sent;  // "http" or "raw" per request the board saw
    std::string want;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\n X-Odd: 1\r\nContent-Length: 2\r\n\r\n", {"http", "raw"}, "^DACS: 2,2\r\nOK"},
      {"HTTP/1.1 200 OK\r\n\tX-Odd: 1\r\nContent-Length: 2\r\n\r\n", {"http", "raw"}, "^DACS: 2,2\r\nOK"},
      {"HTTP/1.1 200 OK\r\nX-Odd: 1\r\n folded\r\nContent-Length: 2\r\n\r\n", {"http"}, "OK: AT^DACS? executed successfully"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nServer: board\r\n\t v1\r\n\r\n", {"http"}, "OK: AT^DACS? executed successfully"},
  };
  for (const auto& c : cases) {
    boards_->ClearRequests();
    // The retry's answer is scripted only when a retry is expected. Otherwise this one-shot reply
    // would stay unused and could answer the next row's request.
    if (c.sent.size() == 2) Reply("/boafrm/formAtcmdProcess", BoardReply::Text("^DACS: 2,2\r\nOK"), 1);
    Reply("/boafrm/formAtcmdProcess", BoardReply::Raw(c.head + "OK"), 1);
    auto got = Send("board_1.0_mesh", "AT^DACS?");
    EXPECT_EQ(got ? *got : "ERR:" + got.error().message(), c.want) << c.head;
    std::vector<std::string> sent;
    for (const auto& r : boards_->Requests()) {
      // The HTTP client's own request differs in its bytes from the hand-built one, so an exact
      // match marks the raw TCP attempt.
      sent.push_back(r.raw == RawRequest(Ip(), "atcmd=AT%5EDACS%3F") ? "raw" : "http");
    }
    EXPECT_EQ(sent, c.sent) << c.head;
  }
}

TEST_F(TransportTest, RawTcpReplies) {
  // The `s` suffix is needed because the text holds NUL bytes, where a plain C string would end.
  // NULs and white space are stripped from both ends of the body, while the CRLF inside it stays.
  Reply("/boafrm/formAtcmdProcess", BoardReply::Raw("HTTP/1.1 200 OK\r\n\r\n\0\r\n ^DACS: 1\r\nOK \r\n\0"s), 1);
  EXPECT_EQ(Send("board_1.0_star", "AT^DACS?").value(), "^DACS: 1\r\nOK");

  // Headers ended by a bare line feed never end: the read meets the end of the stream.
  Reply("/boafrm/formAtcmdProcess", BoardReply::Raw("HTTP/1.1 200 OK\nX: y\n\nOK"), 1);
  auto bare = Send("board_1.0_star", "AT^DACS?");
  ASSERT_FALSE(bare);
  EXPECT_TRUE(bare.error().message().starts_with(
      "failed to send AT command via raw TCP: failed to read header: read tcp "))
      << bare.error().message();
  EXPECT_TRUE(bare.error().message().ends_with(": EOF")) << bare.error().message();

  // The raw variant ignores the status line: despite the 500, the body goes on to reply parsing,
  // which turns +CME ERROR: 100 for AT^DDTC? into "^DDTC: 1,1" and OK.
  Reply("/boafrm/formAtcmdProcess", BoardReply::Raw("HTTP/1.1 500 Oops\r\n\r\n+CME ERROR: 100"), 1);
  EXPECT_EQ(Send("board_1.0_star", "AT^DDTC?").value(), "^DDTC: 1,1\r\nOK");
}

// The judgement step picks its wording by searching the error text for phrases such as "connection
// refused" and "timeout". Rewording a transport error without keeping them would change what the
// user is told.
TEST_F(TransportTest, NetworkFailuresCarryTheSearchedWords) {
  const std::string silent = FakeBoards::SilentAddress();
  auto req = ATCommandRequest{"AT^DACS?", nullptr, 2};
  for (const char* board : {"board_2.0_mesh", "board_1.0_mesh"}) {
    auto refused = service::sendHTTPRequestToDevice(silent, board, req);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("connection refused"), std::string::npos)
        << refused.error().message();
  }
  auto raw = service::sendHTTPRequestToDevice(silent, "board_1.0_star", req);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message(), "failed to send AT command via raw TCP: failed to connect to " + silent +
                                       ":80: dial tcp " + silent + ":80: connect: connection refused");
  // A refused connection is worded as a response time-out, the same text as for a real one.
  EXPECT_EQ(service::IsATCommandSuccess("", &raw.error()).second, "设备响应超时，请检查设备状态后重试");

  for (const char* board : {"board_2.0_star", "board_1.0_mesh", "board_1.0_star"}) {
    // Both paths are scripted because the board type decides which one is asked: the 2.0 star
    // board uses the first and the other two the second.
    Reply("/atservice.fcgi", BoardReply::Json(1, "late").After(3s), 1);
    Reply("/boafrm/formAtcmdProcess", BoardReply::Text("late").After(3s), 1);
    const auto start = std::chrono::steady_clock::now();
    auto slow = Send(board, "AT^DACS?", 1);
    ASSERT_FALSE(slow) << board;
    EXPECT_NE(slow.error().message().find("timeout"), std::string::npos) << slow.error().message();
    // The time-out is 1 s and the reply comes after 3 s, so staying under 2.5 s shows that the
    // client gave up by itself and did not wait for the board.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << board;
  }
}

// Every wire variant hands its network failure on with its kind, and the
// command service's wording keeps it.
TEST_F(TransportTest, NetworkFailureKindsSurviveTheWording) {
  const std::string silent = FakeBoards::SilentAddress();
  for (const char* board : {"board_2.0_mesh", "board_1.0_mesh", "board_1.0_star"}) {
    auto refused = service::sendHTTPRequestToDevice(silent, board, ATCommandRequest{"AT^DACS?", nullptr, 2});
    ASSERT_FALSE(refused) << board;
    EXPECT_TRUE(refused.error().Is(core::ErrorKind::kRefused)) << board << ": " << refused.error().message();
    // Wrapping puts a prefix before the message but must keep the kind, so callers can test the
    // kind without searching the text.
    const core::Error worded = core::Error::Wrap("failed to send AT command to device: ", refused.error());
    EXPECT_TRUE(worded.Is(core::ErrorKind::kRefused)) << board;
  }
  for (const char* board : {"board_2.0_star", "board_1.0_mesh", "board_1.0_star"}) {
    Reply("/atservice.fcgi", BoardReply::Json(1, "late").After(3s), 1);
    Reply("/boafrm/formAtcmdProcess", BoardReply::Text("late").After(3s), 1);
    auto slow = Send(board, "AT^DACS?", 1);
    ASSERT_FALSE(slow) << board;
    EXPECT_TRUE(slow.error().Is(core::ErrorKind::kTimeout)) << board << ": " << slow.error().message();
  }
  Reply("/atservice.fcgi", BoardReply::Json(0, ""), 1);
  auto refusal = Send("board_2.0_mesh", "AT^DACS?");
  ASSERT_FALSE(refusal);
  // A retcode of 0 is an error but not a network failure, so it must not look like a refusal or a
  // time-out.
  EXPECT_EQ(refusal.error().kind(), core::ErrorKind::kOther);  // the board answered
}

// The address names the host only: an option-like text or a port is refused
// in every wire variant before any traffic.
TEST_F(TransportTest, BadAddressIsNeverContacted) {
  // Even the default port 80 is refused when written out. These addresses point at the live fake
  // board, so a client that accepted them would leave a recorded request and fail the last check.
  for (const std::string& ip : std::vector<std::string>{"-oProxyCommand=x", Ip() + ":80", Ip() + ":8080", "[" + Ip() + "]:80"}) {
    for (const char* board : {"board_2.0_mesh", "board_1.0_star", "board_1.0_mesh"}) {
      auto got = service::sendHTTPRequestToDevice(ip, board, ATCommandRequest{"AT", nullptr, 1});
      ASSERT_FALSE(got) << ip << " " << board;
      EXPECT_EQ(got.error().message(), "invalid device address: " + ip) << board;
    }
  }
  EXPECT_TRUE(boards_->Requests().empty());
}

TEST_F(TransportTest, OversizedReplyIsAReadError) {
  // Ten bytes above the limit of 8 * 1024 * 1024 = 8388608. The body is not JSON either, so the
  // check on the message makes sure that the size was reported and not a missing retcode.
  Reply("/atservice.fcgi", BoardReply::Text(std::string(8 * 1024 * 1024 + 10, 'a')), 1);
  // A generous time-out: 8 MiB through a sanitizer build on a busy machine
  // can take longer than the usual 5 s, and the size must be what fails it.
  auto big = Send("board_2.0_mesh", "AT^DACS?", 60);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("exceeds 8388608 bytes"), std::string::npos) << big.error().message();
}

// The parser returns a string even for a failure, so success and failure differ only by their
// opening words. A bare OK to some queries becomes an empty or zero value, and +CME ERROR: 100 to
// AT^DDTC? becomes a normal answer, while code 3 stays a failure. The success words are
// case-sensitive: "ok" is only passed on behind "Response: ".
TEST(ParseATResponse, NormalisesFormReplies) {
  struct Case {
    std::string command, reply, want;
  };
  // 5 + 295 = 300 characters, above the 200 kept of an error; the 600 below exceed the 500 kept of
  // any other reply.
  const std::string long_error = "ERROR" + std::string(295, 'x');
  const std::string long_other = std::string(600, 'y');
  const std::vector<Case> cases = {
      {"AT^DCIAC?", "OK", "^DCIAC: 0\r\nOK"},
      {"AT^DDTC?", "+CME ERROR: 100", "^DDTC: 1,1\r\nOK"},
      {"AT^DAPI?", "OK", "^DAPI: \"\"\r\nOK"},
      {"AT^DDTC=1", "OK", "OK: AT^DDTC=1 executed successfully"},
      {"AT+CFUN=1", "OK", "OK: AT+CFUN=1 executed successfully"},
      {"AT^DACS?", "^DACS: 1\r\nOK", "^DACS: 1\r\nOK"},
      {"AT^DDTC?", "^DDTC: 2,1", "^DDTC: 2,1"},
      {"AT^DDTC?", "+CME ERROR: 3", "device command failed: +CME ERROR: 3"},
      {"AT", "SUCCESS", "OK: AT executed successfully"},
      {"AT", "ok", "Response: ok"},
      {"AT", long_error, "device command failed: " + long_error.substr(0, 200)},
      {"AT", "FAIL", "device command failed: FAIL"},
      {"AT", long_other, "Response: " + long_other.substr(0, 500)},
      {"AT", "", "Response: "},
  };
  for (const auto& c : cases) EXPECT_EQ(service::parseATResponse(c.command, c.reply), c.want) << c.command << " " << c.reply;
}

// The 1.0 star and 2.0 mesh checks ignore case, but the 2.0 star checks do not. The plain 2.0 star
// check also rejects suffixed types such as board_2.0_star_2w_600, which the "any" form accepts.
// The choice of wire variant and the handling of `msg` show the same differences.
TEST(BoardFamilies, Tests) {
  EXPECT_TRUE(service::is1_0StarDevice("BOARD_1.0_STAR"));
  EXPECT_TRUE(service::is1_0StarDevice("1.0 Star"));
  EXPECT_FALSE(service::is1_0StarDevice("board_1.0_mesh"));
  EXPECT_TRUE(service::is2_0MeshDevice("2.0_MESH"));
  EXPECT_TRUE(service::is2_0StarDevice("2.0_star"));
  EXPECT_FALSE(service::is2_0StarDevice("board_2.0_star_2w_600"));
  EXPECT_TRUE(service::is2_0StarAnyDevice("board_2.0_star_2w_600"));
  EXPECT_FALSE(service::is2_0StarAnyDevice("Board_2.0_star"));
}

TEST(Judgement, IsATCommandSuccessTable) {
  struct Case {
    std::string reply;
    std::optional<std::string> error;
    bool ok;
    std::string reason;
  };
  // An error outweighs the reply, so "OK" with "boom" still fails. Error phrases are matched
  // case-sensitively, which is why "Timeout upper case" gets the general wording. In replies,
  // "fail" counts in either case and anywhere, even after a leading "ok", and a reply of only
  // white space counts as none.
  const std::vector<Case> cases = {
      {"device command failed: +CME ERROR: 100", {}, false, "设备返回错误：设备不支持此操作或设备状态不正确"},
      {"ERROR", {}, false, "设备返回错误：ERROR"},
      {"^DCIAC: 0\r\nOK", {}, true, ""},
      {"", {}, false, "设备未返回响应"},
      {" \r\n", {}, false, "设备未返回响应"},
      {"FAIL", {}, false, "设备返回错误响应"},
      {"ok: fail later", {}, false, "设备返回错误响应"},
      {"Response: anything", {}, true, ""},
      {"", "device returned error retcode: 0", false, "设备返回错误：device returned error retcode: 0"},
      {"", "read tcp 1->2: i/o timeout", false, "设备响应超时，请检查设备状态后重试"},
      {"", "dial tcp x:80: connect: connection refused", false, "设备响应超时，请检查设备状态后重试"},
      {"", "connect: no route to host", false, "网络连接失败，请检查网络连接"},
      {"", "connect: network is unreachable", false, "网络连接失败，请检查网络连接"},
      {"", "Timeout upper case", false, "设备命令执行失败：Timeout upper case"},
      {"OK", "boom", false, "设备命令执行失败：boom"},
  };
  for (const auto& c : cases) {
    core::Error err(c.error.value_or(""));
    // A null error pointer means that the transport succeeded. An Error with empty text would not
    // say the same, so the pointer is passed only when the row has an error.
    auto [ok, reason] = service::IsATCommandSuccess(c.reply, c.error ? &err : nullptr);
    EXPECT_EQ(ok, c.ok) << c.reply;
    EXPECT_EQ(reason, c.reason) << c.reply;
  }
}

TEST(Judgement, ExtractErrorMessageTable) {
  // Known codes map to fixed texts, and others are shown as they came. Only leading digits are
  // read, so "100abc" is code 100. Without a number, the rest of that line is used, and bytes that
  // are not UTF-8 pass unchanged. If there is no CME or CMS code, the first line containing
  // "error" in some case is returned trimmed, or an empty string if there is none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+CME ERROR: 3\r\nOK", "操作未完成"},
      {"+CME ERROR: 4", "操作不支持"},
      {"+CME ERROR:30", "无网络服务"},
      {"+cms error: 512", "错误代码：512"},
      {"+CME ERROR: 100abc", "设备不支持此操作或设备状态不正确"},
      {"+CME ERROR: busy now\r\nOK", "错误代码：busy now"},
      {"+CME ERROR: \xc4\xe3 busy", "错误代码：\xc4\xe3 busy"},
      {"line one\r\n  some Error here  \r\nmore", "some Error here"},
      {"all fine", ""},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(service::ExtractErrorMessage(reply), want) << reply;
}

}  // namespace
