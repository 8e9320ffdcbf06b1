// The readings of the adapter's setting queries, case by case.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "service/adapter/adapter_parsers.h"
#include "support/log_capture.h"

namespace service {
namespace {

struct Case {
  // Left empty in the bandwidth rows, since that parser takes the reply alone.
  std::string board;
  std::string reply;
  std::string want;
  // Rows that give three values leave this false and so also demand that the line is absent.
  bool logged = false;  // the "cannot read" line is written
};

// Checks both directions: a missing line fails a row that expects one, and an unexpected line
// fails a row that does not. Only the start of a line is compared, so whatever the parser writes
// after the prefix is left open.
void ExpectLog(const testsupport::LogCapture& log, std::string_view prefix, const Case& c) {
  bool seen = false;
  for (const std::string& line : log.Lines()) seen = seen || line.starts_with(prefix);
  EXPECT_EQ(seen, c.logged) << c.board << " '" << c.reply << "'";
}

TEST(AdapterParsers, FrequencyBand) {
  // Channels count tenths of a MHz and lose the last digit: 14300 becomes 1430 and prints as
  // 1.4GHz, 5000 becomes 500 and prints as 500.0MHz. The pair 8029 and 8030 marks an edge where
  // the unit changes, from 0.8GHz to 803.0MHz. In the digits fallback 599 is refused and 600
  // taken, 2000 is taken and 2450 refused. The twenty-digit channel does not fit 64 bits and must
  // end as unknown.
  const Case cases[] = {
      {"board_2.0_star", "^DAOCNDI: 0004,0004", "1400MHz"},
      {"board_2.0_star", "^DAOCNDI: 0006,0006\r\nOK", "1400MHz+600MHz"},
      {"board_2.0_star", "^DAOCNDI: 0002,0002", "600MHz"},
      {"board_2.0_star", "^DAOCNDI: 0002,0004", "0002MHz"},
      {"board_2.0_star", "^DAOCNDI: 0400", "0400MHz"},
      {"board_2.0_star", "^DAOCNDI: 0006", "1400MHz+600MHz"},
      {"board_2.0_star_2w_600", "^DAOCNDI:0002,0002", "600MHz"},
      {"board_2.0_star", "^DAOCNDI: 00ff,00ff", "00ffMHz"},
      {"board_2.0_mesh", "^DAOCNDI: 0400,0400\r\nOK", "600MHz"},
      {"board_2.0_mesh", "^DAOCNDI: 0004,0004", "1400MHz"},
      {"board_2.0_mesh", "^DAOCNDI: 0002,0002", "0002MHz"},
      {"board_2.0_mesh", "^DAOCNDI: 0006", "0006MHz"},
      // No bitmap: the first run of digits, when it is a plausible band.
      {"board_2.0_mesh", "band 1400", "1400MHz"},
      {"board_1.0_star", "^DRPC: (14300,5,", "1.4GHz"},
      {"board_1.0_star", "^DRPC: 5000,", "500.0MHz"},
      {"board_1.0_star", "^DRPC: 24015,", "2.4GHz"},
      {"board_1.0_mesh", "^DRPC: 8029,", "0.8GHz"},
      {"board_1.0_mesh", "^DRPC: 8030,", "803.0MHz"},
      {"board_1.0_mesh", "^DRPC: 14669,", "1.5GHz"},  // M = 1466, %.1f of 1.466
      {"board_1.0_mesh", "^DRPC: 6000,5,", "600.0MHz"},
      // The channel without its comma is no channel: the digits fallback.
      {"board_1.0_mesh", "^DRPC: 1450", "1450MHz"},
      {"board_1.0_mesh", "^DRPC: 99999999999999999999,", "unknown", true},
      {"board_fpga", "freq 1450", "1450MHz"},
      {"board_fpga", "freq 2450", "unknown", true},
      {"board_fpga", "freq 599", "unknown", true},
      {"board_fpga", "600", "600MHz"},
      {"board_fpga", "2000", "2000MHz"},
      {"board_fpga", "ERROR", "unknown", true},
      // A bitmap reply on a board whose family reads channels.
      {"board_1.0_star", "^DAOCNDI: 0400,0400", "unknown", true},
      {"Gateway X", "^DAOCNDI: 0004,0004", "unknown", true},
  };
  for (const Case& c : cases) {
    // A new capture for each row, set up before the parser runs, so that a line logged for one
    // reply is not counted for the next.
    testsupport::LogCapture log;
    EXPECT_EQ(parseFrequencyBandFromResponse(c.reply, c.board), c.want) << c.board << " '" << c.reply << "'";
    ExpectLog(log, "无法解析频段响应: ", c);
  }
}

// The number after the first comma selects the name: 0 to 2 narrow, 3 medium, 4 to 6 wide.
TEST(AdapterParsers, Bandwidth) {
  // There are two kinds of unknown. In "14200,7" the number is readable but has no name, so
  // nothing is logged; in "14200", "OK" or a number too large to hold, no value can be read and
  // the line is written.
  const Case cases[] = {
      {"", "^DRPS: 14200,5,", "wide"},
      {"", "^DRPS: (14300,3,\"23\"),(14500,3,\"23\")\r\nOK", "medium"},
      {"", "^DRPS: 14200,3,\"20\"", "medium"},
      {"", "^DRPS: 14200,0,", "narrow"},
      {"", "^DRPS: 14200,2", "narrow"},
      {"", "^DRPS: 14200,4", "wide"},
      {"", "^DRPS: 14200,6", "wide"},
      {"", "^DRPS: 14200,7", "unknown"},
      {"", "^DRPS: 14200,9", "unknown"},
      {"", "^DRPS:14200,1", "narrow"},
      {"", "OK", "unknown", true},
      {"", "^DRPS: 14200", "unknown", true},
      {"", "^DRPS: 1,99999999999999999999", "unknown", true},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture log;
    EXPECT_EQ(parseBandwidthFromResponse(c.reply), c.want) << "'" << c.reply << "'";
    ExpectLog(log, "无法解析频宽响应: ", c);
  }
}

// The unit depends on the path taken, not just on the board. A whole tuple on the 2.0 mesh gives
// the bare "23", the same reply on the 2.0 star gives "23dBm", and the digits fallback adds dBm
// even on the mesh, as "power 12" shows.
TEST(AdapterParsers, TxPower) {
  // The value 41 separates the two loose forms: "power:41" is taken as it stands, while a bare
  // "41" is out of range for the fallback and gives unknown. Digits are kept as text, so "07"
  // stays "07dBm".
  const Case cases[] = {
      {"board_2.0_star", "^DRPS: 14200,5,23", "23dBm"},
      {"board_2.0_star", "^DRPS: (14300,5,\"20\"),(14500,5,\"18\")", "20dBm"},
      {"board_2.0_star_2w_600", "^DRPS: 14200,5,\"-3\"", "-3dBm"},
      {"board_2.0_mesh", "^DRPS: 14200,5,23\r\nOK", "23"},
      {"board_2.0_mesh", "^DRPS: (14300,5,\"20\"),(14500,5,\"18\")\r\nOK", "20"},
      {"board_2.0_mesh", "^DRPS: 14200,5,\"-40\"OK", "-40"},
      {"board_2.0_mesh", "\r\n^DRPS: \r\n14200,5, \"7\" \r\nOK", "7"},
      // Brackets without a whole tuple: the digits fallback, and 14300 is
      // no power.
      {"board_2.0_mesh", "^DRPS: (14300,5)", "unknown", true},
      {"board_2.0_mesh", "^DRPS: (9,5)", "9dBm"},
      {"board_2.0_mesh", "^DRPS: 14200,5", "unknown", true},  // 14200 is out of range
      {"board_2.0_mesh", "power 12", "12dBm"},
      {"board_1.0_mesh", "power: 17", "17dBm"},
      {"board_1.0_mesh", "tx 21dBm", "21dBm"},
      {"board_1.0_star", "POWER: 17", "17dBm"},  // fallback: the word is case-sensitive
      {"board_1.0_star", "power:41", "41dBm"},   // the word form has no range
      {"board_fpga", "07", "07dBm"},
      {"board_fpga", "41", "unknown", true},
      {"board_fpga", "ERROR 55", "unknown", true},
      {"board_fpga", "ERROR", "unknown", true},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture log;
    EXPECT_EQ(parseTxPowerFromResponse(c.reply, c.board), c.want) << c.board << " '" << c.reply << "'";
    ExpectLog(log, "无法解析发射功率响应: ", c);
  }
}

// No log is captured here, so the logged field plays no part in these rows.
TEST(AdapterParsers, FrequencyHopping) {
  // The 2.0 mesh compares the whole value, so "1,3" is not 1 and reads as off; the 2w star takes
  // the first number, so the same reply reads as on. The 2w star also reports n, but leaves it out
  // when no number is found, as for "ERROR". The 1.0 mesh reports mode in its place.
  const Case cases[] = {
      {"board_2.0_mesh", "^DFHC: 1\r\nOK", R"({"enabled":true})"},
      {"board_2.0_mesh", "^DFHC: 0", R"({"enabled":false})"},
      {"board_2.0_mesh", "^DFHC: 1,3", R"({"enabled":false})"},
      {"board_2.0_star", "^DFHC:1OK", R"({"enabled":true})"},
      // Without the marker the general rule reads the words.
      {"board_2.0_star", "hopping is Enabled", R"({"enabled":true})"},
      {"board_2.0_mesh", "Disabled", R"({"enabled":false})"},
      {"board_2.0_star_2w_600", "^DFHC: 1,3", R"({"enabled":true,"n":1})"},
      {"board_2.0_star_2w_600", "^DFHC: 0,3\r\nOK", R"({"enabled":false,"n":0})"},
      {"board_2.0_star_2w_600", "^DFHC: 2", R"({"enabled":false,"n":0})"},
      {"board_2.0_star_2w_600", "n=0", R"({"enabled":false,"n":0})"},
      {"board_2.0_star_2w_600", "n:1", R"({"enabled":true,"n":1})"},
      {"board_2.0_star_2w_600", "ERROR", R"({"enabled":false})"},
      {"board_1.0_mesh", "mode: hopping", R"({"enabled":true,"mode":"hopping"})"},
      {"board_1.0_mesh", "mode: FIXED", R"({"enabled":false,"mode":"fixed"})"},
      // The general rule runs last and sees "true" (no "mode" in the reply).
      {"board_1.0_mesh", "fixed true", R"({"enabled":true,"mode":"fixed"})"},
      {"board_1.0_star", "hopping: TRUE", R"({"enabled":true})"},
      {"board_1.0_star", "hopping: disabled", R"({"enabled":false})"},
      {"board_fpga", "true", R"({"enabled":true})"},
      {"Gateway X", "OK", R"({"enabled":false})"},
  };
  for (const Case& c : cases) {
    // Comparing the written JSON rather than the enabled flag makes a row fail on an extra or
    // missing member too.
    EXPECT_EQ(core::json::Write(parseFrequencyHoppingFromResponse(c.reply, c.board)), c.want)
        << c.board << " '" << c.reply << "'";
  }
}

// A cipher name is found anywhere in the reply and in either case, so "snow3g" gives SNOW3G. A
// reply without a known name is handed back unchanged, trailing OK included.
TEST(AdapterParsers, AlgorithmAndKey) {
  const std::pair<std::string, std::string> cases[] = {
      {"cipher AES-128", "AES"}, {"snow3g", "SNOW3G"}, {"ZUC", "ZUC"},      {"NONE", "无加密"},
      {"加密: 无", "无加密"},    {"ERROR", "ERROR"},   {"", ""},          {"^DCIAC: 2\r\nOK", "^DCIAC: 2\r\nOK"},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(parseAlgorithmFromResponse(reply), want) << reply;
  // The mask is the same for a real key, an empty reply and an error, so callers cannot learn from
  // it whether a key is set.
  for (const char* reply : {"^DAPI: \"s3cretKey9\"\r\nOK", "", "ERROR"}) {
    EXPECT_EQ(parseKeyFromResponse(reply), "***masked***");
  }
}

}  // namespace
}  // namespace service
