// The adapter's board type names and its judgement of device replies.
#include <gtest/gtest.h>

#include <string>

#include "service/adapter/adapter_board.h"

namespace service {
namespace {

struct Case {
  std::string input;
  std::string want;
};

TEST(AdapterBoard, MapBoardTypeNamesTheCanonicalType) {
  const Case cases[] = {
      {"Board 2.0 Mesh", "board_2.0_mesh"},
      {"BOARD-FPGA", "board_fpga"},
      {"mesh_device_v2", "board_2.0_mesh"},
      {"Mesh Device V2", "board_2.0_mesh"},
      {"x-2.0-star-600", "board_2.0_star_2w_600"},
      {"2.0 star 2w", "board_2.0_star_2w_600"},
      {"2.0 star", "board_2.0_star"},
      {"Star Mesh 2.0", "board_2.0_mesh"},       // mesh before star
      {"1.0 mesh 2.0 star", "board_2.0_mesh"},   // 2.0 before 1.0
      {"board_1.0_star", "board_1.0_star"},
      {"1.0MESH", "board_1.0_mesh"},
      {"fpga", "board_fpga"},
      {"my fpga box", "board_fpga"},
      {"Gateway X", "Gateway X"},                // unknown: unchanged, case and blanks kept
      {"", ""},
      // Only the plain space goes: a tab stays, so the alias does not match
      // and the family words decide.
      {"board_2.0\tmesh", "board_2.0_mesh"},
      {"board\t1.0", "board\t1.0"},
      // A non-breaking space (U+00A0) is not removed either.
      {"2.0\xC2\xA0star", "board_2.0_star"},
      {"1.\xC2\xA0" "0 mesh", "1.\xC2\xA0" "0 mesh"},
  };
  for (const Case& c : cases) EXPECT_EQ(mapBoardType(c.input), c.want) << "input '" << c.input << "'";
}

TEST(AdapterBoard, IsATResponseSuccessJudgesTheReply) {
  const std::pair<std::string, bool> cases[] = {
      {"OK", true},
      {"\r\nok\r\n", true},
      {"ERROR", false},
      {"+CME ERROR: 10", false},
      {"+CME ERROR: 10\r\nOK", false},
      {"COMMAND FAILED", false},
      {"FAILED OK", true},
      {"SUCCESS", true},
      {"failed success", true},
      {"^DRPS: 1,2", false},
      {"ERROR OK", true},
      {"ERROR SUCCESS", false},  // ERROR without OK
      {"OK: AT^X executed successfully", true},
      {"executed successfully", true},
      {"BOOK", true},  // substring test
      {"", false},
      {"   ", false},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(isATResponseSuccess(reply), want) << "reply '" << reply << "'";
}

TEST(AdapterBoard, ParseATErrorResponseGivesTheReason) {
  const Case cases[] = {
      {"+CME ERROR: 30", "30"},
      {"+cme error: 100", "reason unknown"},
      {"+CME ERROR:", "reason unknown"},
      {"+CME ERROR:  100  ", "reason unknown"},
      {"+CME ERROR", ""},
      {"+CME ERROR: 5\r\nOK", "5"},
      {"\r\n+CME ERROR: 21\r\n", "21"},
      {"+CME ERROR 7", "7"},
      {"+CME ERROR 100", "reason unknown"},
      {"ERROR", ""},
      {"", ""},
      // The index found in the lower-cased copy is used on the reply itself.
      {"Reply +Cme Error: SIM busy", "SIM busy"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseATErrorResponse(c.input), c.want) << "reply '" << c.input << "'";
}

TEST(AdapterBoard, OnlyTheSixCanonicalNamesAreCanonical) {
  for (const char* name : {"board_1.0_star", "board_1.0_mesh", "board_2.0_star", "board_2.0_star_2w_600",
                           "board_2.0_mesh", "board_fpga"}) {
    EXPECT_TRUE(IsCanonicalBoardType(name)) << name;
  }
  for (const char* name : {"Board_2.0_Mesh", "2.0_mesh", "board_2.0_mesh ", "", "fpga"}) {
    EXPECT_FALSE(IsCanonicalBoardType(name)) << name;
  }
}

}  // namespace
}  // namespace service
