/*
 * Checks how BoardConfigManager turns YAML board files into AT command lines, from finding and
 * parsing a file to validating parameters and filling a template. The fixture gives each test its
 * own directory with two boards, one with a small command for each parameter rule and one star
 * board with an optional last field. Formatting runs as a single table of inputs and expected
 * texts, errors included. The loading tests depend on order: a file that loaded is kept under the
 * type text used to ask for it, while a failed load is tried again, so they write or change files
 * between calls on the same manager.
 */
#include "service/board_config/board_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/json.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using core::json::Value;

// Every command isolates one rule, so an expected error in the table points to a single cause. The
// lists of allowed values differ in type on purpose: allowed holds numbers, allowed_text holds the
// text "7", and mode mixes the text a with the number 5. The C++ raw string ends at the first
// closing parenthesis that is followed by a double quote, so no YAML line may contain that pair.
constexpr const char* kTestBoard = R"(board_type: board_test
description: test board
version: "1"
commands:
  plain:
    at_command: "AT^X=%%d"
    description: no parameters
  ranged:
    at_command: "AT^R=%d"
    parameters:
      - {name: value, type: int, range: [0, 100]}
  allowed:
    at_command: "AT^A=%d"
    parameters:
      - {name: value, type: int, values: [1, 2]}
  allowed_text:
    at_command: "AT^A=%d"
    parameters:
      - {name: value, type: int, values: ["7"]}
  hexkey:
    at_command: 'AT^DAPI="%s"'
    parameters:
      - {name: key, type: string, pattern: "^[0-9A-Fa-f]+$"}
  mode:
    at_command: "AT^M=%s"
    parameters:
      - {name: mode, type: string, values: [a, 5]}
  opt:
    at_command: "AT^O=%d,%s"
    parameters:
      - {name: a, type: int, optional: true}
      - {name: b, type: int}
      - {name: c, type: string}
  loose:
    at_command: "AT^L=%v"
    parameters:
      - {name: v, type: any}
  flag:
    at_command: "AT^F=%t"
    parameters:
      - {name: enabled, type: bool}
  switch:
    at_command: "AT^S=%d"
    parameters:
      - {name: enabled, type: bool}
  linkkey:
    at_command: "AT+CONFIG=0,0,0,0,%s,%s"
    parameters:
      - {name: encryption, type: string}
      - {name: key, type: string}
)";

// The quoted "%s" allows values with commas, unlike the open %s fields of the test board. With
// cellid left out, board_2.0_star gives a line that ends after the power, while the short type
// 2.0_star keeps the last comma, so the shortening depends on the type text and not on the file.
constexpr const char* kStarBoard = R"(board_type: board_2.0_star
commands:
  set_radio_params:
    at_command: 'AT^DRPC=%d,%d,"%s",%d'
    parameters:
      - {name: freq, type: int}
      - {name: bandwidth, type: int}
      - {name: power, type: string}
      - {name: cellid, type: int, optional: true}
)";

// gtest builds a new object for each test, so files written by one test never reach the next.
class BoardConfigTest : public ::testing::Test {
 protected:
  // Both boards are on disk before a test body creates its manager.
  void SetUp() override {
    dir_ = scratch_.path();
    Write("board_test.yaml", kTestBoard);
    Write("board_2.0_star.yaml", kStarBoard);
  }
  // Also replaces a file that exists already, which the caching tests rely on.
  void Write(const std::string& name, const std::string& text) { scratch_.Write(name, text); }

  // Owns the directory; dir_ is only a copy of its path, filled in by SetUp and empty before that.
  testsupport::TempDir scratch_;
  fs::path dir_;
};

struct FormatCase {
  std::string board, command;
  Value params;
  std::string want;  // the formatted text, or "ERR:" and the error
};

// Pins both the accepted texts and which check speaks first when several would fail. For hexkey
// the order is length, then evenness, then characters: 66 times "g" is reported as too long, "abc"
// as odd, and only "zz" as not hex. A single double quote is also reported as odd, before its
// character is looked at.
TEST_F(BoardConfigTest, FormatsAndValidatesNamedCommands) {
  // A few rows need a second look. An int with allowed values takes 2.0, "2" and even "2abc" as 2,
  // while one with a range refuses 5.0 and "5". The opt template has two verbs for three
  // parameters: without a, the values 1 and x fill it, but with a set to 9 the 1 lands on %s and x
  // is left over, which gives the %! markers. Commas and semicolons are refused in open text
  // fields and allowed between quotes, where a double quote is refused instead. The value
  // "2;AT+CFUN=0" is cut to its leading number.
  const std::vector<FormatCase> cases = {
      {"board_test", "plain", Value{{"x", 1}}, "AT^X=%%d"},
      {"board_test", "ranged", Value{{"value", 5}}, "AT^R=5"},
      {"board_test", "ranged", Value{{"value", 5.0}},
       "ERR:invalid parameter value: expected int, got float64"},
      {"board_test", "ranged", Value{{"value", "5"}},
       "ERR:invalid parameter value: expected int, got string"},
      {"board_test", "ranged", Value{{"value", 101}},
       "ERR:invalid parameter value: value 101 out of range [0, 100]"},
      {"board_test", "ranged", Value{{"value", -1}},
       "ERR:invalid parameter value: value -1 out of range [0, 100]"},
      {"board_test", "allowed", Value{{"value", 2.0}}, "AT^A=2"},
      {"board_test", "allowed", Value{{"value", "2"}}, "AT^A=2"},
      {"board_test", "allowed", Value{{"value", "2abc"}}, "AT^A=2"},
      {"board_test", "allowed", Value{{"value", 2.5}},
       "ERR:invalid parameter value: value 2.5 not in allowed values [1 2]"},
      {"board_test", "allowed", Value{{"value", 3}},
       "ERR:invalid parameter value: value 3 not in allowed values [1 2]"},
      {"board_test", "allowed_text", Value{{"value", 7}}, "AT^A=7"},
      {"board_test", "hexkey", Value{{"key", "00ffAB"}}, "AT^DAPI=\"00ffAB\""},
      {"board_test", "hexkey", Value{{"key", ""}}, "AT^DAPI=\"\""},
      {"board_test", "hexkey", Value{{"key", std::string(66, 'g')}},
       "ERR:invalid parameter key: hex string too long, maximum 64 characters allowed"},
      {"board_test", "hexkey", Value{{"key", "abc"}},
       "ERR:invalid parameter key: hex string must have even length (each byte requires 2 hex "
       "characters)"},
      {"board_test", "hexkey", Value{{"key", "zz"}},
       "ERR:invalid parameter key: value zz contains invalid hex characters, only 0-9, A-F, a-f "
       "allowed"},
      {"board_test", "hexkey", Value{{"key", 12}},
       "ERR:invalid parameter key: expected string, got int"},
      {"board_test", "mode", Value{{"mode", "a"}}, "AT^M=a"},
      {"board_test", "mode", Value{{"mode", "5"}},
       "ERR:invalid parameter mode: value 5 not in allowed values [a 5]"},
      {"board_test", "opt", Value{{"b", 1}, {"c", "x"}}, "AT^O=1,x"},
      {"board_test", "opt", Value{{"a", 9}, {"b", 1}, {"c", "x"}}, "AT^O=9,%!s(int=1)%!(EXTRA string=x)"},
      {"board_test", "opt", Value{{"c", "x"}}, "ERR:missing required parameter: b"},
      {"board_test", "opt", nullptr, "ERR:missing required parameter: b"},
      {"board_test", "opt", Value{{"b", 1}, {"c", "a\r\nAT+CFUN=0"}},
       "ERR:invalid parameter c: value must not contain CR, LF or NUL"},
      {"board_test", "hexkey", Value{{"key", "\""}},
       "ERR:invalid parameter key: hex string must have even length (each byte requires 2 hex "
       "characters)"},
      {"board_test", "loose", Value{{"v", Value::array({1, "a"})}}, "AT^L=[1 a]"},
      {"board_test", "loose", Value{{"v", nullptr}}, "AT^L=<nil>"},
      {"board_test", "loose", Value{{"v", Value::array({"a\nb"})}},
       "ERR:invalid parameter v: value must not contain CR, LF or NUL"},
      {"board_test", "flag", Value{{"enabled", true}}, "AT^F=true"},
      {"board_test", "switch", Value{{"enabled", true}}, "AT^S=1"},
      {"board_test", "switch", Value{{"enabled", false}}, "AT^S=0"},
      // A switch takes a truth value only, whatever its verb.
      {"board_test", "switch", Value{{"enabled", 1.0}},
       "ERR:invalid parameter enabled: expected bool, got float64"},
      {"board_test", "switch", Value{{"enabled", 1}}, "ERR:invalid parameter enabled: expected bool, got int"},
      {"board_test", "flag", Value{{"enabled", "true"}},
       "ERR:invalid parameter enabled: expected bool, got string"},
      {"board_test", "flag", Value{{"enabled", 0.0}},
       "ERR:invalid parameter enabled: expected bool, got float64"},
      // Outside quotes a value cannot start another field or command.
      {"board_test", "linkkey", Value{{"encryption", "AES"}, {"key", "00ff"}}, "AT+CONFIG=0,0,0,0,AES,00ff"},
      {"board_test", "linkkey", Value{{"encryption", "AES"}, {"key", "00ff,1"}},
       "ERR:invalid parameter key: value must not contain \",\" or \";\""},
      {"board_test", "linkkey", Value{{"encryption", "AES;AT+CFUN=0"}, {"key", "00"}},
       "ERR:invalid parameter encryption: value must not contain \",\" or \";\""},
      {"board_test", "opt", Value{{"b", 1}, {"c", "x,y"}},
       "ERR:invalid parameter c: value must not contain \",\" or \";\""},
      {"board_test", "loose", Value{{"v", Value::array({"a;b"})}},
       "ERR:invalid parameter v: value must not contain \",\" or \";\""},
      {"board_test", "allowed", Value{{"value", "2;AT+CFUN=0"}}, "AT^A=2"},
      {"board_test", "missing_cmd", nullptr,
       "ERR:command missing_cmd not found in board type board_test"},
      {"board_2.0_star", "set_radio_params",
       Value{{"freq", 5660}, {"bandwidth", 5}, {"power", "20"}}, "AT^DRPC=5660,5,\"20\""},
      {"board_2.0_star", "set_radio_params",
       Value{{"freq", 5660}, {"bandwidth", 5}, {"power", "20"}, {"cellid", 1}},
       "AT^DRPC=5660,5,\"20\",1"},
      {"board_2.0_star", "set_radio_params",
       Value{{"freq", 5660}, {"bandwidth", 5}, {"power", "20"}, {"cellid", nullptr}},
       "AT^DRPC=5660,5,\"20\",%!d(<nil>)"},
      {"2.0_star", "set_radio_params", Value{{"freq", 5660}, {"bandwidth", 5}, {"power", "20"}},
       "AT^DRPC=5660,5,\"20\","},
      {"board_2.0_star", "set_radio_params",
       Value{{"freq", 5660}, {"bandwidth", 5}, {"power", "2\"0"}},
       "ERR:invalid parameter power: value must not contain a double quote"},
      {"board_2.0_star", "set_radio_params",
       Value{{"freq", 5660}, {"bandwidth", 5}, {"power", "2,0;"}}, "AT^DRPC=5660,5,\"2,0;\""},
  };
  // One manager serves the whole table, so each board file is read on first use and rows must not
  // depend on a changed file.
  service::BoardConfigManager mgr(dir_);
  for (const auto& c : cases) {
    auto got = mgr.FormatATCommand(c.board, c.command, c.params);
    // Values and errors share one text column, so a row that fails where it should succeed shows
    // its reason in the comparison.
    const std::string text = got ? *got : "ERR:" + got.error().message();
    EXPECT_EQ(text, c.want) << c.board << " " << c.command << " " << c.params.dump();
  }
}

TEST_F(BoardConfigTest, MissingFileIsRetriedOnTheNextCall) {
  service::BoardConfigManager mgr(dir_);
  // The type already starts with board_, so the file looked for is board_new.yaml. The path
  // appears twice in the message, once from the manager and once from the failed open.
  auto first = mgr.LoadBoardConfig("board_new");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "failed to read board config file " +
                                         (dir_ / "board_new.yaml").string() + ": open " +
                                         (dir_ / "board_new.yaml").string() +
                                         ": no such file or directory");
  Write("board_new.yaml", "board_type: x\ncommands: {}\n");
  // The same manager now succeeds, which shows that the failure was not remembered.
  EXPECT_TRUE(mgr.LoadBoardConfig("board_new"));
}

TEST_F(BoardConfigTest, FileWithoutBoardTypeIsRefusedAndNotCached) {
  Write("board_bad.yaml", "description: none\n");
  service::BoardConfigManager mgr(dir_);
  // The short type "bad" leads to board_bad.yaml, as the prefix is added when it is absent.
  auto got = mgr.LoadBoardConfig("bad");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid board config: missing board_type");
  // The type in the file is "fixed" and the one asked for is "bad". A board_type has to be present
  // but need not match.
  Write("board_bad.yaml", "board_type: fixed\n");
  ASSERT_TRUE(mgr.LoadBoardConfig("bad"));
}

TEST_F(BoardConfigTest, UnparsableFileNamesThePath) {
  Write("board_broken.yaml", "board_type: [unclosed\n");
  service::BoardConfigManager mgr(dir_);
  auto got = mgr.LoadBoardConfig("board_broken");
  ASSERT_FALSE(got);
  // Only the start is compared, since the rest is the YAML parser's own wording.
  EXPECT_TRUE(got.error().message().starts_with("failed to parse board config file " +
                                                (dir_ / "board_broken.yaml").string() + ": "))
      << got.error().message();
  // The YAML itself is well formed, but the lower bound x is no number. This is refused on loading
  // and not first when the command is used.
  Write("board_range.yaml", "board_type: r\ncommands:\n  c:\n    parameters:\n      - {name: a, range: [x, 1]}\n");
  EXPECT_FALSE(mgr.LoadBoardConfig("board_range"));
}

TEST_F(BoardConfigTest, ShortAndLongTypeShareTheFileButNotTheCacheEntry) {
  service::BoardConfigManager mgr(dir_);
  auto long_form = mgr.LoadBoardConfig("board_2.0_star");
  ASSERT_TRUE(long_form);
  // Changes the file after the long form was loaded, so the two names can be told apart by what
  // they return.
  Write("board_2.0_star.yaml", "board_type: changed\n");
  auto short_form = mgr.LoadBoardConfig("2.0_star");
  ASSERT_TRUE(short_form);
  EXPECT_EQ((*short_form)->board_type, "changed");
  // The long form still answers from its first load although the file now says "changed". Had both
  // names shared one entry, one of the two checks would fail.
  EXPECT_EQ(mgr.LoadBoardConfig("board_2.0_star").value()->board_type, "board_2.0_star");
}

TEST_F(BoardConfigTest, BoardTypeCannotLeaveTheDirectory) {
  fs::create_directories(dir_ / "sub");
  Write("sub/board_x.yaml", "board_type: x\n");
  Write("board_sub.yaml", "board_type: sub\n");
  // The manager is rooted in sub, which leaves board_sub.yaml one level above it.
  service::BoardConfigManager mgr(dir_ / "sub");
  auto got = mgr.LoadBoardConfig("board_../board_sub");
  ASSERT_FALSE(got);
  // The wording matters: a path that merely doesn't exist would fail as well, and only this text
  // shows that the name itself was refused.
  EXPECT_NE(got.error().message().find("invalid board type"), std::string::npos);
}

TEST_F(BoardConfigTest, ConcurrentFirstUsesShareOneLoad) {
  service::BoardConfigManager mgr(dir_);
  // Sized before the threads start, so each one writes to its own element and the vector never
  // moves; no lock is needed.
  std::vector<std::shared_ptr<const service::BoardConfig>> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { seen[i] = mgr.LoadBoardConfig("board_test").value(); });
  }
  // All threads must be finished before the results are read.
  for (auto& t : threads) t.join();
  // Compares pointers and not contents: eight separate loads of the same file would have equal
  // contents and still fail here.
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

TEST_F(BoardConfigTest, CommandJsonShowsParameterRecords) {
  service::BoardConfigManager mgr(dir_);
  auto ranged = mgr.GetCommand("board_test", "ranged").value();
  // Pins the exact JSON, including the capitalised parameter keys and the null for a list of
  // values that the file doesn't give.
  EXPECT_EQ(core::json::Write(service::CommandJson(ranged)),
            R"({"at_command":"AT^R=%d","description":"","parameters":[{"Name":"value","Type":"int","Values":null,"Range":[0,100],"Pattern":"","Description":"","Optional":false}],"response_format":""})");
  auto plain = mgr.GetCommand("board_test", "plain").value();
  // A command without parameters shows null and not an empty list, and the doubled percent sign
  // stays as written.
  EXPECT_EQ(core::json::Write(service::CommandJson(plain)),
            R"({"at_command":"AT^X=%%d","description":"no parameters","parameters":null,"response_format":""})");
  auto mode = mgr.GetCommand("board_test", "mode").value();
  // The allowed values keep their YAML types, text a and number 5. That is why the formatting
  // table refuses the text "5" for this command.
  EXPECT_EQ(core::json::Write(service::ParameterJson(mode.parameters->at(0))["Values"]), R"(["a",5])");
}

}  // namespace
