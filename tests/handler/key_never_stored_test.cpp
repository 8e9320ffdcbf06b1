// A key sent to a board by any route never lands in the database or in the
// server's output, whatever the board family and whatever the board answers
// (form-variant boards repeat the command in their normalised replies).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "db/orm.h"
#include "model/inventory.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"

namespace {

using fake::BoardReply;
using fake::BoardRequest;
using fake::FakeBoards;
using Reply = testsupport::ApiReply;
using core::json::Value;

// Registers one fake board per board type and sends each the key through the key, raw command and
// named command routes, once for each way of answering. It then searches the database tables and
// the captured output for the key. Before searching, it proves that the key reached the boards and
// that output was captured, since a search over nothing would pass as well. The answer mode is
// shared state: the test sets it before each round and the boards' handler reads it for each
// request.
constexpr const char* kKey = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
// The same key in capitals, to be kept in step by hand: the searches are case-sensitive and would
// otherwise miss a copy that was upper-cased on its way.
constexpr const char* kKeyUpper = "A1B2C3D4E5F60718293A4B5C6D7E8F90";

// The position matters: type i is registered at the address of board i, and the checks pair them
// the same way.
const std::vector<std::string> kBoardTypes = {"board_1.0_star", "board_1.0_mesh", "board_2.0_mesh",
                                              "board_2.0_star", "board_2.0_star_2w_600", "board_fpga",
                                              "board_unknown_7"};

// How the boards answer: as boards do ("OK"), repeating the command in a
// success, or repeating it in a failure.
enum class Answer { kPlain, kEchoOk, kEchoError };

struct Finding {
  std::string table, column, value;
};

// Every text of every row of every table that holds the key.
std::vector<Finding> RowsHoldingTheKey(db::Database& db) {
  std::vector<Finding> found;
  // Taking the names from the schema means a newly added table is searched without a change here.
  auto tables = db.Query("SELECT name FROM sqlite_master WHERE type = 'table'");
  EXPECT_TRUE(tables) << tables.error().message();
  if (!tables) return found;
  // Guards against a schema that was never created, where finding no key would mean nothing.
  EXPECT_GT(tables->size(), 10u);
  for (const auto& t : tables->rows) {
    const std::string& table = t[0].text_value();
    // A table name cannot be a bound parameter, so it is joined in as a quoted identifier.
    auto rows = db.Query("SELECT * FROM \"" + table + "\"");
    EXPECT_TRUE(rows) << table << ": " << rows.error().message();
    if (!rows) continue;
    for (const auto& row : rows->rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        // Stays empty for numbers and nulls, which therefore never match.
        std::string value;
        if (row[i].type() == db::Value::Type::kText) value = row[i].text_value();
        if (row[i].type() == db::Value::Type::kBlob) {
          value = row[i].blob_value().bytes;
        }
        // A substring search, so the key is also found inside a longer command or a JSON document.
        if (value.contains(kKey) || value.contains(kKeyUpper)) found.push_back({table, rows->columns[i], value});
      }
    }
  }
  return found;
}

class KeyNeverStoredTest : public testsupport::ApiTest {
 protected:
  // The base SetUp has to be called by name, as an override replaces it.
  void SetUp() override {
    testsupport::ApiTest::SetUp();
    boards_ = FakeBoards::OnFreeAddresses(kBoardTypes.size());
    boards_->AddHandler([this](const BoardRequest& r) { return Answering(r); });
  }

  // Returning nullopt means that this handler offers no reply of its own. In the echo modes
  // AT^KEY=<key> comes back as "AT^KEY=<key>", a line break and OK, wrapped in JSON on
  // /atservice.fcgi and as plain text elsewhere. The failure mode sends the command back with
  // status 500, so that error handling sees the key too.
  std::optional<BoardReply> Answering(const BoardRequest& r) const {
    const std::string at = r.command;
    switch (answer_.load()) {
      case Answer::kPlain: return std::nullopt;
      case Answer::kEchoOk:
        if (r.path == "/atservice.fcgi") return BoardReply::Json(1, at + "\r\nOK");
        return BoardReply::Text(at + "\r\nOK");
      case Answer::kEchoError:
        if (r.path == "/atservice.fcgi") return BoardReply::Text("<h1>" + at + " failed</h1>", 500);
        return BoardReply::Text(at + "\r\nERROR", 500);
    }
    return std::nullopt;
  }

  uint32_t Register(const std::string& board_type, const std::string& ip) {
    const Value body{{"node_id", "key-" + board_type}, {"name", board_type}, {"type", "master"},
                     {"board_type", board_type}, {"ip", ip}};
    Reply r = Call("POST", "/api/devices", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json["device"]["ID"].get<uint32_t>();
  }

  // Every route that carries a key, with every command form that holds one.
  void SendEveryKeyCommand(uint32_t id) {
    // Makes 17 calls: 1 to the key route, 6 raw commands and 5 named commands sent twice. Their
    // statuses are ignored on purpose, because a board may answer with an error and only the
    // traces left behind matter.
    const std::string path = "/api/devices/" + std::to_string(id);
    const std::string key = kKey;
    Call("POST", path + "/key", Value{{"key", key}}.dump());
    // Each form comes in both letter cases, so masking that knows only one of them is caught.
    for (const std::string& command :
         {"AT^DAPI=\"" + key + "\"", "at^dapi=\"" + key + "\"", "AT^KEY=" + key, "at^key=" + key,
          "AT+CONFIG=0,0,0,0,AES," + key, "at+config=0,0,0,0,AES," + key}) {
      Call("POST", path + "/at", Value{{"command", command}}.dump());
    }
    struct Named {
      std::string name, board_type;
      Value params;
    };
    const std::vector<Named> named = {
        {"set_encryption_key", "board_2.0_mesh", Value{{"key", key}}},
        {"set_encryption_key", "board_2.0_star", Value{{"key", key}}},
        {"set_encryption_key", "board_2.0_star_2w_600", Value{{"key", key}}},
        {"set_access_password", "board_1.0_star", Value{{"password_id", key}}},
        {"set_security_config", "board_1.0_mesh", Value{{"encryption", "AES"}, {"key", key}}},
    };
    for (const auto& n : named) {
      // Once with the device's own definitions, once with the named family's.
      Call("POST", path + "/at/command", Value{{"commandName", n.name}, {"params", n.params}}.dump());
      Value params = n.params;
      params["board_type"] = n.board_type;
      Call("POST", path + "/at/command", Value{{"commandName", n.name}, {"params", params}}.dump());
    }
  }

  // Atomic because the handler may read it on another thread than the test's. Declared before the
  // boards, it is destroyed after them and outlives the handler that uses it.
  std::atomic<Answer> answer_{Answer::kPlain};
  std::unique_ptr<FakeBoards> boards_;
};

TEST_F(KeyNeverStoredTest, NoRowAndNoOutputLineHoldsTheKey) {
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < kBoardTypes.size(); ++i) ids.push_back(Register(kBoardTypes[i], boards_->Address(i)));

  // Capture covers only the sending. It has to end before the checks, since GoogleTest prints
  // failures to stdout and they would vanish into the captured text.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const Answer answer : {Answer::kPlain, Answer::kEchoOk, Answer::kEchoError}) {
    answer_ = answer;
    for (const uint32_t id : ids) SendEveryKeyCommand(id);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  // The key went out to every board, in every wire variant.
  for (size_t i = 0; i < kBoardTypes.size(); ++i) {
    int with_key = 0;
    // The key is all hex digits, which form encoding leaves unchanged, so a plain search finds it
    // in form bodies as well.
    for (const auto& r : boards_->RequestsTo(boards_->Address(i))) with_key += r.body.contains(kKey) ? 1 : 0;
    EXPECT_GE(with_key, 10) << kBoardTypes[i];
  }
  // The output was captured: the access log and the raw exchanges' steps.
  EXPECT_TRUE(out.contains("/api/devices/" + std::to_string(ids[0]) + "/key")) << out.substr(0, 2000);
  EXPECT_TRUE(err.contains("sendATCommandRawTCP: ")) << err.substr(0, 2000);

  for (const auto& f : RowsHoldingTheKey(DB())) {
    ADD_FAILURE() << f.table << "." << f.column << ": " << f.value;
  }
  for (const auto* stream : {&out, &err}) {
    size_t pos = 0;
    while (pos < stream->size()) {
      // Without a final newline find gives npos, and min turns that into the end of the text. For
      // "ab\ncd" the lines are 0 to 2 and 3 to 5, then pos becomes 6 and the loop ends.
      const size_t end = std::min(stream->find('\n', pos), stream->size());
      const std::string line = stream->substr(pos, end - pos);
      EXPECT_FALSE(line.contains(kKey) || line.contains(kKeyUpper)) << line;
      pos = end + 1;
    }
  }
  // What the logs keep instead.
  const auto logs = db::Find<model::CommandLog>(DB()).value();
  // Seven boards, three answer modes and 17 calls make 357 requests, so 100 is a loose lower
  // bound.
  EXPECT_GT(logs.size(), 100u);
  int masked = 0;
  for (const auto& l : logs) masked += l.Response.contains("=***masked***") ? 1 : 0;
  // Shows that echoed keys were replaced by the mask, rather than the replies simply not being
  // logged.
  EXPECT_GT(masked, 20);
}

}  // namespace
